// The session manager's voice leg: when it is made and refused, the voice
// state it follows, tones, dropping it from either thread, the resets, the
// reports of who speaks, and the voice settings of the permissions.
#include <gtest/gtest.h>

#include <thread>

#include "allocfail.h"
#include "kordel/timehelp.h"
#include "sessiontest.h"
#include "threadblocks.h"
#include "vocast/rtptone.h"
#include "vocast/rtputil.h"
#include "vocast/rtpvoice.h"
#include "vocast/vad.h"

namespace {

using namespace sessiontest;

class SessionManagerTest : public SessionTest
{
protected:
    // A refusal comes back as an error code, but running short of resources can still throw, which
    // the out-of-memory test below has to catch.
    TInt CreateLeg(const TGuid& aSession)
    {
        return Sessions().CreateRtpVoiceL(iManager->OwnUtility(), *iManager, KOwnSsrc, aSession,
                                          nullptr);
    }
};

TEST_F(SessionManagerTest, AVoiceLegNeedsASessionWithAUsableToken)
{
    CSessionCtrlObject* bare = AddSessionL(1);
    // The slot is a reference into the session. After the release it must be set to null, or the
    // session would keep a pointer to a deleted object.
    bare->SessionCryptoSlot()->Release();
    bare->SessionCryptoSlot() = nullptr;
    CSessionCtrlObject* failing = AddSessionL(2);
    // Any code but KErrNone does here: the test object then hands out a null token together with
    // that code.
    TestCrypto(failing->SessionCrypto())->SetTokenError(-7);

    EXPECT_EQ(CreateLeg(Guid(9)), KErrNotSupported) << "no such session";
    EXPECT_EQ(CreateLeg(Guid(1)), KErrNotSupported) << "no crypto object";
    EXPECT_EQ(CreateLeg(Guid(2)), KErrNotSupported) << "no token";
    EXPECT_FALSE(Sessions().HasVoiceLeg());
    // None of the three refusals may leave a wakelock behind.
    EXPECT_EQ(iManager->WakelockCount(), 0);

    CSessionCtrlObject* good = AddSessionL(3);
    ASSERT_EQ(CreateLeg(good->SessionId()), KErrNone);
    CRtpVoice* leg = Sessions().VoiceLeg();
    ASSERT_NE(leg, nullptr);
    EXPECT_TRUE(Sessions().VoiceLegSession() == Guid(3));
    // A leg holds one wakelock for as long as it exists.
    EXPECT_EQ(iManager->WakelockCount(), 1);
    // Again for the same session: nothing new; for another: refused.
    EXPECT_EQ(CreateLeg(Guid(3)), KErrNone);
    // The same pointer shows that the running leg was kept and not replaced by an equal one.
    EXPECT_EQ(Sessions().VoiceLeg(), leg);
    CSessionCtrlObject* other = AddSessionL(4);
    EXPECT_EQ(CreateLeg(other->SessionId()), KErrNotSupported);
    EXPECT_EQ(Sessions().VoiceLeg(), leg);
    EXPECT_EQ(iManager->WakelockCount(), 1);

    // Stopping the leg also clears the session it belonged to and gives back its wakelock.
    Sessions().StopVoiceLeg(*iManager);
    EXPECT_FALSE(Sessions().HasVoiceLeg());
    EXPECT_TRUE(Sessions().VoiceLegSession().IsNull(0));
    EXPECT_EQ(iManager->WakelockCount(), 0);
    envoqtest::RunPending();
    // One acquire and one release for the whole test show that neither the refused nor the
    // repeated calls reported a wakelock to the client.
    EXPECT_EQ(iClient.Events(EAppExAcquireWakelockInd).size(), 1u);
    EXPECT_EQ(iClient.Events(EAppExReleaseWakelockInd).size(), 1u);
}

TEST_F(SessionManagerTest, TheVoiceStateFollowsTheLegsReports)
{
    using S = CPttSessionManager;
    struct TCase
    {
        std::vector<TInt> iInputs;
        TInt iState;
    };
    // Each row is a sequence fed to a fresh leg, with the state it ends in. Some reports that do
    // not fit fall back to idle, such as a second connected or a can-speak while playing. Others
    // are ignored: once voice has started, play-done and connected change nothing, and play-done
    // in the ready state leaves it ready. The last row never gets a can-speak and ends idle.
    const TCase cases[] = {
        {{S::EInputConnected}, S::EVoiceConnected},
        {{S::EInputConnected, S::EInputConnected}, S::EVoiceIdle},
        {{S::EInputCanSpeak}, S::EVoiceReady},
        {{S::EInputConnected, S::EInputCanSpeak, S::EInputVoiceStarted}, S::EVoiceStarted},
        {{S::EInputCanSpeak, S::EInputVoiceStarted, S::EInputPlayDone, S::EInputConnected},
         S::EVoiceStarted},
        {{S::EInputCanSpeak, S::EInputPlayStarted}, S::EVoicePlaying},
        {{S::EInputCanSpeak, S::EInputPlayStarted, S::EInputPlayDone}, S::EVoicePlayed},
        {{S::EInputCanSpeak, S::EInputPlayStarted, S::EInputCanSpeak}, S::EVoiceIdle},
        {{S::EInputCanSpeak, S::EInputPlayStarted, S::EInputPlayDone, S::EInputVoiceStarted},
         S::EVoiceStarted},
        {{S::EInputCanSpeak, S::EInputPlayDone}, S::EVoiceReady},
        {{S::EInputVoiceStarted, S::EInputPlayStarted, S::EInputPlayDone}, S::EVoiceIdle},
    };
    CSessionCtrlObject* session = AddSessionL(1);
    for (const TCase& c : cases) {
        // Every case needs its own leg, because stopping the leg is what puts the state back to
        // idle for the next one.
        ASSERT_EQ(CreateLeg(session->SessionId()), KErrNone);
        for (TInt input : c.iInputs)
            Sessions().OnVoiceReport(input);
        EXPECT_EQ(Sessions().VoiceState(), c.iState) << ::testing::PrintToString(c.iInputs);
        Sessions().StopVoiceLeg(*iManager);
        EXPECT_EQ(Sessions().VoiceState(), S::EVoiceIdle);
    }
    // Without a leg every report leaves it idle.
    Sessions().OnVoiceReport(S::EInputCanSpeak);
    EXPECT_EQ(Sessions().VoiceState(), S::EVoiceIdle);
}

TEST_F(SessionManagerTest, TheManagerFeedsTheVoiceReportsToTheSessionManager)
{
    CSessionCtrlObject* session = AddSessionL(1);
    ASSERT_EQ(CreateLeg(session->SessionId()), KErrNone);
    struct TStep
    {
        TInt iId;
        TInt iState;
    };
    // These are the leg's notification ids as the manager receives them. The steps run on one leg
    // and each starts from the state before it: a stopped send and a completed play both end in
    // played, and play can start again from there.
    const TStep steps[] = {
        {ERtpNotifyConnect, CPttSessionManager::EVoiceConnected},
        {ERtpNotifyCanSpeak, CPttSessionManager::EVoiceReady},
        {ERtpPlayStartedInd, CPttSessionManager::EVoicePlaying},
        {ERtpSendStoppedInd, CPttSessionManager::EVoicePlayed},
        {ERtpPlayStartedInd, CPttSessionManager::EVoicePlaying},
        {ERtpPlayCompleteInd, CPttSessionManager::EVoicePlayed},
    };
    for (const TStep& step : steps) {
        // This goes through the manager's message handling, unlike the test above, which calls
        // OnVoiceReport directly.
        Deliver(step.iId);
        EXPECT_EQ(Sessions().VoiceState(), step.iState) << step.iId;
    }
    // Talk bursts are not stopped before they were started.
    EXPECT_FALSE(Sessions().StopVoiceL());
    Sessions().StopVoiceLeg(*iManager);
}

TEST_F(SessionManagerTest, EveryFourthStillReceivingReportAsksForAPing)
{
    CEnvelopeWatch& watch = WatchL();
    // Nine reports reach the multiple of four twice, at the fourth and the eighth, so two pings
    // are expected and the ninth adds none.
    for (int i = 0; i < 9; ++i)
        Deliver(ERtpInd5509);
    envoqtest::RunPending();
    EXPECT_EQ(Sessions().ReportCount(), 9u);
    EXPECT_EQ(watch.Count(EAppExSendPingToServerInd), 2u);
}

TEST_F(SessionManagerTest, TonesGoThroughTheLegOrTheTonePlayerWhichTheLegTakesOver)
{
    // Without a voice leg the session manager makes a tone player when the first tone is asked
    // for.
    Sessions().PlayToneL(*iManager, EToneStart);
    CRtpTone* player = Sessions().TonePlayer();
    ASSERT_NE(player, nullptr);
    Sessions().PlayToneL(*iManager, EToneStop);
    EXPECT_EQ(Sessions().TonePlayer(), player) << "a second tone plays on the same player";

    CSessionCtrlObject* session = AddSessionL(1);
    ASSERT_EQ(CreateLeg(session->SessionId()), KErrNone);
    EXPECT_EQ(Sessions().TonePlayer(), nullptr) << "the leg took the player's devices";
    // With a leg in place the tone goes through it, so no player may appear beside it.
    Sessions().PlayToneL(*iManager, EToneStop);
    EXPECT_EQ(Sessions().TonePlayer(), nullptr);
    Sessions().StopVoiceLeg(*iManager);

    // Once the leg is gone, the next tone makes a player again.
    Sessions().PlayToneL(*iManager, EToneRingBack);
    EXPECT_NE(Sessions().TonePlayer(), nullptr);
    Sessions().StopTone();
    EXPECT_EQ(Sessions().TonePlayer(), nullptr);
}

TEST_F(SessionManagerTest, ResetAndRemovalDropTheLegWithItsSession)
{
    CSessionCtrlObject* withLeg = AddSessionL(1);
    AddSessionL(2);
    ASSERT_EQ(CreateLeg(withLeg->SessionId()), KErrNone);
    // The mute is set while a leg exists, so that its removal can be seen to clear it.
    Sessions().Mute(true);
    EXPECT_TRUE(Sessions().IsMuted());

    // Another session goes alone.
    Sessions().RemoveSessionL(*iManager, Guid(2));
    EXPECT_TRUE(Sessions().HasVoiceLeg());
    // No session has this id: the call is harmless and the count stays at 1.
    Sessions().RemoveSessionL(*iManager, Guid(7));
    EXPECT_EQ(Sessions().Count(), 1);
    // This is the session the leg belongs to, so the leg, the mute and the wakelock have to go
    // with it.
    Sessions().RemoveSessionL(*iManager, Guid(1));
    EXPECT_FALSE(Sessions().HasVoiceLeg());
    EXPECT_FALSE(Sessions().IsMuted());
    EXPECT_EQ(Sessions().Count(), 0);
    EXPECT_EQ(iManager->WakelockCount(), 0);

    CSessionCtrlObject* again = AddSessionL(3);
    AddSessionL(4);
    ASSERT_EQ(CreateLeg(again->SessionId()), KErrNone);
    Sessions().PlayToneL(*iManager, EToneStop);
    // The flags only need to be nonzero here, so that the reset can be seen to clear them.
    Sessions().SetBusyFlags(6);
    // The reset has to clear everything at once: leg, sessions, flags and wakelock. No session may
    // be left as the active one either.
    Sessions().ResetSessionsL(*iManager);
    EXPECT_FALSE(Sessions().HasVoiceLeg());
    EXPECT_EQ(Sessions().Count(), 0);
    EXPECT_EQ(Sessions().TonePlayer(), nullptr);
    EXPECT_EQ(Sessions().BusyFlags(), 0u);
    EXPECT_EQ(iManager->WakelockCount(), 0);
    EXPECT_EQ(iManager->FindActiveSession(), nullptr);
}

TEST_F(SessionManagerTest, TheConnectionResetDropsTheLegButKeepsTheSessions)
{
    CSessionCtrlObject* session = AddSessionL(1);
    ASSERT_EQ(CreateLeg(session->SessionId()), KErrNone);
    // Losing the connection ends the voice leg only; the session stays the active one. ResetAllL
    // below then removes the sessions too.
    iManager->ResetConnectionL();
    EXPECT_FALSE(Sessions().HasVoiceLeg());
    EXPECT_EQ(Sessions().Count(), 1);
    EXPECT_EQ(iManager->FindActiveSession(), session);
    iManager->ResetAllL();
    EXPECT_EQ(Sessions().Count(), 0);
}

TEST_F(SessionManagerTest, ALegDroppedFromAnotherThreadGoesInTheManagersThread)
{
    CSessionCtrlObject* session = AddSessionL(1);
    ASSERT_EQ(CreateLeg(session->SessionId()), KErrNone);
    // The call comes from a thread that is not the manager's. It takes the leg out of use and
    // leaves the deletion to the manager's own thread.
    std::thread reporter([&] { EXPECT_EQ(iManager->StopVoiceLegAsync(), 0); });
    reporter.join();
    // The scheduler has not run since the other thread ended, so the leg, its session and its
    // wakelock must already be off the books by the time the call returned.
    EXPECT_FALSE(Sessions().HasVoiceLeg());
    EXPECT_TRUE(Sessions().VoiceLegSession().IsNull(0));
    EXPECT_EQ(iManager->WakelockCount(), 0);
    // Gone once the scheduler ran: its handler is no longer registered.
    ASSERT_TRUE(RunUntil(
        [&] { return iManager->OwnUtility().GetHandler(CRtpVoice::KComId) == nullptr; }));
    // A new leg may follow.
    EXPECT_EQ(CreateLeg(session->SessionId()), KErrNone);
    // The second leg is stopped in the manager's thread, where it can go directly.
    Sessions().StopVoiceLeg(*iManager);
}

TEST_F(SessionManagerTest, TheManagerGoesWithALegAndSessionsStillHeld)
{
    CSessionCtrlObject* session = AddSessionL(1);
    // The running timer is one more thing the manager has to clean up on its way out, beside the
    // leg and the session.
    session->StartTimer();
    ASSERT_EQ(CreateLeg(session->SessionId()), KErrNone);
    DeletePttL(iInterface);
    // The manager is deleted, so the fixture must not be left with a pointer to it.
    iInterface = nullptr;
    // The utility outlives the manager, so a handler still registered there would point to a
    // deleted leg.
    EXPECT_EQ(iUtility.GetHandler(CRtpVoice::KComId), nullptr);
}

// Who speaks: the participants' in-stream bit and the client's 2200.
class SpeakersTest : public SessionManagerTest
{
protected:
    // The own user is item 0 of the list, and the three added here follow as items 1 to 3 with the
    // sources 0x11, 0x22 and 0x33. InStream takes these indexes.
    void SetUp() override
    {
        SessionManagerTest::SetUp();
        iSession = AddSessionL(1);
        for (TUint32 id : {0x11u, 0x22u, 0x33u}) {
            TContactItem item(TPtrC16(id == 0x11 ? u"a@test" : id == 0x22 ? u"b@test" : u"c@test"));
            item.SetSourceId(id);
            iSession->Participants()->AddOrUpdateL(item, TContactItem::EUpdateAll);
        }
        // Adding the participants may itself cause reports, which must not count as changes of who
        // speaks.
        iClient.iEvents.clear();
    }
    void Report(std::vector<TUint32> aIds)
    {
        // The message carries ten ids and the unused ones are 0, so {0x22} is sent as 0x22
        // followed by nine zeros and an empty list as ten zeros.
        aIds.resize(10, 0);
        iManager->PostMsgL(EPttInStreamInd, iManager, 0, true,
                           CPttInStreamInd::NewL(aIds.data(), TInt(aIds.size())));
        envoqtest::RunPending();
    }
    TBool InStream(TInt aIndex) const
    {
        // Bit 0x40 of the user's session status marks a participant who is speaking; the other
        // bits are ignored here.
        return ((*iSession->Participants())[aIndex]->UserSessionStatus() & 0x40) != 0;
    }
    std::size_t Reports() const { return iClient.Events(EAppExParticipansListChangedInd).size(); }

    CSessionCtrlObject* iSession = nullptr;
};

TEST_F(SpeakersTest, OnlyChangesOfWhoSpeaksReachTheClient)
{
    // The session exists but has no leg, so the report must neither mark anyone nor reach the
    // client.
    Report({0x22});
    EXPECT_EQ(Reports(), 0u) << "no voice leg, nobody is marked";
    EXPECT_FALSE(InStream(2));

    ASSERT_EQ(CreateLeg(iSession->SessionId()), KErrNone);
    struct TStep
    {
        std::vector<TUint32> iIds;
        std::array<TBool, 4> iInStream; // own item first
        std::size_t iReports;
    };
    // The report numbers are running totals. 0x22 starts and gives the first; repeating it adds
    // none. 0x33 joins and gives the second, while 0x99 belongs to no participant and is skipped.
    // The empty list stops both speakers with a single third report. In the last row 0x99 alone
    // changes nobody, so the total stays at 3.
    const TStep steps[] = {
        {{0x22}, {false, false, true, false}, 1},
        {{0x22}, {false, false, true, false}, 1},             // the same speakers
        {{0x22, 0x33, 0x99}, {false, false, true, true}, 2},  // an unknown source
        {{}, {false, false, false, false}, 3},                // both stop
        {{0x99}, {false, false, false, false}, 3},
    };
    for (const TStep& step : steps) {
        Report(step.iIds);
        for (TInt i = 0; i < 4; ++i)
            EXPECT_EQ(InStream(i), step.iInStream[std::size_t(i)]) << i;
        EXPECT_EQ(Reports(), step.iReports);
    }
    Sessions().StopVoiceLeg(*iManager);
}

TEST(SessionVoiceSettings, PermissionNumbersBecomeTheVoiceSettings)
{
    struct TCase
    {
        std::vector<TInt> iNumbers;
        TBool iGiven;
        SVadConfig iVad;
        SAgcConfig iAgc;
    };
    // The same numbers feed both settings by position. Of {5000, 4000} the voice detection takes
    // both and 0 for the two that are missing; the gain control only asks whether the first is
    // nonzero and takes 4000 as its second. A first number of 0 turns the gain control off, and a
    // fifth number is ignored. An empty list gives no settings.
    const TCase cases[] = {
        {{}, false, {}, {}},
        {{5000, 4000}, true, {5000, 4000, 0, 0}, {true, 4000, 0, 0}},
        {{0, 9, 1, 3}, true, {0, 9, 1, 3}, {false, 9, 1, 3}},
        {{1, 2, 3, 4, 5}, true, {1, 2, 3, 4}, {true, 2, 3, 4}},
    };
    for (const TCase& c : cases) {
        CArrayFixFlat<TInt> numbers(4);
        for (TInt number : c.iNumbers)
            numbers.AppendL(number);
        SVadConfig vad;
        SAgcConfig agc;
        EXPECT_EQ(CPttSessionManager::VadConfigFrom(numbers, vad), c.iGiven);
        EXPECT_EQ(CPttSessionManager::AgcConfigFrom(numbers, agc), c.iGiven);
        // Without numbers only the false answer is checked, not what the two structures hold.
        if (!c.iGiven)
            continue;
        EXPECT_EQ(vad.iMuteAfterMs, c.iVad.iMuteAfterMs);
        EXPECT_EQ(vad.iStopAfterMs, c.iVad.iStopAfterMs);
        EXPECT_EQ(vad.iVadDivisor, c.iVad.iVadDivisor);
        EXPECT_EQ(vad.iVadMode, c.iVad.iVadMode);
        EXPECT_EQ(agc.iEnabled, c.iAgc.iEnabled);
        EXPECT_EQ(agc.iCompressionGainDb, c.iAgc.iCompressionGainDb);
        EXPECT_EQ(agc.iLimiterEnable, c.iAgc.iLimiterEnable);
        EXPECT_EQ(agc.iTargetLevelDbfs, c.iAgc.iTargetLevelDbfs);
    }
}

TEST(SessionServerTime, OnlyTheServersFormIsRead)
{
    struct TCase
    {
        const char* iText;
        TBool iRead;
        STimeData iTime;
    };
    // The form is fixed: the T and the closing Z are both required, each digit place must hold a
    // digit and nothing may follow. A year as late as 2040 is still read but comes out as the
    // largest time.
    const TCase cases[] = {
        {"2026-12-27T12:34:56Z", true, {2026, 12, 27, 12, 34, 56, 0}},
        {"2040-01-01T00:00:00Z", true, KTimeDataMax},
        {"2026-12-27 12:34:56Z", false, {}},
        {"2026-12-27T12:34:56", false, {}},
        {"2026-1a-27T12:34:56Z", false, {}},
        {"2026-12-27T12:34:56Z0", false, {}},
        {"", false, {}},
    };
    for (const TCase& c : cases) {
        // The time starts with a one in each field, so the comparison below shows that a failed
        // read also overwrites it, with the default value.
        STimeData time(1, 1, 1, 1, 1, 1, 1);
        EXPECT_EQ(ParseServerTime(TPtrC8(c.iText), time), c.iRead) << c.iText;
        EXPECT_EQ(time.Compare(c.iTime), 0) << c.iText;
    }
}

TEST_F(SessionManagerTest, MakingTheLegShortOfMemoryLeavesNothing)
{
    vocasttest::TThreadBlocks threadBlocks;
    CSessionCtrlObject* session = AddSessionL(1);
    // Once first, so that what outlives it is not taken for a leak; a
    // service's reference keeps the wakelock reports out of the count.
    ASSERT_EQ(CreateLeg(session->SessionId()), KErrNone);
    Sessions().StopVoiceLeg(*iManager);
    iManager->AcquireWakelockL(NServiceId::KManager);

    const int allocations = kvtest::RunWithAllocFailures(
        [&] {
            // The mark is set anew for each try, so that GiveBack after a failure covers only what
            // this try left behind.
            threadBlocks.Mark();
            try {
                ASSERT_EQ(CreateLeg(session->SessionId()), KErrNone);
            } catch (const QelException&) {
                threadBlocks.GiveBack();
                // A failure can surface in several forms. The ones that are not already a memory
                // error are turned into bad_alloc, so that the caller of this function sees each
                // as a failed allocation and goes on.
                throw std::bad_alloc();
            } catch (const TLeave& leave) {
                threadBlocks.GiveBack();
                // A leave for lack of memory is passed on unchanged; any other leave must be the
                // one expected below.
                if (leave.Code() == KErrNoMemory)
                    throw;
                // The play device that could not open.
                EXPECT_EQ(leave.Code(), -8);
                throw std::bad_alloc();
            } catch (const std::bad_alloc&) {
                threadBlocks.GiveBack();
                throw;
            }
        },
        [&] {
            // After a failed try there is no leg, the state is idle and only the reference taken
            // before the loop is left on the wakelock.
            EXPECT_FALSE(Sessions().HasVoiceLeg());
            EXPECT_EQ(Sessions().VoiceState(), CPttSessionManager::EVoiceIdle);
            EXPECT_EQ(iManager->WakelockCount(), 1);
        });
    EXPECT_GT(allocations, 0);
    EXPECT_TRUE(Sessions().HasVoiceLeg());
    // The last try succeeded, so its leg adds one to the reference held by the test.
    EXPECT_EQ(iManager->WakelockCount(), 2);
    Sessions().StopVoiceLeg(*iManager);
    // The test's own reference is given back last, after the leg has dropped its own.
    iManager->ReleaseWakelockL(NServiceId::KManager);
}

} // namespace
