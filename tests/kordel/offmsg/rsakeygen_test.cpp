// The key generator: one step per envelope in its own thread, exactly one
// 1001 per generation, -14 while one runs.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <memory>

#include "cryptoapi/offmsgkeygen.h"
#include "kordel/rsakeygen.h"
#include "worker_fixture.h"

using namespace offmsgtest;

namespace {

// Stands in for the key source and ends a generation after a chosen number of steps, or fails it
// at one. The counters are atomic because StepL runs in the generator's thread while the test
// reads them. The calls unrelated to stepping do nothing.
class CFakeKeyGenerator final : public MOffMsgKeyGen
{
public:
    CFakeKeyGenerator() : MOffMsgKeyGen(nullptr) {}
    void Release() override { delete this; }
    TInt InitL(const char* aParameters) override
    {
        iParameters = aParameters;
        ++iInits;
        // This count restarts with each generation, while iStepsTotal runs on over all of them.
        iStepsDone = 0;
        return iInitResult;
    }
    TBool StepL(TInt& aError) override
    {
        const int done = ++iStepsDone;
        ++iStepsTotal;
        // The failure is tested before completion. With iFailAt at 3, steps 1 and 2 go through and
        // the third reports -5 without claiming to be finished.
        if (iFailAt != 0 && done >= iFailAt) {
            aError = -5;
            return false;
        }
        // With 40 steps needed, the first 39 return false and the fortieth returns true.
        return iStepsNeeded != 0 && done >= iStepsNeeded.load();
    }

    void SetPasswordPairL(const TUint8*, TInt, const TUint8*, TInt) override {}
    TInt SetStorePasswordL(const TUint8*, TInt) override { return 0; }
    void SetKeyPasswordL(const TUint8*, TInt) override {}
    CKVString* KeyPairL(TInt*) override { return nullptr; }
    CKVString* SignL(const TUint8*, TInt, TInt, TInt*) override { return nullptr; }
    TInt SetCertificateL(const CBaseCertificate&, TInt) override { return 0; }
    TInt SetPartialSecretL(const TUint8*, TInt, const TUint8*, TInt) override { return 0; }

    std::string iParameters;
    TInt iInitResult = 0;
    std::atomic<int> iInits{0};
    std::atomic<int> iStepsDone{0};
    std::atomic<int> iStepsTotal{0};
    // 0: never completes.
    std::atomic<int> iStepsNeeded{1};
    // 0 means no step fails. It is a plain int, so it has to be set before StartL.
    int iFailAt = 0;
};

// Threads of this process with that name.
int ThreadsNamed(const std::string& aName)
{
    int count = 0;
    // Linux lists each thread of the process as a directory here, with its name in the file comm.
    // If a thread ends while being looked at, the name stays empty and is not counted.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(entry.path() / "comm");
        std::string name;
        std::getline(comm, name);
        count += name == aName;
    }
    return count;
}

class KeyGenTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        iUtility.BaseConstructL();
        iOwner = std::make_unique<CManagerStandIn>(&iUtility);
        iGenerator.reset(CRsaKeyGen::NewL(iOwner.get(), &iUtility, &iKeys, -1));
    }
    // The generator goes first, while the owner, the key source and the utility it was given still
    // exist.
    void TearDown() override { iGenerator.reset(); }

    int ReadyCount() const
    {
        int count = 0;
        for (const auto& reply : iOwner->iReplies)
            count += reply.iId == 1001;
        return count;
    }

    CQelUtility iUtility;
    std::unique_ptr<CManagerStandIn> iOwner;
    CFakeKeyGenerator iKeys;
    std::unique_ptr<CRsaKeyGen> iGenerator;
};

TEST_F(KeyGenTest, OneReadyPerGenerationAndStartableAgain)
{
    // The same generator runs twice, so the second pass also shows that a finished generation
    // leaves it startable.
    for (int steps : {1, 40}) {
        iKeys.iStepsNeeded = steps;
        iOwner->iReplies.clear();
        iGenerator->StartL(2048, 0);
        EXPECT_EQ("1.3.132.0.35", iKeys.iParameters);
        ASSERT_TRUE(RunUntil([&] { return ReadyCount() == 1; }));
        EXPECT_FALSE(iGenerator->IsRunning());
        // Exactly the needed number of steps: none may follow the one that completes.
        EXPECT_EQ(steps, iKeys.iStepsDone.load());
        EXPECT_EQ(static_cast<MEnvelopeHandler*>(iGenerator.get()), iOwner->iReplies[0].iSender);
        EXPECT_EQ(0, iOwner->iReplies[0].iParam);
        EXPECT_EQ(1u, iOwner->iReplies.size());
    }
}

TEST_F(KeyGenTest, RestartWhileRunningLeavesAndDoesNotDisturb)
{
    // Without a completing step the generation keeps running for as long as the test needs it.
    iKeys.iStepsNeeded = 0;
    iGenerator->StartL(2048, 0);
    ASSERT_TRUE(RunUntil([&] { return iGenerator->IsRunning(); }));
    EXPECT_EQ(-14, TrapLeave([&] { iGenerator->StartL(2048, 0); }));
    // Still one initialisation, so the second start was refused before it reached the key source
    // and could reset the running generation.
    EXPECT_EQ(1, iKeys.iInits.load());
    const int before = iKeys.iStepsDone.load();
    ASSERT_TRUE(RunUntil([&] { return iKeys.iStepsDone.load() > before + 5; }));
    // More than one step is already done, so the very next step completes.
    iKeys.iStepsNeeded = 1;
    ASSERT_TRUE(RunUntil([&] { return ReadyCount() == 1; }));
    // Delivers whatever is still queued, so that a second 1001 would be counted.
    envoqtest::RunPending();
    EXPECT_EQ(1, ReadyCount());
}

TEST_F(KeyGenTest, RefusedInitialisationLeavesWithItsError)
{
    iKeys.iInitResult = -9;
    EXPECT_EQ(-9, TrapLeave([&] { iGenerator->StartL(2048, 0); }));
    // A refused start must not leave the generator marked as running; the next start has to go
    // through.
    iKeys.iInitResult = 0;
    iKeys.iStepsNeeded = 2;
    iGenerator->StartL(2048, 0);
    ASSERT_TRUE(RunUntil([&] { return ReadyCount() == 1; }));
}

// A generator that fails would never complete: the failure ends the
// generation and goes to the owner instead of spinning.
TEST_F(KeyGenTest, FailingStepEndsTheGenerationWithItsError)
{
    iKeys.iStepsNeeded = 0;
    iKeys.iFailAt = 3;
    iGenerator->StartL(2048, 0);
    ASSERT_TRUE(RunUntil([&] { return ReadyCount() == 1; }));
    EXPECT_EQ(-5, iOwner->iReplies[0].iParam);
    EXPECT_FALSE(iGenerator->IsRunning());
    // The third step failed and no fourth was made.
    EXPECT_EQ(3, iKeys.iStepsTotal.load());
}

TEST_F(KeyGenTest, ReadyFromAnyoneButTheWorkerIsNotForwarded)
{
    // Neither the owner nor a null sender is the worker, so the owner must hear nothing of these
    // two.
    iGenerator->PostMsgL(1001, iOwner.get(), 0, 0);
    iGenerator->PostMsgL(1001, nullptr, 0, 0);
    envoqtest::RunPending();
    EXPECT_TRUE(iOwner->iReplies.empty());
}

TEST_F(KeyGenTest, DeletedMidWayLeavesNoThread)
{
    // The thread exists from construction on, before any StartL.
    EXPECT_EQ(1, ThreadsNamed("RsaKeyGen"));
    iKeys.iStepsNeeded = 0;
    iGenerator->StartL(2048, 0);
    ASSERT_TRUE(RunUntil([&] { return iKeys.iStepsDone.load() > 10; }));
    iGenerator.reset();
    // Read after the deletion: if the thread were still stepping, the total would grow past this
    // value by the later check.
    const int steps = iKeys.iStepsTotal.load();
    EXPECT_EQ(0, ThreadsNamed("RsaKeyGen"));
    envoqtest::RunPending();
    EXPECT_EQ(steps, iKeys.iStepsTotal.load());
    EXPECT_EQ(0, ReadyCount());
}

} // namespace
