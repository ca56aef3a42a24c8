/*
 * Runs a complete manager through start-up, reset and deletion, and checks it from outside. A test
 * posts an envelope, lets RunPending or RunUntil deliver it, and then compares the client's
 * events, the log shared by services and server, and the manager's own counters. Tests that look
 * at the boot itself use StartL, while those that need a clean record begin with
 * StartAndInitialiseL. A few call StartPttL directly to act before the boot envelope has been
 * delivered. The last test needs no manager and inspects the symbols of the built library.
 */
#include <cstdio>
#include <memory>
#include <set>
#include <string>

#include "allocfail.h"
#include "gardex/gardex.h"
#include "horlo/horlo.h"
#include "kordel/inidata.h"
#include "kordel/internalmessages.h"
#include "kordel/itemlist.h"
#include "manager_fixture.h"
#include "quellin/quellin.h"

using namespace managertest;
using envoqtest::RunPending;

namespace {

TEST_F(ManagerTest, OffersItsFiveInterfacesOverOneManager)
{
    StartL();
    void* found = nullptr;
    ASSERT_EQ(iInterface->QueryInterface(KPttManagerInterfaceId, &found), KErrNone);
    EXPECT_EQ(found, iInterface);

    // A set of addresses: its size of 5 at the end proves that the interfaces are distinct
    // pointers, while GetBase shows that one manager is behind them.
    std::set<void*> interfaces;
    for (TInt id = KPttManagerInterfaceId; id <= KMissedEventsInterfaceId; ++id) {
        void* other = nullptr;
        ASSERT_EQ(iInterface->QueryInterface(id, &other), KErrNone);
        interfaces.insert(other);
        EXPECT_EQ(static_cast<IVoid*>(other)->GetBase(), iManager);
        // The way back from each interface must give the very pointer StartPttL returned.
        void* back = nullptr;
        ASSERT_EQ(static_cast<IVoid*>(other)->QueryInterface(KPttManagerInterfaceId, &back), 0);
        EXPECT_EQ(back, iInterface);
    }
    EXPECT_EQ(interfaces.size(), 5u);

    for (TInt id : {0x2fff, 0x3005, 0x2700, 0x4000, -1}) {
        // Preset to an address that no interface has, to show that a refused query leaves the
        // output untouched.
        void* untouched = &found;
        EXPECT_EQ(iInterface->QueryInterface(id, &untouched), KErrNotSupported);
        EXPECT_EQ(untouched, &found);
    }
}

TEST_F(ManagerTest, BootStartsTheTimerTaskTheStackAndTheSettings)
{
    // StartAndInitialiseL would clear the boot events counted below, so the values are posted by
    // hand later in this test.
    StartL();
    // The start-up service ran at once on the boot envelope and holds the
    // wakelock until the client's values are in.
    ASSERT_EQ(iManager->QueuedCount(), 1);
    EXPECT_EQ(iManager->ActiveService()->ComId(), FourCC("PT07"));
    EXPECT_EQ(iManager->ActiveService()->Timeout(), 60000);
    ASSERT_EQ(iClient.Events(EAppExAcquireWakelockInd).size(), 1u);
    EXPECT_EQ(iClient.Events(EAppExAcquireWakelockInd)[0].iA, 7u);
    EXPECT_EQ(iClient.Events(EBootKordelRsp)[0].iA, 1u);
    EXPECT_NE(iManager->SipStack(), nullptr);
    EXPECT_NE(iManager->TimerTask(), nullptr);
    ASSERT_NE(iManager->CryptoFramework(), nullptr);
    // The built-in document reached the host: our modules are loaded.
    auto* host = dynamic_cast<CCryptoHost*>(iManager->CryptoFramework());
    ASSERT_NE(host, nullptr);
    EXPECT_GT(host->ModuleCount(), 0);

    iManager->PostMsgL(EAppExInitializePttInd, &iClient, 0, true,
                       CAppExInitializePttInd::NewL(5, 1, 20000, TPtrC16(u"init"), TPtrC16(),
                                                    TPtrC16(), TPtrC16(), TPtrC16(), TPtrC16()));
    RunPending();
    EXPECT_EQ(iManager->QueuedCount(), 0);
    EXPECT_EQ(iManager->DispatchState(), EDispatchFree);
    // The settings are found through the utility under 'KD00', not through the manager.
    auto* settings = static_cast<CIniData*>(iManager->Utility()->GetHandler(FourCC("KD00")));
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(settings->iVolume, 5);
    EXPECT_EQ(settings->iAnswerFlag, 1u);
    EXPECT_EQ(settings->iAnsweringTimeout, 20000u);
    // No stored login: the client is told that the start-up is done.
    EXPECT_TRUE(iClient.Got(EAppExConnectionStateChangedInd));
    const auto released = iClient.Events(EAppExReleaseWakelockInd);
    ASSERT_EQ(released.size(), 1u);
    // For wakelock events iB is the count, here 0 after the release, and iC the sequence number,
    // which is one above that of the acquire.
    EXPECT_EQ(released[0].iB, 0u);
    EXPECT_EQ(released[0].iC, iClient.Events(EAppExAcquireWakelockInd)[0].iC + 1);
}

// The client was told the engine started; values that never come end the
// start-up without a second, contrary answer.
TEST_F(ManagerTest, StartUpWaitingInVainForTheValuesAnswersOnlyOnce)
{
    StartL();
    ASSERT_EQ(iClient.Events(EBootKordelRsp).size(), 1u);
    // Posted directly instead of by the timer task, so the test does not have to let real time
    // pass.
    iManager->PostMsgL(ETimerExpiredInd, nullptr, 0, true,
                       new CTimerExpiredInd(0x1000, nullptr, 0, 0));
    RunPending();
    EXPECT_EQ(iManager->QueuedCount(), 0);
    ASSERT_EQ(iClient.Events(EBootKordelRsp).size(), 1u);
    // Still the success of the boot: running out of time adds no answer with iOk 0.
    EXPECT_EQ(iClient.Events(EBootKordelRsp)[0].iA, 1u);
    EXPECT_EQ(iManager->WakelockCount(), 0);
}

TEST_F(ManagerTest, StartUpWithoutAServerTellsTheClientItFailed)
{
    // Undoes what SetUp did, before the boot looks for the server.
    SipSetServerPeer(nullptr);
    StartL();
    EXPECT_EQ(iClient.Events(EBootKordelRsp)[0].iA, 0u);
    EXPECT_EQ(iManager->QueuedCount(), 0);
    EXPECT_EQ(iManager->WakelockCount(), 0);
    // The wakelock taken for the start-up is given back on the failure path too, and exactly once.
    EXPECT_EQ(iClient.Events(EAppExReleaseWakelockInd).size(), 1u);
}

TEST_F(ManagerTest, ASecondStartUpFindsTheSettingsAndAnswersAtOnce)
{
    StartAndInitialiseL();
    // The first boot's answer was cleared by StartAndInitialiseL, so the single EBootKordelRsp
    // below belongs to this envelope. No values are posted after it, yet the queue ends up empty.
    iManager->PostMsgL(EBootKordelInd, iManager, 0, true, CBootKordelInd::NewL());
    RunPending();
    EXPECT_EQ(iManager->QueuedCount(), 0);
    ASSERT_EQ(iClient.Events(EBootKordelRsp).size(), 1u);
    EXPECT_EQ(iClient.Events(EBootKordelRsp)[0].iA, 1u);
    EXPECT_EQ(iManager->WakelockCount(), 0);
}

TEST_F(ManagerTest, SettingsBufferReachesTheFrameworkBeforeTheBoot)
{
    // A document that names no module: the host takes it and loads nothing.
    static const char KDocument[] =
        "<Settings><ApplicationSettings></ApplicationSettings></Settings>";
    // The length passed counts the terminating zero of the document.
    iInterface = StartPttL(&iClient, &iUtility, reinterpret_cast<const TUint8*>(KDocument),
                           TInt(sizeof KDocument));
    iManager = static_cast<CPttManager*>(iInterface->GetBase());
    EXPECT_NE(iManager->CryptoFramework(), nullptr);
    // Nothing has been delivered so far, which proves that the framework was created inside
    // StartPttL and not by the boot.
    EXPECT_FALSE(iClient.Got(EBootKordelRsp));
    ASSERT_TRUE(RunUntil([&] { return iClient.Got(EBootKordelRsp); }));
}

TEST_F(ManagerTest, DeleteRightAfterStartDeletesOnlyWhatExists)
{
    iInterface = StartPttL(&iClient, &iUtility);
    // No RunPending comes in between, so the manager goes while its boot envelope is still
    // waiting.
    DeletePttL(iInterface);
    // Keeps TearDown from deleting the manager a second time.
    iInterface = nullptr;
    EXPECT_EQ(iUtility.GetHandler(FourCC("PT00")), nullptr);
    DeletePttL(nullptr);
    // Would deliver a boot envelope left behind; the client must hear nothing.
    RunPending();
    EXPECT_TRUE(iClient.iEvents.empty());
}

TEST_F(ManagerTest, DeleteAfterStartUpReleasesTheCompanions)
{
    StartAndInitialiseL();
    DeletePttL(iInterface);
    iInterface = nullptr;
    // The utility belongs to the fixture and outlives the manager, so a handler still registered
    // there would be a dangling pointer. 'KD00' is the settings object.
    EXPECT_EQ(iUtility.GetHandler(FourCC("PT00")), nullptr);
    EXPECT_EQ(iUtility.GetHandler(FourCC("KD00")), nullptr);
    EXPECT_EQ(iUtility.GetHandler(FourCC("SS00")), nullptr);
}

TEST_F(ManagerTest, ConstructionFailingAnywhereLeavesNothing)
{
    IVoid* started = nullptr;
    // The start is repeated with failing allocations until an attempt gets through. After a
    // failure 'PT00' must not be registered, or the next attempt would meet the remains of the
    // last one.
    kvtest::RunWithAllocFailures(
        [&] { started = StartPttL(&iClient, &iUtility); },
        [&] { EXPECT_EQ(iUtility.GetHandler(FourCC("PT00")), nullptr); });
    ASSERT_NE(started, nullptr);
    // The manager was kept in a local variable, so iInterface is still null and TearDown has
    // nothing to delete.
    DeletePttL(started);
    // No boot envelope of a failed attempt survives.
    RunPending();
    EXPECT_TRUE(iClient.iEvents.empty());
}

TEST_F(ManagerTest, NullObserverIsRefused)
{
    EXPECT_EQ(TrapLeave([&] { StartPttL(nullptr, &iUtility); }), KErrArgument);
}

TEST_F(ManagerTest, ServiceIdTableStartsWithTwelveDisabled)
{
    StartAndInitialiseL();
    for (TInt n = 0; n < CPttManager::KServiceIdCount; ++n) {
        EXPECT_EQ(iManager->IsServiceIdDisabled(NServiceId::FromNumber(n)), n == 12) << n;
    }
    EXPECT_FALSE(iManager->IsServiceIdDisabled(FourCC("PT81")));
    // State 0 disables a number and 1 enables it again; 7 leaves the enabled 41 enabled.
    iManager->SetServiceIdState(0, 40);
    iManager->SetServiceIdState(7, 41);
    iManager->DisableServiceId(81);
    EXPECT_TRUE(iManager->IsServiceIdDisabled(FourCC("PT40")));
    EXPECT_FALSE(iManager->IsServiceIdDisabled(FourCC("PT41")));
    iManager->SetServiceIdState(1, 40);
    EXPECT_FALSE(iManager->IsServiceIdDisabled(FourCC("PT40")));
}

TEST_F(ManagerTest, FullResetRunsItsStepsInOrderAndAnswersTheSender)
{
    StartAndInitialiseL();
    StartWaiting(22, "svc");
    // Agents are added through AddAgentL and counted apart from the queued services; the Deliver
    // below starts this one.
    CScriptService* agent = NewService(38, "agent");
    agent->iStart = EDispositionWaiting;
    iManager->AddAgentL(agent);
    Deliver();
    iManager->EnableServiceId(40);
    // Leaves 40 disabled before the reset, so that the check afterwards shows a full reset
    // enabling it, along with 12.
    iManager->DisableServiceId(40);
    iLog.clear();

    iManager->PostMsgL(EPttResetInd, &iClient, 0, true,
                       CPttResetInd::NewL(CPttResetInd::EResetAll, false));
    RunPending();
    // Services go first, then agents, and the stack is reset last. The log was cleared just
    // before, so their start lines are not part of it.
    EXPECT_EQ(iLog, (TLog{"svc deleted", "agent deleted", "sip reset 1"}));
    EXPECT_EQ(iManager->QueuedCount(), 0);
    EXPECT_EQ(iManager->AgentCount(), 0);
    EXPECT_EQ(iManager->DispatchState(), EDispatchFree);
    EXPECT_FALSE(iManager->IsServiceIdDisabled(FourCC("PT12")));
    EXPECT_FALSE(iManager->IsServiceIdDisabled(FourCC("PT40")));
    EXPECT_TRUE(iClient.Got(EPttResetRsp));
    // The references of the dropped services are gone, and the client knows.
    EXPECT_EQ(iManager->WakelockCount(), 0);
    // Two references were held, one by "svc" and one by "agent", yet the client is told of a
    // single release.
    EXPECT_EQ(iClient.Events(EAppExReleaseWakelockInd).size(), 1u);
}

TEST_F(ManagerTest, ConnectionResetRestartsTheKeeperWhenAsked)
{
    StartAndInitialiseL();
    iManager->GetUser().SetState(1);
    // Disabled on purpose: the reset has to enable the keeper's number again before it can queue
    // the keeper.
    iManager->DisableServiceId(9);
    // Queued but never started, as no envelope follows; the reset deletes it all the same.
    Queue(NewService(22, "svc"));
    iLog.clear();

    for (const TUint32 kind : {CPttResetInd::EResetConnection, CPttResetInd::EResetConnectionToo}) {
        iManager->PostMsgL(EPttResetInd, &iClient, 0, true, CPttResetInd::NewL(kind, true));
        RunPending();
        // The keeper the reset queued; a running one would take the next
        // reset itself.
        ASSERT_NE(iManager->ActiveService(), nullptr);
        EXPECT_EQ(iManager->ActiveService()->ComId(), FourCC("PT09"));
        iManager->DeleteAllServices();
    }
    // "svc" goes in the first round only. The keeper deleted at the end of each round is not a
    // script service and writes no line.
    EXPECT_EQ(iLog, (TLog{"svc deleted", "sip reset 1", "sip reset 1"}));
    EXPECT_EQ(iManager->GetUser().State(), 2);
    EXPECT_FALSE(iManager->IsServiceIdDisabled(FourCC("PT09")));
    // 'PT12' stays as it was.
    EXPECT_TRUE(iManager->IsServiceIdDisabled(FourCC("PT12")));
    EXPECT_EQ(iClient.Events(EPttResetRsp).size(), 2u);
}

TEST_F(ManagerTest, ResetIsIgnoredWhileTheKeeperRuns)
{
    StartAndInitialiseL();
    // A script service with the keeper's number is enough to hold off the reset, so the real
    // keeper and its traffic are not needed.
    StartWaiting(9, "keeper");
    iManager->PostMsgL(EPttResetInd, &iClient, 0, true,
                       CPttResetInd::NewL(CPttResetInd::EResetAll, false));
    RunPending();
    EXPECT_EQ(iManager->QueuedCount(), 1);
    EXPECT_FALSE(iClient.Got(EPttResetRsp));
    // The list was emptied by StartAndInitialiseL, so this shows that the stack was not asked for
    // a reset.
    EXPECT_TRUE(iServer.iRequests.empty());
}

TEST_F(ManagerTest, ResetsBeforeTheStartUpSkipWhatIsMissing)
{
    iInterface = StartPttL(&iClient, &iUtility);
    iManager = static_cast<CPttManager*>(iInterface->GetBase());
    // Called directly, with the boot envelope still undelivered, so what the boot creates, such as
    // the SIP stack, does not exist yet. A leave here would fail the test.
    iManager->ResetAllL();
    iManager->ResetConnectionL();
    EXPECT_EQ(iManager->DispatchState(), EDispatchFree);
}

TEST_F(ManagerTest, FailureReportedFromAnotherThreadResetsInTheManagersThread)
{
    StartAndInitialiseL();
    // A user with a name counts as logged in, and for such a user a 'UDPW' failure resets the
    // connection.
    iManager->GetUser().SetNameL(TPtrC16(u"alice"));
    Queue(NewService(22, "svc"));
    iLog.clear();
    std::thread reporter([&] { iManager->OwnUtility().ReportError(FourCC("UDPW"), -1, 0); });
    // Joining first makes sure that the report is complete, so an empty log means the reset is
    // waiting and not merely late.
    reporter.join();
    // Nothing changed until the manager's own thread takes the reset.
    EXPECT_TRUE(iLog.empty());
    RunPending();
    EXPECT_EQ(iLog, (TLog{"svc deleted", "sip reset 1"}));
}

TEST(ManagerLibrary, ExportsOnlyItsEntryPoints)
{
    const std::string command = std::string("nm -DC --defined-only ") + KORDEL_SHARED_PATH;
    // Closed by pclose on every way out, a failed assertion included.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    ASSERT_NE(pipe, nullptr);
    std::set<std::string> symbols;
    char line[512];
    while (std::fgets(line, sizeof line, pipe.get()) != nullptr) {
        std::string text(line);
        // In "0010 T DeletePttL(IVoid*)" the search for the second space starts behind the first,
        // so the name begins after the type letter, and spaces inside a longer signature are kept.
        text.erase(text.find_last_not_of("\n") + 1);
        // "address type name"
        symbols.insert(text.substr(text.find(' ', text.find(' ') + 1) + 1));
    }
    // Compared as whole sets, so an additional export fails the test just as a missing one does.
    EXPECT_EQ(symbols, (std::set<std::string>{
                           "DeletePttL(IVoid*)",
                           "StartPttL(MEnvelopeHandler*, CQelUtility*)",
                           "StartPttL(MEnvelopeHandler*, CQelUtility*, unsigned char const*, int)",
                       }));
}

} // namespace
