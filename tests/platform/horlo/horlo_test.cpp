/*
 * Tests a timer task that runs in its own thread and reports expiries to a handler as envelopes.
 * An asynchronous client receives them only when the test runs the scheduler, so a test can let an
 * expiry reach the queue and then cancel or re-arm the timer before delivery. Timer records belong
 * to the caller and may outlive the task or move to another one. The rule checked throughout is
 * that an expiry from an earlier arming is not delivered.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "allocfail.h"
#include "envoq_fixture.h"
#include "horlo/horlo.h"

using namespace envoqtest;
using namespace std::chrono_literals;

namespace {

// A manager-like handler that keeps the timer ids of the expiries it gets.
class CTimerClient : public CQelAsyncHandler
{
public:
    CTimerClient() : CQelAsyncHandler(-2, FourCC("PT00"), nullptr) {}
    TInt ProcessMsgL(TQelEnvelope& aEnvelope) override
    {
        if (aEnvelope.Id() == Horlo::ETimerExpiredInd) {
            const auto* expiry = aEnvelope.Payload<CTimerExpiredInd>();
            EXPECT_NE(expiry, nullptr);
            // A missing payload is recorded as id 0, so the count still advances and a running
            // wait can end.
            iExpired.push_back(expiry != nullptr ? expiry->iTimerId : 0);
            // iStopAfter is 0 while no wait is running. The test for equality stops a wait once,
            // even if more expiries follow.
            if (iStopAfter != 0 && iExpired.size() == iStopAfter)
                iWait.AsyncStop();
        } else {
            iOther.push_back(aEnvelope.Id());
        }
        return 0;
    }
    // Runs the scheduler until aCount expiries have come.
    void WaitForExpiries(std::size_t aCount)
    {
        // The count covers the client's whole life, so a second wait asks for 2 and not for 1. If
        // the expiries are already here, starting the scheduler could wait for one that never
        // comes.
        if (iExpired.size() >= aCount)
            return;
        // Must be set before Start, which runs the scheduler and with it ProcessMsgL, and returns
        // only after AsyncStop.
        iStopAfter = aCount;
        iWait.Start();
        iStopAfter = 0;
    }
    // Waits, without running the scheduler, until aCount envelopes are queued.
    bool WaitUntilQueued(TInt aCount)
    {
        // The task's thread fills the queue, so sleeping is enough. After 5000 rounds of at least
        // 1 ms it gives up, so a lost expiry fails the test instead of hanging it.
        for (int i = 0; i < 5000 && QueuedCount() < aCount; ++i)
            std::this_thread::sleep_for(1ms);
        return QueuedCount() >= aCount;
    }

    std::vector<TTimerId> iExpired;
    std::vector<TInt> iOther;

private:
    CActiveSchedulerWait iWait;
    std::size_t iStopAfter = 0;
};

class HorloTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        iTask = StartHorloL(&iClient, &iUtility);
        void* horlo = nullptr;
        ASSERT_EQ(iTask->QueryInterface(KHorloInterfaceId, &horlo), KErrNone);
        iHorlo = static_cast<MHorlo*>(horlo);
        // Delivers the start indication, which is checked and cleared so that iOther holds only
        // what comes later.
        RunPending();
        ASSERT_EQ(iClient.iOther, std::vector<TInt>{Horlo::EHorloStartedInd});
        iClient.iOther.clear();
    }
    // Runs before the members are destroyed, so the task is gone before the client and the utility
    // it was given.
    void TearDown() override { DeleteHorlo(iTask); }

    CQelUtility iUtility;
    CTimerClient iClient;
    CHorlo* iTask = nullptr;
    MHorlo* iHorlo = nullptr;
};

TEST_F(HorloTest, OffersOnlyTheTimerInterface)
{
    // Starts out non-null to show that a refused query clears the pointer.
    void* other = &iClient;
    EXPECT_EQ(iTask->QueryInterface(0x4000, &other), KErrNotSupported);
    EXPECT_EQ(other, nullptr);
}

TEST_F(HorloTest, ExpiriesComeInDueOrderWithTheirTimerIds)
{
    TUserTimer late;
    TUserTimer early;
    TUserTimer middle;
    // A 64-bit id: an object's address serves as one.
    const TTimerId objectId = reinterpret_cast<TTimerId>(&middle);
    EXPECT_EQ(late.Handle(), -1);
    // Started with periods 60, 5 and 30, so the order of expiry differs from the order of the
    // calls.
    iHorlo->StartTimerL(0x1000, &iClient, 60, late);
    iHorlo->StartTimerL(0x1005, &iClient, 5, early);
    iHorlo->StartTimerL(objectId, &iClient, 30, middle);
    EXPECT_TRUE(late.IsArmed());
    EXPECT_NE(late.Handle(), early.Handle());
    iClient.WaitForExpiries(3);
    EXPECT_EQ(iClient.iExpired, (std::vector<TTimerId>{0x1005, objectId, 0x1000}));
    // Idle again once the expiry has been delivered.
    for (TUserTimer* timer : {&late, &early, &middle})
        EXPECT_EQ(timer->Handle(), -1);
}

TEST_F(HorloTest, MinusOneNeverExpiresButCountsAsArmed)
{
    TUserTimer never;
    TUserTimer created;
    TUserTimer probe;
    iHorlo->StartTimerL(0x1001, &iClient, -1, never);
    iHorlo->CreateTimerL(0x1002, &iClient, -1, created);
    EXPECT_FALSE(created.IsArmed()) << "registering does not arm";
    iHorlo->ArmTimer(created);
    EXPECT_TRUE(never.IsArmed());
    EXPECT_TRUE(created.IsArmed());
    // An ordinary timer ends the wait and gives the two endless ones time to expire wrongly.
    iHorlo->StartTimerL(0x1003, &iClient, 40, probe);
    iClient.WaitForExpiries(1);
    RunPending();
    EXPECT_EQ(iClient.iExpired, std::vector<TTimerId>{0x1003});
    EXPECT_TRUE(never.IsArmed());
    iHorlo->CancelTimer(never);
    EXPECT_FALSE(never.IsArmed());
}

TEST_F(HorloTest, ArmTimerUsesTheRegisteredPeriodAndCancelOfIdleIsHarmless)
{
    TUserTimer session;
    TUserTimer unknown;
    iHorlo->CancelTimer(session); // never registered
    iHorlo->ArmTimer(unknown);    // never registered: nothing
    EXPECT_FALSE(unknown.IsArmed());
    iHorlo->CreateTimerL(0x1004, &iClient, 10, session);
    iHorlo->CancelTimer(session); // registered, idle
    iHorlo->ArmTimer(session);
    iClient.WaitForExpiries(1);
    // An expiry leaves the timer idle but registered, so it can be armed again with its period of
    // 10 and no new registration.
    iHorlo->ArmTimer(session);
    iClient.WaitForExpiries(2);
    EXPECT_EQ(iClient.iExpired, (std::vector<TTimerId>{0x1004, 0x1004}));
}

TEST_F(HorloTest, AnExpiryAlreadyOnItsWayIsDroppedWhenCancelledOrReArmed)
{
    TUserTimer cancelled;
    TUserTimer rearmed;
    // A period of 0 expires at once. Both envelopes then sit in the client's queue, because the
    // scheduler is not run until RunPending.
    iHorlo->StartTimerL(1, &iClient, 0, cancelled);
    iHorlo->StartTimerL(2, &iClient, 0, rearmed);
    ASSERT_TRUE(iClient.WaitUntilQueued(2)) << "the expiries never left the task";
    iHorlo->CancelTimer(cancelled);
    iHorlo->StartTimerL(2, &iClient, 10, rearmed); // the queued expiry is stale now
    EXPECT_TRUE(rearmed.IsArmed());
    RunPending();
    EXPECT_TRUE(iClient.iExpired.empty());
    EXPECT_TRUE(rearmed.IsArmed());
    iClient.WaitForExpiries(1);
    EXPECT_EQ(iClient.iExpired, std::vector<TTimerId>{2});
}

TEST_F(HorloTest, RacingCancelAndReArmNeverDeliversAStaleExpiry)
{
    // The manager's pattern: its service timer is cancelled and re-armed on
    // every state change while expiries may be firing.
    TUserTimer timer;
    for (int round = 0; round < 300; ++round) {
        // The periods cycle through 0, 1 and 2, and even rounds sleep for 0 to 600 microseconds,
        // so the cancel falls before, during or after the expiry. Round 10, for example, uses
        // period 1 and sleeps 300 microseconds.
        iHorlo->StartTimerL(0x1000, &iClient, round % 3, timer);
        if (round % 2 == 0)
            std::this_thread::sleep_for(std::chrono::microseconds(round % 7 * 100));
        iHorlo->CancelTimer(timer);
        RunPending();
    }
    EXPECT_TRUE(iClient.iExpired.empty());

    // Several armings in a row: only the last one may expire, once.
    for (int round = 0; round < 5; ++round) {
        iHorlo->StartTimerL(0x1000, &iClient, 0, timer);
        std::this_thread::sleep_for(2ms);
    }
    iClient.WaitForExpiries(1);
    // Leaves time for a surplus expiry to arrive before the count is checked.
    std::this_thread::sleep_for(5ms);
    RunPending();
    EXPECT_EQ(iClient.iExpired.size(), 1u);
}

TEST_F(HorloTest, CancelAllDisarmsEveryTimer)
{
    TUserTimer a;
    TUserTimer b;
    // One timer has its expiry already queued and the other never expires, so both kinds must be
    // disarmed.
    iHorlo->StartTimerL(1, &iClient, 0, a);
    iHorlo->StartTimerL(2, &iClient, -1, b);
    ASSERT_TRUE(iClient.WaitUntilQueued(1));
    iHorlo->CancelAllTimers();
    EXPECT_FALSE(a.IsArmed());
    EXPECT_FALSE(b.IsArmed());
    RunPending();
    EXPECT_TRUE(iClient.iExpired.empty());
}

TEST_F(HorloTest, DestroyAnswersAndEndsEveryTimer)
{
    TUserTimer timer;
    TUserTimer queued;
    iHorlo->StartTimerL(1, &iClient, 0, queued);
    ASSERT_TRUE(iClient.WaitUntilQueued(1));
    iHorlo->StartTimerL(2, &iClient, 20, timer);
    iHorlo->DestroyL(&iClient);
    EXPECT_FALSE(timer.IsArmed());
    // After DestroyL a start leaves with KErrGeneral, while arming and cancelling simply do
    // nothing.
    EXPECT_EQ(TrapLeave([&] { iHorlo->StartTimerL(3, &iClient, 0, timer); }), KErrGeneral);
    iHorlo->ArmTimer(timer);
    iHorlo->CancelTimer(timer);
    // Gives the second timer time to fire, had it survived.
    std::this_thread::sleep_for(30ms);
    RunPending();
    EXPECT_EQ(iClient.iOther, std::vector<TInt>{Horlo::EHorloDestroyCnf});
    EXPECT_TRUE(iClient.iExpired.empty());
}

TEST_F(HorloTest, FailedRegistrationLeavesTheRecordIdleAndUnregistered)
{
    // The records are held by pointer so that they keep their addresses while the vector grows, as
    // the task goes on working with them.
    std::vector<std::unique_ptr<TUserTimer>> timers;
    for (int i = 0; i < 6; ++i) {
        timers.push_back(std::make_unique<TUserTimer>());
        TUserTimer& timer = *timers.back();
        // Six rounds try the failures on an empty task and on one that already has timers. The
        // period of -1 keeps expiries out of the way.
        kvtest::RunWithAllocFailures([&] { iHorlo->StartTimerL(TTimerId(i), &iClient, -1, timer); },
                                     [&] {
                                         EXPECT_FALSE(timer.IsArmed());
                                         iHorlo->ArmTimer(timer); // still unknown to the task
                                         EXPECT_FALSE(timer.IsArmed());
                                     });
        EXPECT_TRUE(timer.IsArmed());
    }
}

TEST_F(HorloTest, ASyncHandlerTakesExpiriesInTheTasksThreadAndMayCallItBack)
{
    class CSyncClient : public CQelSyncHandler
    {
    public:
        CSyncClient() : CQelSyncHandler(FourCC("CJTR"), nullptr) {}
        TInt ProcessMsgL(TQelEnvelope& aEnvelope) override
        {
            if (aEnvelope.Id() != Horlo::ETimerExpiredInd)
                return 0;
            EXPECT_NE(std::this_thread::get_id(), iOwner);
            // Re-arming from inside the expiry must not deadlock.
            if (++iExpiries < 3)
                iHorlo->StartTimerL(7, this, 1, *iTimer);
            else
                iHorlo->CancelTimer(*iTimer);
            return 0;
        }
        MHorlo* iHorlo = nullptr;
        TUserTimer* iTimer = nullptr;
        // Written in the task's thread and polled by the test's thread, hence atomic.
        std::atomic<int> iExpiries{0};
        std::thread::id iOwner = std::this_thread::get_id();
    } client;
    TUserTimer timer;
    client.iHorlo = iHorlo;
    client.iTimer = &timer;
    iHorlo->StartTimerL(7, &client, 1, timer);
    for (int i = 0; i < 5000 && client.iExpiries < 3; ++i)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(client.iExpiries.load(), 3);
    iHorlo->CancelTimer(timer);
}

TEST_F(HorloTest, ARecordMovesToALaterTask)
{
    // The manager keeps its records when the task is stopped and started again.
    TUserTimer service;
    iHorlo->StartTimerL(0x1000, &iClient, -1, service);
    CHorlo* later = StartHorloL(&iClient, &iUtility);
    void* interface = nullptr;
    later->QueryInterface(KHorloInterfaceId, &interface);
    auto* laterHorlo = static_cast<MHorlo*>(interface);
    // Starting the record here takes it away from the earlier task, whose cancel must then have no
    // effect on it.
    laterHorlo->StartTimerL(0x1000, &iClient, 5, service);
    iHorlo->CancelTimer(service); // no longer the earlier task's record
    EXPECT_TRUE(service.IsArmed());
    iClient.WaitForExpiries(1);
    EXPECT_EQ(iClient.iExpired, std::vector<TTimerId>{0x1000});
    // TearDown deletes only the fixture's own task.
    DeleteHorlo(later);
}

TEST(Horlo, RecordsAndQueuedExpiriesMayOutliveTheTask)
{
    CTimerClient client;
    auto outliving = std::make_unique<TUserTimer>();
    CHorlo* task = StartHorloL(&client, nullptr);
    void* horlo = nullptr;
    task->QueryInterface(KHorloInterfaceId, &horlo);
    {
        TUserTimer shortLived;
        static_cast<MHorlo*>(horlo)->StartTimerL(9, &client, 5, shortLived);
    } // deleted while armed: its timer is gone
    static_cast<MHorlo*>(horlo)->StartTimerL(1, &client, 0, *outliving);
    ASSERT_TRUE(client.WaitUntilQueued(2)); // 7002 and the expiry
    // The expiry is still queued when its task goes. RunPending must then drop it, yet deliver the
    // start indication queued before it.
    DeleteHorlo(task);
    DeleteHorlo(nullptr);
    std::this_thread::sleep_for(10ms);
    RunPending();
    EXPECT_EQ(client.iOther, std::vector<TInt>{Horlo::EHorloStartedInd});
    EXPECT_TRUE(client.iExpired.empty());
    EXPECT_FALSE(outliving->IsArmed());
    // Destroying a record after its task must work too.
    outliving.reset();
    EXPECT_EQ(TrapLeave([] { StartHorloL(nullptr, nullptr); }), KErrArgument);
}

} // namespace
