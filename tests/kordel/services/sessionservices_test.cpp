// Stop, logout, deregistration by the server, connection check, contacts,
// subscription and own address against the scripted SIP stack.
#include "servicetest.h"

#include <functional>

#include "horlo/horlo.h"
#include "kordel/clientrequests.h"
#include "kordel/internalmessages.h"
#include "kordel/itemlist.h"
#include "kordel/serviceids.h"
#include "kordel/sessionctrl.h"
#include "kordel/sessionmanager.h"
#include "services/address/subjectaltname.h"
#include "services/session/checkconnection.h"
#include "services/session/stopservice.h"

using namespace servicetest;

namespace {

// Sixteen zero bytes for the fourth field of a send confirmation. It is a std::string, not a
// u16string, because the record carries that field as bytes rather than text.
const std::string KNoSessionBytes(16, '\0');

// Builds the fields of a contacts confirmation in the order the service reads them: result, a
// second number, a text, then five parallel columns with one entry per contact. Two addresses give
// two names, {1, 1}, {1, 1} and {0, 0}; no addresses give five empty columns.
std::vector<TSipValue> ContactsAnswer(TInt64 aResult, std::vector<std::u16string> aAddresses)
{
    // The count must be taken first: the braces below are evaluated left to right, so the later
    // columns would otherwise be sized from an already moved-from vector.
    const std::size_t count = aAddresses.size();
    return {aResult,
            TInt64(0),
            std::u16string(),
            std::move(aAddresses),
            std::vector<std::u16string>(count, u"name"),
            std::vector<TInt64>(count, 1),
            std::vector<TInt64>(count, 1),
            std::vector<TInt64>(count, 0)};
}

class SessionServicesTest : public ServiceTest
{
public:
    // Hands the manager a service the test built itself, so that the test can pass its own
    // constructor value instead of the one a client request would lead to.
    void Queue(CMngService* aService)
    {
        iManager->AddServiceL(aService);
        Deliver();
    }
    // An answer already recorded satisfies this at once, since iAnswers keeps everything until a
    // test clears it. Callers assert the result before they index into Answers.
    bool RunUntilAnswer(TInt aId)
    {
        return RunUntil([&] { return !Answers(aId).empty(); });
    }
};

TEST_F(SessionServicesTest, StopDeletesTheQueueThenStopsStackAndTimersAndHalts)
{
    CScriptService* waiting = StartWaiting(60, "waiting");
    (void)waiting;
    Post(EAppExStopPttReq, CAppExStopPttReq::NewL(0));
    // Deleted without its end.
    EXPECT_EQ(iLog, (TLog{"waiting start 2166", "waiting deleted"}));
    // The wait is needed because the stop may reach the stack only after work on another thread.
    // Comparing the whole list also shows that nothing else was asked of the stack before it.
    EXPECT_EQ(TakeOperationsUntil(TSipOperation::EStop),
              std::vector<TSipOperation>{TSipOperation::EStop});
    // The comparison above does not end the test when it fails, so this guards the index on the
    // next line.
    ASSERT_FALSE(iLastRequests.empty());
    EXPECT_EQ(iLastRequests[0].iTimeout, 20000);
    // The client hears nothing until the stack has confirmed.
    EXPECT_TRUE(Answers(EAppExStopPttCnf).empty());

    Answer(ESipStopCnf, {});
    ASSERT_TRUE(RunUntilAnswer(EAppExStopPttCnf));
    EXPECT_EQ(iManager->DispatchState(), EDispatchStopped);
    // Nothing reaches a service any more.
    Post(EAppExCheckConnectionReq, CAppExCheckConnectionReq::NewL());
    // The recorded requests were emptied above, so an empty list means that the check asked the
    // stack for nothing.
    EXPECT_TRUE(TakeOperations().empty());
}

// The client waits for the stop's answer: a chain that does not complete
// still answers once its time is up.
TEST_F(SessionServicesTest, StopAnswersAlsoWhenTheStackNeverConfirms)
{
    // No stack confirmation is posted in this test, so the answer can come only from the service's
    // own time limit.
    Queue(CStopPttService::NewL(*iManager, 30));
    ASSERT_TRUE(RunUntilAnswer(EAppExStopPttCnf));
    // Exactly one answer: running out of time must not produce a second one. The manager still
    // ends up stopped with its message box gone, although the stack did not confirm.
    EXPECT_EQ(Answers(EAppExStopPttCnf).size(), 1u);
    EXPECT_EQ(iManager->DispatchState(), EDispatchStopped);
    EXPECT_EQ(iManager->MemMsgBox(), nullptr);
}

TEST_F(SessionServicesTest, ConnectionCheckTakesOnlyItsOwnConfirmation)
{
    LogInUser();
    Post(EAppExCheckConnectionReq, CAppExCheckConnectionReq::NewL());
    // Must be fatal, because the next line indexes the requests that this call saved.
    ASSERT_EQ(TakeOperations(), std::vector<TSipOperation>{TSipOperation::ESendTextDataMtS});
    const TSipRequest request = iLastRequests[0];
    EXPECT_EQ(request.Text(1), u"alice@ptt.test");
    EXPECT_EQ(request.Text(3), u"user/partialPassword");
    // The number the request was sent with. The stack's confirmation carries it back as its last
    // field, and the test varies it below.
    const TInt64 number = request.Number(10);

    // Neither other data nor another request's confirmation is an answer.
    Answer(ESipSendDataStMInd, {std::u16string(u"sec/lm"), std::u16string(), std::string(),
                                TInt64(1), TInt64(0)});
    // A success result, but with a different text and a number one too high, so it belongs to some
    // other request and the check goes on waiting.
    Answer(ESipSendDataMtSCnf, {TInt64(1), TInt64(0), std::u16string(), KNoSessionBytes,
                                std::u16string(u"x"), std::string(), number + 1});
    EXPECT_TRUE(Answers(EAppExCheckConnectionCnf).empty());
    // Whatever the server answered, it answered.
    Answer(ESipSendDataMtSCnf, {TInt64(2), TInt64(0), std::u16string(), KNoSessionBytes,
                                std::u16string(u"user/partialPassword"), std::string(), number});
    // The result here is 2, not 1, yet the client is told 1: a matching confirmation proves the
    // connection whatever its result says.
    ASSERT_EQ(Answers(EAppExCheckConnectionCnf).size(), 1u);
    EXPECT_EQ(Answers(EAppExCheckConnectionCnf)[0].iNumbers[0], 1);
    EXPECT_EQ(iManager->QueuedCount(), 0);
}

TEST_F(SessionServicesTest, ConnectionCheckWithoutAnswerReportsItDownAndResets)
{
    LogInUser();
    // Queued directly with a value of 30 and left without a confirmation, so that the check runs
    // out of time.
    Queue(CCeckConnectionService::NewL(*iManager, 30));
    ASSERT_TRUE(RunUntilAnswer(EAppExCheckConnectionCnf));
    EXPECT_EQ(Answers(EAppExCheckConnectionCnf)[0].iNumbers[0], 0);
    // The reset took the connection down.
    ASSERT_TRUE(RunUntil([&] { return iManager->GetUser().State() == CZebUser::EOffline; }));
}

TEST_F(SessionServicesTest, LogoutDeregistersAndForgetsTheLogin)
{
    LogInUser();
    // A contact and an agent give the logout something to remove; without them the zero counts
    // below would prove nothing.
    iManager->ItemList().AppendL(new TContactItem(TPtrC16(u"bob@ptt.test")));
    iManager->AddAgentL(new CProbe(*iManager, [](TQelEnvelope&) {}));
    Deliver();
    Post(EAppExDeregisterReq, CAppExDeregisterReq::NewL());
    // The agents are gone before the stack has confirmed anything.
    EXPECT_EQ(iManager->AgentCount(), 0);
    EXPECT_EQ(TakeOperationsUntil(TSipOperation::EDeregister),
              (std::vector<TSipOperation>{TSipOperation::EReset, TSipOperation::EDeregister}));
    // The requests of all rounds are collected in order, so index 0 is the reset even if it was
    // taken in an earlier round than the deregistration.
    EXPECT_EQ(iLastRequests[0].Number(0), 0);
    Answer(ESipDeregisterCnf, {});
    EXPECT_EQ(iManager->QueuedCount(), 0);
    EXPECT_EQ(iManager->GetUser().Name()->Length(), 0);
    EXPECT_EQ(iManager->GetUser().State(), CZebUser::EOffline);
    EXPECT_EQ(iManager->ItemList().Count(), 0);
    EXPECT_EQ(iSettings->iConfirmedSubscription, CIniData::KNoSubscription);
    // The logout must give back any wakelock it took, or the device would be kept awake after the
    // user has left.
    EXPECT_EQ(iManager->WakelockCount(), 0);
}

TEST_F(SessionServicesTest, LogoutOfNobodyOnlyEnds)
{
    Post(EAppExDeregisterReq, CAppExDeregisterReq::NewL());
    // With no user logged in the reset is still asked for, but no deregistration. The service then
    // ends without waiting for a stack answer, as none is posted here.
    EXPECT_EQ(TakeOperations(), std::vector<TSipOperation>{TSipOperation::EReset});
    EXPECT_EQ(iManager->QueuedCount(), 0);
    EXPECT_EQ(iManager->WakelockCount(), 0);
}

TEST_F(SessionServicesTest, TheServersDeregistrationTellsTheClientAndResets)
{
    LogInUser();
    // The number and the text reach the client unchanged, as the checks below show.
    Answer(ESipDeregisterByServerInd, {TInt64(1), std::u16string(u"logged in elsewhere")});
    const auto told = Answers(EAppExDeregisterByServerInd);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].iNumbers[0], 1);
    EXPECT_EQ(told[0].iTexts[0], u"logged in elsewhere");
    EXPECT_EQ(TakeOperations(), std::vector<TSipOperation>{TSipOperation::ESetSecurityProtocol});
    EXPECT_EQ(iLastRequests[0].Number(0), 0);
    // Plays the stack's answer to the operation just taken, so that the reset can run to its end.
    Answer(ESipSetSecurityProtocolCnf, {TInt64(1)});
    // The full reset forgets the user.
    EXPECT_EQ(iManager->GetUser().Name()->Length(), 0);
    EXPECT_EQ(iManager->QueuedCount(), 0);
}

TEST_F(SessionServicesTest, ContactsReplaceTheListOnlyOnSuccess)
{
    struct TCase
    {
        const char* iName;
        bool iLoggedIn;
        std::vector<TSipValue> iAnswer;
        std::vector<TInt64> iClientAnswer;
        TInt iListCount;
    };
    // The client's numbers are the two values and the contact count. With nobody logged in, the
    // service answers 2 and 1000 by itself. The refused answer does carry a contact, but the
    // client gets a count of 0 and the list keeps its one entry. A successful empty answer is
    // different: it clears the list to 0.
    const TCase cases[] = {
        {"nobody logged in", false, {}, {2, 1000, 0}, 1},
        {"two contacts", true, ContactsAnswer(1, {u"bob@ptt.test", u"crew@ptt.test"}), {1, 0, 2},
         2},
        {"an empty list", true, ContactsAnswer(1, {}), {1, 0, 0}, 0},
        {"refused", true, ContactsAnswer(2, {u"bob@ptt.test"}), {2, 0, 0}, 1},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.iName);
        iAnswers.clear();
        // Undoes the login of the case before, so that each case depends only on its own flag.
        iManager->GetUser().Reset();
        if (test.iLoggedIn)
            LogInUser();
        // Seeds the manager's list with one old entry, which a refused or unasked request must
        // leave in place. The temporary list stays owned here and goes at the end of the pass.
        std::unique_ptr<CPttItemList> one(CPttItemList::NewL());
        one->AppendL(new TContactItem(TPtrC16(u"old@ptt.test")));
        iManager->ItemList().CopyL(*one);
        Post(EAppExGetContactsServiceReq,
             CAppExGetContactsServiceReq::NewL(TPtrC16(u"alice@ptt.test")));
        const auto operations = TakeOperations();
        if (test.iLoggedIn) {
            ASSERT_EQ(operations, std::vector<TSipOperation>{TSipOperation::EGetContacts});
            EXPECT_EQ(iLastRequests[0].Text(0), u"alice@ptt.test");
            Answer(ESipGetContactsCnf, test.iAnswer);
        } else {
            EXPECT_TRUE(operations.empty());
        }
        // The client is answered once in every case, also when the stack was not asked.
        ASSERT_EQ(Answers(EAppExGetContactsServiceCnf).size(), 1u);
        EXPECT_EQ(Answers(EAppExGetContactsServiceCnf)[0].iNumbers, test.iClientAnswer);
        EXPECT_EQ(iManager->ItemList().Count(), test.iListCount);
        EXPECT_EQ(iManager->QueuedCount(), 0);
    }
}

TEST_F(SessionServicesTest, SubscriptionTakesTheNewestTypeAndRefreshesContacts)
{
    LogInUser();
    Post(EAppExSubscribeToNotificationsInd, CAppExSubscribeToNotificationsInd::NewL(1, true));
    ASSERT_EQ(TakeOperations(), std::vector<TSipOperation>{TSipOperation::ESubscribeMtS});
    EXPECT_EQ(iLastRequests[0].Text(0), u"alice@ptt.test");
    EXPECT_EQ(iLastRequests[0].Number(1), 1);
    // The type counts as confirmed only with this answer, and the confirmation is also what starts
    // the contacts refresh.
    Answer(ESipSubscribeMtSCnf, {TInt64(1)});
    EXPECT_EQ(iSettings->iConfirmedSubscription, 1);
    ASSERT_EQ(TakeOperations(), std::vector<TSipOperation>{TSipOperation::EGetContacts});

    // A newer type while the contacts are awaited: that answer is stale.
    Post(EAppExSubscribeToNotificationsInd, CAppExSubscribeToNotificationsInd::NewL(3, true));
    Answer(ESipGetContactsCnf, ContactsAnswer(1, {u"bob@ptt.test"}));
    EXPECT_TRUE(Answers(EAppExGetContactsServiceCnf).empty());
    // The stale contacts are dropped without telling the client, and the service subscribes again
    // with type 3 in place of finishing.
    ASSERT_EQ(TakeOperations(), std::vector<TSipOperation>{TSipOperation::ESubscribeMtS});
    EXPECT_EQ(iLastRequests[0].Number(1), 3);
    Answer(ESipSubscribeMtSCnf, {TInt64(1)});
    Answer(ESipGetContactsCnf, ContactsAnswer(1, {u"bob@ptt.test"}));
    // Two subscriptions and two contacts answers, but one confirmation to the client, from the
    // refresh that followed the newest type.
    EXPECT_EQ(Answers(EAppExGetContactsServiceCnf).size(), 1u);
    EXPECT_EQ(iSettings->iConfirmedSubscription, 3);
    // The second request found its type subscribed and ended.
    EXPECT_EQ(iManager->QueuedCount(), 0);

    // One refresh only: had the second request run its own round, a further subscription would
    // stand in this list.
    EXPECT_EQ(TakeOperations(), std::vector<TSipOperation>{TSipOperation::EGetContacts});

    // The same type again asks nothing; a type without contact bits
    // subscribes without a refresh.
    Post(EAppExSubscribeToNotificationsInd, CAppExSubscribeToNotificationsInd::NewL(3, true));
    EXPECT_TRUE(TakeOperations().empty());
    // Types 1 and 3 led to a refresh; 4 shares no bit with either.
    Post(EAppExSubscribeToNotificationsInd, CAppExSubscribeToNotificationsInd::NewL(4, true));
    EXPECT_EQ(TakeOperations(), std::vector<TSipOperation>{TSipOperation::ESubscribeMtS});
    Answer(ESipSubscribeMtSCnf, {TInt64(1)});
    EXPECT_TRUE(TakeOperations().empty());
    EXPECT_EQ(iManager->QueuedCount(), 0);
}

TEST_F(SessionServicesTest, NoSubscriptionWhileOffline)
{
    LogInUser();
    // Address and name stay filled in, so it is the state alone that holds the subscription back.
    iManager->GetUser().SetState(CZebUser::EOffline);
    Post(EAppExSubscribeToNotificationsInd, CAppExSubscribeToNotificationsInd::NewL(1, true));
    EXPECT_TRUE(TakeOperations().empty());
    EXPECT_EQ(iSettings->iConfirmedSubscription, CIniData::KNoSubscription);
    EXPECT_EQ(iManager->QueuedCount(), 0);
}

// Both the contacts service and the subscription's refresh carry a changed
// presence into the running sessions' participants, one 2007 each.
TEST_F(SessionServicesTest, ContactsCarryChangedPresenceIntoSessionParticipants)
{
    // Each case brings its service to the point where the contacts request is the next operation
    // to be taken; the rest of the loop is the same for both.
    struct TCase
    {
        const char* iName;
        std::function<void(SessionServicesTest&)> iAsk;
    };
    const TCase cases[] = {
        {"contacts",
         [](SessionServicesTest& t) {
             t.Post(EAppExGetContactsServiceReq,
                    CAppExGetContactsServiceReq::NewL(TPtrC16(u"alice@ptt.test")));
         }},
        {"subscription",
         [](SessionServicesTest& t) {
             // Asking for an already confirmed type does nothing, so the setting is cleared to
             // make type 1 need a subscription.
             t.iSettings->iConfirmedSubscription = CIniData::KNoSubscription;
             t.Post(EAppExSubscribeToNotificationsInd,
                    CAppExSubscribeToNotificationsInd::NewL(1, true));
             // Also takes the subscription off the record, so that the shared check after iAsk
             // finds the contacts request alone.
             EXPECT_EQ(t.TakeOperations(),
                       std::vector<TSipOperation>{TSipOperation::ESubscribeMtS});
             t.Answer(ESipSubscribeMtSCnf, {TInt64(1)});
         }},
    };
    // Bob's presence changed; Carol's did not; Dave is no user contact;
    // Erin is no contact at all.
    const std::vector<TSipValue> answer{
        TInt64(1),
        TInt64(0),
        std::u16string(),
        std::vector<std::u16string>{u"bob@ptt.test", u"carol@ptt.test", u"dave@ptt.test"},
        std::vector<std::u16string>{u"Bob", u"Carol", u"Dave"},
        std::vector<TInt64>{1, 1, 2},
        std::vector<TInt64>{2, 2, 2},
        std::vector<TInt64>{3, 1, 4}};
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.iName);
        iAnswers.clear();
        // Removes the session of the case before, so that At(0) below is the one added in this
        // pass.
        iManager->SessionManager().ResetSessionsL(*iManager);
        LogInUser();
        std::unique_ptr<CSessionCtrlObject> session(CSessionCtrlObject::NewL(
            *iManager, TGuid(), TPtrC16(u"talk"), TPtrC16(), 2, 3, NServiceId::KServerInit));
        CPttItemList& participants = *session->Participants();
        const STimeData none;
        // Found by address whatever its case.
        participants.AppendL(new TContactItem(TPtrC16(u"Bob@PTT.test"), TPtrC16(u"Bob"), 2, 0, 0,
                                              1, 0, 0, none, 0, 0));
        // The fourth argument is the starting presence: 1 for Carol, which equals the 1 in the
        // answer's last column, and 0 for the others.
        participants.AppendL(new TContactItem(TPtrC16(u"carol@ptt.test"), TPtrC16(u"Carol"), 2,
                                              1, 0, 1, 0, 0, none, 0, 0));
        participants.AppendL(new TContactItem(TPtrC16(u"dave@ptt.test"), TPtrC16(u"Dave"), 2, 0,
                                              0, 1, 0, 0, none, 0, 0));
        participants.AppendL(new TContactItem(TPtrC16(u"erin@ptt.test"), TPtrC16(u"Erin"), 2, 0,
                                              0, 1, 0, 0, none, 0, 0));
        // The session stays owned here until the manager has accepted it. If this fails, the test
        // returns and the pointer still frees it; after success it must be released at once, or it
        // would be deleted twice.
        ASSERT_TRUE(iManager->SessionManager().AddSessionL(session.get()));
        session.release();

        test.iAsk(*this);
        ASSERT_EQ(TakeOperations(), std::vector<TSipOperation>{TSipOperation::EGetContacts});
        Answer(ESipGetContactsCnf, answer);

        // Other envelopes may arrive as well, so only the two kinds whose order matters are kept.
        // The presence change must come before the contacts confirmation.
        std::vector<TInt> order;
        for (const TAnswer& seen : iAnswers) {
            if (seen.iId == EAppExStatusChangedInd || seen.iId == EAppExGetContactsServiceCnf)
                order.push_back(seen.iId);
        }
        EXPECT_EQ(order, (std::vector<TInt>{EAppExStatusChangedInd, EAppExGetContactsServiceCnf}));
        const auto changed = Answers(EAppExStatusChangedInd);
        ASSERT_EQ(changed.size(), 1u);
        EXPECT_EQ(changed[0].iTexts, std::vector<std::u16string>{u"bob@ptt.test"});
        // Connection status 2 and presence 3 are Bob's entries in the last two columns of the
        // answer.
        EXPECT_EQ(changed[0].iNumbers, (std::vector<TInt64>{2, 3, 0, 0}));
        const CPttItemList& now = *iManager->SessionManager().At(0)->Participants();
        // Participants keep the order they were added in. Bob goes from 0 to 3 and Carol stays at
        // 1. Dave stays at 0 although the answer gives him 4, because his type is 2, and Erin is
        // not in the answer.
        EXPECT_EQ(now[0]->PresenceStatus(), 3);
        EXPECT_EQ(now[1]->PresenceStatus(), 1);
        EXPECT_EQ(now[2]->PresenceStatus(), 0);
        EXPECT_EQ(now[3]->PresenceStatus(), 0);
        EXPECT_EQ(iManager->QueuedCount(), 0);
    }
    iManager->SessionManager().ResetSessionsL(*iManager);
}

// Extension ::= SEQUENCE { OID 2.5.29.17, [critical], OCTET STRING {
// GeneralNames } }.
std::string Extension(const std::string& aNames, bool aCritical = false,
                      const std::string& aOid = "\x55\x1d\x11")
{
    // Built from the inside out, since each layer's length counts the whole layer within it. Each
    // length is a single byte, which DER allows only up to 127, so the names must stay short. For
    // the 16-byte mailbox entry the layers come to 18 bytes here, 20 with the octet string, 25
    // with the identifier and 27 in all.
    const std::string names = std::string("\x30") + char(aNames.size()) + aNames;
    const std::string value = std::string("\x04") + char(names.size()) + names;
    const std::string oid = std::string("\x06") + char(aOid.size()) + aOid;
    // DER leaves a default value out, so a non-critical extension has no flag at all rather than a
    // false one. The reader must therefore cope with the octet string directly after the
    // identifier.
    const std::string critical = aCritical ? std::string("\x01\x01\xff", 3) : std::string();
    const std::string body = oid + critical + value;
    return std::string("\x30") + char(body.size()) + body;
}

TEST(SubjectAltNameTest, TakesTheFirstMailboxEntry)
{
    // Tag 0x81 marks a mailbox name, 0x82 a host name; the second byte is the length, 14 and 9.
    // The address is a separate literal because its leading A is a hex digit and would be read as
    // part of the \x0e escape.
    const std::string mail = std::string("\x81\x0e") + "Alice@ptt.test";
    const std::string dns = std::string("\x82\x09") + "localhost";
    struct TCase
    {
        const char* iName;
        std::string iDer;
        std::optional<std::string> iAddress;
    };
    // The address keeps its capital letter. The other extension differs only in the last
    // identifier byte, so its mailbox must not be taken. The cut one keeps 12 of 27 bytes and ends
    // right after the mailbox tag, before its length, while the outer header still announces 25
    // bytes.
    const TCase cases[] = {
        {"mailbox", Extension(mail), "Alice@ptt.test"},
        {"critical", Extension(mail, true), "Alice@ptt.test"},
        {"after a host name", Extension(dns + mail), "Alice@ptt.test"},
        {"host name only", Extension(dns), std::nullopt},
        {"another extension", Extension(mail, false, "\x55\x1d\x12"), std::nullopt},
        {"cut short", Extension(mail).substr(0, 12), std::nullopt},
        {"empty", std::string(), std::nullopt},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.iName);
        // The size is passed along because DER holds zero bytes and has no terminator. Input
        // without a usable mailbox gives no value, not an empty address.
        EXPECT_EQ(NSubjectAltName::AddressFromExtension(
                      reinterpret_cast<const TUint8*>(test.iDer.data()), TInt(test.iDer.size())),
                  test.iAddress);
    }
}

} // namespace
