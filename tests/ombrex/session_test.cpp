/*
 * Plays both sides of a call session: the client through the session interface, the engine through
 * Deliver with an envelope number and a payload. What goes down is read back from the recording
 * manager, and what comes up is collected by the session observer here and by the fixture's client
 * observer. Events find their session by identifier, so tests turn the text from GetId back into a
 * TGuid to address it. A session can leave the manager's array and still exist as an object, so
 * tests check the array and delete the object separately.
 */
#include <cstring>

#include "allocfail.h"
#include "guidtext.h"
#include "kordel/clientanswers.h"
#include "ombrex_fixture.h"
#include "ompayloads.h"
#include "textutil.h"

using namespace omtest;

namespace {

// Writes calls without spaces after the commas and without quotes, unlike the client recorder, so
// expected texts for the two can't be swapped.
struct TSessionObserver final : IMOMSessionObserver
{
    void InviteConfirmed(TInt32 aResult, TInt32 aCause, TInt32 aNumber,
                         const std::string& aText) override
    {
        iCalls.push_back("InviteConfirmed(" + std::to_string(aResult) + "," +
                         std::to_string(aCause) + "," + std::to_string(aNumber) + "," + aText +
                         ")");
    }
    void StateChanged(TInt32 aState, TInt32 aFlags, TInt32 aCause) override
    {
        iCalls.push_back("StateChanged(" + std::to_string(aState) + "," + std::to_string(aFlags) +
                         "," + std::to_string(aCause) + ")");
    }
    void ParticipantsChanged(TInt32 aCode, std::vector<IMOMContactItem*> aItems) override
    {
        // Items are written as address:status and read during the callback, so no item pointer is
        // kept. One item b@x with status 0 and code 1 gives ParticipantsChanged(1,b@x:0).
        std::string text = "ParticipantsChanged(" + std::to_string(aCode);
        for (IMOMContactItem* item : aItems)
            text += "," + item->GetAddress() + ":" + std::to_string(item->GetUserSessionStatus());
        iCalls.push_back(text + ")");
    }
    std::vector<std::string> iCalls;
};

// Results differ in the first byte alone, so their order follows from that byte.
TGuid GuidWithFirstByte(TUint8 aByte)
{
    TGuid guid;
    guid.iBytes[0] = aByte;
    return guid;
}

std::string Text(const TGuid& aGuid)
{
    // TextL returns a heap buffer that the caller has to free.
    const std::unique_ptr<HBufC16> text(aGuid.TextL());
    return Utf16ToUtf8String(*text);
}

// The returned list belongs to the caller; the tests hold it in a unique_ptr.
CPttItemList* Participants(std::initializer_list<const char16_t*> aAddresses)
{
    CPttItemList* list = CPttItemList::NewL();
    for (const char16_t* address : aAddresses)
        list->AppendL(new TContactItem(TPtrC16(address)));
    return list;
}

} // namespace

TEST(Guid, TextRoundTripsInTheWindowsLayout)
{
    // The digits differ from field to field, so a swapped field or byte order shows up.
    const TGuid guid = ParseGuidText(TPtrC16(u"0000000a-000b-000c-0d0e-0f1011121314"));
    const _T_GUID fields = GuidToWindows(guid);
    EXPECT_EQ(fields.Data1, 10u);
    EXPECT_EQ(fields.Data2, 11u);
    EXPECT_EQ(fields.Data3, 12u);
    const TUint8 tail[8] = {0x0d, 0x0e, 0x0f, 0x10, 0x11, 0x12, 0x13, 0x14};
    // The last eight bytes stand in the order of the text, while the three fields before them are
    // compared as integers, for example 0000000a as 10.
    EXPECT_EQ(std::memcmp(fields.Data4, tail, 8), 0);
    EXPECT_EQ(Text(guid), "0000000a-000b-000c-0d0e-0f1011121314");
    EXPECT_EQ(GuidFromWindows(fields), guid);
    // Upper case is accepted on reading, but the text written above is lower case.
    EXPECT_EQ(ParseGuidText(TPtrC16(u"0000000A-000B-000C-0D0E-0F1011121314")), guid);

    // Anything but the exact form is the null identifier, never a read past
    // the text.
    for (const char16_t* bad : {u"", u"0000000a", u"0000000a-000b-000c-0d0e-0f101112131",
                                u"0000000a-000b-000c-0d0e-0f10111213145",
                                u"0000000a+000b-000c-0d0e-0f1011121314",
                                u"0000000g-000b-000c-0d0e-0f1011121314"})
        EXPECT_TRUE(ParseGuidText(TPtrC16(bad)).IsNull(0)) << Utf16ToUtf8String(TPtrC16(bad));

    const TGuid fresh = NewGuid();
    EXPECT_FALSE(fresh.IsNull(0));
    // The temporary unique_ptr lives to the end of the full expression, so the buffer is still
    // there while it is parsed.
    EXPECT_EQ(ParseGuidText(*std::unique_ptr<HBufC16>(fresh.TextL())), fresh);
    // Index 14 is the first digit of the third group, after 8 + 1 + 4 + 1 characters. It holds the
    // version, and 4 marks a random identifier.
    EXPECT_EQ(Text(fresh)[14], '4');
}

class SessionTest : public OmbrexTest
{
protected:
    // The internal view, used to look into the array by index. Api below is the client's view of
    // the sessions.
    CSessionManager& Sessions() { return iRoot->GetSessionMng(); }
    IMOMSessionManager& Api() { return *iApi->GetSessionManager(); }

    // An incoming invitation as the engine delivers it.
    void Offer(const TGuid& aGuid, std::initializer_list<const char16_t*> aAddresses,
               const char16_t* aInviter = u"inviter@x")
    {
        // Freed when Offer returns, so a test can't refer to this list afterwards. The inviter has
        // an empty name, and the client is then given the address as the name.
        const std::unique_ptr<CPttItemList> list(Participants(aAddresses));
        Deliver(2018, CAppExServerInviteInd::NewL(
                          TContactItemBase(TPtrC16(aInviter), TPtrC16()), aGuid,
                          TPtrC16(u"talk"), TPtrC16(), 0, *list, 2));
    }

    // Keeps the order of sending, so back() is the latest. The tests here don't clear the manager,
    // so counts add up over a whole test.
    std::vector<std::string> RequestsOf(TInt aEnvelope)
    {
        std::vector<std::string> calls;
        for (const TRequest& request : iManager->Requests()) {
            if (request.iEnvelope == aEnvelope)
                calls.push_back(request.iCall);
        }
        return calls;
    }
};

TEST_F(SessionTest, ArrayStandsInGuidOrderAndLookupsFindSessions)
{
    for (TUint8 first : {1, 2, 3})
        Offer(GuidWithFirstByte(first), {u"a@x"});
    ASSERT_EQ(iObserver.iCalls.size(), 3u);
    // The array runs from the highest identifier down: offers 1, 2, 3 stand as 3, 2, 1. An index
    // past the end gives null.
    for (TInt i = 0; i < 3; ++i)
        EXPECT_EQ(Sessions().QuerySession(i)->Guid().iBytes[0], 3 - i);
    EXPECT_EQ(Sessions().QuerySession(3), nullptr);
    EXPECT_EQ(Api().QuerySession(GuidToWindows(GuidWithFirstByte(2))),
              &Sessions().QuerySession(1)->Interface());

    // A second offer for a known session is no new call for the client.
    Offer(GuidWithFirstByte(2), {u"a@x", u"b@x"});
    EXPECT_EQ(iObserver.iCalls.size(), 3u);
    // The session already held takes over the new list and now has two participants.
    EXPECT_EQ(Sessions().QuerySession(1)->Participants().ItemCount(), 2u);
    EXPECT_EQ(Sessions().QuerySession(3), nullptr);

    // Empties the array with one detach request per session, but deletes no session object: the
    // offered ones are still deleted at the end.
    Sessions().DetachAll();
    EXPECT_EQ(Sessions().QuerySession(0), nullptr);
    EXPECT_EQ(RequestsOf(2195).size(), 3u);
    for (TUint8 first : {1, 2, 3}) {
        IVoid* session = CreateSession(nullptr, Api(), GuidToWindows(GuidWithFirstByte(first)));
        // Deactivated sessions are not in the array: new objects.
        DeleteSession(session);
    }
    // Sessions offered by an invitation are the client's to delete, even after they were detached.
    for (IMOMSession* session : iObserver.iInvitedSessions)
        DeleteSession(session);
}

TEST_F(SessionTest, IncomingInvitationOffersTheSessionWithTheInviter)
{
    // Sets the own address, by which me@x is filtered out of the offer.
    iApi->Login("me@x", false, "");
    Offer(GuidWithFirstByte(9), {u"me@x", u"a@x"}, u"a@x");
    ASSERT_EQ(iObserver.iCalls.size(), 1u);
    EXPECT_EQ(iObserver.iCalls[0], R"(ServerInviteInd(2, "a@x", "a@x", "talk"))");
    IMOMSession* session = iObserver.iInvitedSessions.at(0);
    // The own address is not a participant.
    EXPECT_EQ(session->GetParticipantCount(), 1);
    EXPECT_EQ(session->GetName(), "talk");
    EXPECT_EQ(session->GetOriginator()->GetAddress(), "a@x");

    TSessionObserver observer;
    session->SetObserver(&observer);
    // The client observer stays silent, as the session is known. The session's own observer hears
    // of it instead, and two calls with the same list are expected.
    Offer(GuidWithFirstByte(9), {u"b@x"});
    EXPECT_EQ(iObserver.iCalls.size(), 1u);
    EXPECT_EQ(observer.iCalls,
              (std::vector<std::string>{"ParticipantsChanged(1,b@x:0)",
                                        "ParticipantsChanged(1,b@x:0)"}));

    EXPECT_EQ(session->Answer(), KErrNone);
    EXPECT_EQ(RequestsOf(2019).back(), "ServerInviteRspL(" + session->GetId() + ", true, 0)");
    EXPECT_EQ(session->HangUp(), KErrNone);
    EXPECT_EQ(RequestsOf(2196).back(), "CallHangUpC2SL(" + session->GetId() + ", 4)");
    DeleteSession(session);
    // DeleteSession takes the session out of the array at once, unlike the deferred deletion in
    // the next test.
    EXPECT_EQ(Sessions().QuerySession(0), nullptr);
}

TEST_F(SessionTest, InvitingNewSessions)
{
    TSessionObserver first;
    TSessionObserver second;
    auto* session = static_cast<IMOMSession*>(CreateSession(&first, Api(), std::string()));
    // An empty identifier text makes a session with the null identifier; the first Invite gives it
    // a real one.
    EXPECT_EQ(session->GetId(), "00000000-0000-0000-0000-000000000000");
    // Added first and in upper case, yet the request below lists [a@x,b@x]: invitees are
    // lower-cased and sorted.
    session->AddToInviteList("B@x");
    session->AddToInviteList("a@x");
    session->SetName("team");
    // Has no effect: the first name stays, and both invitations go out as team.
    session->SetName("other");
    session->Invite(2);
    const std::string id = session->GetId();
    EXPECT_NE(id, "00000000-0000-0000-0000-000000000000");
    EXPECT_EQ(RequestsOf(2008), (std::vector<std::string>{
                                    "ClientInviteL(" + id + ", [a@x,b@x], \"team\", 2)"}));
    // Invite uses up the list, so invitees have to be added anew.
    EXPECT_EQ(session->GetInviteList()->ItemCount(), 0u);
    EXPECT_EQ(Sessions().QuerySession(0), session->GetBase());

    // The same identifier gives the same session with its first observer.
    auto* again = static_cast<IMOMSession*>(CreateSession(&second, Api(), id));
    EXPECT_EQ(again, session);

    // A new call in a session with an identifier starts without invitees;
    // an unknown kind only empties the list.
    session->AddToInviteList("c@x");
    session->Invite(2);
    EXPECT_EQ(RequestsOf(2008).back(), "ClientInviteL(" + id + ", [], \"team\", 2)");
    session->AddToInviteList("c@x");
    session->Invite(7);
    // Two requests in all, one for each call with kind 2; kind 7 sent none.
    EXPECT_EQ(RequestsOf(2008).size(), 2u);
    EXPECT_EQ(session->GetInviteList()->ItemCount(), 0u);
    EXPECT_EQ(Sessions().QuerySession(1), nullptr);

    // Deletion in a later turn, out of the array and detached.
    DeleteSessionAsync(session);
    // Until the pending work has run, the session is still in the array and usable.
    EXPECT_EQ(Sessions().QuerySession(0), session->GetBase());
    // Deletes the session, so the pointer is dead from here on. The checks below work with the
    // copied id.
    envoqtest::RunPending();
    EXPECT_EQ(Sessions().QuerySession(0), nullptr);
    EXPECT_EQ(RequestsOf(2195), (std::vector<std::string>{"DetachSessionL(" + id + ")"}));
    // Inviting and deleting are the client's own acts and are not reported to the session
    // observer.
    EXPECT_TRUE(first.iCalls.empty());
}

// Without a client observer only a new offer is declined: an offer for a
// session the client holds still reaches that session.
TEST_F(SessionTest, WithoutAClientObserverAnOfferOfAHeldSessionStillReachesIt)
{
    TSessionObserver observer;
    auto* session = static_cast<IMOMSession*>(CreateSession(&observer, Api(), std::string()));
    session->AddToInviteList("a@x");
    session->Invite(2);
    const TGuid guid = ParseGuidText(NOmText::TWide(session->GetId()));
    // Removed after the session was created, so the session is held while no client observer is
    // left.
    iApi->RegisterObserver(nullptr);
    Offer(guid, {u"a@x", u"b@x"});
    // Nothing was sent in answer to the offer: it was merged into the held session, which now
    // counts a@x and b@x.
    EXPECT_TRUE(RequestsOf(2019).empty());
    EXPECT_EQ(session->GetParticipantCount(), 2);
    Offer(GuidWithFirstByte(5), {u"c@x"});
    // The unknown session gets one answer to its offer and, as checked next, no place in the
    // array.
    EXPECT_EQ(RequestsOf(2019).size(), 1u);
    EXPECT_EQ(Sessions().QuerySession(1), nullptr);
    DeleteSession(session);
}

TEST_F(SessionTest, EventsReachTheSessionOfTheirGuid)
{
    iApi->Login("me@x", false, "");
    TSessionObserver observer;
    auto* session = static_cast<IMOMSession*>(CreateSession(&observer, Api(), std::string()));
    session->AddToInviteList("a@x");
    session->Invite(2);
    const TGuid guid = ParseGuidText(NOmText::TWide(session->GetId()));

    Deliver(2198, CAppExCallStateChangedInd::NewL(guid, 6, 0, 0));
    const STimeData started = session->GetStartTime();
    // The first change to state 6 sets the start time. The repeated one below is reported to the
    // observer but leaves the time as it was.
    EXPECT_NE(started.iYear, 0);
    Deliver(2198, CAppExCallStateChangedInd::NewL(guid, 6, 0, 0));
    EXPECT_EQ(session->GetStartTime().iMillisecond, started.iMillisecond);
    EXPECT_EQ(session->GetState(), 6);
    Deliver(2198, CAppExCallStateChangedInd::NewL(guid, 8, 0x11, 3));
    // The observer text has the flags in decimal, so 0x11 appears as 17 and 0x30 further down as
    // 48.
    EXPECT_EQ(session->GetStateFlags(), 0x11);
    EXPECT_EQ(session->GetStateCause(), 3);
    // Into 8 from 8 the flags stay.
    Deliver(2198, CAppExCallStateChangedInd::NewL(guid, 8, 0x30, 3));
    // The observer is told the new flags, 48, while the session keeps its old ones, so the two may
    // differ.
    EXPECT_EQ(session->GetStateFlags(), 0x11);

    {
        const std::unique_ptr<CPttItemList> list(Participants({u"me@x", u"a@x", u"b@x"}));
        Deliver(2009, CAppExClientInviteCnf::NewL(1, 0, guid, TPtrC16(u"x"), 0, TPtrC16(u"y"), 5,
                                                  TPtrC16(u"ok"), 0, list.get()));
    }
    // Three addresses came in and the own one, me@x, was left out.
    EXPECT_EQ(session->GetParticipantCount(), 2);

    // Joining of the own address causes no callback. Of the next two, c@x is new and gives code 2,
    // while a@x is known and gives code 4.
    Deliver(2012, CAppExUserJoinedInd::NewL(TContactItemBase(TPtrC16(u"me@x"), TPtrC16()), guid));
    Deliver(2012, CAppExUserJoinedInd::NewL(TContactItemBase(TPtrC16(u"c@x"), TPtrC16(u"C")), guid));
    Deliver(2012, CAppExUserJoinedInd::NewL(TContactItemBase(TPtrC16(u"a@x"), TPtrC16(u"A")), guid));
    // An unknown address causes no callback; b@x below is a participant and gives code 3.
    Deliver(2014, CAppExUserLeavedInd::NewL(TPtrC16(u"nobody@x"), guid, 0, false));
    Deliver(2014, CAppExUserLeavedInd::NewL(TPtrC16(u"b@x"), guid, 0, false));
    TContactItem changed(TPtrC16(u"a@x"));
    changed.SetUserSessionStatus(0x10);
    Deliver(2204, CAppExHangupS2CInd::NewL(guid, changed));
    // Hanging up of the own address is not reported either.
    Deliver(2201, CAppExHangupS2CInd::NewL(guid, TContactItem(TPtrC16(u"me@x"))));
    // Left are a@x with status 0x10 and c@x with status 1, and one of them counts as marked.
    EXPECT_EQ(session->GetMarkedParticipantCount(), 1);
    {
        const std::unique_ptr<CPttItemList> list(Participants({u"a@x"}));
        // The null identifier belongs to no session, so this event goes nowhere. The next carries
        // the right one and is reported with its code, 4.
        Deliver(2200, CAppExParticipansListChangedInd::NewL(TGuid(), 1, *list));
        Deliver(2200, CAppExParticipansListChangedInd::NewL(guid, 4, *list));
    }
    // Fourteen events give eleven calls: four cause none, and the invitation answer causes two,
    // InviteConfirmed and then ParticipantsChanged.
    EXPECT_EQ(observer.iCalls,
              (std::vector<std::string>{
                  "StateChanged(6,0,0)", "StateChanged(6,0,0)", "StateChanged(8,17,3)",
                  "StateChanged(8,48,3)", "InviteConfirmed(1,0,5,ok)",
                  "ParticipantsChanged(1,a@x:0,b@x:0)", "ParticipantsChanged(2,c@x:1)",
                  "ParticipantsChanged(4,a@x:1)", "ParticipantsChanged(3,b@x:0)",
                  "ParticipantsChanged(4,a@x:16)", "ParticipantsChanged(4,a@x:0)"}));

    // The end of the invitation: told once, then the observer is dropped.
    observer.iCalls.clear();
    // Comes without a participant list, so the payload must accept null.
    Deliver(2009, CAppExClientInviteCnf::NewL(2, 4, guid, TPtrC16(), 0, TPtrC16(), 0, TPtrC16(),
                                              0, nullptr));
    EXPECT_EQ(observer.iCalls.size(), 2u);
    EXPECT_EQ(Sessions().QuerySession(0), nullptr);
    EXPECT_EQ(RequestsOf(2195).size(), 1u);
    // The session has left the array and been detached, so the call sends no request.
    session->Mute(true);
    EXPECT_TRUE(RequestsOf(2041).empty());
    Deliver(2198, CAppExCallStateChangedInd::NewL(guid, 6, 0, 0));
    // Still two: a late event for the ended session no longer reaches the observer.
    EXPECT_EQ(observer.iCalls.size(), 2u);
    // The end of the invitation removed the session from the array but not from memory.
    DeleteSession(session);
}

TEST_F(SessionTest, LeaveAndRedial)
{
    TSessionObserver observer;
    auto* session = static_cast<IMOMSession*>(CreateSession(&observer, Api(), std::string()));
    session->AddToInviteList("a@x");
    session->Invite(2);
    // A copy, because Redial gives the same object a new identifier.
    const std::string first = session->GetId();
    const TGuid guid = ParseGuidText(NOmText::TWide(first));

    // Cause 2: the last invitees again, in a session with a new identifier.
    Deliver(2198, CAppExCallStateChangedInd::NewL(guid, 8, 0, 2));
    // Calls a@x again although Invite emptied the list, so the session must have remembered its
    // last invitees.
    session->Redial();
    const std::string second = session->GetId();
    EXPECT_NE(second, first);
    EXPECT_EQ(RequestsOf(2008).back(), "ClientInviteL(" + second + ", [a@x], \"\", 2)");
    // Two detach requests are expected, both for the old identifier and none for the new one.
    EXPECT_EQ(RequestsOf(2195), (std::vector<std::string>{"DetachSessionL(" + first + ")",
                                                          "DetachSessionL(" + first + ")"}));
    session->Mute(true);
    // After the redial the session is live again, so muting reaches the manager, unlike in an
    // ended session.
    EXPECT_EQ(RequestsOf(2041), (std::vector<std::string>{"MuteAudioL(true)"}));

    session->Leave();
    // The leave request goes out at once, under the new identifier; removal from the array waits
    // for a later turn.
    EXPECT_EQ(RequestsOf(2015).back(), "UserLeftSessionL(" + second + ", true, 1)");
    EXPECT_EQ(Sessions().QuerySession(0), session->GetBase());
    envoqtest::RunPending();
    EXPECT_EQ(Sessions().QuerySession(0), nullptr);
    // Leave takes the session out of the array but does not delete it, unlike DeleteSessionAsync.
    DeleteSession(session);
}

TEST_F(SessionTest, FailedSessionCreationLeaksNothing)
{
    TSessionObserver observer;
    // Creates and deletes in one step, so a run that succeeds leaves nothing behind that could
    // pass for a leak.
    kvtest::RunWithAllocFailures([&] { DeleteSession(CreateSession(&observer, Api(), std::string())); });
    // A creation that failed halfway must not leave its session in the array either.
    EXPECT_EQ(Sessions().QuerySession(0), nullptr);
}
