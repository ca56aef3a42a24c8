/*
 * Checks the message framework across threads: envelopes posted from many threads are processed in
 * the receiver's thread, a thread manager runs a factory's handler in a thread of its own, and a
 * handler's lock keeps other threads out. The delivery cases block the test's thread in a
 * CActiveSchedulerWait, whose loop processes incoming envelopes until an action stops it. State
 * that this thread alone touches is therefore plain, while counters shared with workers are
 * atomic.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>

#include "envoq/thrdmng.h"
#include "envoq_fixture.h"

using namespace envoqtest;

namespace {

constexpr TUint32 KPT00 = FourCC("PT00");
constexpr TUint32 KKVCT = FourCC("KVCT");

TEST(CrossThread, EnvelopesFromManyThreadsArriveInEachPostersOrderInTheOwnersThread)
{
    constexpr int KThreads = 8;
    constexpr int KEach = 5000;
    CRecordingHandler receiver(0, KPT00, nullptr);
    CActiveSchedulerWait wait;
    int received = 0;
    // The next sequence number expected from each poster; operator[] starts a new entry at 0, the
    // first number a poster sends. Order is checked per poster, as the threads may interleave
    // freely.
    std::map<int, int> nextFromThread;
    bool inOrder = true;
    receiver.iAction = [&](TQelEnvelope& aEnvelope) {
        // parameter: poster number; second: its sequence number
        int& next = nextFromThread[aEnvelope.Param()];
        // Once false it stays false, so a single envelope out of order fails the test at the end.
        inOrder = inOrder && aEnvelope.Param2Int() == next;
        ++next;
        if (++received == KThreads * KEach)
            wait.AsyncStop();
    };
    std::vector<std::thread> posters;
    for (int t = 0; t < KThreads; ++t) {
        // t is captured by value because the loop goes on changing it while the thread runs.
        posters.emplace_back([&, t] {
            for (int i = 0; i < KEach; ++i)
                receiver.PostMsgL(1, nullptr, t, i);
        });
    }
    // Posts made before this call wait in the queue, so it does not matter how early the posters
    // start.
    wait.Start();
    for (std::thread& poster : posters)
        poster.join();
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(received, KThreads * KEach);
    const std::thread::id owner = std::this_thread::get_id();
    // ASSERT stops at the first mismatch instead of reporting up to 40000 of them.
    for (const auto& seen : receiver.iSeen)
        ASSERT_EQ(seen.iThread, owner);
}

TEST(CrossThread, OwnedPayloadsFromOtherThreadsAreDeletedOnce)
{
    std::atomic<int> deletedTotal{0};
    struct CAtomicCounted : CBase
    {
        explicit CAtomicCounted(std::atomic<int>& aDeleted) : iDeleted(aDeleted) {}
        ~CAtomicCounted() override { ++iDeleted; }
        std::atomic<int>& iDeleted;
    };
    CRecordingHandler receiver(0, KPT00, nullptr);
    CActiveSchedulerWait wait;
    int received = 0;
    receiver.iAction = [&](TQelEnvelope& aEnvelope) {
        EXPECT_NE(aEnvelope.Payload<CAtomicCounted>(), nullptr);
        if (++received == 4 * 500)
            wait.AsyncStop();
    };
    std::vector<std::thread> posters;
    for (int t = 0; t < 4; ++t) {
        posters.emplace_back([&] {
            for (int i = 0; i < 500; ++i)
                receiver.PostMsgL(2, nullptr, 0, true, new CAtomicCounted(deletedTotal));
        });
    }
    wait.Start();
    for (std::thread& poster : posters)
        poster.join();
    // The last payload is deleted after the action that stops the wait, but before Start returns,
    // so the count of 4 * 500 is complete here.
    EXPECT_EQ(deletedTotal.load(), 2000);
}

// A worker handler that answers each envelope N with N + 1 to its sender,
// from its own thread.
class CWorker : public CQelAsyncHandler
{
public:
    // Records the constructing thread as the owner. The factory must thus be called in the
    // worker's thread, or the checks in ProcessMsgL and in the destructor fail.
    CWorker(CQelUtility* aUtility, std::atomic<int>& aDeleted)
        : CQelAsyncHandler(-2, KKVCT, aUtility), iDeleted(aDeleted),
          iThread(std::this_thread::get_id())
    {
    }
    ~CWorker() override
    {
        EXPECT_EQ(std::this_thread::get_id(), iThread) << "deleted outside its thread";
        ++iDeleted;
    }
    void ConstructL() { BaseConstructL("CWorker"); }
    TInt ProcessMsgL(TQelEnvelope& aEnvelope) override
    {
        EXPECT_EQ(std::this_thread::get_id(), iThread);
        // Leaves before answering, so this id brings an error report and no reply.
        if (aEnvelope.Id() == 2110)
            User::Leave(-5176);
        // Needs an envelope with a sender that is still alive. The parameter goes back unchanged,
        // which lets the receiver recognise the last reply.
        aEnvelope.Sender()->PostMsgL(aEnvelope.Id() + 1, this, aEnvelope.Param(), 0);
        return 0;
    }
    std::atomic<int>& iDeleted;
    const std::thread::id iThread;
};

// Creates workers for a thread manager, or leaves with aLeave when that is not KErrNone.
class TWorkerFactory : public MQelComClassFactory
{
public:
    TWorkerFactory(CQelUtility* aUtility, std::atomic<int>& aDeleted, TInt aLeave = KErrNone)
        : iUtility(aUtility), iDeleted(aDeleted), iLeave(aLeave)
    {
    }
    MEnvelopeHandler* CreateL() override
    {
        if (iLeave != KErrNone)
            User::Leave(iLeave);
        // Holds the worker while ConstructL may leave; release then passes it to the caller.
        std::unique_ptr<CWorker> worker(new CWorker(iUtility, iDeleted));
        worker->ConstructL();
        return worker.release();
    }
    MQelComClassFactory* CloneL() const override
    {
        // The clone refers to the same counter, so deletions are counted even after the factory it
        // came from is gone.
        return new TWorkerFactory(iUtility, iDeleted, iLeave);
    }

private:
    CQelUtility* iUtility;
    std::atomic<int>& iDeleted;
    TInt iLeave;
};

class CErrorCounter : public CQelUtility
{
public:
    std::atomic<int> iErrors{0};
    std::atomic<TInt> iLast{0};

protected:
    TInt OnError(TUint32, TInt aCode, TInt) override
    {
        // Stored before the count goes up, so a reader who sees the new count also finds the code.
        iLast = aCode;
        ++iErrors;
        return 0;
    }
};

TEST(ThreadManager, RunsTheFactorysHandlerInItsOwnThreadUntilDeleted)
{
    CErrorCounter utility;
    utility.BaseConstructL();
    std::atomic<int> deleted{0};
    CRecordingHandler manager(-2, KPT00, &utility);
    CActiveSchedulerWait wait;
    manager.iAction = [&](TQelEnvelope& aEnvelope) {
        if (aEnvelope.Param() == 3)
            wait.AsyncStop();
    };
    CThrdMng* threads = CThrdMng::NewL(&utility, -2, "KVCalculate");
    MEnvelopeHandler* worker;
    {
        TWorkerFactory factory(&utility, deleted); // the manager keeps a clone
        worker = threads->AddL(factory);
    }
    ASSERT_NE(worker, nullptr);
    EXPECT_EQ(worker->ComId(), KKVCT);
    EXPECT_EQ(utility.GetHandler(KKVCT), worker);
    worker->PostMsgL(2102, &manager, 1, 0);
    worker->PostMsgL(2110, &manager, 2, 0); // leaves in the worker
    worker->PostMsgL(2118, &manager, 3, 0);
    wait.Start();
    threads->SetPriority(2);

    // Three envelopes went out, but 2110 left in the worker, so 2102 and 2118 alone are answered,
    // with 2103 and 2119.
    ASSERT_EQ(manager.iSeen.size(), 2u);
    EXPECT_EQ(manager.iSeen[0].iId, 2103);
    EXPECT_EQ(manager.iSeen[1].iId, 2119);
    // The leave was reported and the worker thread lived on.
    EXPECT_EQ(utility.iErrors.load(), 1);
    EXPECT_EQ(utility.iLast.load(), -5176);

    // Returns after the worker has been deleted in its own thread; the count and the registry are
    // read straight afterwards.
    delete threads;
    EXPECT_EQ(deleted.load(), 1);
    EXPECT_EQ(utility.GetHandler(KKVCT), nullptr);
}

TEST(ThreadManager, AFactoryLeaveComesBackFromAddL)
{
    CQelUtility utility;
    std::atomic<int> deleted{0};
    std::unique_ptr<CThrdMng> threads(CThrdMng::NewL(&utility, 0, "RsaKeyGen"));
    const TWorkerFactory failing(&utility, deleted, -14);
    // The leave is raised by the factory and has to reach the caller of AddL. The manager stays
    // usable and adds two workers next, the only ones to be deleted.
    EXPECT_EQ(TrapLeave([&] { threads->AddL(failing); }), -14);
    const TWorkerFactory working(&utility, deleted);
    MEnvelopeHandler* first = threads->AddL(working);
    MEnvelopeHandler* second = threads->AddL(working);
    EXPECT_NE(first, second);
    threads.reset();
    EXPECT_EQ(deleted.load(), 2);
}

TEST(Lock, IsReentrantAndExcludesOtherThreads)
{
    CRecordingHandler handler(0, KPT00, nullptr);
    handler.Lock();
    handler.Lock();
    std::atomic<bool> entered{false};
    std::thread other([&] {
        handler.Lock();
        entered = true;
        handler.Unlock();
    });
    // Undoes one of two locks, so this thread still holds the handler.
    handler.Unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(entered.load());
    // Has to come before the join: the other thread cannot finish until the second lock is undone.
    handler.Unlock();
    other.join();
    EXPECT_TRUE(entered.load());
}

} // namespace
