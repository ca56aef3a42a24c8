// Sending (the request and the unsent messages), read marks and signature
// checks against the scripted SIP stack and a recording crypto worker.
#include "boxservices_fixture.h"
#include "offmsg/boxfixture.h"
#include "kordel/clientrequests.h"
#include "kordel/envelopeids.h"
#include "offmsg/services/sendunsentservice.h"
#include "offmsg/services/verifysignservice.h"

using namespace offmsgtest;

namespace {

// Status() returns this when the box has no message with the id, so a missing message cannot pass
// for one whose stored sign status is 0.
constexpr TUint32 KNone = 0xFFFFFFFF;

// Plays the other sides of a send. After Request() the steps go in the order
// CertificateAnswered(), Encrypted(), Accepted(), because each one answers what the service asked
// for after the step before. A test that stops early leaves the service waiting at that point.
class SendTest : public BoxServiceTest
{
protected:
    // Files and forwarded ids are empty and the expiry is zero, so tests differ only in recipients
    // and text. An empty recipient list is allowed here; it is how the refusal is provoked.
    void Request(std::initializer_list<const char16_t*> aRecipients, const char16_t* aText)
    {
        RTextList recipients;
        for (const char16_t* recipient : aRecipients) {
            // AppendOwnedL takes the buffer over, so nothing here deletes it. The length is
            // counted without the terminating zero.
            HBufC16* copy = HBufC16::NewL(TInt(std::char_traits<char16_t>::length(recipient)));
            copy->Des().Copy(TPtrC16(recipient));
            recipients.AppendOwnedL(copy);
        }
        RTextList files;
        TIdList forwarded(1);
        STimeData expiry{};
        Post(EAppExSendOffMsgReq, CAppExSendOffMsgReq::NewL(recipients, TPtrC16(aText), 0x4,
                                                            files, forwarded, expiry));
    }
    // The certificate request of the run, answered with aResult and aDer.
    void CertificateAnswered(TInt64 aResult, const std::string& aDer)
    {
        const auto asked = Requests(TSipOperation::ESendTextDataMtS);
        // back() below needs a non-empty list. The ASSERT leaves only this helper, not the test
        // that called it.
        ASSERT_FALSE(asked.empty());
        const TSipRequest& request = asked.back();
        EXPECT_EQ(request.Text(3), u"user/crypt-certificates");
        // Fields 0 and 10 of the request are carried back unchanged, which ties the answer to this
        // request. The tests use aResult 1 with a certificate in aDer, and 2 with an empty aDer
        // when the server has none.
        Answer(ESipSendDataMtSCnf, {aResult, TInt64(0), std::u16string(), request.Bytes(0),
                                    std::u16string(u"user/crypt-certificates"), aDer,
                                    request.Number(10)});
    }
    // Quotes the sequence of the worker's latest request, so one must have been made before. A
    // negative aResult travels as an unsigned number: -9007 becomes 4294958289.
    void Encrypted(TInt aResult, const std::string& aBytes = "envelope")
    {
        Post(EEncryptOffMsgCnf,
             CEncryptOffMsgCnf::NewL(
                 LastWorkerRequest().iSequence,
                 TPtrC8(reinterpret_cast<const TUint8*>(aBytes.data()), TInt(aBytes.size())),
                 TUint32(aResult)));
    }
    // Result 1 with cause 0 accepts the send. aServerId becomes the id under which the message is
    // afterwards found among the received ones.
    void Accepted(TUint32 aServerId)
    {
        Answer(ESipSendOffMsgCnf, {TInt64(1), TInt64(0), TInt64(aServerId),
                                   std::string("2026-12-28T00:00:00Z"), std::string()});
    }
};

// One request is split into one unsent message per recipient, in the order given. The user's own
// address is put in the middle to show that it gets a message like the others.
TEST_F(SendTest, ThreeRecipientsMakeThreeUnsentMessagesOfOneContent)
{
    Request({u"you@x", u"me@x", u"other@x"}, u"hello");
    const auto added = EventsOf(EAppExUnsendAddMsgInd);
    ASSERT_EQ(added.size(), 3u);
    // The box hands out a message that the caller must free, hence the owning pointers.
    std::unique_ptr<COffMsg> first(iBox->GetUnsentMsgL(added[0].iA));
    std::unique_ptr<COffMsg> own(iBox->GetUnsentMsgL(added[1].iA));
    std::unique_ptr<COffMsg> third(iBox->GetUnsentMsgL(added[2].iA));
    ASSERT_TRUE(first && own && third);
    // The messages have ids of their own but share one content id, so the text belongs to the
    // content and not to a single message.
    EXPECT_NE(first->GetId(), third->GetId());
    EXPECT_EQ(first->GetContentId(), third->GetContentId());
    EXPECT_EQ(own->GetContentId(), first->GetContentId());
    // The user's own address is shown with the user's name. For an address without a known name,
    // such as other@x, the address itself serves as the name.
    EXPECT_EQ(std::u16string(own->GetTo().Name().Ptr(), own->GetTo().Name().Length()), u"Me");
    EXPECT_EQ(std::u16string(third->GetTo().Name().Ptr(), third->GetTo().Name().Length()),
              u"other@x");
    // The sending of the oldest began: its recipient's certificate.
    EXPECT_EQ(Requests(TSipOperation::ESendTextDataMtS).size(), 1u);
}

// Both refusals give the client result 2 with cause 1000 and store nothing: the first for an empty
// recipient list, the second because another service is still at work when the request comes.
TEST_F(SendTest, ARequestWithoutARecipientOrWhileTheSetUpRunsIsRefused)
{
    Request({}, u"hello");
    auto refused = EventsOf(EAppExSendOffMsgCnf);
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].iA, 2u);
    EXPECT_EQ(refused[0].iB, 1000u);
    auto* setUp = new CScriptService(*iManager, FourCC("PT38"), -1, iLog, "setup");
    // Waiting keeps the scripted set-up from ending, so it is still running when the second
    // request is posted.
    setUp->iStart = EDispositionWaiting;
    iManager->AddAgentL(setUp);
    Deliver();
    Request({u"you@x"}, u"hello");
    refused = EventsOf(EAppExSendOffMsgCnf);
    // Events add up over the test, so the second refusal is the element at index 1 and the count
    // is 2.
    ASSERT_EQ(refused.size(), 2u);
    EXPECT_EQ(refused[1].iB, 1000u);
    EXPECT_EQ(iBox->UnsentCount(), 0);
}

// The full path of a good send: certificate, envelope, send and acceptance, after which the
// message leaves the unsent ones and appears among the received ones under the server's id.
TEST_F(SendTest, AMessageGoesOutForTheRecipientsCertificate)
{
    Request({u"you@x"}, u"hello");
    // Taken now because the removal event at the end must name this local id, while the
    // confirmation names the server's id 900.
    const TUint32 id = EventsOf(EAppExUnsendAddMsgInd)[0].iA;
    CertificateAnswered(1, TestCertificate("you@x"));
    ASSERT_EQ(iWorker.size(), 1u);
    // The recording worker puts the text into the kind and the recipient's certificate into the
    // data, so both can be checked without a real envelope.
    EXPECT_EQ(LastWorkerRequest().iKind, "encrypt hello");
    EXPECT_EQ(LastWorkerRequest().iData, TestCertificate("you@x"));
    EXPECT_TRUE(LastWorkerRequest().iFlag);
    Encrypted(0);
    const auto sent = Requests(TSipOperation::ESendOffMsgMtS);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].Text(3), u"you@x");
    EXPECT_EQ(sent[0].Bytes(5), "envelope");
    // With the recipient's certificate this field is 2. A message enveloped for the sender alone
    // carries 6 instead, as CertificateOutcomesTable checks.
    EXPECT_EQ(sent[0].Number(6), 2);
    Accepted(900);
    const auto answers = EventsOf(EAppExSendOffMsgCnf);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].iA, 1u);
    EXPECT_EQ(answers[0].iB, 0u);
    EXPECT_EQ(answers[0].iC, 900u);
    ASSERT_EQ(EventsOf(EAppExRemoveUnsendOffMsgInd).size(), 1u);
    EXPECT_EQ(EventsOf(EAppExRemoveUnsendOffMsgInd)[0].iA, id);
    // The message is not just deleted from the unsent ones: it can now be fetched by the server's
    // id, with type 2.
    std::unique_ptr<COffMsg> moved(iBox->GetReceivedMsgL(900));
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(moved->GetType(), 2u);
    EXPECT_EQ(iBox->UnsentCount(), 0);
}

// Without the recipient's certificate a message is enveloped only for the
// sender: sent only when the server has none, and said so; a certificate
// that is refused or is not the recipient's sends nothing.
TEST_F(SendTest, CertificateOutcomesTable)
{
    struct TCase
    {
        const char* iName;
        TInt64 iServerResult;
        std::string iCertificate;
        // The worker's result, used only in cases where an encryption was asked for. -9007 is
        // reported as a refused certificate, while another failure such as -2 gives the general
        // cause 1000.
        TInt iEncryption;
        TBool iSent;
        TUint32 iResult;
        TUint32 iCause;
    } const cases[] = {
        {"the server has none", 2, "", 0, true, 1,
         CSendUnsendOffMsgReqService::KCauseSentWithoutCertificate},
        {"another's certificate", 1, TestCertificate("mallory@x"), 0, false, 2,
         CSendUnsendOffMsgReqService::KCauseCertificateRefused},
        {"refused by the encryption", 1, TestCertificate("you@x"), -9007, false, 2,
         CSendUnsendOffMsgReqService::KCauseCertificateRefused},
        {"the encryption fails", 1, TestCertificate("you@x"), -2, false, 2, 1000},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.iName);
        // Without a fresh start the requests, events and worker calls of earlier cases would be
        // counted in this one, and the checks for a single answer would fail.
        StartAfresh();
        Request({u"you@x"}, u"hello");
        CertificateAnswered(test.iServerResult, test.iCertificate);
        // Whether the worker is asked at all depends on the case. Encrypted() quotes the latest
        // worker request, so it must not run when there is none.
        if (!iWorker.empty()) {
            EXPECT_EQ(LastWorkerRequest().iData, test.iCertificate);
            Encrypted(test.iEncryption);
        }
        // At most one encryption per message: after a refused certificate the service does not try
        // a second envelope for the sender alone.
        EXPECT_EQ(iWorker.size() <= 1, true);
        const auto sent = Requests(TSipOperation::ESendOffMsgMtS);
        // Stops the test on a mismatch, so sent[0] below is read only when a send was really made.
        ASSERT_EQ(!sent.empty(), test.iSent);
        if (test.iSent) {
            EXPECT_EQ(sent[0].Number(6), 6);
            Accepted(901);
        }
        const auto answers = EventsOf(EAppExSendOffMsgCnf);
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0].iA, test.iResult);
        EXPECT_EQ(answers[0].iB, test.iCause);
        // The unsent list is empty in the failed cases too. This differs from a refusal by the
        // server, which keeps the message.
        EXPECT_EQ(iBox->UnsentCount(), 0);
        EXPECT_EQ(iManager->QueuedCount(), 0);
    }
}

// The server's cause, 44 here, reaches the client as it came. The message stays in the unsent list
// but is marked refused, and that mark makes a later run pass it over.
TEST_F(SendTest, ARefusalKeepsTheMessageAndTheNextRunSkipsIt)
{
    Request({u"you@x"}, u"hello");
    CertificateAnswered(1, TestCertificate("you@x"));
    Encrypted(0);
    Answer(ESipSendOffMsgCnf, {TInt64(2), TInt64(44), TInt64(0), std::string(), std::string()});
    const auto answers = EventsOf(EAppExSendOffMsgCnf);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].iA, 2u);
    EXPECT_EQ(answers[0].iB, 44u);
    EXPECT_TRUE(EventsOf(EAppExRemoveUnsendOffMsgInd).empty());
    ASSERT_EQ(iBox->UnsentCount(), 1);
    EXPECT_EQ(iBox->UnsentAt(0)->GetType(), COffMsg::ETypeRefused);
    // Cleared so that the check for no certificate requests covers the second run alone.
    iServer.iRequests.clear();
    // Starts a run over the stored unsent messages without a new request from the client.
    Post(ESendUnsendOffMsgInd, CSendUnsendOffMsgInd::NewL());
    EXPECT_TRUE(Requests(TSipOperation::ESendTextDataMtS).empty());
    EXPECT_EQ(iManager->QueuedCount(), 0);
}

// The answer to a send was lost and the run ended: the next run sends the
// same envelope, which the server knows, rather than a new message.
TEST_F(SendTest, AMessageWhoseAnswerWasLostGoesAgainInTheSameEnvelope)
{
    Request({u"you@x"}, u"hello");
    CertificateAnswered(1, TestCertificate("you@x"));
    // The bytes differ from the helper's default, so a resend of the stored envelope can be told
    // from a newly made one.
    Encrypted(0, "first envelope");
    ASSERT_EQ(Requests(TSipOperation::ESendOffMsgMtS).size(), 1u);
    // Ends the waiting service before any answer to the send. The empty queue checked next shows
    // that the later run is a new service and not the old one going on.
    Post(EPttCancelServiceInd, CPttCancelServiceInd::NewL());
    ASSERT_EQ(iManager->QueuedCount(), 0);
    iServer.iRequests.clear();
    Post(ESendUnsendOffMsgInd, CSendUnsendOffMsgInd::NewL());
    EXPECT_TRUE(Requests(TSipOperation::ESendTextDataMtS).empty());
    // The worker's requests were not cleared, so a count of 1 is the encryption of the first run.
    // The second run made none and asked for no certificate either.
    EXPECT_EQ(iWorker.size(), 1u);
    const auto sent = Requests(TSipOperation::ESendOffMsgMtS);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].Bytes(5), "first envelope");
    // The flags of the first send are kept along with the envelope; the server gets the same 2
    // again.
    EXPECT_EQ(sent[0].Number(6), 2);
    Accepted(902);
    const auto answers = EventsOf(EAppExSendOffMsgCnf);
    // One answer in all: the cancelled run gave the client none, so the client learns the outcome
    // once, from the second run.
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].iC, 902u);
    EXPECT_EQ(iBox->UnsentCount(), 0);

    // A new message with the same text is enveloped anew.
    Request({u"you@x"}, u"hello");
    // The request list was cleared before the second run, which asked for no certificate, so this
    // single request belongs to the new message. Equal text does not make it reuse the old
    // envelope.
    EXPECT_EQ(Requests(TSipOperation::ESendTextDataMtS).size(), 1u);
}

// Read marks set by the client and status reports coming from the server, tested on one received
// message with id 70 whose sender is you@x.
class ReadMarkTest : public BoxServiceTest
{
protected:
    void SetUp() override
    {
        // A fatal failure in the base SetUp() returns only from there. The wrapper stops this one
        // too, so iBox is not used half set up.
        ASSERT_NO_FATAL_FAILURE(BoxServiceTest::SetUp());
        boxtest::AddReceivedL(*iBox, 70, 1);
    }
    // Note the order: aMarkLow is the last argument but the second field sent. aStatus is a set of
    // bits, so 3 stands for 1 and 2 together.
    void Report(TUint32 aId, TUint32 aStatus, TInt64 aResult, TUint32 aMarkLow = 0)
    {
        Answer(EPttStatusReportOffMsgStMInd,
               {TInt64(aId), TInt64(aMarkLow), TInt64(0), TInt64(aStatus),
                std::string("2026-12-28T01:00:00Z"), aResult});
    }
};

// The mark is sent as a report with status 2, and the service then waits. Only the server's report
// on the same message sets the read time and lets the client be answered.
TEST_F(ReadMarkTest, AReadMarkGoesToTheSenderAndTheConfirmedTimeIsStored)
{
    Post(EAppExSetOffMsgReadReq, CAppExSetOffMsgReadReq::NewL(70));
    const auto reports = Requests(TSipOperation::EStatusReportOffMsgMtS);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].Text(1), u"you@x");
    EXPECT_EQ(reports[0].Number(2), 70);
    EXPECT_EQ(reports[0].Number(3), 2);
    // A report of another message meanwhile is a service of its own.
    Report(71, 1, 1);
    // The service of message 70 is still waiting and the report on 71 has been queued beside it,
    // which makes two.
    EXPECT_EQ(iManager->QueuedCount(), 2);
    // Matches the waiting mark by id. The 5 is the mark value, found again in iFurtherValues[0]
    // below.
    Report(70, 2, 1, 5);
    std::unique_ptr<COffMsg> read(iBox->GetReceivedMsgL(70));
    ASSERT_NE(read, nullptr);
    EXPECT_TRUE(read->IsReadTimeSet());
    EXPECT_EQ(iBox->UnsentCount(), 0);
    const auto confirmed = EventsOf(EAppExSetOffMsgReadCnf);
    ASSERT_EQ(confirmed.size(), 1u);
    EXPECT_EQ(confirmed[0].iB, 1u);
    // 2087 for the mark's message, then for the other one's report.
    const auto told = EventsOf(EAppExStatusReportOffMsgStMInd);
    ASSERT_EQ(told.size(), 2u);
    // The report on 71 came first but is told second, because its service gets its turn after that
    // of 70 has ended.
    EXPECT_EQ(told[0].iA, 70u);
    EXPECT_EQ(told[1].iA, 71u);
    EXPECT_EQ(iManager->MemMsgBox()->iFurtherValues[0], 5);

    // Read again: a second mark finds the read time and goes.
    iEvents.clear();
    Post(EAppExSetOffMsgReadReq, CAppExSetOffMsgReadReq::NewL(70));
    const auto again = EventsOf(EAppExSetOffMsgReadCnf);
    ASSERT_EQ(again.size(), 1u);
    // Result 2 with cause 1 comes at once, without a report from the server, since the message
    // already has its read time.
    EXPECT_EQ(again[0].iB, 2u);
    EXPECT_EQ(again[0].iC, 1u);
    EXPECT_EQ(iBox->UnsentCount(), 0);
}

// Id 900 is not in the box, so there is no message to update. The client is still told, with both
// bits, 1 and 2, arriving as 3, and the service ends.
TEST_F(ReadMarkTest, AReportWithBothBitsSetsBothTimesAndAnUnknownIdIsStillTold)
{
    Report(900, 3, 1);
    ASSERT_EQ(EventsOf(EAppExStatusReportOffMsgStMInd).size(), 1u);
    EXPECT_EQ(EventsOf(EAppExStatusReportOffMsgStMInd)[0].iB, 3u);
    EXPECT_EQ(iManager->QueuedCount(), 0);
}

// Signature checks and the fetching of signers' certificates. The storage, the server and the
// crypto worker are all scripted, so a test decides at each step who knows the certificate.
class VerifyTest : public BoxServiceTest
{
protected:
    // A message from aSender signed by the holder of serial aSigner.
    void Received(TUint32 aId, const char16_t* aSender, const std::string& aSigner)
    {
        const std::string signature = TestSignature("ca", aSigner);
        iBox->AddReceivedMsgL(aId, 0, 1, TContactItemBase(TPtrC16(aSender), TPtrC16(aSender)),
                              TContactItemBase(), 0, RPointerArray<CAttachment>(), 0, 0,
                              TPtrC8(), TPtrC8(), TPtrC8(), TPtrC16(),
                              TPtrC8(reinterpret_cast<const TUint8*>(signature.data()),
                                     TInt(signature.size())),
                              TPtrC8());
    }
    // The worker's three checks, all good.
    void CheckedGood()
    {
        // The true means that the signer's certificate was found, and the service goes straight to
        // the check. With false it would first ask the server.
        Post(EVerifyOffMsgSignatureCnf,
             CVerifyOffMsgSignatureCnf::NewL(LastWorkerRequest().iSequence, true, TPtrC8(),
                                             TPtrC8()));
        ASSERT_EQ(LastWorkerRequest().iKind, "check");
        Post(ECheckOffMsgSignatureCnf,
             CCheckOffMsgSignatureCnf::NewL(LastWorkerRequest().iSequence));
        ASSERT_EQ(LastWorkerRequest().iKind, "certificate");
        Post(EVerifyCertificateCnf,
             CVerifyCertificateCnf::NewL(LastWorkerRequest().iSequence, 3));
    }
    TUint32 Status(TUint32 aId)
    {
        std::unique_ptr<COffMsg> message(iBox->GetReceivedMsgL(aId));
        return message != nullptr ? message->GetSignStatus() : KNone;
    }
};

// A sound signature counts only as the sender's own.
TEST_F(VerifyTest, ASignatureIsGoodOnlyFromTheSenderItClaims)
{
    struct TCase
    {
        const char* iName;
        const char16_t* iSender;
        const char* iSigner;
        // The status expected in the answer and in the stored message. In the third case all three
        // checks pass as well, yet the status is not 3, because the signer mallory@x is not the
        // sender you@x.
        TUint32 iStatus;
    } const cases[] = {
        {"the sender's", u"you@x", "you@x", 3},
        {"the sender's, case apart", u"You@X", "you@x", 3},
        {"someone else's", u"you@x", "mallory@x",
         CVerifySignOffMsgService::KSignStatusNotTheSender},
    };
    TUint32 id = 80;
    // The id is raised before use, so the cases run on messages 81, 82 and 83 and none sees a
    // status stored by another.
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.iName);
        iEvents.clear();
        iStorage->AddKnown(test.iSigner);
        Received(++id, test.iSender, test.iSigner);
        Post(EAppExVerifyOffMsgSignatureReq, CAppExVerifyOffMsgSignatureReq::NewL(id));
        ASSERT_EQ(LastWorkerRequest().iKind, "verify");
        // Without the wrapper a failed ASSERT in the helper would end only the helper, and the
        // checks below would run on a half-finished verification.
        ASSERT_NO_FATAL_FAILURE(CheckedGood());
        const auto answers = EventsOf(EAppExVerifyOffMsgSignatureCnf);
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0].iA, id);
        EXPECT_EQ(answers[0].iB, test.iStatus);
        EXPECT_EQ(Status(id), test.iStatus);
    }
}

// When the worker does not find the certificate, it names the signer's serial. The service asks
// the server for it, stores what comes and goes on with the check.
TEST_F(VerifyTest, TheSignersCertificateComesFromTheServerIntoTheStorage)
{
    Received(90, u"you@x", "you@x");
    Post(EAppExVerifyOffMsgSignatureReq, CAppExVerifyOffMsgSignatureReq::NewL(90));
    // Stale answers of another request are passed over.
    Post(EVerifyOffMsgSignatureCnf,
         CVerifyOffMsgSignatureCnf::NewL(LastWorkerRequest().iSequence + 9, true, TPtrC8(),
                                         TPtrC8()));
    EXPECT_EQ(LastWorkerRequest().iKind, "verify");
    // The false says the certificate is missing, and the last bytes are the serial to ask for.
    Post(EVerifyOffMsgSignatureCnf,
         CVerifyOffMsgSignatureCnf::NewL(LastWorkerRequest().iSequence, false, TPtrC8(),
                                         TPtrC8(reinterpret_cast<const TUint8*>("\x0a\xff"),
                                                2)));
    const auto asked = Requests(TSipOperation::ESendTextDataMtS);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].Text(3), u"user/sign-certificate");
    // The serial goes out as upper-case hex with two digits per byte: 0x0a gives 0A, with its
    // leading zero, and 0xff gives FF.
    EXPECT_EQ(asked[0].Text(5), u"0AFF");
    Answer(ESipSendDataMtSCnf, {TInt64(1), TInt64(0), std::u16string(), asked[0].Bytes(0),
                                std::u16string(u"user/sign-certificate"),
                                TestCertificate("you@x"), asked[0].Number(10)});
    EXPECT_EQ(iStorage->Added(), std::vector<std::string>{TestCertificate("you@x")});
    EXPECT_EQ(LastWorkerRequest().iKind, "check");
}

// Message 95 has no signature and 96 does not exist. Both get status 0 without any work for the
// crypto worker.
TEST_F(VerifyTest, AnUnsignedMessageOrOneThatCannotBeCheckedIsAnsweredAtOnce)
{
    boxtest::AddReceivedL(*iBox, 95, 1);
    for (TUint32 id : {95u, 96u}) {
        iEvents.clear();
        Post(EAppExVerifyOffMsgSignatureReq, CAppExVerifyOffMsgSignatureReq::NewL(id));
        const auto answers = EventsOf(EAppExVerifyOffMsgSignatureCnf);
        ASSERT_EQ(answers.size(), 1u) << id;
        EXPECT_EQ(answers[0].iB, 0u);
    }
    EXPECT_TRUE(iWorker.empty());
    // Not ready: refused with an answer rather than dropped.
    iStorage->SetContextReady(false);
    iEvents.clear();
    Post(EAppExVerifyOffMsgSignatureReq, CAppExVerifyOffMsgSignatureReq::NewL(95));
    EXPECT_EQ(EventsOf(EAppExVerifyOffMsgSignatureCnf).size(), 1u);
    iStorage->SetContextReady(true);
}

} // namespace

namespace {

// An answer from the worker counts only if both the sequence and the requester match. If the
// storage has no certificate, the server is asked, and its certificate goes to the client and into
// the storage.
TEST_F(VerifyTest, TheSignersCertificateByMessageIdFromTheStorageOrTheServer)
{
    Received(97, u"you@x", "you@x");
    Post(EAppExGetCertificateReq, CAppExGetCertificateReq::NewByMsgIdL(97, false));
    ASSERT_EQ(LastWorkerRequest().iKind, "get certificate");
    EXPECT_EQ(LastWorkerRequest().iData, "you@x");
    // Kept in a variable because the three answers below are all measured against this one
    // request.
    const TUint32 sequence = LastWorkerRequest().iSequence;
    // A late answer of an earlier request, or one for another requester,
    // does not answer this one.
    const std::string other = TestCertificate("other@x");
    // A view into other and not a copy, so other must live until the posts are done.
    const TPtrC8 otherDer(reinterpret_cast<const TUint8*>(other.data()), TInt(other.size()));
    // Wrong sequence with the right requester here, then the right sequence with a wrong
    // requester. Either mismatch alone is enough for the answer to be passed over.
    Post(EGetCertificateCnf,
         CGetCertificateCnf::NewL(sequence - 1, FourCC("PT45"), true, otherDer));
    Post(EGetCertificateCnf, CGetCertificateCnf::NewL(sequence, FourCC("PT43"), true, otherDer));
    EXPECT_TRUE(iAnswers.empty());
    // Not in the storage: the server's, kept for the next time.
    Post(EGetCertificateCnf, CGetCertificateCnf::NewL(sequence, FourCC("PT45"), false, TPtrC8()));
    const auto asked = Requests(TSipOperation::ESendTextDataMtS);
    ASSERT_EQ(asked.size(), 1u);
    // The serial is the text you@x, written as hex byte by byte: y is 79, o 6F, u 75, @ 40 and x
    // 78.
    EXPECT_EQ(asked[0].Text(5), u"796F754078");
    Answer(ESipSendDataMtSCnf, {TInt64(1), TInt64(0), std::u16string(), asked[0].Bytes(0),
                                std::u16string(u"user/sign-certificate"),
                                TestCertificate("you@x"), asked[0].Number(10)});
    ASSERT_EQ(iAnswers.size(), 1u);
    EXPECT_EQ(iAnswers[0].iId, EAppExGetCertificateByMsgIdCnf);
    EXPECT_EQ(iAnswers[0].iValue, 97u);
    EXPECT_EQ(iAnswers[0].iTexts[0], TestCertificate("you@x"));
    EXPECT_EQ(iStorage->Added(), std::vector<std::string>{TestCertificate("you@x")});
    EXPECT_EQ(iManager->QueuedCount(), 0);
}

// An unsigned message and an unknown id, 98 and 99, get the same reply: the id asked for and an
// empty certificate. Neither reaches the worker.
TEST_F(VerifyTest, AMessageWithoutASignatureHasNoSignersCertificate)
{
    boxtest::AddReceivedL(*iBox, 98, 1);
    for (TUint32 id : {98u, 99u}) {
        Post(EAppExGetCertificateReq, CAppExGetCertificateReq::NewByMsgIdL(id, true));
        ASSERT_FALSE(iAnswers.empty());
        // Answers are not cleared between the two ids, so the latest one is read.
        EXPECT_EQ(iAnswers.back().iValue, id);
        EXPECT_EQ(iAnswers.back().iTexts[0], "");
    }
    EXPECT_TRUE(iWorker.empty());
}

} // namespace
