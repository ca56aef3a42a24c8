/*
 * Exercises message delivery within one thread: posted envelopes wait in their handler's queue
 * until RunPending runs the thread's scheduler, and the checks then look at the order of
 * processing, at when an owned payload is deleted and at where an error ends up. Most cases hook a
 * lambda into a recording handler and count payload deletions through an int declared ahead of the
 * handler, so that the int outlives it. The synchronous handler differs: it processes inside the
 * post itself and needs no scheduler run.
 */
#include <gtest/gtest.h>

#include "allocfail.h"
#include "envoq_fixture.h"

using namespace envoqtest;

namespace {

constexpr TUint32 KIdA = FourCC("AAAA");
constexpr TUint32 KIdB = FourCC("BBBB");

TEST(Delivery, OneHandlersEnvelopesComeInPostOrderHigherPrioritiesFirst)
{
    // Declared ahead of the handlers, which are given its address, so it is destroyed after them.
    CQelUtility utility;
    utility.BaseConstructL();
    CRecordingHandler low(-2, KIdA, &utility);
    CRecordingHandler high(0, KIdB, &utility);
    std::vector<TInt> order;
    low.iAction = [&](TQelEnvelope& aEnvelope) { order.push_back(aEnvelope.Id()); };
    // Copies the function object, but the copy captures the same vector by reference, so both
    // handlers write into one common order.
    high.iAction = low.iAction;
    // Enough to need several batches and a queue that grows.
    for (TInt i = 0; i < 100; ++i)
        low.PostMsgL(1000 + i, &high, i, i * 2);
    // Posted last yet expected first: priority 0 overtakes the hundred envelopes already queued at
    // priority -2.
    high.PostMsgL(1, &low, 0, 0);
    RunPending();

    ASSERT_EQ(order.size(), 101u);
    EXPECT_EQ(order[0], 1);
    for (TInt i = 0; i < 100; ++i)
        EXPECT_EQ(order[std::size_t(i) + 1], 1000 + i);
    // iSeen belongs to one handler, so the envelope of the other does not shift it: index 42 is
    // the post with i = 42, whose second parameter is 42 * 2 = 84.
    const auto& seen = low.iSeen[42];
    EXPECT_EQ(seen.iParam, 42);
    EXPECT_EQ(seen.iSecond, 84);
}

TEST(Delivery, EnvelopeCarriesSenderReceiverAndSecondParameterKind)
{
    int deleted = 0;
    CRecordingHandler receiver(0, KIdA, nullptr);
    CRecordingHandler sender(0, KIdB, nullptr);
    std::vector<TQelEnvelope> got;
    std::vector<TInt> payloadValues;
    receiver.iAction = [&](TQelEnvelope& aEnvelope) {
        // The copy outlives the processing but the payload does not: deleted is already 1 while
        // got still holds the envelopes. The payload's value is therefore read here, and got[0] is
        // later asked just for its kind and its flag.
        got.push_back(aEnvelope);
        auto* payload = aEnvelope.Payload<CCountedPayload>();
        payloadValues.push_back(payload != nullptr ? payload->iValue : -1);
    };
    int plain = 0;
    // Lives on the stack, so its ownership must not pass to an envelope. Its destructor raises
    // deleted too, but not before the test ends, after the count was checked.
    CCountedPayload borrowed(deleted, 5);
    receiver.PostMsgL(1, &sender, 10, true, new CCountedPayload(deleted, 7));
    receiver.PostMsgL(2, &sender, 11, false, &borrowed);
    // The cast to void* makes this a plain pointer instead of an object, so Own() is false in
    // spite of the true passed here, and Payload gives null, recorded as -1.
    receiver.PostMsgL(3, &sender, 12, true, static_cast<void*>(&plain));
    receiver.PostMsgL(4, &sender, 13, 99);
    // Built without a receiver; the loop below expects the post to have filled in the handler it
    // was posted to. The null second parameter gives the kind EParam2None.
    receiver.PostMsgL(TQelEnvelope(5, &sender, nullptr, 14, true, nullptr));
    RunPending();

    ASSERT_EQ(got.size(), 5u);
    for (const TQelEnvelope& envelope : got) {
        EXPECT_EQ(envelope.Sender(), &sender);
        EXPECT_EQ(envelope.Receiver(), &receiver);
        EXPECT_EQ(envelope.Sender()->ComId(), KIdB);
    }
    EXPECT_EQ(got[0].Param2Kind(), TQelEnvelope::EParam2Object);
    EXPECT_TRUE(got[0].Own());
    EXPECT_EQ(got[1].Param2Kind(), TQelEnvelope::EParam2Object);
    EXPECT_FALSE(got[1].Own());
    EXPECT_EQ(got[2].Param2Kind(), TQelEnvelope::EParam2Pointer);
    EXPECT_FALSE(got[2].Own()); // a plain pointer is never owned
    EXPECT_EQ(got[2].Param2Ptr(), &plain);
    EXPECT_EQ(got[3].Param2Kind(), TQelEnvelope::EParam2Integer);
    EXPECT_EQ(got[3].Param2Int(), 99);
    EXPECT_EQ(got[3].Param2(), nullptr);
    EXPECT_EQ(got[4].Param2Kind(), TQelEnvelope::EParam2None);
    EXPECT_EQ(payloadValues, (std::vector<TInt>{7, 5, -1, -1, -1}));
    // Only the owned payload was deleted.
    EXPECT_EQ(deleted, 1);
}

TEST(Delivery, OwnedPayloadIsDeletedAfterProcessingAlsoWhenItLeaves)
{
    int deleted = 0;
    CRecordingHandler handler(0, KIdA, nullptr);
    std::vector<int> deletedWhileProcessing;
    handler.iAction = [&](TQelEnvelope& aEnvelope) {
        // Taken before this envelope's own payload goes. Id 3 sees 2, which shows that the payload
        // of id 2 was deleted although its processing left.
        deletedWhileProcessing.push_back(deleted);
        if (aEnvelope.Id() == 2)
            User::Leave(-5071);
        // The exception carries several numbers; the -14 is the one that has to arrive in
        // RunError.
        if (aEnvelope.Id() == 3)
            throw QelException("udpsock", 12, -1, -14, "Multiple Start call!");
        if (aEnvelope.Id() == 4)
            throw std::bad_alloc();
    };
    for (TInt id = 1; id <= 4; ++id)
        handler.PostMsgL(id, nullptr, 0, true, new CCountedPayload(deleted));
    RunPending();

    EXPECT_EQ(deletedWhileProcessing, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(deleted, 4);
    // The thread lives on and every failure reached RunError with its code.
    const std::vector<std::pair<TInt, TInt>> errors{{2, -5071}, {3, -14}, {4, KErrNoMemory}};
    EXPECT_EQ(handler.iErrors, errors);
}

TEST(Delivery, DeletingAHandlerDropsItsQueueAndDeletesOwnedPayloads)
{
    int deleted = 0;
    // On the heap, so that the test picks the moment at which the handler dies with envelopes
    // still queued.
    auto* handler = new CRecordingHandler(0, KIdA, nullptr);
    handler->PostMsgL(1, nullptr, 0, true, new CCountedPayload(deleted));
    handler->PostMsgL(2, nullptr, 0, true, new CCountedPayload(deleted));
    EXPECT_EQ(handler->QueuedCount(), 2);
    delete handler;
    EXPECT_EQ(deleted, 2);
    RunPending(); // nothing left that could reach the deleted handler
}

TEST(Delivery, AHandlerDeletingItselfMidBatchDropsTheRest)
{
    int deleted = 0;
    auto* handler = new CRecordingHandler(0, KIdA, nullptr);
    int processed = 0;
    handler->iAction = [&](TQelEnvelope& aEnvelope) {
        ++processed;
        if (aEnvelope.Id() == 2)
            delete handler;
    };
    for (TInt id = 1; id <= 4; ++id)
        handler->PostMsgL(id, nullptr, 0, true, new CCountedPayload(deleted));
    RunPending();
    EXPECT_EQ(processed, 2);
    // Ids 1 and 2 were processed, 3 and 4 were dropped, and all four payloads are gone, including
    // that of id 2, which was still being processed when its handler was deleted.
    EXPECT_EQ(deleted, 4);
}

TEST(Delivery, APostMadeWhileProcessingWaitsUntilProcessingReturns)
{
    CRecordingHandler handler(0, KIdA, nullptr);
    CRecordingHandler other(0, KIdB, nullptr);
    int depth = 0;
    std::vector<TInt> order;
    handler.iAction = [&](TQelEnvelope& aEnvelope) {
        EXPECT_EQ(++depth, 1) << "processed re-entrantly";
        order.push_back(aEnvelope.Id());
        if (aEnvelope.Id() < 3) {
            // A post delivered at once would raise depth to 2 and put 2 between 1 and -1, since
            // the negative id is pushed at the end of processing.
            handler.PostMsgL(aEnvelope.Id() + 1, &handler, 0, 0);
            other.PostMsgL(10 + aEnvelope.Id(), &handler, 0, 0);
        }
        order.push_back(-aEnvelope.Id());
        --depth;
    };
    other.iAction = [&](TQelEnvelope& aEnvelope) { order.push_back(aEnvelope.Id()); };
    handler.PostMsgL(1, nullptr, 0, 0);
    RunPending();
    // Each processing ends before the next begins; the other handler of the
    // same priority gets its turn in between.
    EXPECT_EQ(order, (std::vector<TInt>{1, -1, 11, 2, -2, 12, 3, -3}));
}

TEST(Delivery, NestedWaitKeepsTheThreadsOtherHandlersRunning)
{
    CRecordingHandler waiter(0, KIdA, nullptr);
    CRecordingHandler other(-1, KIdB, nullptr);
    CActiveSchedulerWait wait;
    std::vector<TInt> order;
    waiter.iAction = [&](TQelEnvelope& aEnvelope) {
        order.push_back(aEnvelope.Id());
        if (aEnvelope.Id() != 1)
            return;
        // Its own envelopes wait; the other handler's run, and one of them
        // ends the wait.
        waiter.PostMsgL(2, nullptr, 0, 0);
        other.PostMsgL(20, nullptr, 0, 0);
        other.PostMsgL(21, nullptr, 0, 0);
        // Runs a nested scheduler loop inside this processing and returns after id 21 has asked it
        // to stop. Id 2 was posted first and to the handler of higher priority, yet it must come
        // after -1, because its handler is still busy.
        wait.Start();
        order.push_back(-1);
    };
    other.iAction = [&](TQelEnvelope& aEnvelope) {
        order.push_back(aEnvelope.Id());
        if (aEnvelope.Id() == 21)
            wait.AsyncStop();
    };
    waiter.PostMsgL(1, nullptr, 0, 0);
    RunPending();
    EXPECT_EQ(order, (std::vector<TInt>{1, 20, 21, -1, 2}));
}

TEST(Delivery, SyncHandlerProcessesBeforeThePostReturns)
{
    class CSync : public CQelSyncHandler
    {
    public:
        using CQelSyncHandler::CQelSyncHandler;
        TInt ProcessMsgL(TQelEnvelope& aEnvelope) override
        {
            iLast = aEnvelope.Id();
            if (aEnvelope.Id() == 2)
                User::Leave(-3);
            return 0;
        }
        void RunError(TInt aError, const TQelEnvelope&) override { iError = aError; }
        TInt iLast = 0;
        TInt iError = 0;
    };
    int deleted = 0;
    CQelUtility utility;
    CSync sync(FourCC("MMBX"), &utility);
    sync.BaseConstructL();
    EXPECT_EQ(utility.GetHandler(FourCC("MMBX")), &sync);
    // No RunPending follows: the id is recorded and the payload deleted by the time the post
    // returns.
    sync.PostMsgL(1, nullptr, 0, true, new CCountedPayload(deleted));
    EXPECT_EQ(sync.iLast, 1);
    EXPECT_EQ(deleted, 1);
    // The leave does not come out of the post. It ends in RunError, and the payload is deleted all
    // the same.
    sync.PostMsgL(2, nullptr, 0, true, new CCountedPayload(deleted));
    EXPECT_EQ(sync.iError, -3);
    EXPECT_EQ(deleted, 2);
}

// Drops envelopes whose parameter is odd.
class TOddFilter : public MEnvelopeGuard
{
public:
    TBool Admit(const TQelEnvelope& aEnvelope) noexcept override { return aEnvelope.Param() % 2 == 0; }
};

TEST(Delivery, GuardDecidesAtDeliveryTime)
{
    int deleted = 0;
    CRecordingHandler handler(0, KIdA, nullptr);
    TOddFilter filter;
    // Parameters 0 and 2 are admitted, 1 and 3 are dropped. A dropped envelope still has to delete
    // what it owns, hence two envelopes seen but four deletions.
    for (TInt i = 0; i < 4; ++i)
        handler.PostGuardedL(TQelEnvelope(7, nullptr, nullptr, i, true, new CCountedPayload(deleted)),
                             filter);
    RunPending();
    ASSERT_EQ(handler.iSeen.size(), 2u);
    EXPECT_EQ(handler.iSeen[1].iParam, 2);
    EXPECT_EQ(deleted, 4);
}

TEST(Delivery, FailedPostDeletesTheOwnedPayloadAndChangesNothing)
{
    int deleted = 0;
    CRecordingHandler handler(0, KIdA, nullptr);
    // 16 fit in the first block; the 17th post must grow the queue.
    for (TInt i = 0; i < 16; ++i)
        handler.PostMsgL(i, nullptr, 0, 0);
    // The second lambda checks the state after a failed attempt. The first attempt fails before a
    // payload exists, the second fails while the queue grows and has to delete its payload, and
    // the third succeeds, which leaves 16 + 1 envelopes queued and one deletion counted.
    const int attempts = kvtest::RunWithAllocFailures(
        [&] { handler.PostMsgL(99, nullptr, 0, true, new CCountedPayload(deleted)); },
        [&] { EXPECT_EQ(handler.QueuedCount(), 16); });
    EXPECT_EQ(attempts, 2); // the payload, then the queue's growth
    EXPECT_EQ(deleted, 1);  // the payload whose post failed
    EXPECT_EQ(handler.QueuedCount(), 17);
    RunPending();
    ASSERT_EQ(handler.iSeen.size(), 17u);
    EXPECT_EQ(handler.iSeen.back().iId, 99);
    EXPECT_EQ(deleted, 2);
}

} // namespace
