// The voice relay in this process, with the member hosts the test says: a
// member whose host leaves the call no longer takes part in its voice.
// Asio first, as in the relay itself: what it finds of the library decides
// how it allocates, and both files must agree.
#include "../../pttserver/src/relay.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "voiceleg.h"

using namespace servertest;

namespace {

class RelayTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        iRelay = std::make_shared<pttserver::TRelay>(iIo, "127.0.0.1", [this] {
            std::lock_guard lock(iLock);
            return iHosts;
        });
        iRelay->Start();
        iThread = std::thread([this] { iIo.run(); });
    }
    void TearDown() override
    {
        iRelay->Stop();
        iWork.reset();
        iIo.stop();
        iThread.join();
    }
    void SetHosts(std::vector<const char*> aHosts)
    {
        std::lock_guard lock(iLock);
        iHosts.clear();
        for (const char* host : aHosts)
            iHosts.push_back(asio::ip::make_address(host));
    }

    asio::io_context iIo;
    asio::executor_work_guard<asio::io_context::executor_type> iWork{iIo.get_executor()};
    std::shared_ptr<pttserver::TRelay> iRelay;
    std::thread iThread;
    std::mutex iLock;
    std::vector<asio::ip::address> iHosts;
};

TEST_F(RelayTest, AMemberWhoLeftNeitherHearsNorIsHeard)
{
    SetHosts({"127.0.0.2", "127.0.0.3", "127.0.0.4"});
    TVoiceLeg alice(iRelay->Port(), "127.0.0.2");
    TVoiceLeg bob(iRelay->Port(), "127.0.0.3");
    TVoiceLeg dave(iRelay->Port(), "127.0.0.4");
    dave.Send(true, "sdes-dave");
    ASSERT_TRUE(TVoiceLeg::Announce(alice, bob));
    EXPECT_EQ(dave.Receive(), "sdes-first");
    EXPECT_EQ(dave.Receive(), "sdes-second");

    // Dave leaves; his leg goes on sending for a while.
    SetHosts({"127.0.0.2", "127.0.0.3"});
    dave.Send(true, "report-dave");
    alice.Send(false, TVoiceLeg::Voice("voice"));
    EXPECT_EQ(bob.Receive(), TVoiceLeg::Voice("voice"));
    EXPECT_EQ(dave.Receive(200), "");
    EXPECT_EQ(alice.Receive(0), "");
    EXPECT_EQ(bob.Receive(0), "");
}

} // namespace
