// The server's invites against the scripted SIP stack: the offer, the
// user's answer, the answering time-out and the refusals.
#include <algorithm>

#include "callfixture.h"
#include "quellin/siprecord.h"

using namespace calltest;

namespace {

// The using line makes Post public because the lambdas in the table of refusals reach it through a
// ServerInviteTest reference, where a derived test class would have no protected access.
class ServerInviteTest : public CallTest
{
public:
    using CallTest::Post;

    // Bob calls "me@test", and both are participants. The text of aKey is the key block that the
    // crypto object sees on acceptance, so passing KBadBlock makes it refuse. Kind 2 is the one
    // that leads to an offer; a nonzero aDeferred marks an invite that has to wait for the
    // contacts.
    void ServerInvite(const TGuid& aSession, TUint32 aKind = 2, const char* aKey = "caller-key",
                      TUint8 aDeferred = 0)
    {
        std::unique_ptr<CPttItemList> participants(CPttItemList::NewL());
        participants->AppendL(new TContactItem(Participant(u"bob@test", 1, 50)));
        participants->AppendL(new TContactItem(Participant(u"me@test", 0, 0)));
        CPttServerInviteReq* invite = CPttServerInviteReq::NewL(
            TContactItemBase(TPtrC16(u"bob@test"), TPtrC16(u"Bob")), aSession, TPtrC16(u"talk"),
            TPtrC16(u"10.0.0.2"), 41000, *participants, aKind,
            TPtrC8(reinterpret_cast<const TUint8*>(aKey)));
        invite->iReserved = aDeferred;
        Post(EServerInitInd, invite);
    }
    void Answer(const TGuid& aSession, TBool aAccept)
    {
        Post(EAppExServerInviteRsp, CAppExServerInviteRsp::NewL(aSession, aAccept, 0));
    }
    std::vector<TSipRequest> Responses() const
    {
        return Requests(TSipOperation::EServerInviteRsp);
    }
};

// The agent count follows the offer: 1 while it waits for the user, 0 once it is answered. The
// call state goes from 4 to 5 on acceptance; a declined or timed-out call ends in 8 in the tests
// below.
TEST_F(ServerInviteTest, AnAcceptedInviteAnswersWithTheSessionAndJoinBlocks)
{
    const TGuid session = Guid(1);
    ServerInvite(session);
    ASSERT_EQ(Requests(TSipOperation::EServerInviteReceived).size(), 1u);
    EXPECT_TRUE(iClient.Got(EAppExServerInviteInd));
    EXPECT_EQ(iManager->AgentCount(), 1);
    CSessionCtrlObject* call = Session(session);
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(call->CallState(), 4);
    EXPECT_EQ(Narrow(call->MediaHost()), "10.0.0.2");

    // Another session's answer leaves the offer waiting.
    Answer(Guid(2), true);
    EXPECT_EQ(iManager->AgentCount(), 1);
    Answer(session, true);
    EXPECT_EQ(iManager->AgentCount(), 0);
    const auto responses = Responses();
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_EQ(responses[0].Number(0), 1);
    // The session key block first, the join block second.
    EXPECT_EQ(responses[0].Bytes(5), "session:me@test");
    EXPECT_EQ(responses[0].Bytes(6), "join:me@test");
    EXPECT_EQ(call->CallState(), 5);
    // The caller's key has to be the first thing the crypto object is given, before the session's
    // own blocks are made; hence front() and not a search.
    EXPECT_EQ(TestCrypto(call)->Calls().front(), "invitekey caller-key");
    EXPECT_EQ(iManager->WakelockCount(), 0);

    // The established call goes into voice.
    Post(ESipInCallS2CInd,
         CSipInCallS2CInd::NewL(TPtrC16(u"bob@test"), session, TPtrC8(), TPtrC8()));
    EXPECT_TRUE(Sessions().HasVoiceLeg());
}

// Each case offers a new call, lets iAct end it and then checks the single response: 2 as its
// first number, the cause as its second, and no session key block in field 5, where an acceptance
// carries one.
TEST_F(ServerInviteTest, RefusedInvitesTellTheServerWhy)
{
    struct TCase
    {
        const char* iName;
        std::function<void(ServerInviteTest&, const TGuid&)> iAct;
        // The value 64 also selects the bad key block for the case further down, so a new row with
        // that cause gets the bad block too.
        TUint32 iCause;
        TInt iCallState;  // -1: no session left
    };
    const TCase cases[] = {
        {"declined", [](ServerInviteTest& aTest, const TGuid& aSession) {
             aTest.Answer(aSession, false);
         }, 1, 8},
        {"key block refused", [](ServerInviteTest& aTest, const TGuid& aSession) {
             aTest.Answer(aSession, true);
         }, 64, -1},
        {"cancelled", [](ServerInviteTest& aTest, const TGuid&) {
             aTest.Post(EPttCancelServiceInd, CPttCancelServiceInd::NewL());
         }, 4, -1},
    };
    // The cases run in one fixture, so each takes its own session id: 10, 11 and 12.
    TUint8 tag = 10;
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.iName);
        const TGuid session = Guid(tag++);
        // Without this, the responses of the earlier cases would still be counted and the size
        // check would fail from the second case on.
        iServer.iRequests.clear();
        // A bad block does no harm to the offer itself. It is refused only when the user accepts,
        // as TakeInviteKeyL returns KRefused for it.
        ServerInvite(session, 2, test.iCause == 64 ? KBadBlock : "caller-key");
        test.iAct(*this, session);
        EXPECT_EQ(iManager->AgentCount(), 0);
        const auto responses = Responses();
        ASSERT_EQ(responses.size(), 1u);
        EXPECT_EQ(responses[0].Number(0), 2);
        EXPECT_EQ(responses[0].Number(1), TInt64(test.iCause));
        EXPECT_TRUE(responses[0].Bytes(5).empty());
        const CSessionCtrlObject* call = Session(session);
        // A declined call leaves its session behind in state 8; the other two cases leave none,
        // which -1 stands for.
        EXPECT_EQ(call != nullptr ? call->CallState() : -1, test.iCallState);
    }
    EXPECT_EQ(iManager->WakelockCount(), 0);
}

TEST_F(ServerInviteTest, AnUnansweredInviteEndsAtTheAnsweringTimeout)
{
    // Set before the invite is posted, so that the short time-out is in place when the offer
    // begins to wait.
    Settings().iAnsweringTimeout = 30;
    const TGuid session = Guid(20);
    ServerInvite(session);
    ASSERT_TRUE(RunUntil([&] { return iManager->AgentCount() == 0; }));
    const auto responses = Responses();
    ASSERT_EQ(responses.size(), 1u);
    // Cause 2 tells a time-out from the user's own refusal, which has cause 1. The session stays,
    // in state 8 as after a refusal.
    EXPECT_EQ(responses[0].Number(1), 2);
    EXPECT_EQ(Session(session)->CallState(), 8);
}

// The invite names only bob and me, so for zed it is answered with cause 4 and no session is made.
// The requests are cleared before the second half because that response would otherwise make the
// check for no responses fail.
TEST_F(ServerInviteTest, InvitesThatCannotBeTaken)
{
    // Not among the participants of a new call.
    LogIn(u"zed@test");
    ServerInvite(Guid(30));
    ASSERT_EQ(Responses().size(), 1u);
    EXPECT_EQ(Responses()[0].Number(1), 4);
    EXPECT_EQ(Session(Guid(30)), nullptr);
    // Another kind is acknowledged and nothing more.
    LogIn(u"me@test");
    iServer.iRequests.clear();
    ServerInvite(Guid(31), 3);
    EXPECT_EQ(Requests(TSipOperation::EServerInviteReceived).size(), 1u);
    EXPECT_TRUE(Responses().empty());
    EXPECT_EQ(iManager->AgentCount(), 0);
}

// Two calls are open, and the session id in the hang-up decides which one ends. For the running
// call a hang-up request goes to the server and the offer keeps its agent; for the offered call
// the server gets a response with cause 1, just as when the user declines.
TEST_F(ServerInviteTest, HangingUpAnOfferedCallDeclinesOnlyThatOne)
{
    // A call in progress, and then another call offered.
    const TGuid running = Guid(40);
    ServerInvite(running);
    Answer(running, true);
    const TGuid offered = Guid(41);
    ServerInvite(offered);
    iServer.iRequests.clear();

    // The Part lets any offer take the hang-up: the running call would go on.
    Post(EAppExCallHangUpC2SReq, CAppExCallHangUpC2SReq::NewL(running, 0x10));
    ASSERT_EQ(Requests(TSipOperation::EHangUp).size(), 1u);
    // Guid(40) fills all sixteen bytes with its tag, and 40 is 0x28, so this proves that the
    // running session was hung up and not 41.
    EXPECT_EQ(Requests(TSipOperation::EHangUp)[0].Bytes(1), std::string(16, '\x28'));
    EXPECT_EQ(iManager->AgentCount(), 1);

    Post(EAppExCallHangUpC2SReq, CAppExCallHangUpC2SReq::NewL(offered, 0x10));
    ASSERT_EQ(Responses().size(), 1u);
    EXPECT_EQ(Responses()[0].Number(1), 1);
    EXPECT_EQ(iManager->AgentCount(), 0);
}

TEST_F(ServerInviteTest, LeavingAnOfferedCallEndsItsOffer)
{
    // The leave purges the session's agents: each is still ended, so that it
    // gives its wakelock back and a deferred invite runs the login's
    // postponed steps.
    const TGuid offered = Guid(60);
    ServerInvite(offered);
    ASSERT_EQ(iManager->AgentCount(), 1);
    ASSERT_EQ(iManager->WakelockCount(), 1);
    Post(EAppExUserLeftSessionReq, CAppExUserLeftSessionReq::NewL(offered, true, 3));
    EXPECT_EQ(iManager->AgentCount(), 0);
    Post(ESipUserLeftCnf, CSipUserLeftCnf::NewL(offered));
    EXPECT_EQ(iManager->QueuedCount(), 0);
    EXPECT_EQ(iManager->WakelockCount(), 0);
    // Equal numbers of acquire and release events show that the client was told of each release,
    // which the manager's own count of zero would not prove.
    EXPECT_EQ(iClient.Events(EAppExReleaseWakelockInd).size(),
              iClient.Events(EAppExAcquireWakelockInd).size());

    const TGuid deferred = Guid(61);
    ServerInvite(deferred, 2, "caller-key", 1);
    ASSERT_EQ(iManager->AgentCount(), 1);
    Post(EAppExUserLeftSessionReq, CAppExUserLeftSessionReq::NewL(deferred, true, 3));
    EXPECT_EQ(iManager->AgentCount(), 0);
    Post(ESipUserLeftCnf, CSipUserLeftCnf::NewL(deferred));
    // The postponed steps are not run by Post itself; the queue has to be worked off before the
    // contacts service can be seen in it.
    RunPending();
    EXPECT_TRUE(iManager->IsServiceQueued(NServiceId::KGetContacts));
}

// The order matters here: the contacts are requested first, and the client hears of the invite
// only after their confirmation has arrived.
TEST_F(ServerInviteTest, ADeferredInviteFetchesTheContactsFirstAndRestartsTheLogin)
{
    const TGuid session = Guid(50);
    ServerInvite(session, 2, "caller-key", 1);
    // Not acknowledged again.
    EXPECT_TRUE(Requests(TSipOperation::EServerInviteReceived).empty());
    ASSERT_EQ(Requests(TSipOperation::EGetContacts).size(), 1u);
    EXPECT_FALSE(iClient.Got(EAppExServerInviteInd));
    // The lists in the record run in parallel with one entry each, so the manager's item list ends
    // up with exactly one contact, bob.
    Post(ESipGetContactsCnf,
         new CSipRecord({TInt64(1), TInt64(0), std::u16string(),
                         std::vector<std::u16string>{u"bob@test"},
                         std::vector<std::u16string>{u"Bob"}, std::vector<TInt64>{1},
                         std::vector<TInt64>{1}, std::vector<TInt64>{2}}));
    EXPECT_TRUE(iClient.Got(EAppExServerInviteInd));
    EXPECT_EQ(iManager->ItemList().Count(), 1);
    Answer(session, false);
    EXPECT_EQ(iManager->AgentCount(), 0);
}

TEST_F(ServerInviteTest, ADeferredInviteWhoseContactsNeverComeStillEnds)
{
    // The Part waits for the contacts without a time-out; the answering
    // time-out bounds it, and the login's postponed steps still run.
    std::vector<TInt> seen;
    // The probe is an agent as well and stays for the whole test. That is why the count is 2 with
    // the invite waiting, and why its end shows as 1 and not 0.
    iManager->AddAgentL(new managertest::CProbe(
        *iManager, [&](TQelEnvelope& aEnvelope) { seen.push_back(aEnvelope.Id()); }));
    Settings().iAnsweringTimeout = 30;
    const TGuid session = Guid(51);
    ServerInvite(session, 2, "caller-key", 1);
    ASSERT_EQ(iManager->AgentCount(), 2);
    ASSERT_TRUE(RunUntil([&] { return iManager->AgentCount() == 1; }));
    ASSERT_EQ(Responses().size(), 1u);
    EXPECT_EQ(Responses()[0].Number(1), 2);
    RunPending();
    // The probe has to have seen the contacts request pass through the manager, and the service
    // must then be queued: the login went on although the contacts never came.
    EXPECT_NE(std::find(seen.begin(), seen.end(), EAppExGetContactsServiceReq), seen.end());
    EXPECT_TRUE(iManager->IsServiceQueued(NServiceId::KGetContacts));
}

} // namespace
