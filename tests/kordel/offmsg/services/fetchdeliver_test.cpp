// Fetching, delivery and deleting of received messages against the scripted
// SIP stack and a recording crypto worker.
#include <set>

#include "boxservices_fixture.h"
#include "offmsg/boxfixture.h"
#include "kordel/clientrequests.h"
#include "kordel/envelopeids.h"

using namespace offmsgtest;

namespace {

// Plays the SIP server and the crypto worker by hand around the manager: a test posts a request or
// pushes a message, answers the SIP request it caused, then gives the worker's result. After these
// steps it compares the message box, the events sent to the client and the requests sent to the
// server. Order matters, since a worker result counts only with the sequence number of the request
// it answers. KNone fills an id or argument that names nothing.
constexpr TUint32 KNone = 0xFFFFFFFF;

class FetchTest : public BoxServiceTest
{
protected:
    // Queues a kind-1 fetch and answers it with aAnswer.
    void FetchAnswered(std::vector<TSipValue> aAnswer)
    {
        Post(EGetOffMsgReq, CGetOffMsgReq::NewL(1, 0, KNone, false));
        // The request must be out before it can be answered. A failed ASSERT leaves only this
        // helper, not the test that called it.
        ASSERT_EQ(Requests(TSipOperation::EGetOffMsg).size(), 1u);
        Answer(ESipGetMsgCnf, std::move(aAnswer));
    }
    // The acknowledgements sent: the id of each.
    std::vector<TInt64> Acknowledged() const
    {
        std::vector<TInt64> ids;
        for (const TSipRequest& request : Requests(TSipOperation::EGetOffMsg)) {
            // Fetches and acknowledgements share one SIP operation. An acknowledgement has KNone
            // in argument 2 and the id in argument 3, while a fetch has KNone in argument 3.
            if (request.Number(2) == KNone)
                ids.push_back(request.Number(3));
        }
        return ids;
    }
};

TEST_F(FetchTest, AFetchedMessageIsStoredToldAndThenAcknowledged)
{
    FetchAnswered(Message(41, 1, u"you@x", "sealed", 1));
    const TSipRequest ask = Requests(TSipOperation::EGetOffMsg)[0];
    EXPECT_EQ(ask.Number(1), 1);
    EXPECT_EQ(ask.Number(3), KNone);
    ASSERT_EQ(iWorker.size(), 1u);
    EXPECT_EQ(LastWorkerRequest().iKind, "decrypt");
    // The flag is true for a received message (kind 1) and false for a sent one (kind 2), which is
    // opened unchecked.
    EXPECT_TRUE(LastWorkerRequest().iFlag);
    EXPECT_EQ(LastWorkerRequest().iData, "sealed");
    // Nothing is acknowledged yet: decrypting or storing may still fail, and the server has to
    // keep the message until then.
    EXPECT_TRUE(Acknowledged().empty());

    // An answer of another request changes nothing.
    Decrypted(LastWorkerRequest().iSequence + 100, 0, "other");
    EXPECT_EQ(iBox->ReceivedMsgCount(), 0);
    Decrypted(LastWorkerRequest().iSequence, 0, "hello");
    // The test owns the object it gets from the box, hence the unique_ptr.
    std::unique_ptr<COffMsg> stored(iBox->GetReceivedMsgL(41));
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(std::u16string(stored->GetText().Ptr(), stored->GetText().Length()), u"hello");
    EXPECT_EQ(stored->GetSignStatus(), 1u);
    EXPECT_EQ(Acknowledged(), std::vector<TInt64>{41});
    const auto told = EventsOf(EAppExGetOffMsgInd);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].iA, 41u);
    EXPECT_EQ(told[0].iB, 1u);
    // Storing arms the box's timer; the next test shows that a failed store leaves it unarmed.
    EXPECT_TRUE(iManager->MemMsgBox()->IsTimerArmed());
    EXPECT_EQ(iManager->QueuedCount(), 0);
}

// A message the box cannot take stays on the server: it is not
// acknowledged, so a later fetch brings it again.
TEST_F(FetchTest, AMessageThatCannotBeStoredIsNotAcknowledged)
{
    // With "@x" the sender has 202 characters, which the box refuses, so decrypting succeeds and
    // only the storing fails.
    const std::u16string tooLong(200, u'a');
    FetchAnswered(Message(42, 1, tooLong + u"@x", "sealed"));
    Decrypted(LastWorkerRequest().iSequence, 0, "hello");
    EXPECT_EQ(iBox->ReceivedMsgCount(), 0);
    // A request in the form of an acknowledgement does go out, but its id is KNone as well. It
    // names no message, so 42 stays unacknowledged.
    EXPECT_EQ(Acknowledged(), std::vector<TInt64>{KNone});
    EXPECT_TRUE(EventsOf(EAppExGetOffMsgInd).empty());
    EXPECT_FALSE(iManager->MemMsgBox()->IsTimerArmed());
    EXPECT_EQ(iManager->QueuedCount(), 0);
}

TEST_F(FetchTest, FetchOutcomesTable)
{
    struct TCase
    {
        const char* iName;
        std::vector<TSipValue> iAnswer;
        // The box already holds message 7, so the fetched copy is neither decrypted nor told to
        // the client, only acknowledged.
        TBool iHeldBefore;
        TBool iDecrypts;
        // The worker's result, where 0 is success. With 5 the message is still stored, told and
        // acknowledged, but its security state becomes 3.
        TUint32 iResult;
        // Compared only in rows that decrypt.
        TBool iFlag;
        // -1: nothing acknowledged.
        TInt64 iAcknowledged;
        // Finding nothing on the server also gives one indication, so the client learns that the
        // fetch has ended.
        TInt iIndications;
        TUint32 iSecurity;
    } const cases[] = {
        {"nothing waits", NoMessage(), false, false, 0, false, -1, 1, 0},
        {"already held", Message(7, 1, u"you@x", "x"), true, false, 0, false, 7, 0, 0},
        {"a sent one is opened unchecked", Message(8, 2, u"me@x", "x"), false, true, 0, false, 8,
         1, 0},
        {"not deciphered: kept empty", Message(9, 1, u"you@x", "x"), false, true, 5, true, 9, 1,
         3},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.iName);
        // Requests, events and the box's contents would otherwise carry over, and the counts below
        // hold for one row alone.
        StartAfresh();
        if (test.iHeldBefore)
            boxtest::AddReceivedL(*iBox, 7, 1);
        FetchAnswered(test.iAnswer);
        // An ASSERT, because LastWorkerRequest needs at least one request to look at.
        ASSERT_EQ(iWorker.size(), test.iDecrypts ? 1u : 0u);
        if (test.iDecrypts) {
            EXPECT_EQ(LastWorkerRequest().iFlag, test.iFlag);
            Decrypted(LastWorkerRequest().iSequence, test.iResult, "text");
        }
        const std::vector<TInt64> acknowledged = Acknowledged();
        ASSERT_EQ(acknowledged.size(), test.iAcknowledged >= 0 ? 1u : 0u);
        EXPECT_EQ(TInt(EventsOf(EAppExGetOffMsgInd).size()), test.iIndications);
        if (test.iAcknowledged >= 0) {
            EXPECT_EQ(acknowledged[0], test.iAcknowledged);
            // The acknowledged id must also be found in the box, whether this fetch stored it or
            // it was held before.
            std::unique_ptr<COffMsg> stored(iBox->GetReceivedMsgL(TUint32(test.iAcknowledged)));
            ASSERT_NE(stored, nullptr);
            EXPECT_EQ(stored->GetSecurityState(), test.iSecurity);
        }
        EXPECT_EQ(iManager->QueuedCount(), 0);
    }
}

TEST_F(FetchTest, AnotherKindAsksNothingAndWaitsForItsTimeOut)
{
    Post(EGetOffMsgReq, CGetOffMsgReq::NewL(3, 0, 0, false));
    EXPECT_TRUE(Requests(TSipOperation::EGetOffMsg).empty());
    // With no SIP request there is no answer to end the service, so it stays queued, where the
    // finished fetches above leave a count of 0.
    EXPECT_EQ(iManager->QueuedCount(), 1);
}

class DeliverTest : public BoxServiceTest
{
protected:
    // Acts as the server sending a message unasked, so no request has to come first. The values go
    // by position, with the id second and the sender third, and the explicit types decide what
    // kind of value each one is.
    void Push(TUint32 aId, const std::u16string& aSender = u"you@x")
    {
        Answer(ESipDeliverOffMsgStMInd,
               {TInt64(0), TInt64(aId), aSender, std::u16string(u"me@x"), TInt64(4),
                std::string("2026-12-28T00:00:00Z"), std::string(), std::string("sealed"),
                std::string()});
    }
    std::vector<TSipRequest> Reports() const
    {
        return Requests(TSipOperation::EStatusReportOffMsgMtS);
    }
};

// Here the crypto worker comes before the report, as it comes before the acknowledgement in a
// fetch: the server hears of the delivery once the message is in the box.
TEST_F(DeliverTest, APushedMessageIsStoredToldAndReportedDelivered)
{
    Push(51);
    ASSERT_EQ(iWorker.size(), 1u);
    EXPECT_TRUE(LastWorkerRequest().iFlag);
    Decrypted(LastWorkerRequest().iSequence, 0, "hi", "signature");
    std::unique_ptr<COffMsg> stored(iBox->GetReceivedMsgL(51));
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->GetType(), 1u);
    EXPECT_EQ(stored->GetSignStatus(), 0u);
    // A pushed message arrives unread.
    EXPECT_FALSE(stored->IsReadTimeSet());
    ASSERT_EQ(EventsOf(EAppExDeliverOffMsgInd).size(), 1u);
    ASSERT_EQ(Reports().size(), 1u);
    // The report names the sender and the message id, followed by 1 for delivered.
    EXPECT_EQ(Reports()[0].Text(1), u"you@x");
    EXPECT_EQ(Reports()[0].Number(2), 51);
    EXPECT_EQ(Reports()[0].Number(3), 1);
}

TEST_F(DeliverTest, DeliveryOutcomesTable)
{
    struct TCase
    {
        const char* iName;
        TBool iHeld;
        TUint32 iResult;
        TBool iTold;
        TBool iReported;
    } const cases[] = {
        // Fetched first: only the report, so the server stops handing it out.
        {"already held", true, 0, false, true},
        // Left on the server for a fetch.
        {"not deciphered", false, 3, false, false},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.iName);
        StartAfresh();
        if (test.iHeld)
            boxtest::AddReceivedL(*iBox, 52, 1);
        Push(52);
        // A message already held never reaches the worker, so that row has no request to answer.
        if (!iWorker.empty())
            Decrypted(LastWorkerRequest().iSequence, test.iResult, "hi");
        // Only the message put there beforehand counts. A failed decrypt stores nothing here,
        // unlike in a fetch, which keeps the message empty.
        EXPECT_EQ(iBox->ReceivedMsgCount(), test.iHeld ? 1 : 0);
        EXPECT_EQ(!EventsOf(EAppExDeliverOffMsgInd).empty(), test.iTold);
        EXPECT_EQ(!Reports().empty(), test.iReported);
        EXPECT_EQ(iManager->QueuedCount(), 0);
    }
}

TEST_F(DeliverTest, NothingIsTakenWhileTheSecuritySetUpRuns)
{
    auto* setUp = new CScriptService(*iManager, FourCC("PT38"), -1, iLog, "setup");
    // Set before the agent is added, so that it waits when started and the set-up is still running
    // when the push comes.
    setUp->iStart = EDispositionWaiting;
    iManager->AddAgentL(setUp);
    Deliver();
    Push(53);
    EXPECT_TRUE(iWorker.empty());
    // The push is not put aside for later either: no service is queued for it.
    EXPECT_EQ(iManager->QueuedCount(), 0);
}

// Deleting: only messages the server handed out go to it by id.
TEST_F(BoxServiceTest, ADeleteNamesOnlyTheServersIdsToTheServer)
{
    boxtest::AddReceivedL(*iBox, 60, 1);
    // This puts the message among the deleted ones that DeletedCount counts. The request posted
    // below is what clears it from there.
    ASSERT_EQ(iBox->DeleteMsgL(60), 0);
    // The box itself gives this id, so the server doesn't know it and must not be sent it.
    const TUint32 unsent = iBox->AddUnsentMsgL(9, TContactItemBase(), TContactItemBase(),
                                               TPtrC16(u"t"), RPointerArray<CAttachment>(), 0,
                                               STimeData(), 0);
    TIdList ids(2);
    ids.AppendL(60);
    ids.AppendL(unsent);
    Post(EAppExDeleteOffMsgReq, CAppExDeleteOffMsgReq::NewL(KNone, ids, false));
    const auto deletes = Requests(TSipOperation::EDeleteOffMsgMtS);
    ASSERT_EQ(deletes.size(), 1u);
    EXPECT_EQ(std::get<std::vector<TInt64>>(deletes[0].iArgs.at(1)), std::vector<TInt64>{60});
    Answer(ESipDeleteOffMsgCnf, {TInt64(1), TInt64(0)});
    const auto answers = EventsOf(EAppExDeleteOffMsgCnf);
    // One request gives two confirmations: result 1 for the id the server deleted and result 2 for
    // the unsent one, which stays in the box.
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].iA, 1u);
    EXPECT_EQ(answers[0].iIds, std::vector<TUint32>{60});
    EXPECT_EQ(answers[1].iA, 2u);
    EXPECT_EQ(answers[1].iB, 0u);
    EXPECT_EQ(answers[1].iIds, std::vector<TUint32>{unsent});
    EXPECT_EQ(iBox->DeletedCount(), 0);
    EXPECT_EQ(iBox->UnsentCount(), 1);
}

TEST_F(BoxServiceTest, DeleteOutcomesTable)
{
    struct TCase
    {
        const char* iName;
        TBool iLocalOnly;
        std::vector<TSipValue> iServerAnswer;
        TBool iAsked;
        // The result told to the client: 1 when the server deleted the messages, 2 when it
        // refused, 3 when only the local copies were to go.
        TUint32 iResult;
        // How many of the two stay among the deleted ones. A refusal keeps both; a local delete
        // clears them without asking the server.
        TInt iLeft;
    } const cases[] = {
        {"local only", true, {}, false, 3, 0},
        {"the server refuses", false, {TInt64(2), TInt64(77)}, true, 2, 2},
        {"the server deletes", false, {TInt64(1), TInt64(0)}, true, 1, 0},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.iName);
        StartAfresh();
        TIdList ids(2);
        for (TUint32 id : {61u, 62u}) {
            boxtest::AddReceivedL(*iBox, id, 1);
            ASSERT_EQ(iBox->DeleteMsgL(id), 0);
            ids.AppendL(id);
        }
        Post(EAppExDeleteOffMsgReq, CAppExDeleteOffMsgReq::NewL(KNone, ids, test.iLocalOnly));
        EXPECT_EQ(Requests(TSipOperation::EDeleteOffMsgMtS).size(), test.iAsked ? 1u : 0u);
        if (test.iAsked)
            Answer(ESipDeleteOffMsgCnf, test.iServerAnswer);
        const auto answers = EventsOf(EAppExDeleteOffMsgCnf);
        // Both ids share one outcome, so they come back in one confirmation.
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0].iA, test.iResult);
        EXPECT_EQ(answers[0].iIds, (std::vector<TUint32>{61, 62}));
        EXPECT_EQ(iBox->DeletedCount(), test.iLeft);
    }
}

} // namespace

namespace {

// Withdrawing unsent send requests by content id.
TEST_F(BoxServiceTest, WithdrawnRequestsTable)
{
    using boxtest::TAttachmentValues;
    struct TCase
    {
        const char* iName;
        // A message of the request already sent.
        TBool iOneSent;
        // Uploaded and uploading attachments are deleted on the server. A queued one has nothing
        // there yet, so of 5, 6 and 7 only 5 and 6 are named.
        std::initializer_list<TAttachmentValues> iAttachments;
        // What the server is asked to delete; empty: nothing.
        std::vector<TInt64> iOnServer;
    } const cases[] = {
        {"uploaded and uploading attachments", false,
         {{5, EAttachmentUploaded}, {6, EAttachmentUploading}, {7, EAttachmentQueuedUpload}},
         {5, 6}},
        {"still queued", false, {{8, EAttachmentQueuedUpload}}, {}},
        {"a copy went out", true, {{9, EAttachmentUploaded}}, {}},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.iName);
        StartAfresh();
        // Two recipients share content 33, and both messages must go. The third has content 34 and
        // must stay.
        const TUint32 first = boxtest::AddUnsentL(*iBox, u"you@x", test.iAttachments, 33);
        const TUint32 second = boxtest::AddUnsentL(*iBox, u"her@x", test.iAttachments, 33);
        const TUint32 other = boxtest::AddUnsentL(*iBox, u"you@x", {}, 34);
        // A sent message (kind 2) with content 33 still refers to the attachments, so the server
        // must keep them although the unsent messages go.
        if (test.iOneSent)
            boxtest::AddReceivedL(*iBox, 500, 2, "", 33);
        TIdList contents(1);
        contents.AppendL(33);
        Post(EAppExDeleteUnsendOffMsgReq, CAppExDeleteUnsendOffMsgReq::NewL(contents));
        const auto deletes = Requests(TSipOperation::EDeleteAttachment);
        // Both messages list the same attachments, yet one request covers them.
        ASSERT_EQ(deletes.size(), test.iOnServer.empty() ? 0u : 1u);
        if (!deletes.empty()) {
            EXPECT_EQ(std::get<std::vector<TInt64>>(deletes[0].iArgs.at(1)), test.iOnServer);
            // Nothing leaves the box until the server has answered. With nothing to delete there,
            // the messages go at once.
            EXPECT_EQ(iBox->UnsentCount(), 3);
            Answer(ESipDeleteAttachmentCnf, {TInt64(1)});
        }
        const auto removed = EventsOf(EAppExRemoveUnsendOffMsgInd);
        ASSERT_EQ(removed.size(), 2u);
        // Compared as sets, because the order of the two indications does not matter.
        EXPECT_EQ(std::set<TUint32>({removed[0].iA, removed[1].iA}),
                  std::set<TUint32>({first, second}));
        EXPECT_EQ(boxtest::UnsentIds(*iBox), std::vector<TUint32>{other});
        EXPECT_EQ(iManager->QueuedCount(), 0);
    }
}

} // namespace
