/*
 * Drives the manager with scripted services and agents and compares the log of their calls with
 * the expected order. Each gets start on its first envelope, handle while it waits, and end before
 * deletion once it finishes or fails; the last number of an end entry is the disposition, 1 for
 * finished and 3 for failed. Queued services run one at a time, whereas agents run side by side.
 * Every test initialises the manager first, and many clear the log between steps so that a check
 * covers one step.
 */
#include <memory>

#include "kordel/internalmessages.h"
#include "horlo/horlo.h"
#include "manager_fixture.h"

using namespace managertest;
using envoqtest::RunPending;

namespace {

TEST_F(ManagerTest, QueuedServicesRunOneAfterAnotherOnOneEnvelope)
{
    StartAndInitialiseL();
    Queue(NewService(22, "a"));
    CScriptService* second = NewService(27, "b");
    second->iStart = EDispositionWaiting;
    second->iHandle = {EDispositionWaiting, EDispositionFailed};
    Queue(second);
    Queue(NewService(28, "c"));
    EXPECT_TRUE(iLog.empty());

    // One envelope carries the queue as far as it can: a finishes on its start, so b starts on the
    // same 2183. b then waits, which holds c back.
    Deliver(EIgnoredInd2183);
    EXPECT_EQ(iLog, (TLog{"a start 2183", "a end 2183 1", "a deleted", "b start 2183"}));
    EXPECT_EQ(iManager->DispatchState(), EDispatchWaiting);
    EXPECT_TRUE(iManager->IsServiceQueued(FourCC("PT28")));

    iLog.clear();
    Deliver(EIgnoredInd2166);
    // 2166 left b waiting. This one, 2195, makes it fail, and the queue moves on within the same
    // envelope: c starts and ends on it.
    Deliver(EAppExDetachSessionInd);
    EXPECT_EQ(iLog, (TLog{"b handle 2166", "b handle 2195", "b end 2195 3", "b deleted",
                          "c start 2195", "c end 2195 1", "c deleted"}));
    EXPECT_EQ(iManager->QueuedCount(), 0);
    EXPECT_EQ(iManager->DispatchState(), EDispatchFree);
}

TEST_F(ManagerTest, WaitingStateThatStopsTheManagerEndsAllDispatch)
{
    StartAndInitialiseL();
    CScriptService* stop = NewService(23, "stop");
    stop->iStart = EDispositionWaiting;
    // The start only waits, so the stop comes from the waiting state on the second envelope. After
    // that neither the queued service nor the reset message gets anything done.
    stop->iHandle = {EDispositionStop};
    Queue(stop);
    Queue(NewService(22, "next"));
    Deliver();
    Deliver();
    EXPECT_EQ(iManager->DispatchState(), EDispatchStopped);
    iLog.clear();
    Deliver();
    iManager->PostMsgL(EPttResetInd, &iClient, 0, true,
                       CPttResetInd::NewL(CPttResetInd::EResetAll, false));
    RunPending();
    EXPECT_TRUE(iLog.empty());
    EXPECT_FALSE(iClient.Got(EPttResetRsp));
}

TEST_F(ManagerTest, DisabledServiceIsEndedWithoutStarting)
{
    StartAndInitialiseL();
    iManager->DisableServiceId(31);
    CMngService* refused = NewService(31, "refused");
    // AddServiceL takes the pointer by reference and nulls it when it has ended and deleted the
    // service, so the caller cannot go on using it. No envelope was being dispatched, hence the 0
    // after end.
    iManager->AddServiceL(refused);
    EXPECT_EQ(refused, nullptr);
    EXPECT_EQ(iLog, (TLog{"refused end 0 1", "refused deleted"}));
    EXPECT_EQ(iManager->QueuedCount(), 0);
    RunPending();
    // The refusal took a reference and its EndL gave it back.
    ASSERT_EQ(iClient.Events(EAppExAcquireWakelockInd).size(), 1u);
    EXPECT_EQ(iClient.Events(EAppExAcquireWakelockInd)[0].iA, 31u);
    ASSERT_EQ(iClient.Events(EAppExReleaseWakelockInd).size(), 1u);
    EXPECT_EQ(iManager->WakelockCount(), 0);
}

TEST_F(ManagerTest, OnlineServiceIsRefusedWhileOffline)
{
    class COnline final : public CMngService
    {
    public:
        COnline(CPttManager& aManager, TLog& aLog)
            : CMngService(aManager, FourCC("PT53"), -1), iLog(aLog)
        {
        }
        TBool MayRun() override { return MayRunWhenOnline(); }
        TInt StartL(TQelEnvelope&, TInt) override { return EndDoneL(); }
        TInt EndL(TQelEnvelope&, TInt aDisposition) override
        {
            iLog.push_back("online end");
            // A refused service has already taken a wakelock reference; returning it here keeps
            // the count at 0 below.
            return ReleaseAndEndL(aDisposition);
        }
        TInt CancelL(TQelEnvelope&, TInt) override { return EndDoneL(); }
        TInt OnTimeoutL(TQelEnvelope&, TInt) override { return EndDoneL(); }
        TLog& iLog;
    };
    StartAndInitialiseL();
    CMngService* offline = new COnline(*iManager, iLog);
    iManager->AddServiceL(offline);
    EXPECT_EQ(offline, nullptr);
    iManager->GetUser().SetState(1);
    CMngService* online = new COnline(*iManager, iLog);
    iManager->AddServiceL(online);
    // Accepted, the service is only queued: no envelope follows, so it does not start and holds no
    // wakelock.
    EXPECT_NE(online, nullptr);
    EXPECT_EQ(iLog, TLog{"online end"});
    EXPECT_EQ(iManager->WakelockCount(), 0);
}

TEST_F(ManagerTest, ServiceTimeoutReachesTheActiveService)
{
    StartAndInitialiseL();
    // Only the 20 ms timer can end this service, through an envelope of its own with id 4003; the
    // test delivers nothing after the start.
    CScriptService* slow = NewService(22, "slow", 20);
    slow->iStart = EDispositionWaiting;
    Queue(slow);
    Deliver();
    ASSERT_TRUE(RunUntil([&] { return iManager->QueuedCount() == 0; }));
    EXPECT_EQ(iLog, (TLog{"slow start 2166", "slow timeout", "slow end 4003 3", "slow deleted"}));
    EXPECT_EQ(iManager->WakelockCount(), 0);
}

TEST_F(ManagerTest, SetStateWithTimeoutRearmsTheServiceTimer)
{
    class CRearm final : public CMngService
    {
    public:
        CRearm(CPttManager& aManager, TLog& aLog)
            : CMngService(aManager, FourCC("PT22"), -1), iLog(aLog)
        {
        }
        TInt StartL(TQelEnvelope&, TInt) override
        {
            // Arms the timer together with the change to the waiting state, replacing the timeout
            // given to the constructor.
            return SetStateWithTimeout(&iWait, EDispositionWaiting, 20);
        }
        TInt EndL(TQelEnvelope&, TInt aDisposition) override { return aDisposition; }
        TInt CancelL(TQelEnvelope&, TInt) override { return EndDoneL(); }
        TInt OnTimeoutL(TQelEnvelope&, TInt) override
        {
            iLog.push_back("timeout");
            return EndFailedL();
        }
        class XWait final : public CMngServiceMethod
        {
            TInt HandleL(TQelEnvelope&, TInt aDisposition) override { return aDisposition; }
        } iWait;
        TLog& iLog;
    };
    StartAndInitialiseL();
    auto* rearm = new CRearm(*iManager, iLog);
    // AddServiceL needs a CMngService pointer it can change, so the derived pointer is kept apart
    // for the calls below.
    CMngService* service = rearm;
    iManager->AddServiceL(service);
    Deliver();
    // StartL's own 20 ms stand, not the service's -1 at construction.
    EXPECT_EQ(rearm->Timeout(), 20);
    // SetState hands back the disposition it was given, here 17, even without a state object. The
    // next call restores the waiting state without a timeout, and the timer armed in StartL still
    // fires.
    EXPECT_EQ(rearm->SetState(nullptr, 17), 17);
    rearm->SetState(&rearm->iWait, EDispositionWaiting);
    ASSERT_TRUE(RunUntil([&] { return iManager->QueuedCount() == 0; }));
    EXPECT_EQ(iLog, TLog{"timeout"});
}

TEST_F(ManagerTest, AgentsSeeEveryEnvelopeAndFinishedOnesGo)
{
    StartAndInitialiseL();
    CScriptService* once = NewService(60, "once");
    CScriptService* twice = NewService(61, "twice");
    twice->iStart = EDispositionWaiting;
    twice->iHandle = {EDispositionFailed};
    CScriptService* stays = NewService(62, "stays");
    stays->iStart = EDispositionWaiting;
    iManager->AddAgentL(once);
    iManager->AddAgentL(twice);
    iManager->AddAgentL(stays);
    // Agents do not hold one another back: all three start on this envelope in the order added,
    // and deleting the first does not make the manager miss the next.
    Deliver(EIgnoredInd2166);
    EXPECT_EQ(iLog, (TLog{"once start 2166", "once end 2166 1", "once deleted", "twice start 2166",
                          "stays start 2166"}));
    iLog.clear();
    Deliver(EIgnoredInd2183);
    // A failed agent is ended too, so that its wakelock goes back.
    EXPECT_EQ(iLog, (TLog{"twice handle 2183", "twice end 2183 3", "twice deleted",
                          "stays handle 2183"}));
    EXPECT_EQ(iManager->AgentCount(), 1);
    EXPECT_TRUE(iManager->IsAgentRunning(FourCC("PT62")));
    EXPECT_FALSE(iManager->IsAgentRunning(FourCC("PT61")));
    // Only the agent that still waits is left, and it holds one reference.
    EXPECT_EQ(iManager->WakelockCount(), 1);
    EXPECT_EQ(TrapLeave([&] { iManager->AddAgentL(nullptr); }), KErrArgument);
}

TEST_F(ManagerTest, CancelReachesTheAgentsWaitingStateOnlyWhenItKeepsWaiting)
{
    StartAndInitialiseL();
    CScriptService* keeps = NewService(60, "keeps");
    // After a cancel that answers waiting, the same envelope still goes to the waiting state, so
    // this agent logs cancel and then handle. The other answers finished and is ended at once,
    // without handle.
    keeps->iStart = EDispositionWaiting;
    keeps->iCancel = EDispositionWaiting;
    CScriptService* ends = NewService(61, "ends");
    ends->iStart = EDispositionWaiting;
    ends->iCancel = EDispositionFinished;
    iManager->AddAgentL(keeps);
    iManager->AddAgentL(ends);
    Deliver();
    iLog.clear();
    // No active service: the cancel changes the dispatch state not.
    Deliver(EPttCancelServiceInd);
    EXPECT_EQ(iLog, (TLog{"keeps cancel", "keeps handle 2042", "ends cancel", "ends end 2042 1",
                          "ends deleted"}));
    EXPECT_EQ(iManager->DispatchState(), EDispatchFree);
}

TEST_F(ManagerTest, CancelOfTheActiveServiceBecomesTheDispatchState)
{
    StartAndInitialiseL();
    StartWaiting(27, "login");
    iLog.clear();
    // This script sets no cancel answer, which counts as failed: the service ends with 3 and its
    // waiting state does not see the envelope.
    Deliver(EPttCancelServiceInd);
    EXPECT_EQ(iLog, (TLog{"login cancel", "login end 2042 3", "login deleted"}));
    EXPECT_EQ(iManager->QueuedCount(), 0);
}

TEST_F(ManagerTest, AServiceThatFinishesOnCancelOrTimeOutIsEndedAndNotStartedAgain)
{
    StartAndInitialiseL();
    CScriptService* cancelled = StartWaiting(27, "cancelled");
    cancelled->iCancel = EDispositionFinished;
    iLog.clear();
    Deliver(EPttCancelServiceInd);
    EXPECT_EQ(iLog, (TLog{"cancelled cancel", "cancelled end 2042 1", "cancelled deleted"}));

    CScriptService* late = StartWaiting(28, "late");
    late->iTimeoutAnswer = EDispositionFinished;
    iLog.clear();
    // The expiry is built by hand and passed straight to ProcessMsgL, so this case does not depend
    // on the clock.
    TQelEnvelope expiry(ETimerExpiredInd, nullptr, nullptr, 0, true,
                        new CTimerExpiredInd(0x1000, nullptr, 0, 0));
    iManager->ProcessMsgL(expiry);
    expiry.Release();
    EXPECT_EQ(iLog, (TLog{"late timeout", "late end 4003 1", "late deleted"}));
    EXPECT_EQ(iManager->QueuedCount(), 0);
}

TEST_F(ManagerTest, WakelockReportsOnlyLeavingAndReturningToZero)
{
    StartAndInitialiseL();
    const TUint32 start = iManager->SequenceNumber();
    // The count goes 0, 1, 2, 1, 0; the first and last release find it at 0 and change nothing.
    // Only the steps from 0 to 1 and from 1 to 0 send a report, with the service id in iA and the
    // new count in iB.
    iManager->ReleaseWakelockL(FourCC("PT00"));
    iManager->AcquireWakelockL(FourCC("PT07"));
    iManager->AcquireWakelockL(FourCC("PT31"));
    iManager->ReleaseWakelockL(FourCC("PT31"));
    iManager->ReleaseWakelockL(FourCC("PT07"));
    iManager->ReleaseWakelockL(FourCC("PT07"));
    RunPending();
    ASSERT_EQ(iClient.iEvents.size(), 2u);
    EXPECT_EQ(iClient.iEvents[0].iId, EAppExAcquireWakelockInd);
    EXPECT_EQ(iClient.iEvents[0].iA, 7u);
    EXPECT_EQ(iClient.iEvents[0].iB, 1u);
    // Each report takes one sequence number and the silent steps take none, so the next free one
    // is start + 3.
    EXPECT_EQ(iClient.iEvents[0].iC, start + 1);
    EXPECT_EQ(iClient.iEvents[1].iId, EAppExReleaseWakelockInd);
    EXPECT_EQ(iClient.iEvents[1].iA, 7u);
    EXPECT_EQ(iClient.iEvents[1].iB, 0u);
    EXPECT_EQ(iClient.iEvents[1].iC, start + 2);
    EXPECT_EQ(iManager->NextSequenceNumber(), start + 3);
}

TEST_F(ManagerTest, ServiceWhoseEndLeavesLeavesTheQueueFree)
{
    StartAndInitialiseL();
    CScriptService* failing = NewService(22, "a");
    failing->iStart = EDispositionWaiting;
    failing->iHandle = {EDispositionFailed};
    // EndL leaves after it has logged. The service is deleted all the same, but the envelope is
    // not passed on: b starts only with the next one, unlike after a normal end.
    failing->iEndLeaves = true;
    Queue(failing);
    Queue(NewService(27, "b"));
    Deliver();
    Deliver(EIgnoredInd2183);
    EXPECT_EQ(iLog, (TLog{"a start 2166", "a handle 2183", "a end 2183 3", "a deleted"}));
    EXPECT_EQ(iManager->DispatchState(), EDispatchFree);
    iLog.clear();
    // The next service is started, not ended unstarted.
    Deliver(EAppExDetachSessionInd);
    EXPECT_EQ(iLog, (TLog{"b start 2195", "b end 2195 1", "b deleted"}));
}

TEST_F(ManagerTest, BackgroundModeReportsAtOnceOrArmsTheIdleTimer)
{
    StartAndInitialiseL();
    // The mode is unsigned seconds: up to 4 reports at once (kind 2); above,
    // the idle timer is armed, and with nothing busy the idle check reports
    // right away (kind 1). Huge values must not overflow the wait.
    const struct
    {
        TInt32 iMode;
        TUint32 iKind;
    } cases[] = {{0, 2}, {4, 2}, {5, 1}, {10, 1}, {-1, 1}, {0x7fffffff, 1}, {-5, 1}};
    // Read as unsigned, -1 is 4294967295 seconds and -5 is 4294967291, so both lie far above 4 and
    // take the timer path. Turned into milliseconds in 32 bits they would wrap.
    for (const auto& test : cases) {
        SCOPED_TRACE(test.iMode);
        iClient.iEvents.clear();
        iManager->PostMsgL(EAppExGotBckgModeInd, &iClient, 0, true,
                           CAppExGotBckgModeInd::NewL(test.iMode));
        RunPending();
        const auto reports = iClient.Events(EAppExBckgModeNtfInd);
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].iA, test.iKind);
        EXPECT_EQ(reports[0].iB, 0u);
    }
    iClient.iEvents.clear();

    // Busy: the armed idle timer waits for the work to end.
    CScriptService* busy = NewService(22, "busy");
    busy->iStart = EDispositionWaiting;
    // Two answers are needed because the mode message also reaches the waiting service and uses up
    // the first; the Deliver after it gets the finished one.
    busy->iHandle = {EDispositionWaiting, EDispositionFinished};
    Queue(busy);
    Deliver();
    EXPECT_EQ(iManager->GetBusyMask(), 8u);
    iManager->PostMsgL(EAppExGotBckgModeInd, &iClient, 0, true, CAppExGotBckgModeInd::NewL(10));
    RunPending();
    EXPECT_FALSE(iClient.Got(EAppExBckgModeNtfInd));
    Deliver();
    EXPECT_EQ(iManager->GetBusyMask(), 0u);
    // The end of the work triggers this report within the same delivery, long before the 10
    // seconds are over.
    ASSERT_EQ(iClient.Events(EAppExBckgModeNtfInd).size(), 1u);
    EXPECT_EQ(iClient.Events(EAppExBckgModeNtfInd)[0].iA, 1u);
    // Not armed any more: nothing further.
    Deliver();
    EXPECT_EQ(iClient.Events(EAppExBckgModeNtfInd).size(), 1u);
}

TEST_F(ManagerTest, BusyMaskCountsAnOffMsgSecurityAgent)
{
    StartAndInitialiseL();
    CScriptService* security = NewService(38, "security");
    // The mask does not depend on the queue alone: this agent, waiting under id 38, sets 8 just as
    // the active service did above.
    security->iStart = EDispositionWaiting;
    iManager->AddAgentL(security);
    Deliver();
    EXPECT_EQ(iManager->GetBusyMask(), 8u);
}

} // namespace
