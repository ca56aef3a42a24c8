// Sessions: how each service's session starts, its participants and type,
// its call states as the client hears them, its crypto object and its timer.
#include <gtest/gtest.h>

#include "allocfail.h"
#include "kordel/textconv.h"
#include "sessiontest.h"

namespace {

using namespace sessiontest;

TBool Same(const TDesC16& aText, const TText16* aExpected)
{
    return aText.Compare(TPtrC16(aExpected)) == 0;
}

class SessionCtrlTest : public SessionTest
{
protected:
    void SetUp() override
    {
        SessionTest::SetUp();
        // Whatever the base set-up made the client hear is dropped, so the tests can count events
        // from zero.
        iClient.iEvents.clear();
    }
};

TEST_F(SessionCtrlTest, EachCreatingServiceStartsItsSessionItsOwnWay)
{
    struct TCase
    {
        TUint32 iService;
        TInt iCount;
        TInt iState;
        TBool iList;
        TInt iItems;
        TInt iType;
    };
    // The same count means different things by service. An invite with a count of 1 is a two-party
    // call and with 2 a group, while a server-started session is still two-party at 2 and becomes
    // a group at 3. The invites begin with one item in the list, the server's with none. The last
    // row's service gets no participant list at all.
    const TCase cases[] = {
        {NServiceId::KInviteNewCall, 1, CSessionCtrlObject::ECallOutgoing, true, 1,
         CSessionCtrlObject::ESessionTwoParty},
        {NServiceId::KInviteJoinCall, 2, CSessionCtrlObject::ECallOutgoing, true, 1,
         CSessionCtrlObject::ESessionGroup},
        {NServiceId::KInviteToCall, CSessionCtrlObject::KNoParticipantCount,
         CSessionCtrlObject::ECallOutgoing, true, 1, CSessionCtrlObject::ESessionUnknown},
        {NServiceId::FromNumber(69), 1, CSessionCtrlObject::ECallOutgoing, true, 1,
         CSessionCtrlObject::ESessionTwoParty},
        {NServiceId::KServerInit, 2, CSessionCtrlObject::ECallServerInvite, true, 0,
         CSessionCtrlObject::ESessionTwoParty},
        {NServiceId::KServerInit, 3, CSessionCtrlObject::ECallServerInvite, true, 0,
         CSessionCtrlObject::ESessionGroup},
        {NServiceId::FromNumber(10), 1, CSessionCtrlObject::ECallCreated, false, 0,
         CSessionCtrlObject::ESessionUnknown},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.iService);
        std::unique_ptr<CSessionCtrlObject> session(CSessionCtrlObject::NewL(
            *iManager, Guid(1), TPtrC16(u"name"), TPtrC16(u"second"), 7, c.iCount, c.iService));
        EXPECT_EQ(session->CallState(), c.iState);
        EXPECT_EQ(session->SessionType(), c.iType);
        // The 7 handed to NewL is kept only by sessions that have a participant list; the others
        // answer 0.
        EXPECT_EQ(session->Value(), c.iList ? 7 : 0);
        // This has to be an ASSERT where a list is expected, because the next check dereferences
        // the pointer.
        ASSERT_EQ(session->Participants() != nullptr, c.iList);
        if (c.iList) {
            EXPECT_EQ(session->Participants()->Count(), c.iItems);
        }
        EXPECT_TRUE(Same(session->Name(), u"name"));
        EXPECT_TRUE(Same(session->SecondText(), u"second"));
        // NewL alone makes no crypto object, whatever the service.
        EXPECT_EQ(session->SessionCrypto(), nullptr);
    }
}

TEST_F(SessionCtrlTest, TheOwnUserIsTheFirstParticipantOfAnInvite)
{
    // Name, second text and value are left empty here, so what the first item holds comes from the
    // manager's own user and not from the arguments.
    std::unique_ptr<CSessionCtrlObject> session(CSessionCtrlObject::NewL(
        *iManager, Guid(1), TPtrC16(), TPtrC16(), 0, 1, NServiceId::KInviteNewCall));
    const TContactItem& own = *(*session->Participants())[0];
    EXPECT_TRUE(Same(own.Address(), u"me@test"));
    EXPECT_TRUE(Same(own.Name(), u"Me"));
    EXPECT_EQ(own.ConnectionStatus(), CZebUser::EOnline);
    EXPECT_EQ(own.ContactType(), 1);
    EXPECT_EQ(own.LoginMethod(), 1);
    EXPECT_EQ(own.SourceId(), KOwnSsrc);
    EXPECT_EQ(own.UserSessionStatus(), 0);

    // Without a name the address stands in.
    iManager->GetUser().SetNameL(TPtrC16());
    // The own item is filled in while the session is made, so a new session is needed to see the
    // effect of the cleared name.
    std::unique_ptr<CSessionCtrlObject> unnamed(CSessionCtrlObject::NewL(
        *iManager, Guid(2), TPtrC16(), TPtrC16(), 0, 1, NServiceId::KInviteNewCall));
    EXPECT_TRUE(Same((*unnamed->Participants())[0]->Name(), u"me@test"));
}

TEST_F(SessionCtrlTest, AThirdParticipantMakesATwoPartyCallAGroupAndTheClientHears)
{
    std::unique_ptr<CSessionCtrlObject> session(CSessionCtrlObject::NewL(
        *iManager, Guid(3), TPtrC16(), TPtrC16(), 0, 1, NServiceId::KInviteNewCall));
    // The own user is already in the list, so this is the second participant and the one added
    // further down is the third.
    session->Participants()->AddOrUpdateL(TContactItem(TPtrC16(u"b@test")),
                                          TContactItem::EUpdateAll);
    // Reports are delivered through the scheduler. Without running it first, the missing event
    // below would prove nothing.
    envoqtest::RunPending();
    EXPECT_FALSE(iClient.Got(EAppExCallStateChangedInd)) << "two still make a two-party call";
    EXPECT_EQ(session->SessionType(), CSessionCtrlObject::ESessionTwoParty);

    session->Participants()->AddOrUpdateL(TContactItem(TPtrC16(u"c@test")),
                                          TContactItem::EUpdateAll);
    envoqtest::RunPending();
    EXPECT_EQ(session->SessionType(), CSessionCtrlObject::ESessionGroup);
    const auto reports = iClient.Events(EAppExCallStateChangedInd);
    // The step from two to three participants changes the type once and gives exactly one report.
    ASSERT_EQ(reports.size(), 1u);
}

TEST_F(SessionCtrlTest, ACallStateReachesTheClientOnlyWhenItChangesOrIsForced)
{
    std::unique_ptr<CSessionCtrlObject> session(CSessionCtrlObject::NewL(
        *iManager, Guid(4), TPtrC16(), TPtrC16(), 0, 1, NServiceId::KInviteNewCall));
    struct TStep
    {
        TInt iState;
        TUint32 iReason;
        TBool iForce;
        TBool iReported;
    };
    // The steps run on one session and build on each other. It starts as outgoing, so the first
    // step changes nothing; the second repeats the state but is forced. The third and fifth are
    // real changes, the fourth is a repeat.
    const TStep steps[] = {
        {CSessionCtrlObject::ECallOutgoing, 0, false, false},
        {CSessionCtrlObject::ECallOutgoing, 5, true, true},
        {CSessionCtrlObject::ECallInCall, 9, false, true},
        {CSessionCtrlObject::ECallInCall, 9, false, false},
        {CSessionCtrlObject::ECallEnded, 64, false, true},
    };
    std::size_t expected = 0;
    for (const TStep& step : steps) {
        session->SetCallStateL(step.iState, step.iReason, step.iForce);
        envoqtest::RunPending();
        // The flag adds 0 or 1, so the running total over the five steps is 0, 1, 2, 2, 3.
        expected += step.iReported;
        EXPECT_EQ(iClient.Events(EAppExCallStateChangedInd).size(), expected) << step.iState;
        EXPECT_EQ(session->CallState(), step.iState);
    }
    // The last step ended the call, and an ended session no longer counts as active.
    EXPECT_FALSE(session->IsActive());
}

// The fields of each 2198 payload the client got.
class CStateClient final : public CQelAsyncHandler
{
public:
    struct TState
    {
        TUint32 iState;
        TUint32 iReason;
        TGuid iSession;
        TUint32 iType;
    };
    CStateClient() : CQelAsyncHandler(0, FourCC("OC01"), nullptr) {}
    TInt ProcessMsgL(TQelEnvelope& aEnvelope) override
    {
        // A message with another payload type gives a null pointer here and is passed over.
        if (const auto* state = aEnvelope.Payload<CAppExCallStateChangedInd>())
            iStates.push_back({state->iValueA, state->iValueB, state->iSession, state->iValueC});
        return 0;
    }
    std::vector<TState> iStates;
};

TEST_F(SessionCtrlTest, TheCallStateReportCarriesStateReasonSessionAndType)
{
    // A session of its own manager, whose observer keeps the payloads.
    CStateClient client;
    // This second manager reports to the local client instead of the fixture's, and the test has
    // to delete it itself.
    IVoid* other = StartPttL(&client, &iUtility);
    auto* manager = static_cast<CPttManager*>(other->GetBase());
    std::unique_ptr<CSessionCtrlObject> session(CSessionCtrlObject::NewL(
        *manager, Guid(5), TPtrC16(), TPtrC16(), 0, 1, NServiceId::KInviteNewCall));
    session->SetCallStateExL(CSessionCtrlObject::ECallInCall, false);
    session->SetCallStateExL(CSessionCtrlObject::ECallConnecting, false);
    envoqtest::RunPending();
    // The session starts as outgoing, so both calls are changes and each gives a report without
    // being forced.
    ASSERT_EQ(client.iStates.size(), 2u);
    EXPECT_EQ(client.iStates[1].iState, TUint32(CSessionCtrlObject::ECallConnecting));
    // SetCallStateExL takes no reason, and the report then carries 0.
    EXPECT_EQ(client.iStates[1].iReason, 0u);
    EXPECT_TRUE(client.iStates[1].iSession == Guid(5));
    EXPECT_EQ(client.iStates[1].iType, TUint32(CSessionCtrlObject::ESessionTwoParty));
    // Going from in call to connecting starts the call's clock.
    EXPECT_GE(session->StartTime().iYear, 2024);
    // The session was made with a reference to this manager, so it has to go before the manager is
    // deleted.
    session.reset();
    DeletePttL(other);
}

TEST_F(SessionCtrlTest, TheSessionCryptoObjectTakesTheAddressesInUtf8)
{
    MSessionCrypto* slot = nullptr;
    // The slot is passed by reference: the call puts the new object there and deals with the one
    // it held before.
    CPttManager::CreateRtpTokenL(iHost, TPtrC16(u"peer@t\u00e9st"), slot);
    ASSERT_NE(slot, nullptr);
    MTestSessionCrypto* first = TestCrypto(slot);
    ASSERT_NE(first, nullptr);
    // The one UTF-16 unit U+00E9 becomes the two bytes C3 A9.
    EXPECT_EQ(first->OwnAddress(), "peer@t\xc3\xa9st");
    EXPECT_EQ(first->LiveObjects(), 1);

    // The object held before is given back.
    RTextList invitees;
    invitees.AppendL(CopyTextL(TPtrC16(u"Ann@Test")));
    invitees.AppendL(CopyTextL(TPtrC16(u"BOB@test")));
    CPttManager::CreateRtpTokenForListL(iHost, TPtrC16(u"Me@Test"), invitees, slot);
    ASSERT_NE(slot, nullptr);
    MTestSessionCrypto* second = TestCrypto(slot);
    // The count is still 1 although a second object was made, so the first one was released. From
    // here on the pointer first is dangling and must not be used.
    EXPECT_EQ(second->LiveObjects(), 1);
    EXPECT_EQ(second->OwnAddress(), "me@test");
    // The members arrive in the order of the list, lower-cased like the own address.
    EXPECT_EQ(second->Members(), (std::vector<std::string>{"ann@test", "bob@test"}));
    EXPECT_TRUE(Same(*invitees[0], u"ann@test")) << "the caller's list is lower-cased";

    // A refused address leaves the slot empty, and nothing is kept.
    CPttManager::CreateRtpTokenL(iHost, TPtrC16(u"refused@test"), slot);
    EXPECT_EQ(slot, nullptr);
    // The test object refuses only the exact lower-case address, so this refusal also shows that
    // the address is lower-cased before it is handed over.
    CPttManager::CreateRtpTokenForListL(iHost, TPtrC16(u"REFUSED@test"), invitees, slot);
    EXPECT_EQ(slot, nullptr);
    // Without a framework there is none either.
    CPttManager::CreateRtpTokenL(nullptr, TPtrC16(u"peer@test"), slot);
    EXPECT_EQ(slot, nullptr);

    CPttManager::CreateRtpTokenL(iHost, TPtrC16(u"peer@test"), slot);
    // A count of 1 after the two refusals shows that the refused objects were released as well as
    // the one the slot held before them.
    EXPECT_EQ(TestCrypto(slot)->LiveObjects(), 1);
    // The slot is a plain pointer, so the test has to give back the last object itself.
    slot->Release();
}

TEST_F(SessionCtrlTest, MakingASessionShortOfMemoryLeavesNothing)
{
    // Once first, so that the timer task's room for records is not taken for
    // a leak.
    std::unique_ptr<CSessionCtrlObject> session(CSessionCtrlObject::NewL(
        *iManager, Guid(6), TPtrC16(), TPtrC16(), 0, 1, NServiceId::KInviteNewCall));
    session.reset();
    // The first function is the work tried while allocations fail; the second states what must
    // hold after a failed try, here that no session was added.
    const int allocations = kvtest::RunWithAllocFailures(
        [&] {
            std::unique_ptr<CSessionCtrlObject> made(CSessionCtrlObject::NewL(
                *iManager, Guid(6), TPtrC16(u"name"), TPtrC16(u"second"), 0, 1,
                NServiceId::KInviteNewCall));
            // The unique_ptr keeps the session until AddSessionL has returned, so a leave inside
            // it still deletes the session. Only after success does the manager own it, and
            // release() then prevents a second delete.
            EXPECT_TRUE(Sessions().AddSessionL(made.get()));
            made.release();
        },
        [&] { EXPECT_EQ(Sessions().Count(), 0); });
    EXPECT_GT(allocations, 0);
    // The work succeeds in the end, so the session is found under its id.
    EXPECT_NE(Sessions().FindSession(Guid(6)), nullptr);
}

TEST_F(SessionCtrlTest, AddingASessionTwiceKeepsTheFirst)
{
    CSessionCtrlObject* first = AddSessionL(7);
    std::unique_ptr<CSessionCtrlObject> second(CSessionCtrlObject::NewL(
        *iManager, Guid(7), TPtrC16(), TPtrC16(), 0, 1, NServiceId::KInviteNewCall));
    // A refused session stays with the caller: the unique_ptr is not released and deletes it at
    // the end of the test.
    EXPECT_FALSE(Sessions().AddSessionL(second.get()));
    EXPECT_EQ(Sessions().Count(), 1);
    EXPECT_EQ(Sessions().FindSession(Guid(7)), first);
}

TEST_F(SessionCtrlTest, TheSessionTimerExpiresWithTheSessionAsItsIdUnlessStopped)
{
    CEnvelopeWatch& watch = WatchL();
    // The timeout is set before either timer is started, so that both run with the same one.
    Sessions().SetSessionTimeout(30);
    CSessionCtrlObject* timed = AddSessionL(8);
    CSessionCtrlObject* stopped = AddSessionL(9);
    timed->StartTimer();
    stopped->StartTimer();
    // In call: the session no longer waits for its answer.
    stopped->SetCallStateL(CSessionCtrlObject::ECallInCall, 0, false);
    // Both timers were started back to back with the same timeout, so the expiry of the first
    // tells when the second was due.
    ASSERT_TRUE(RunUntil([&] { return watch.Expiries(timed->TimerId()) == 1; }));
    // The second would have come with the first.
    for (int i = 0; i < 10; ++i) {
        envoqtest::RunPending();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(watch.Expiries(stopped->TimerId()), 0u);

    // A removed session's timer never comes back.
    const TTimerId removedId = timed->TimerId();
    timed->StartTimer();
    Sessions().RemoveSessionL(*iManager, timed->SessionId());
    for (int i = 0; i < 10; ++i) {
        envoqtest::RunPending();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The one expiry is the earlier one; had the restarted timer run out too, there would be two.
    EXPECT_EQ(watch.Expiries(removedId), 1u);
}

} // namespace
