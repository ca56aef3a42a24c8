// Calls through a real server process: invites of users and groups, the
// key blocks relayed between members, the hang-ups, leaves and joins, and
// the voice relay over UDP.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <thread>

#include "kordel/guid.h"
#include "kordel/textconv.h"
#include "sipclient.h"
#include "voiceleg.h"

using namespace servertest;

namespace {

constexpr TInt KClientInviteCnf = 2010;
constexpr TInt KUserJoinedInd = 2011;
constexpr TInt KUserLeftInd = 2013;
constexpr TInt KServerInviteInd = 2016;
constexpr TInt KUserLeftCnf = 2194;
constexpr TInt KRingingInd = 4088;
constexpr TInt KHangUpInd = 4089;
constexpr TInt KSecuringReq = 4092;
constexpr TInt KInCallInd = 4094;

TPtrC8 Bytes(const char* aText)
{
    return TPtrC8(reinterpret_cast<const TUint8*>(aText), TInt(std::strlen(aText)));
}

TGuid GuidOf(const std::string& aBytes)
{
    TGuid guid;
    std::memcpy(guid.iBytes, aBytes.data(), std::min(aBytes.size(), sizeof guid.iBytes));
    return guid;
}

const std::string& BytesOf(const TReceived& aReceived, std::size_t aIndex)
{
    return std::get<std::string>(aReceived.iFields.at(aIndex));
}

class ServerCallTest : public ::testing::Test
{
protected:
    ServerCallTest() : iServer({"alice@ptt.test", "bob@ptt.test", "dave@ptt.test"}) {}
    void SetUp() override
    {
        std::signal(SIGPIPE, SIG_IGN);
        ASSERT_TRUE(iServer.Start());
        ASSERT_TRUE(iAlice.LogIn("alice@ptt.test"));
        ASSERT_TRUE(iBob.LogIn("bob@ptt.test"));
        ASSERT_TRUE(iDave.LogIn("dave@ptt.test"));
    }

    // Alice calls aInvitee; answers the invite's confirmation.
    TReceived Call(const char16_t* aInvitee)
    {
        RPointerArray<HBufC16> invitees;
        invitees.AppendL(CopyInvitee(aInvitee));
        iAlice.Sip().InviteL(iAlice.Handler(), -1, TPtrC16(u"alice@ptt.test"), TGuid(), invitees,
                             TPtrC16(u"talk"), 2, Bytes("key-alice"), Bytes("ask-alice"));
        invitees.ResetAndDestroy();
        const auto answer = iAlice.Wait(KClientInviteCnf);
        EXPECT_TRUE(answer);
        return answer ? *answer : TReceived{};
    }
    // aWho takes the offer of aSession; once Alice answered its blocks with
    // the call key, it gets its in-call indication.
    void Accept(TSipClient& aWho, const char16_t* aAddress, const TGuid& aSession,
                const char* aJoin)
    {
        ASSERT_TRUE(aWho.Wait(KServerInviteInd));
        aWho.Sip().ServerInviteReceivedL(aWho.Handler(), -1, TPtrC16(aAddress), aSession,
                                         TPtrC16(u"alice@ptt.test"));
        aWho.Sip().ServerInviteRspL(aWho.Handler(), 1, 0, TPtrC16(aAddress), aSession,
                                    TPtrC16(u"alice@ptt.test"), Bytes("ask"), Bytes(aJoin), 2);
        GiveKey(aAddress, aSession);
        ASSERT_TRUE(aWho.Wait(KInCallInd));
    }
    // Alice calls Bob and he takes the call: the port of its relay.
    unsigned short CallBob()
    {
        const TReceived answer = Call(u"bob@ptt.test");
        Accept(iBob, u"bob@ptt.test", GuidOf(BytesOf(answer, 2)), "key-bob");
        return static_cast<unsigned short>(Number(answer, 4));
    }
    // Alice answers aAddress's blocks with the call key.
    void GiveKey(const char16_t* aAddress, const TGuid& aSession)
    {
        ASSERT_TRUE(iAlice.Wait(KSecuringReq, [&](const TReceived& aReceived) {
            return Text(aReceived, 0) == aAddress;
        }));
        iAlice.Sip().SecuringRspL(iAlice.Handler(), -1, TPtrC16(u"alice@ptt.test"),
                                  TPtrC16(aAddress), aSession, TPtrC16(u"talk"), 1,
                                  Bytes("ask-alice"), Bytes("key"), 0);
    }
    static HBufC16* CopyInvitee(const char16_t* aAddress) { return CopyTextL(TPtrC16(aAddress)); }

    TServerProcess iServer;
    TSipClient iAlice{iServer, "alice@ptt.test"};
    TSipClient iBob{iServer, "bob@ptt.test"};
    TSipClient iDave{iServer, "dave@ptt.test"};
};

TEST_F(ServerCallTest, ACallRingsRelaysTheKeyBlocksAndEndsWithTheHangUp)
{
    const TReceived answer = Call(u"Bob@ptt.test");
    ASSERT_EQ(Number(answer, 0), 1);
    const TGuid session = GuidOf(BytesOf(answer, 2));
    EXPECT_FALSE(session.IsNull(0));
    EXPECT_EQ(Text(answer, 3), u"127.0.0.1");
    const auto relayPort = static_cast<unsigned short>(Number(answer, 4));
    EXPECT_GT(relayPort, 0);

    const auto offer = iBob.Wait(KServerInviteInd);
    ASSERT_TRUE(offer);
    EXPECT_EQ(Text(*offer, 0), u"alice@ptt.test");
    EXPECT_EQ(BytesOf(*offer, 2), BytesOf(answer, 2));
    EXPECT_EQ(Number(*offer, 6), 2);
    // The caller's own block, for the invitee to take the call key from.
    EXPECT_EQ(BytesOf(*offer, 11), "key-alice");
    iBob.Sip().ServerInviteReceivedL(iBob.Handler(), -1, TPtrC16(u"bob@ptt.test"), session,
                                     TPtrC16(u"alice@ptt.test"));
    const auto ringing = iAlice.Wait(KRingingInd);
    ASSERT_TRUE(ringing);
    EXPECT_EQ(Text(*ringing, 0), u"bob@ptt.test");

    iBob.Sip().ServerInviteRspL(iBob.Handler(), 1, 0, TPtrC16(u"bob@ptt.test"), session,
                                TPtrC16(u"alice@ptt.test"), Bytes("ask-bob"), Bytes("key-bob"), 2);
    const auto securing = iAlice.Wait(KSecuringReq);
    ASSERT_TRUE(securing);
    EXPECT_EQ(Text(*securing, 0), u"bob@ptt.test");
    EXPECT_EQ(Number(*securing, 3), 1);
    EXPECT_EQ(BytesOf(*securing, 4), "key-bob");
    EXPECT_EQ(BytesOf(*securing, 5), "ask-bob");
    ASSERT_TRUE(iAlice.Wait(KInCallInd));
    // Bob's voice waits for the call key: it could protect nothing before.
    EXPECT_FALSE(iBob.Arrives(KInCallInd, 200));

    // Alice's answer carries the call key for Bob; the server passes it on
    // with her own block and cannot read it.
    iAlice.Sip().SecuringRspL(iAlice.Handler(), -1, TPtrC16(u"alice@ptt.test"),
                              TPtrC16(u"bob@ptt.test"), session, TPtrC16(u"talk"), 1,
                              Bytes("ask-alice"), Bytes("key-for-bob"), 9);
    const auto key = iBob.Wait(KSecuringReq);
    ASSERT_TRUE(key);
    EXPECT_EQ(Text(*key, 0), u"alice@ptt.test");
    EXPECT_EQ(Number(*key, 3), 2);
    EXPECT_EQ(BytesOf(*key, 4), "key-alice");
    EXPECT_EQ(BytesOf(*key, 5), "key-for-bob");
    EXPECT_EQ(Number(*key, 6), 9);
    const auto inCall = iBob.Wait(KInCallInd);
    ASSERT_TRUE(inCall);
    EXPECT_EQ(Text(*inCall, 0), u"alice@ptt.test");

    iAlice.Sip().HangUpL(iAlice.Handler(), -1, TPtrC16(u"alice@ptt.test"), session, 0x10);
    const auto mine = iAlice.Wait(KHangUpInd);
    ASSERT_TRUE(mine);
    EXPECT_EQ(Number(*mine, 2), 0x10);
    const auto theirs = iBob.Wait(KHangUpInd);
    ASSERT_TRUE(theirs);
    EXPECT_EQ(Text(*theirs, 0), u"alice@ptt.test");
    EXPECT_EQ(Number(*theirs, 2), 0x11);
}

TEST_F(ServerCallTest, TheRelayForwardsTheTalkerOnlyAndStopsWhenTold)
{
    const unsigned short port = CallBob();
    TVoiceLeg alice(port);
    TVoiceLeg bob(port);
    ASSERT_TRUE(TVoiceLeg::Announce(alice, bob));

    alice.Send(false, TVoiceLeg::Voice("voice-1"));
    EXPECT_EQ(bob.Receive(), TVoiceLeg::Voice("voice-1"));
    // Bob does not get through while Alice has the floor; RTCP does.
    bob.Send(false, TVoiceLeg::Voice("interrupt"));
    EXPECT_EQ(alice.Receive(200), "");
    bob.Send(true, "report");
    EXPECT_EQ(alice.Receive(), "report");

    iServer.Command("relay off");
    // The command reaches the server in its own time.
    std::string got = "voice-2";
    for (int i = 0; i < 50 && !got.empty(); ++i) {
        alice.Send(false, TVoiceLeg::Voice("voice-2"));
        got = bob.Receive(50);
    }
    EXPECT_EQ(got, "");
}

// Every member's voice leg sends once in the call: a listener its end of
// a talk burst every few seconds, a talker that pauses coded silence. Only
// voice takes or keeps the floor.
TEST_F(ServerCallTest, OnlyVoiceTakesOrKeepsTheFloor)
{
    const unsigned short port = CallBob();
    TVoiceLeg alice(port);
    TVoiceLeg bob(port);
    ASSERT_TRUE(TVoiceLeg::Announce(alice, bob));
    // Longer than the relay holds the floor for a quiet talker (500 ms).
    const auto pause = std::chrono::milliseconds(600);

    // Alice pauses; Bob's leg ends its idle burst and sends silence in it.
    alice.Send(false, TVoiceLeg::Voice("voice-1"));
    ASSERT_EQ(bob.Receive(), TVoiceLeg::Voice("voice-1"));
    std::this_thread::sleep_for(pause);
    bob.Send(false, TVoiceLeg::EndOfBurst());
    bob.Send(false, TVoiceLeg::Silence());
    EXPECT_EQ(alice.Receive(), TVoiceLeg::EndOfBurst());
    EXPECT_EQ(alice.Receive(), TVoiceLeg::Silence());
    // Alice goes on and is heard; Bob's idle packets wait while she talks.
    alice.Send(false, TVoiceLeg::Voice("voice-2"));
    EXPECT_EQ(bob.Receive(), TVoiceLeg::Voice("voice-2"));
    bob.Send(false, TVoiceLeg::EndOfBurst());
    EXPECT_EQ(alice.Receive(200), "");
    // Her own end of the burst passes.
    alice.Send(false, TVoiceLeg::EndOfBurst());
    EXPECT_EQ(bob.Receive(), TVoiceLeg::EndOfBurst());

    // Alice's silence passes but does not keep the floor from Bob's voice.
    const auto quiet = std::chrono::steady_clock::now() + pause;
    while (std::chrono::steady_clock::now() < quiet) {
        alice.Send(false, TVoiceLeg::Silence());
        EXPECT_EQ(bob.Receive(), TVoiceLeg::Silence());
        std::this_thread::sleep_for(std::chrono::milliseconds(80));
    }
    bob.Send(false, TVoiceLeg::Voice("answer"));
    EXPECT_EQ(alice.Receive(), TVoiceLeg::Voice("answer"));
    alice.Send(false, TVoiceLeg::Voice("interrupt"));
    EXPECT_EQ(bob.Receive(200), "");
}

// The members' signalling comes from 127.0.0.1: a leg from another host,
// or one more leg than there are members, takes no part.
TEST_F(ServerCallTest, OnlyTheMembersLegsTakePartInTheVoice)
{
    const unsigned short port = CallBob();
    TVoiceLeg stranger(port, "127.0.0.2");
    stranger.Send(true, "sdes-stranger");
    TVoiceLeg alice(port);
    TVoiceLeg bob(port);
    ASSERT_TRUE(TVoiceLeg::Announce(alice, bob));
    TVoiceLeg extra(port);
    extra.Send(true, "sdes-extra");
    stranger.Send(true, "report-stranger");
    alice.Send(false, TVoiceLeg::Voice("voice"));
    EXPECT_EQ(bob.Receive(), TVoiceLeg::Voice("voice"));
    bob.Send(true, "report-bob");
    EXPECT_EQ(alice.Receive(), "report-bob");
    EXPECT_EQ(stranger.Receive(200), "");
    EXPECT_EQ(extra.Receive(0), "");
    EXPECT_EQ(alice.Receive(0), "");
    EXPECT_EQ(bob.Receive(0), "");
}

TEST_F(ServerCallTest, AGroupCallOffersEveryMemberAndGoesOnWhenOneLeaves)
{
    const TReceived answer = Call(u"crew@ptt.test");
    ASSERT_EQ(Number(answer, 0), 1);
    const TGuid session = GuidOf(BytesOf(answer, 2));
    EXPECT_EQ(std::get<std::vector<std::u16string>>(answer.iFields.at(8)).size(), 3u);
    Accept(iBob, u"bob@ptt.test", session, "key-bob");
    Accept(iDave, u"dave@ptt.test", session, "key-dave");
    // Both members who were in the call get Dave's blocks.
    const auto toBob = iBob.Wait(KSecuringReq, [](const TReceived& aReceived) {
        return Text(aReceived, 0) == u"dave@ptt.test";
    });
    ASSERT_TRUE(toBob);
    EXPECT_EQ(BytesOf(*toBob, 4), "key-dave");
    const auto daveInCall = [](const TReceived& aReceived) {
        return Text(aReceived, 0) == u"dave@ptt.test";
    };
    ASSERT_TRUE(iBob.Wait(KInCallInd, daveInCall));

    iDave.Sip().LeaveSessionL(iDave.Handler(), -1, TPtrC16(u"dave@ptt.test"), session, 1);
    ASSERT_TRUE(iDave.Wait(KUserLeftCnf));
    const auto left = iAlice.Wait(KUserLeftInd);
    ASSERT_TRUE(left);
    EXPECT_EQ(Text(*left, 0), u"dave@ptt.test");
    EXPECT_EQ(Number(*left, 4), 1);

    // Back in with a join.
    RPointerArray<HBufC16> self;
    self.AppendL(CopyInvitee(u"dave@ptt.test"));
    iDave.Sip().InviteL(iDave.Handler(), -1, TPtrC16(u"dave@ptt.test"), session, self,
                        TPtrC16(u"talk"), 3, Bytes("join-dave"), Bytes("ask-dave"));
    self.ResetAndDestroy();
    const auto joined = iDave.Wait(KClientInviteCnf);
    ASSERT_TRUE(joined);
    EXPECT_EQ(Number(*joined, 0), 1);
    const auto seen = iBob.Wait(KUserJoinedInd);
    ASSERT_TRUE(seen);
    EXPECT_EQ(Text(*seen, 0), u"dave@ptt.test");
    // The others see the member back in the voice; it starts its own once
    // it has the key again.
    EXPECT_TRUE(iBob.Wait(KInCallInd, daveInCall));
    GiveKey(u"dave@ptt.test", session);
    EXPECT_TRUE(iDave.Wait(KInCallInd));
}

// No member is told to start its voice before it was sent the call key:
// neither by an answer that carries none (a member without the key answers
// another's blocks with an empty one) nor by another member going into the
// voice.
TEST_F(ServerCallTest, NoMemberGoesIntoVoiceBeforeItHasTheCallKey)
{
    const TReceived answer = Call(u"crew@ptt.test");
    const TGuid session = GuidOf(BytesOf(answer, 2));
    const auto take = [&](TSipClient& aWho, const char16_t* aAddress, const char* aAsk,
                          const char* aJoin) {
        ASSERT_TRUE(aWho.Wait(KServerInviteInd));
        aWho.Sip().ServerInviteRspL(aWho.Handler(), 1, 0, TPtrC16(aAddress), session,
                                    TPtrC16(u"alice@ptt.test"), Bytes(aAsk), Bytes(aJoin), 2);
    };
    take(iBob, u"bob@ptt.test", "ask-bob", "key-bob");
    // Bob is in the call once Alice has his blocks.
    ASSERT_TRUE(iAlice.Arrives(KSecuringReq, 5000));
    take(iDave, u"dave@ptt.test", "ask-dave", "key-dave");
    ASSERT_TRUE(iBob.Wait(KSecuringReq, [](const TReceived& aReceived) {
        return Text(aReceived, 0) == u"dave@ptt.test";
    }));
    iBob.Sip().SecuringRspL(iBob.Handler(), -1, TPtrC16(u"bob@ptt.test"),
                            TPtrC16(u"dave@ptt.test"), session, TPtrC16(u"talk"), 1,
                            Bytes("ask-bob"), TPtrC8(), 0);
    const auto blocks = iDave.Wait(KSecuringReq);
    ASSERT_TRUE(blocks);
    EXPECT_EQ(Text(*blocks, 0), u"bob@ptt.test");
    EXPECT_EQ(BytesOf(*blocks, 5), "");
    EXPECT_FALSE(iDave.Arrives(KInCallInd, 300));
    EXPECT_FALSE(iBob.Arrives(KInCallInd, 0));

    GiveKey(u"dave@ptt.test", session);
    const auto daveInCall = iDave.Wait(KInCallInd);
    ASSERT_TRUE(daveInCall);
    EXPECT_EQ(Text(*daveInCall, 0), u"alice@ptt.test");
    GiveKey(u"bob@ptt.test", session);
    const auto bobInCall = iBob.Wait(KInCallInd);
    ASSERT_TRUE(bobInCall);
    EXPECT_EQ(Text(*bobInCall, 0), u"alice@ptt.test");
}

TEST_F(ServerCallTest, DeclinedCallsAndTheServersHangUpEndTheCall)
{
    TReceived answer = Call(u"bob@ptt.test");
    TGuid session = GuidOf(BytesOf(answer, 2));
    ASSERT_TRUE(iBob.Wait(KServerInviteInd));
    iBob.Sip().ServerInviteRspL(iBob.Handler(), 2, 1, TPtrC16(u"bob@ptt.test"), session,
                                TPtrC16(u"alice@ptt.test"), TPtrC8(), TPtrC8(), 2);
    auto declined = iAlice.Wait(KHangUpInd);
    ASSERT_TRUE(declined);
    EXPECT_EQ(Number(*declined, 2), 0x12);

    answer = Call(u"bob@ptt.test");
    session = GuidOf(BytesOf(answer, 2));
    Accept(iBob, u"bob@ptt.test", session, "key-bob");
    iServer.Command("hangup bob@ptt.test");
    for (TSipClient* member : {&iAlice, &iBob}) {
        const auto ended = member->Wait(KHangUpInd);
        ASSERT_TRUE(ended);
        EXPECT_EQ(Number(*ended, 2), 0x18);
    }
}

TEST_F(ServerCallTest, OnlyMembersActOnACall)
{
    const TReceived answer = Call(u"bob@ptt.test");
    const TGuid session = GuidOf(BytesOf(answer, 2));
    Accept(iBob, u"bob@ptt.test", session, "key-bob");
    // Dave is no member: his hang-up, join and key answer change nothing.
    iDave.Sip().HangUpL(iDave.Handler(), -1, TPtrC16(u"dave@ptt.test"), session, 0x10);
    RPointerArray<HBufC16> self;
    self.AppendL(CopyInvitee(u"dave@ptt.test"));
    iDave.Sip().InviteL(iDave.Handler(), -1, TPtrC16(u"dave@ptt.test"), session, self,
                        TPtrC16(u"talk"), 3, Bytes("join-dave"), Bytes("ask-dave"));
    self.ResetAndDestroy();
    const auto refused = iDave.Wait(KClientInviteCnf);
    ASSERT_TRUE(refused);
    EXPECT_EQ(Number(*refused, 0), 2);
    // Nor may one member speak for another.
    iDave.Sip().HangUpL(iDave.Handler(), -1, TPtrC16(u"bob@ptt.test"), session, 0x10);
    EXPECT_FALSE(iAlice.Arrives(KHangUpInd, 300));
    EXPECT_FALSE(iBob.Arrives(KHangUpInd, 0));
}

} // namespace
