// The client's invites against the scripted SIP stack: a new call, joining
// and inviting into a running call, their refusals and time-outs.
#include "callfixture.h"

using namespace calltest;

namespace {

// The tests send the three kinds of invite and follow each to its end. DialCall stops while the
// service still waits for ringing, which the time-out and cancel tests need; PlaceCall rings as
// well, for tests that need a finished invite. LogIn and iManager are made public because the
// arranging functions of the refusal table are no members of the class and could not reach them
// otherwise.
class ClientInviteTest : public CallTest
{
public:
    using CallTest::LogIn;
    using managertest::ManagerTest::iManager;

    // A new call to bob answered by the server, still waiting for ringing.
    CSessionCtrlObject* DialCall(const TGuid& aSession)
    {
        Invite(CAppExClientInviteReq::ENewCall, aSession, {u"bob@test"});
        // Accepted by the server, but the service is not done: it stays active until the ringing
        // comes or its time runs out.
        AnswerInvite(aSession, 1, {Participant(u"bob@test", 0, 77)});
        return Session(aSession);
    }
    // The same, rung: the invite has finished.
    CSessionCtrlObject* PlaceCall(const TGuid& aSession)
    {
        // The pointer is taken before the ringing, which does not replace the session object.
        CSessionCtrlObject* call = DialCall(aSession);
        Post(ESipPttRingingInd, CSipPttRingingInd::NewL(TPtrC16(u"bob@test"), aSession));
        return call;
    }
};

// Follows one call through its three stages: the request to the server, the answer passed on to
// the client, and the ringing that ends the service.
TEST_F(ClientInviteTest, ANewCallSendsTheKeysAnswersTheClientAndWaitsForRinging)
{
    const TGuid session = Guid(1);
    // Both spellings name bob. They count as one invitee, so the call also needs no conference
    // permission.
    Invite(CAppExClientInviteReq::ENewCall, session, {u"bob@test", u"Bob@Test"});
    const auto invites = Requests(TSipOperation::EInvite);
    ASSERT_EQ(invites.size(), 1u);
    EXPECT_EQ(Narrow(invites[0].Text(0)), "me@test");
    EXPECT_EQ(invites[0].Bytes(1), std::string(16, '\x01'));
    // The duplicate in another letter case went.
    EXPECT_EQ(std::get<std::vector<std::u16string>>(invites[0].iArgs.at(2)),
              std::vector<std::u16string>{u"bob@test"});
    // Argument 4 tells the kinds of invite apart: 2 for a new call, 3 for joining and 4 for
    // inviting into a call.
    EXPECT_EQ(invites[0].Number(4), 2);
    // Two blocks made for the own address go along, one for the new call and one for the session.
    EXPECT_EQ(invites[0].Bytes(5), "new:me@test");
    EXPECT_EQ(invites[0].Bytes(6), "session:me@test");
    // The client gets its answer from the server's reply, not from the sending.
    EXPECT_TRUE(iInviteAnswers.empty());

    AnswerInvite(session, 1, {Participant(u"bob@test", 0, 77)}, u"");
    EXPECT_EQ(iInviteAnswers, std::vector<TUint32>{0});
    ASSERT_EQ(iCallStates.size(), 1u);
    EXPECT_EQ(iCallStates[0].iState, 1u);
    CSessionCtrlObject* call = Session(session);
    ASSERT_NE(call, nullptr);
    // Both members are listed; an empty media address is the server's host.
    EXPECT_EQ(call->Participants()->Count(), 2);
    EXPECT_EQ(call->Participants()->FindByAddress(TPtrC16(u"bob@test"))->SourceId(), 77u);
    EXPECT_NE(call->SessionCrypto(), nullptr);
    // While ringing is awaited the call is known as the new one, a tone player exists and the
    // service is still active.
    EXPECT_EQ(Sessions().NewCallSession(), session);
    EXPECT_NE(Sessions().TonePlayer(), nullptr);
    EXPECT_EQ(iManager->ActiveService()->ComId(), NServiceId::KInviteNewCall);

    Post(ESipPttRingingInd, CSipPttRingingInd::NewL(TPtrC16(u"bob@test"), session));
    EXPECT_EQ(iManager->QueuedCount(), 0);
    ASSERT_EQ(iCallStates.size(), 2u);
    EXPECT_EQ(iCallStates[1].iState, 2u);
    ASSERT_EQ(iParticipantReports.size(), 1u);
    EXPECT_EQ(iParticipantReports[0], std::make_pair(TInt(EAppExRingingHangupInd),
                                                     std::string("bob@test 4")));
    // The wakelock must be given back by the time the invite is over.
    EXPECT_EQ(iManager->WakelockCount(), 0);
}

// The client hears 2009 with the cause; nothing goes to the server.
struct TRefusal
{
    // Becomes part of the test's name, so it must be unique and made of letters and digits.
    const char* iName;
    // Null means that the state left by SetUp is enough. A plain function pointer takes only
    // lambdas without captures, so the fixture is passed in.
    void (*iArrange)(ClientInviteTest&);
    std::vector<const char16_t*> iInvitees;
    TUint32 iCause;
};

// Adds the table's parameter to the fixture, so each case runs in a fixture of its own and its
// arrangement cannot reach the next.
class NewCallRefusalTest : public ClientInviteTest, public ::testing::WithParamInterface<TRefusal>
{
};

TEST_P(NewCallRefusalTest, IsAnsweredWithItsCause)
{
    const TRefusal& refusal = GetParam();
    if (refusal.iArrange != nullptr)
        refusal.iArrange(*this);
    // Arranging may itself place a call, which leaves an answer and an invite request. Both go
    // before the invite under test.
    iInviteAnswers.clear();
    iServer.iRequests.clear();
    Invite(CAppExClientInviteReq::ENewCall, Guid(1), refusal.iInvitees);
    // Comparing the whole list also proves that the client is answered exactly once.
    EXPECT_EQ(iInviteAnswers, std::vector<TUint32>{refusal.iCause});
    EXPECT_TRUE(Requests(TSipOperation::EInvite).empty());
    // A refusal must leave nothing behind: no session, no queued service and no wakelock.
    EXPECT_EQ(Session(Guid(1)), nullptr);
    EXPECT_EQ(iManager->QueuedCount(), 0);
    EXPECT_EQ(iManager->WakelockCount(), 0);
}

// Cause 1000 covers whom the user may call and when, 1001 a crypto object that gives no key block
// or cannot be had, and 1003 a user who is not online. Bob and carol are both contacts, so the
// second case fails on the missing permission alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, NewCallRefusalTest,
    ::testing::Values(
        TRefusal{"NotAContact", nullptr, {u"eve@test"}, 1000},
        TRefusal{"TwoWithoutConference", nullptr, {u"bob@test", u"carol@test"}, 1000},
        TRefusal{"ACallIsActive", [](ClientInviteTest& aTest) { aTest.PlaceCall(Guid(9)); },
                 {u"carol@test"}, 1000},
        // The Part ends silently here; the client's request gets its answer.
        TRefusal{"NoKeyBlock", [](ClientInviteTest& aTest) { aTest.LogIn(u"nokey@test"); },
                 {u"bob@test"}, 1001},
        TRefusal{"NoSessionCrypto",
                 [](ClientInviteTest& aTest) { aTest.LogIn(u"refused@test"); }, {u"bob@test"},
                 1001},
        TRefusal{"NotRegistered",
                 [](ClientInviteTest& aTest) {
                     // Only the state changes; address and contacts stay good, so the cause can
                     // come from nothing else.
                     aTest.iManager->GetUser().SetState(CZebUser::EOffline);
                 },
                 {u"bob@test"}, 1003}),
    [](const ::testing::TestParamInfo<TRefusal>& aInfo) { return std::string(aInfo.param.iName); });

// A group address names no member: the members the server lists for the
// call may take the call key. A call to users admits only those named,
// whoever else the server lists.
TEST_F(ClientInviteTest, OnlyACallToAGroupAdmitsTheMembersTheServerLists)
{
    // The crew is entered with 2 in the place where the fixture's users have 1.
    iManager->ItemList().AppendL(new TContactItem(TPtrC16(u"crew@test"), TPtrC16(u"Crew"), 0, 0,
                                                  0, 2, 0, 0, STimeData(), 0, 0));
    struct TCase
    {
        const char16_t* iInvitee;
        // The addresses the crypto object must hold, in the order they were added.
        std::vector<std::string> iMembers;
    };
    // The server lists the same three people both times. For the crew, bob and dave are added
    // after the group's address, and the own user is left out. For bob, dave stays out although he
    // is listed.
    const TCase cases[] = {
        {u"crew@test", {"crew@test", "bob@test", "dave@test"}},
        {u"bob@test", {"bob@test"}},
    };
    TUint8 tag = 40;
    for (const TCase& test : cases) {
        SCOPED_TRACE(Narrow(std::u16string(test.iInvitee)));
        const TGuid session = Guid(tag++);
        Invite(CAppExClientInviteReq::ENewCall, session, {test.iInvitee});
        AnswerInvite(session, 1,
                     {Participant(u"me@test", 1), Participant(u"bob@test"),
                      Participant(u"dave@test")});
        const MTestCallCrypto* crypto = TestCrypto(Session(session));
        ASSERT_NE(crypto, nullptr);
        EXPECT_EQ(crypto->Members(), test.iMembers);
        // The first call has to end, or the second would be refused because a call is active.
        Post(EAppExCallHangUpC2SReq, CAppExCallHangUpC2SReq::NewL(session, 0x10));
        ASSERT_EQ(Session(session), nullptr);
    }
}

// The same invite is sent twice, before and after the permission is granted, so nothing else can
// explain the different results.
TEST_F(ClientInviteTest, ANewCallIntoARunningSessionNeedsTheConferencePermission)
{
    const TGuid session = Guid(2);
    // The call has already rung; setting the state by hand puts it back to ECallCreated without
    // telling the server.
    PlaceCall(session)->SetCallStateL(CSessionCtrlObject::ECallCreated, 0, false);
    iInviteAnswers.clear();
    iServer.iRequests.clear();

    // Carol is a contact and the only invitee, so the 1000 is not about her.
    Invite(CAppExClientInviteReq::ENewCall, session, {u"carol@test"});
    EXPECT_EQ(iInviteAnswers, std::vector<TUint32>{1000});

    AllowConference();
    Invite(CAppExClientInviteReq::ENewCall, session, {u"carol@test"});
    const auto invites = Requests(TSipOperation::EInvite);
    // One request in all: the refused invite sent nothing.
    ASSERT_EQ(invites.size(), 1u);
    // The request goes out without naming carol.
    EXPECT_TRUE(std::get<std::vector<std::u16string>>(invites[0].iArgs.at(2)).empty());
}

// Shows the two ways an invite can fail at the server: a refusal, whose cause 7 reaches the
// client, and silence, which gives 1002 and resets the connection.
TEST_F(ClientInviteTest, AFailedAnswerIsPassedOnAndALostOneResets)
{
    Invite(CAppExClientInviteReq::ENewCall, Guid(3), {u"bob@test"});
    // Another session's answer changes nothing.
    AnswerInvite(Guid(4), 2);
    EXPECT_TRUE(iInviteAnswers.empty());
    AnswerInvite(Guid(3), 2);
    EXPECT_EQ(iInviteAnswers, std::vector<TUint32>{7});
    // The refusal ends the service, so the next invite can start at once.
    EXPECT_EQ(iManager->QueuedCount(), 0);

    iInviteAnswers.clear();
    Invite(CAppExClientInviteReq::ENewCall, Guid(5), {u"bob@test"});
    // Emptied so that the log compared below holds the reset alone.
    iLog.clear();
    ServiceTimeout();
    EXPECT_EQ(iInviteAnswers, std::vector<TUint32>{1002});
    // The lost answer counts as a lost connection.
    EXPECT_EQ(iLog, std::vector<std::string>{"sip reset 1"});
}

// The server has accepted the call, so running out of time must also end it there and not just
// drop the service.
TEST_F(ClientInviteTest, NoRingingInTimeHangsTheCallUp)
{
    const TGuid session = Guid(6);
    DialCall(session);
    iServer.iRequests.clear();
    ServiceTimeout();
    // The hang-up service takes the request the timeout posted.
    const auto hangups = Requests(TSipOperation::EHangUp);
    ASSERT_EQ(hangups.size(), 1u);
    // 64 is 0x40, the same cause the client is told below.
    EXPECT_EQ(hangups[0].Number(2), 64);
    // Stops the test before back() is called on an empty list.
    ASSERT_FALSE(iCallStates.empty());
    EXPECT_EQ(iCallStates.back().iState, 8u);
    EXPECT_EQ(iCallStates.back().iCause, 0x40u);
}

// The server already holds the session when the user cancels, so it has to be left there; the
// session here goes when the server confirms.
TEST_F(ClientInviteTest, CancellingAnInviteLeavesTheSession)
{
    const TGuid session = Guid(7);
    DialCall(session);
    Post(EPttCancelServiceInd, CPttCancelServiceInd::NewL());
    const auto leaves = Requests(TSipOperation::ELeaveSession);
    ASSERT_EQ(leaves.size(), 1u);
    EXPECT_EQ(leaves[0].Bytes(1), std::string(16, '\x07'));
    Post(ESipUserLeftCnf, CSipUserLeftCnf::NewL(session));
    EXPECT_EQ(Session(session), nullptr);
    EXPECT_EQ(iManager->QueuedCount(), 0);
}

// A join names the user who joins, so the one address that counts is the own. Three refusals come
// first, then a join that works.
TEST_F(ClientInviteTest, JoiningTakesOnlyTheOwnAddress)
{
    struct TCase
    {
        std::vector<const char16_t*> iInvitees;
        TUint32 iCause;
    };
    // Somebody else alone gives 1000; the own address together with another gives 1001.
    const TCase refused[] = {
        {{u"bob@test"}, 1000},
        {{u"me@test", u"eve@test"}, 1001},
    };
    for (const TCase& test : refused) {
        iInviteAnswers.clear();
        Invite(CAppExClientInviteReq::EJoinCall, Guid(8), test.iInvitees);
        EXPECT_EQ(iInviteAnswers, std::vector<TUint32>{test.iCause});
    }
    iInviteAnswers.clear();
    // The address is right this time; the refusal is for the session id, which is left as TGuid()
    // makes it.
    Invite(CAppExClientInviteReq::EJoinCall, TGuid(), {u"me@test"});
    EXPECT_EQ(iInviteAnswers, std::vector<TUint32>{1000});

    iInviteAnswers.clear();
    // The own address in two spellings counts as one, so this is not refused like the pair above.
    Invite(CAppExClientInviteReq::EJoinCall, Guid(8), {u"me@test", u"ME@test"});
    const auto invites = Requests(TSipOperation::EInvite);
    ASSERT_EQ(invites.size(), 1u);
    EXPECT_EQ(invites[0].Number(4), 3);
    EXPECT_EQ(invites[0].Bytes(5), "join:me@test");
    AnswerInvite(Guid(8), 1, {Participant(u"bob@test"), Participant(u"dave@test", 1, 5)});
    EXPECT_EQ(iInviteAnswers, std::vector<TUint32>{0});
    // The refused joins reported no state, so this is the first.
    ASSERT_EQ(iCallStates.size(), 1u);
    EXPECT_EQ(iCallStates[0].iState, 1u);
    // A participant who was no contact is one now.
    EXPECT_NE(iManager->ItemList().FindByAddress(TPtrC16(u"dave@test")), nullptr);
    // A join waits for no ringing: the server's answer ends the service.
    EXPECT_EQ(iManager->QueuedCount(), 0);
}

// The same invite kind is tried without a call and then with one. No conference permission is
// granted here, and the second still goes out.
TEST_F(ClientInviteTest, InvitingIntoTheCallAddsTheMembers)
{
    Invite(CAppExClientInviteReq::EInviteToCall, Guid(10), {u"carol@test"});
    EXPECT_EQ(iInviteAnswers, std::vector<TUint32>{1000});  // no call runs

    // The refusal above left no session under this id, so it can be used for the real call.
    CSessionCtrlObject* call = PlaceCall(Guid(10));
    iInviteAnswers.clear();
    iServer.iRequests.clear();
    // Bob is a member already and carol is new, so both ways of adding are taken.
    Invite(CAppExClientInviteReq::EInviteToCall, Guid(10), {u"bob@test", u"Carol@test"});
    const auto invites = Requests(TSipOperation::EInvite);
    ASSERT_EQ(invites.size(), 1u);
    EXPECT_EQ(invites[0].Number(4), 4);
    EXPECT_EQ(invites[0].Bytes(5), "invite:me@test");
    // A member already held is reset and added again; the address goes as
    // the client wrote it.
    const std::vector<std::string> calls = TestCrypto(call)->Calls();
    // Guards the step back by six below, which would otherwise start before the log.
    ASSERT_GE(calls.size(), 6u);
    // The entries before the last six come from placing the call.
    const std::vector<std::string> tail(calls.end() - 6, calls.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"has bob@test", "reset bob@test", "add bob@test",
                                              "has Carol@test", "add Carol@test", "invite:"}));

    // Carol joins the participants with the server's answer, under the address as the server
    // writes it.
    AnswerInvite(Guid(10), 1, {Participant(u"carol@test", 0, 9)});
    EXPECT_EQ(iInviteAnswers, std::vector<TUint32>{0});
    EXPECT_NE(call->Participants()->FindByAddress(TPtrC16(u"carol@test")), nullptr);
}

} // namespace
