// The services of a call in progress against the scripted SIP stack: the
// voice start, securing, participants, the hang-ups and the lost voice.
#include <algorithm>

#include "callfixture.h"
#include "quellin/siprecord.h"

using namespace calltest;

namespace {

// The call tests start from PlaceCall, which dials bob, lets the server accept and ring, and
// empties the records, so a test counts from zero. They then post signalling through the helpers
// below and read three things back: the SIP requests, the client's call states and participant
// reports, and the manager's service queue. Establish goes further and secures the call before
// reporting it in progress, since voice starts in that order alone. A service that waits for a
// tone stays queued until ToneDone. The last two tests need no such call and set up their own
// input.
class CallEndTest : public CallTest
{
protected:
    // A rung new call to bob (and carol when aGroup), no service queued.
    CSessionCtrlObject* PlaceCall(const TGuid& aSession, TBool aGroup = false)
    {
        // Two invitees without the conference permission are refused with cause 1000, so it has to
        // be granted before the invite goes out.
        if (aGroup)
            AllowConference();
        std::vector<const char16_t*> invitees{u"bob@test"};
        // Bob starts with status 0 and is raised to 4 by the ringing below, which is the value the
        // securing test starts from.
        std::vector<TContactItem> participants{Participant(u"bob@test", 0, 77)};
        if (aGroup) {
            invitees.push_back(u"carol@test");
            participants.push_back(Participant(u"carol@test", 0, 78));
        }
        // The invite service stays active after the server's answer and ends with the ringing.
        // Without the third message the queue would not be empty.
        Invite(CAppExClientInviteReq::ENewCall, aSession, invitees);
        AnswerInvite(aSession, 1, participants);
        Post(ESipPttRingingInd, CSipPttRingingInd::NewL(TPtrC16(u"bob@test"), aSession));
        // EXPECT and not ASSERT: a fatal assertion returns without a value, which a helper
        // returning a pointer cannot do.
        EXPECT_EQ(iManager->QueuedCount(), 0);
        // The answer and the ringing have left two call states and a participant report; they go,
        // so that the tests can check exact counts.
        iCallStates.clear();
        iParticipantReports.clear();
        iServer.iRequests.clear();
        return Session(aSession);
    }
    // aFirst is the sender's member block and aSecond the call key. aKind and the closing 9 come
    // back in the answer as its arguments 4 and 7.
    void Secure(const TGuid& aSession, const char16_t* aPeer, TUint32 aKind, const char* aFirst,
                const char* aSecond)
    {
        Post(ESipPttSecuringReq,
             CSipPttSecuringReq::NewL(TPtrC16(aPeer), aSession, TPtrC16(u"sec"), aKind,
                                      TPtrC8(reinterpret_cast<const TUint8*>(aFirst)),
                                      TPtrC8(reinterpret_cast<const TUint8*>(aSecond)), 9));
    }
    // The report comes from bob, with two times one second apart. What it does depends on the
    // call: before securing it updates bob alone, after it voice starts too.
    void InCall(const TGuid& aSession)
    {
        Post(ESipInCallS2CInd,
             CSipInCallS2CInd::NewL(TPtrC16(u"bob@test"), aSession,
                                    TPtrC8(reinterpret_cast<const TUint8*>("2026-12-28T01:00:00Z")),
                                    TPtrC8(reinterpret_cast<const TUint8*>("2026-12-28T01:00:01Z"))));
    }
    // aCause is made of bits: 0x10 | 0x02 arrives as 0x12 and is reported to the client unchanged.
    void ServerHangUp(const TGuid& aSession, const char16_t* aWho, TUint32 aCause)
    {
        Post(ESipHangUpS2CInd, CSipHangUpS2CInd::NewL(TPtrC16(aWho), aSession, aCause));
    }
    // Secured and established: the voice leg runs.
    void Establish(const TGuid& aSession)
    {
        // Securing comes first, because an in-call report on a call that is still ringing starts
        // no voice.
        Secure(aSession, u"bob@test", 1, "member:bob@test", "callkey");
        InCall(aSession);
        // The voice leg is there at once, but its service finishes later than Post's own run,
        // hence the wait. A failed ASSERT leaves this helper only; the calling test goes on.
        ASSERT_TRUE(RunUntil([&] { return iManager->QueuedCount() == 0; }));
        ASSERT_TRUE(Sessions().HasVoiceLeg());
        iCallStates.clear();
        iParticipantReports.clear();
    }
    // The tone's end, as the tone player reports it.
    void ToneDone() { Post(ERtpPlayCompleteInd, nullptr); }
};

// Bob's two blocks are accepted, his status and the call state move on, and an answer goes back to
// him. Two requests that must be refused follow on the same call.
TEST_F(CallEndTest, SecuringMarksTheMemberAndAnswersWithThisMembersBlocks)
{
    const TGuid session = Guid(1);
    CSessionCtrlObject* call = PlaceCall(session);
    Secure(session, u"bob@test", 1, "member:bob@test", "callkey");
    ASSERT_EQ(iParticipantReports.size(), 1u);
    // Ringing (0x04) became secured (0x08).
    EXPECT_EQ(iParticipantReports[0],
              std::make_pair(TInt(EAppExSecuringHangupInd), std::string("bob@test 8")));
    // The ringing had brought the call to state 2; this single new entry is the step to 3.
    ASSERT_EQ(iCallStates.size(), 1u);
    EXPECT_EQ(iCallStates[0].iState, 3u);
    const auto answers = Requests(TSipOperation::ESecuringRsp);
    ASSERT_EQ(answers.size(), 1u);
    // The answer is addressed to the sender and echoes his kind, 1, and his number, 9. Between
    // them stand the own session block and the block made from his key.
    EXPECT_EQ(Narrow(answers[0].Text(1)), "bob@test");
    EXPECT_EQ(answers[0].Number(4), 1);
    EXPECT_EQ(answers[0].Bytes(5), "session:me@test");
    EXPECT_EQ(answers[0].Bytes(6), "answer:callkey");
    EXPECT_EQ(answers[0].Number(7), 9);

    // A refused block, and a peer who is no member, change nothing more.
    iServer.iRequests.clear();
    // The first request has a real member with a bad block, the second a good block from a
    // stranger. The reports are not cleared, so a size of 1 means that neither added one.
    Secure(session, u"bob@test", 1, "bad", "callkey");
    Secure(session, u"eve@test", 1, "member:eve@test", "callkey");
    EXPECT_TRUE(Requests(TSipOperation::ESecuringRsp).empty());
    EXPECT_EQ(iParticipantReports.size(), 1u);
    EXPECT_EQ(call->CallState(), 3);
}

// The call key of a second-kind request is taken even without the sender's
// own block beside it; a refused key answers nothing.
TEST_F(CallEndTest, TheSecondKindTakesTheKeyWithoutTheSendersBlock)
{
    const TGuid session = Guid(3);
    CSessionCtrlObject* call = PlaceCall(session);
    // The refused key goes first: the good one after it shows that a refusal leaves the call able
    // to be secured.
    Secure(session, u"bob@test", 2, "", KBadBlock);
    EXPECT_TRUE(Requests(TSipOperation::ESecuringRsp).empty());
    Secure(session, u"bob@test", 2, "", "callkey");
    const std::vector<std::string> calls = TestCrypto(call)->Calls();
    // The log also holds what the crypto object was asked while the call was placed, so the entry
    // is searched for and not expected at a fixed place.
    EXPECT_NE(std::find(calls.begin(), calls.end(), "second callkey"), calls.end());
    const auto answers = Requests(TSipOperation::ESecuringRsp);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].Number(4), 2);
}

// The same in-call report is posted three times: before securing, after it, and once voice runs.
// Voice starts on the second.
TEST_F(CallEndTest, TheEstablishedCallStartsVoice)
{
    const TGuid session = Guid(2);
    CSessionCtrlObject* call = PlaceCall(session);
    // Ringing is not enough: the call must be secured first.
    InCall(session);
    EXPECT_FALSE(Sessions().HasVoiceLeg());
    // The early report is not lost: it updates bob although no voice leg is made.
    EXPECT_EQ(iParticipantReports.size(), 1u);
    Secure(session, u"bob@test", 1, "member:bob@test", "callkey");
    // Drops the early report and the step to state 3, so that the counts below belong to the
    // second report.
    iCallStates.clear();
    iParticipantReports.clear();
    InCall(session);
    ASSERT_TRUE(Sessions().HasVoiceLeg());
    EXPECT_EQ(Sessions().VoiceLegSession(), session);
    ASSERT_EQ(iCallStates.size(), 1u);
    EXPECT_EQ(iCallStates[0].iState, 6u);
    // The peer is in the call's voice now.
    ASSERT_EQ(iParticipantReports.size(), 1u);
    EXPECT_EQ(iParticipantReports[0],
              std::make_pair(TInt(EAppExInCallHangupInd), std::string("bob@test 16")));
    // The leg exists already, but the voice state is checked only after the starting service has
    // left the queue.
    ASSERT_TRUE(RunUntil([&] { return iManager->QueuedCount() == 0; }));
    EXPECT_EQ(Sessions().VoiceState(), CPttSessionManager::EVoiceStarted);
    EXPECT_EQ(call->CallState(), 6);

    // A second report of the same call only updates the peer.
    iParticipantReports.clear();
    InCall(session);
    EXPECT_EQ(iParticipantReports.size(), 1u);
    // The states were not cleared before the last report, so a size of 1 means that state 6 was
    // not announced again.
    EXPECT_EQ(iCallStates.size(), 1u);
}

// Both causes stop voice and report state 8 at once. With 0x40 the service then waits for the tone
// and the session lives until ToneDone; with 0x10 both are gone straight away.
TEST_F(CallEndTest, TheClientHangsUp)
{
    struct TCase
    {
        TUint32 iCause;
        TUint32 iReported;
        TBool iTone;
    };
    const TCase cases[] = {{0x10, 0x10, false}, {0x40, 0x40, true}};
    // Each case gets its own session id, 3 and then 4, so that nothing left of one call can answer
    // for the other.
    TUint8 tag = 3;
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.iCause);
        const TGuid session = Guid(tag++);
        PlaceCall(session);
        Establish(session);
        Post(EAppExCallHangUpC2SReq, CAppExCallHangUpC2SReq::NewL(session, test.iCause));
        const auto hangups = Requests(TSipOperation::EHangUp);
        ASSERT_EQ(hangups.size(), 1u);
        // The cause goes to the server as the client gave it, in argument 2.
        EXPECT_EQ(hangups[0].Number(2), TInt64(test.iCause));
        EXPECT_FALSE(Sessions().HasVoiceLeg());
        // Establish emptied the states, so this one entry is the hang-up's.
        ASSERT_EQ(iCallStates.size(), 1u);
        EXPECT_EQ(iCallStates[0].iState, 8u);
        EXPECT_EQ(iCallStates[0].iCause, test.iReported);
        EXPECT_EQ(iManager->QueuedCount(), test.iTone ? 1 : 0);
        if (test.iTone) {
            // The server's own hang-up first: the tone is still waited for.
            ServerHangUp(session, u"me@test", 0x10);
            EXPECT_EQ(iManager->QueuedCount(), 1);
            ToneDone();
        }
        EXPECT_EQ(iManager->QueuedCount(), 0);
        EXPECT_EQ(Session(session), nullptr);
        // Requests pile up over the loop; without this the second case would find two hang-ups.
        iServer.iRequests.clear();
    }
    // Checked after both calls, with and without a tone: neither way of ending may leave a
    // wakelock held.
    EXPECT_EQ(iManager->WakelockCount(), 0);
}

// The calls here are only ringing, so the tone does not depend on running voice. The cause decides
// what happens: 0x04 removes a participant, 0x12 ends the session with a tone, 0x10 ends it
// without one.
TEST_F(CallEndTest, TheServerHangsUp)
{
    struct TCase
    {
        const char* iName;
        const char16_t* iWho;
        TUint32 iCause;
        // Tone waited for, session kept, participant report.
        TBool iTone;
        // iKept tells whether the session outlives the hang-up and, where there is one, the tone.
        // A null iReport means that the client must hear no participant report.
        TBool iKept;
        const char* iReport;
    };
    // A report reads as address and new status: "bob@test 1" is bob at status 1, whether he left
    // or ended the call. With 0x12 it names whoever hung up, the own user included.
    const TCase cases[] = {
        {"a participant leaves the call", u"bob@test", 0x04, false, true, "bob@test 1"},
        {"the session ends for the own user", u"me@test", 0x10 | 0x02, true, false, "me@test 1"},
        {"another ends it", u"bob@test", 0x10 | 0x02, true, false, "bob@test 1"},
        {"it just ends", u"bob@test", 0x10, false, false, nullptr},
    };
    TUint8 tag = 10;
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.iName);
        const TGuid session = Guid(tag++);
        PlaceCall(session);
        ServerHangUp(session, test.iWho, test.iCause);
        if (test.iReport != nullptr) {
            ASSERT_EQ(iParticipantReports.size(), 1u);
            EXPECT_EQ(iParticipantReports[0].first, EAppExHangupS2CInd);
            EXPECT_EQ(iParticipantReports[0].second, test.iReport);
        } else {
            EXPECT_TRUE(iParticipantReports.empty());
        }
        EXPECT_EQ(iManager->QueuedCount(), test.iTone ? 1 : 0);
        if (test.iTone) {
            // The state is looked at while the service waits for the tone, and carries the whole
            // cause, 0x12, not one of its bits.
            ASSERT_EQ(iCallStates.size(), 1u);
            EXPECT_EQ(iCallStates[0].iCause, test.iCause);
            ToneDone();
        }
        EXPECT_EQ(Session(session) != nullptr, test.iKept);
        // A call left in place is ended by the client for the next case.
        if (test.iKept) {
            Post(EAppExCallHangUpC2SReq, CAppExCallHangUpC2SReq::NewL(session, 0x10));
            // Fatal on purpose: a call still active makes the next PlaceCall fail with cause 1000.
            ASSERT_EQ(Session(session), nullptr);
        }
    }
}

// The loss arrives without a payload, so no session is named and the call has to be found from the
// voice that runs.
TEST_F(CallEndTest, LostVoiceEndsTheCallAfterTheTone)
{
    const TGuid session = Guid(20);
    CSessionCtrlObject* call = PlaceCall(session);
    Establish(session);
    Post(ERtpConnectionLostInd, nullptr);
    ASSERT_EQ(iCallStates.size(), 1u);
    EXPECT_EQ(iCallStates[0].iState, 8u);
    EXPECT_EQ(iCallStates[0].iCause, 0x40u);
    // State 8 is reported before the tone ends; the service is still active here because it waits
    // for that end.
    EXPECT_EQ(iManager->ActiveService()->ComId(), NServiceId::KRtpConnectionLost);
    ToneDone();
    EXPECT_EQ(iManager->QueuedCount(), 0);
    EXPECT_FALSE(Sessions().HasVoiceLeg());
    EXPECT_FALSE(call->IsActive());
    EXPECT_TRUE(iLog.empty());  // no reset for the voice alone
}

// The connection loss leads into the same service as a lost voice leg. The leg is gone at once,
// the session only after the tone.
TEST_F(CallEndTest, ALostServerConnectionInACallEndsItThroughTheVoiceLoss)
{
    const TGuid session = Guid(21);
    CSessionCtrlObject* call = PlaceCall(session);
    Establish(session);
    Post(ESipConnectionStateInd,
         new CSipRecord({TInt64(FourCC("SS30")), TInt64(2), TInt64(1)}));
    EXPECT_FALSE(Sessions().HasVoiceLeg());
    ASSERT_NE(iManager->ActiveService(), nullptr);
    EXPECT_EQ(iManager->ActiveService()->ComId(), NServiceId::KRtpConnectionLost);
    // Connection and voice are both lost, yet the client hears of the end once.
    ASSERT_EQ(iCallStates.size(), 1u);
    EXPECT_EQ(iCallStates[0].iState, 8u);
    // Read before the tone ends, because afterwards the session is no longer listed and the
    // pointer must not be used.
    EXPECT_FALSE(call->IsActive());
    ToneDone();
    // The server ended the user's part in the call with the connection:
    // nothing is left of it to end later.
    EXPECT_EQ(Session(session), nullptr);
    EXPECT_EQ(Sessions().Count(), 0);
}

TEST_F(CallEndTest, ParticipantsJoinAndLeave)
{
    const TGuid session = Guid(21);
    // A group call, so that carol is still a member when dave has come and gone.
    CSessionCtrlObject* call = PlaceCall(session, true);
    const TContactItem dave = Participant(u"dave@test", 0, 99);
    // Dave's item says status 0 and source 99. He is found with status 1, so the status is not
    // simply copied from the item, while the source is.
    Post(EUserJoinedInd, CSipUserJoinedInd::NewL(dave, session, 1));
    const TContactItem* joined = call->Participants()->FindByAddress(TPtrC16(u"dave@test"));
    ASSERT_NE(joined, nullptr);
    EXPECT_EQ(joined->UserSessionStatus(), 1);
    EXPECT_EQ(joined->SourceId(), 99u);
    EXPECT_TRUE(iClient.Got(EAppExUserJoinedInd));

    // Reason 1 takes the named member out and leaves the session alone.
    Post(EUserLeavedInd, CSipUserLeavedInd::NewL(TContactItemBase(TPtrC16(u"dave@test"),
                                                                  TPtrC16()),
                                                 session, TPtrC16(), 1));
    EXPECT_EQ(call->Participants()->FindByAddress(TPtrC16(u"dave@test")), nullptr);
    EXPECT_NE(Session(session), nullptr);

    // Reason 2: the session has ended.
    Post(EUserLeavedInd, CSipUserLeavedInd::NewL(TContactItemBase(TPtrC16(u"bob@test"),
                                                                  TPtrC16()),
                                                 session, TPtrC16(), 2));
    // The session ends although carol had not left. The pointer in call must not be used from here
    // on.
    EXPECT_EQ(Session(session), nullptr);
    ASSERT_FALSE(iCallStates.empty());
    EXPECT_EQ(iCallStates.back().iState, 8u);
    EXPECT_EQ(iCallStates.back().iCause, 0x10u);
}

// The leave has two steps: voice stops and the request goes out at once, but the session stays
// until the server confirms it.
TEST_F(CallEndTest, TheOwnLeaveStopsVoiceAndWaitsForTheServer)
{
    const TGuid session = Guid(22);
    PlaceCall(session);
    Establish(session);
    Post(EAppExUserLeftSessionReq, CAppExUserLeftSessionReq::NewL(session, true, 3));
    EXPECT_FALSE(Sessions().HasVoiceLeg());
    ASSERT_EQ(Requests(TSipOperation::ELeaveSession).size(), 1u);
    EXPECT_EQ(Requests(TSipOperation::ELeaveSession)[0].Number(2), 3);
    // A cancel does not stop it.
    Post(EPttCancelServiceInd, CPttCancelServiceInd::NewL());
    EXPECT_NE(Session(session), nullptr);
    // A confirmation for another session must not end this one; the matching one below does.
    Post(ESipUserLeftCnf, CSipUserLeftCnf::NewL(Guid(99)));
    EXPECT_NE(Session(session), nullptr);
    Post(ESipUserLeftCnf, CSipUserLeftCnf::NewL(session));
    EXPECT_EQ(Session(session), nullptr);
    EXPECT_EQ(iManager->QueuedCount(), 0);
}

TEST_F(CallEndTest, SessionDataWithoutASessionIsDroppedForPicturesAndTexts)
{
    RPointerArray<HBufC16> none;
    // No invite was made for this id, so neither message finds a session.
    const TGuid session = Guid(23);
    Post(EAppExSendDataMtSInd,
         CAppExSendDataMtSInd::NewL(session, TPtrC16(u"me@test"), none, TPtrC16(u"image/jpeg"), 0,
                                    TPtrC16(), 0, TPtrC16(), TPtrC8()));
    EXPECT_TRUE(Requests(TSipOperation::ESendDataMtS).empty());
    Post(EAppExSendDataMtSInd,
         CAppExSendDataMtSInd::NewL(session, TPtrC16(u"me@test"), none, TPtrC16(u"app/other"), 0,
                                    TPtrC16(), 0, TPtrC16(), TPtrC8()));
    // Both messages are counted here. The picture sent nothing, so this one request belongs to the
    // other type.
    EXPECT_EQ(Requests(TSipOperation::ESendDataMtS).size(), 1u);
}

} // namespace

namespace {

// The network peer hands the server's call signalling over as wire records.
TEST_F(CallEndTest, WireRecordsAreReadAndMalformedOnesDropped)
{
    // 30 is 0x1e, so this id equals the sixteen '\x1e' bytes of the good record below.
    const TGuid session = Guid(30);
    // The call is answered but not rung, so the invite service is waiting for just the record this
    // test sends.
    Invite(CAppExClientInviteReq::ENewCall, session, {u"bob@test"});
    AnswerInvite(session, 1, {Participant(u"bob@test")});
    iCallStates.clear();
    // A session id of the wrong length: nothing happens.
    Post(ESipPttRingingInd, new CSipRecord({std::u16string(u"bob@test"), std::string(15, '\x1e')}));
    EXPECT_TRUE(iCallStates.empty());
    // The short id, 15 bytes, must not end the wait; the whole one of 16 is then taken and empties
    // the queue.
    EXPECT_EQ(iManager->ActiveService()->ComId(), NServiceId::KInviteNewCall);
    Post(ESipPttRingingInd, new CSipRecord({std::u16string(u"bob@test"), std::string(16, '\x1e')}));
    ASSERT_EQ(iCallStates.size(), 1u);
    EXPECT_EQ(iCallStates[0].iState, 2u);
    EXPECT_EQ(iManager->QueuedCount(), 0);
}

} // namespace
