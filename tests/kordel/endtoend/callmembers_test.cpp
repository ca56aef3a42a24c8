// Who is in a call through the loopback server, each user in a process of
// its own: a member invited into the running call, one who leaves while the
// others stay and joins back, the server's hang-up of the call, and a call
// to a group address secured for every member who takes it. Each member
// checks that its session's crypto object holds the call key.

#include "callscript.h"
#include "cryptoapi/sessioncrypto.h"
#include "kordel/envelopeids.h"
#include "kordel/sessionctrl.h"
#include "kordel/sessionmanager.h"
#include "kvcommon/leave.h"

using namespace endtoend;

namespace {

using namespace std::chrono_literals;

// The server's hang-up: the session ends, and the server ended it.
constexpr TInt64 KServerEnded = 0x18;

// Whether aUser heard aId about aWho (and, for a leave, with aFlag). A
// securing report (2203) comes once the participant's key blocks were taken.
bool Heard(const TClientUser& aUser, TInt aId, const std::u16string& aWho, TInt64 aFlag = -1)
{
    for (const TClientEvent& event : aUser.Events()) {
        if (event.iId == aId && event.Text(0) == aWho && event.Number(1) == aFlag)
            return true;
    }
    return false;
}

// aUser saw Carol leave, which did not end the session, and come back into
// it (a join is reported only for a session that still exists).
bool SawCarolLeaveAndComeBack(TClientUser& aUser)
{
    const std::u16string carol = u"carol@localhost";
    return aUser.RunUntil([&] {
        return Heard(aUser, EAppExUserLeavedInd, carol, 0) &&
               Heard(aUser, EAppExUserJoinedInd, carol);
    });
}

// aUser's crypto object of aSession holds the call key: only then does it
// make a block for members invited into the call.
bool HoldsCallKey(TClientUser& aUser, const TGuid& aSession)
{
    const CSessionCtrlObject* session = aUser.Engine().SessionManager().FindSession(aSession);
    MSessionCrypto* crypto = session != nullptr ? session->SessionCrypto() : nullptr;
    CKVString* block = nullptr;
    if (crypto == nullptr ||
        TrapLeave([&] { block = crypto->InviteToCallKeyL(0); }) != KErrNone || block == nullptr)
        return false;
    block->Release();
    return true;
}

// Until the server's hang-up: the call ends, nothing is left of it.
bool EndedByTheServer(TClientUser& aUser, const TGuid& aSession)
{
    return WaitCallState(aUser, aSession, KStateEnded, KServerEnded) && WaitIdle(aUser) &&
           aUser.RunUntil([&] {
               return aUser.Engine().SessionManager().FindSession(aSession) == nullptr;
           }) &&
           aUser.LogOutAndStop();
}

const std::vector<std::string> KMembers{"alice@localhost", "bob@localhost", "carol@localhost"};

class CallMembersTest : public CallTest
{
protected:
    // The server for Alice, Bob and Carol, and their security directories.
    void SetUp() override
    {
        StartCallServer(KMembers);
        for (const std::string& address : KMembers) {
            iHomes.push_back(CallerDir(address));
            ASSERT_FALSE(iHomes.back().empty());
        }
    }
    // One login at a time, as the server's TLS handshakes under the thread
    // sanitizer need.
    static void StartInTurn(std::initializer_list<TUserProcess*> aMembers)
    {
        for (TUserProcess* member : aMembers) {
            ASSERT_TRUE(member->Start());
            ASSERT_TRUE(member->WaitFor("in"));
        }
    }

    std::vector<std::string> iHomes;
};

// Logged in with audio from aTalk, until the test says "call".
bool ReadyToCall(TClientUser& aUser, TUserProcess& aTest, const std::string& aTalk = {})
{
    if (!LogInForCalls(aUser, aTalk))
        return false;
    aTest.Tell("in");
    return Await(aUser, aTest, "call");
}

// Alice calls Bob and invites Carol into the running call; Carol leaves
// while the others stay, joins back and is secured again; the server then
// hangs the call up for all three.
TEST_F(CallMembersTest, MembersComeAndGoInARunningCallUntilTheServerEndsIt)
{
    const std::u16string carol = u"carol@localhost";
    TUserProcess alice(*iServer, KMembers[0], iHomes[0],
                       [&](TClientUser& aUser, TUserProcess& aTest) {
                           if (!ReadyToCall(aUser, aTest))
                               return false;
                           const auto session = Call(aUser, {u"bob@localhost"});
                           if (!session || !WaitCallState(aUser, *session, KStateInVoice) ||
                               !Invite(aUser, *session, {carol}, KInviteToCall))
                               return false;
                           // Carol's blocks taken, then her leave and her join.
                           return aUser.RunUntil([&] {
                               return Heard(aUser, EAppExSecuringHangupInd, carol);
                           }) && SawCarolLeaveAndComeBack(aUser) &&
                                  EndedByTheServer(aUser, *session);
                       });
    TUserProcess bob(*iServer, KMembers[1], iHomes[1],
                     [&](TClientUser& aUser, TUserProcess& aTest) {
                         if (!LogInForCalls(aUser))
                             return false;
                         aTest.Tell("in");
                         const auto session = AnswerOffer(aUser, true);
                         return session && WaitCallState(aUser, *session, KStateInVoice) &&
                                SawCarolLeaveAndComeBack(aUser) &&
                                EndedByTheServer(aUser, *session);
                     });
    TUserProcess carolProcess(
        *iServer, KMembers[2], iHomes[2], [&](TClientUser& aUser, TUserProcess& aTest) {
            if (!LogInForCalls(aUser))
                return false;
            aTest.Tell("in");
            // Invited into the call that runs.
            const auto offer = aUser.Wait(EAppExServerInviteInd);
            if (!offer || offer->Number(0) != TInt64(KInviteToCall))
                return false;
            aUser.Manager().ServerInviteRspL(nullptr, &offer->iSession, true, 0);
            const TGuid session = offer->iSession;
            if (!WaitCallState(aUser, session, KStateInVoice) ||
                !aUser.RunUntil([&] { return HoldsCallKey(aUser, session); }) ||
                !Leave(aUser, session) || !WaitIdle(aUser))
                return false;
            // Back in: secured by a member who holds the call key, then in
            // the call's voice.
            if (!Join(aUser, session) || !WaitCallState(aUser, session, KStateCalling) ||
                !WaitCallState(aUser, session, KStateSecured) ||
                !WaitCallState(aUser, session, KStateInVoice) ||
                !aUser.RunUntil([&] { return HoldsCallKey(aUser, session); }))
                return false;
            aTest.Tell("back");
            return EndedByTheServer(aUser, session);
        });
    StartInTurn({&alice, &bob, &carolProcess});
    ASSERT_FALSE(HasFatalFailure());
    alice.Tell("call");
    ASSERT_TRUE(carolProcess.WaitFor("back", 30s));
    iServer->Command("hangup alice@localhost");
    EXPECT_TRUE(alice.Join());
    EXPECT_TRUE(bob.Join());
    EXPECT_TRUE(carolProcess.Join());
}

// Alice calls the group's address. The server offers the call to each
// member; Alice takes their key blocks, though she named none of them, and
// each member gets the call key. She hangs up, the others go on until Bob
// does.
TEST_F(CallMembersTest, ACallToAGroupIsSecuredForEveryMemberWhoTakesIt)
{
    TUserProcess alice(*iServer, KMembers[0], iHomes[0],
                       [&](TClientUser& aUser, TUserProcess& aTest) {
                           if (!ReadyToCall(aUser, aTest))
                               return false;
                           const auto session = Call(aUser, {u"crew@ptt.test"});
                           if (!session || !WaitCallState(aUser, *session, KStateSecured) ||
                               !WaitCallState(aUser, *session, KStateInVoice) ||
                               !aUser.RunUntil([&] {
                                   return Heard(aUser, EAppExSecuringHangupInd,
                                                u"bob@localhost") &&
                                          Heard(aUser, EAppExSecuringHangupInd,
                                                u"carol@localhost");
                               }))
                               return false;
                           aTest.Tell("secured");
                           if (!Await(aUser, aTest, "hang up"))
                               return false;
                           HangUp(aUser, *session);
                           return WaitCallState(aUser, *session, KStateEnded, 0x10) &&
                                  WaitIdle(aUser) && aUser.LogOutAndStop();
                       });
    const auto member = [](bool aHangsUp) {
        return [aHangsUp](TClientUser& aUser, TUserProcess& aTest) {
            if (!LogInForCalls(aUser))
                return false;
            aTest.Tell("in");
            const auto session = AnswerOffer(aUser, true);
            if (!session || !WaitCallState(aUser, *session, KStateInVoice) ||
                !aUser.RunUntil([&] { return HoldsCallKey(aUser, *session); }))
                return false;
            aTest.Tell("keyed");
            if (aHangsUp) {
                if (!Await(aUser, aTest, "hang up"))
                    return false;
                HangUp(aUser, *session);
            }
            return WaitCallState(aUser, *session, KStateEnded) && WaitIdle(aUser) &&
                   aUser.LogOutAndStop();
        };
    };
    TUserProcess bob(*iServer, KMembers[1], iHomes[1], member(true));
    TUserProcess carol(*iServer, KMembers[2], iHomes[2], member(false));
    StartInTurn({&alice, &bob, &carol});
    ASSERT_FALSE(HasFatalFailure());
    alice.Tell("call");
    ASSERT_TRUE(alice.WaitFor("secured"));
    ASSERT_TRUE(bob.WaitFor("keyed"));
    ASSERT_TRUE(carol.WaitFor("keyed"));
    alice.Tell("hang up");
    EXPECT_TRUE(alice.Join());
    bob.Tell("hang up");
    EXPECT_TRUE(bob.Join());
    EXPECT_TRUE(carol.Join());
}

} // namespace
