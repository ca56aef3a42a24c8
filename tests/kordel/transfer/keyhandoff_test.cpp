#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "transferfakes.h"

using namespace transfertest;

namespace {

// The crypto worker wraps the key in its own thread while the manager's
// thread stops the upload: the key lives until the worker lets it go.
TEST(KeyHandoff, AStopWhileTheWorkerWrapsLeavesTheKeyToTheWorker)
{
    for (int round = 0; round < 20; ++round) {
        THost host;
        std::unique_ptr<CATM> atm(CATM::NewL(host));
        host.iFiles["/f"] = "abc";
        QueueUploadL(*atm, 1, TPtrC16(u"/f"), TPtrC16(u"me@example.org"));
        atm->HandleUploadAnnounceCnfL(1, 5, 1, 0);
        atm->HandleDataCnfL(TPtrC16(u"user/crypt-certificates"), host.iRequestCounter,
                            TPtrC8());
        ASSERT_TRUE(host.iWorkerKey);

        std::promise<void> started;
        std::thread worker([key = std::move(host.iWorkerKey), &started]() mutable {
            started.set_value();
            for (int i = 0; i < 1000; ++i)
                EXPECT_EQ(dynamic_cast<CBaseCryptoObject&>(*key).Type(), ECryptoTypeAny);
            key.reset();
        });
        ASSERT_EQ(started.get_future().wait_for(std::chrono::seconds(10)),
                  std::future_status::ready);
        atm->Uploader()->StopUploadL(5);
        worker.join();
        EXPECT_EQ(host.iLiveKeys, 0);
    }
}

} // namespace
