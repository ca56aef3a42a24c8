// The offline-message services with a real box behind the holder, a crypto
// worker that records its requests (the tests answer them), and the SIP
// stack's answers as the network peer posts them.
#pragma once

#include <string>
#include <vector>

#include "kordel/internalmessages.h"
#include "kordel/kvcalculatesite.h"
#include "kordel/memmsgbox.h"
#include "quellin/siprecord.h"
#include "services_fixture.h"

namespace offmsgtest {

// A request the crypto worker got.
struct TWorkerRequest
{
    // Names the call. For an encryption the text follows, as in "encrypt hello", so a test can
    // check both in one comparison.
    std::string iKind;
    TUint32 iSequence = 0;
    TBool iFlag = false;
    std::string iData;
    // Stays 0 for encryptions and decryptions, which carry no requester. The record count below is
    // likewise filled in by encryptions alone.
    TUint32 iRequester = 0;
    TInt iRecords = 0;
};

// The length is passed explicitly, so zero bytes inside the data are kept.
inline std::string Bytes(const TDesC8& aBytes)
{
    return std::string(reinterpret_cast<const char*>(aBytes.Ptr()), std::size_t(aBytes.Length()));
}

// Each recorded call returns 0 at once and nothing is answered; a test posts the answer itself,
// using the recorded sequence number. The list is only referenced, so it must exist whenever a
// request comes in.
class CRecordingWorker final : public MCryptoWorker
{
public:
    explicit CRecordingWorker(std::vector<TWorkerRequest>& aRequests) : iRequests(aRequests) {}
    TInt EncryptOffMsgL(TUint32 aSequence, TBool aSign, const TDesC8& aCertificate,
                        const TDesC8& aText,
                        const RPointerArray<CAttachmentBase>& aRecords) override
    {
        // The certificate goes into iData, since the text is already part of the kind. Of the
        // attachment records only the number is kept.
        iRequests.push_back({"encrypt " + Bytes(aText), aSequence, aSign, Bytes(aCertificate), 0,
                             aRecords.Count()});
        return 0;
    }
    TInt DecryptOffMsgL(TUint32 aSequence, TBool aFlag, const TDesC8& aEnvelope) override
    {
        iRequests.push_back({"decrypt", aSequence, aFlag, Bytes(aEnvelope)});
        return 0;
    }
    TInt VerifyOffMsgSignatureL(TUint32 aSequence, const STimeData&, const TDesC8& aSignature,
                                TUint32 aRequester) override
    {
        iRequests.push_back({"verify", aSequence, false, Bytes(aSignature), aRequester});
        return 0;
    }
    TInt VerifyCertificateL(TUint32 aSequence, const TDesC8& aSignature, const STimeData&,
                            TUint32, TUint32 aRequester) override
    {
        iRequests.push_back({"certificate", aSequence, false, Bytes(aSignature), aRequester});
        return 0;
    }
    TInt CheckOffMsgSignatureL(TUint32 aSequence, const TDesC8& aSignature,
                               TUint32 aRequester) override
    {
        iRequests.push_back({"check", aSequence, false, Bytes(aSignature), aRequester});
        return 0;
    }
    // Not recorded, like the envelope and cipher stream calls below, so a test cannot tell from
    // the list whether they were made.
    TInt CancelNextProcessingL(TBool) override { return 0; }
    TInt GetCertificateL(TUint32 aSequence, TUint32 aRequester, const TDesC8&,
                         const TDesC8& aPart2) override
    {
        // Of the two parts only the second is kept.
        iRequests.push_back({"get certificate", aSequence, false, Bytes(aPart2), aRequester});
        return 0;
    }
    TInt CreateAttachmentEnvelopeL(CKVBase*, const TDesC8&, TUint32) override { return 0; }
    TInt GetBlockCipherStreamL(const TDesC8&, TUint32) override { return 0; }

private:
    std::vector<TWorkerRequest>& iRequests;
};

// Gives each test a logged-in user, an empty box owned by me@x and three logs: the server's
// requests, the worker's requests and the client's events. A test starts a service, looks up what
// was asked, posts the reply with Answer or Decrypted and then checks the box and the events.
class BoxServiceTest : public OffMsgServiceTest
{
protected:
    void SetUp() override
    {
        // A fatal failure in the base's SetUp would only return from that function; this check
        // ends the present one too, before it uses a manager that may not be there.
        ASSERT_NO_FATAL_FAILURE(OffMsgServiceTest::SetUp());
        // The storage goes with the first holder; the next one takes it anew.
        iManager->DeleteMemMsgBox();
        iManager->SetMemMsgBox(CZebMemMsgBox::NewL(*iManager, &iManager->OwnUtility(),
                                                   CMemMsgBox::NewL(&iManager->OwnUtility()),
                                                   new CRecordingWorker(iWorker)));
        // The cast succeeds only if the new holder took over the test's storage, so the assertion
        // guards the tests that use it.
        iStorage = dynamic_cast<MTestCertStorage*>(iManager->MemMsgBox()->CertificateStorage());
        ASSERT_NE(iStorage, nullptr);
        iBox = iManager->MemMsgBox()->Box();
        iBox->Reset(TPtrC16(u"me@x"));
        // Any object stands for the token: the services only ask for one.
        CBaseCryptoObject* token = iManager->CryptoFramework()->CreateObjectL(22, 9);
        iManager->MemMsgBox()->SetTokenL(token, TPtrC8(), nullptr);
        iManager->GetUser().SetState(CZebUser::EOnline);
        iManager->GetUser().SetLoginMethod(2);
        iClient.iEvents.clear();
        // Copied before the action is replaced. The new action calls the old one first and then
        // records the event, so the handling set up by the base fixture goes on working.
        auto certificates = iClient.iAction;
        iClient.iAction = [this, certificates](TQelEnvelope& aEnvelope) {
            certificates(aEnvelope);
            iEvents.push_back(EventOf(aEnvelope));
        };
    }

    // What the client got of the offline-message answers: the id and the
    // payload's numbers, and its id list.
    struct TEvent
    {
        TInt iId;
        // What the three numbers mean depends on the event: for a send confirmation they are
        // result, cause and message id, for a read confirmation message id, result and cause.
        // Unused ones stay 0.
        TUint32 iA = 0;
        TUint32 iB = 0;
        TUint32 iC = 0;
        std::vector<TUint32> iIds{};
    };
    // The payload's type picks the fields, not the envelope's id. A send confirmation with result
    // 0, cause 3 and message 7 becomes {id, 0, 3, 7}. An envelope with none of these payloads is
    // still recorded, with its id and zeros.
    static TEvent EventOf(TQelEnvelope& aEnvelope)
    {
        TEvent event{aEnvelope.Id()};
        if (const auto* sent = aEnvelope.Payload<CAppExSendOffMsgCnf>())
            event = {event.iId, sent->iResult, sent->iCause, sent->iOffMsgId};
        else if (const auto* fetched = aEnvelope.Payload<CAppExGetOffMsgInd>())
            event = {event.iId, fetched->iValueC, fetched->iFlag};
        else if (const auto* deleted = aEnvelope.Payload<CAppExDeleteOffMsgCnf>()) {
            // The assignment replaces the whole event, id list included, so the ids can only be
            // added after it.
            event = {event.iId, deleted->iResult, deleted->iCause};
            for (TInt i = 0; i < deleted->iOffMsgIds->Count(); ++i)
                event.iIds.push_back((*deleted->iOffMsgIds)[i]);
        } else if (const auto* read = aEnvelope.Payload<CAppExSetOffMsgReadCnf>())
            event = {event.iId, read->iOffMsgId, read->iResult, read->iCause};
        else if (const auto* report = aEnvelope.Payload<CAppExStatusReportOffMsgStMInd>())
            event = {event.iId, report->iValueA, report->iValueB};
        else if (const auto* verified = aEnvelope.Payload<CAppExVerifyOffMsgSignatureCnf>())
            event = {event.iId, verified->iValueA, verified->iValueB};
        else if (const auto* delivered = aEnvelope.Payload<CAppExDeliverOffMsgInd>())
            event = {event.iId, delivered->iOffMsgId};
        else if (const auto* added = aEnvelope.Payload<CAppExUnsendAddMsgInd>())
            event = {event.iId, added->iOffMsgId};
        else if (const auto* removed = aEnvelope.Payload<CAppExRemoveUnsendOffMsgInd>())
            event = {event.iId, removed->iOffMsgId};
        return event;
    }
    // Returns copies in order of arrival. An empty result means that the client got no such event.
    std::vector<TEvent> EventsOf(TInt aId) const
    {
        std::vector<TEvent> found;
        for (const TEvent& event : iEvents) {
            if (event.iId == aId)
                found.push_back(event);
        }
        return found;
    }

    // An empty box, and nothing asked or told so far: for each row of a table.
    void StartAfresh()
    {
        // The logs are emptied in place, because the worker keeps referring to the same vector.
        iServer.iRequests.clear();
        iWorker.clear();
        iEvents.clear();
        iBox->Reset(TPtrC16(u"me@x"));
    }
    // The SIP stack's answer or indication aId with aFields.
    void Answer(TInt aId, std::vector<TSipValue> aFields)
    {
        Post(aId, new CSipRecord(std::move(aFields)));
    }
    // The requests of operation aOperation the server got.
    std::vector<TSipRequest> Requests(TSipOperation aOperation) const
    {
        // The matches are copied, so requests made later do not change a result already taken.
        std::vector<TSipRequest> found;
        for (const TSipRequest& request : iServer.iRequests) {
            if (request.iOperation == aOperation)
                found.push_back(request);
        }
        return found;
    }
    // There must be at least one request. The reference holds only until the next request or
    // StartAfresh, as either may invalidate it.
    const TWorkerRequest& LastWorkerRequest() const { return iWorker.back(); }
    // A fetch answer for message aId of aType from aSender carrying aContent.
    static std::vector<TSipValue> Message(TUint32 aId, TUint32 aType,
                                          const std::u16string& aSender,
                                          const std::string& aContent, TInt64 aMore = 0)
    {
        // The sixteen values are read by position, so their order and types must stay as they are.
        // The id stands at indexes 3 and 5, the type at 4, the sender at 7, aMore at 13 and the
        // content at 14. The recipient is the box's own address from SetUp.
        return {TInt64(1), TInt64(0), TInt64(1), TInt64(aId), TInt64(aType), TInt64(aId),
                TInt64(0), aSender, std::u16string(u"me@x"), TInt64(0),
                std::string("2026-12-28T00:00:00Z"), std::string(), std::string(), aMore,
                aContent, std::string()};
    }
    static std::vector<TSipValue> NoMessage()
    {
        // Has the same sixteen positions and types as Message, with zeros and empty strings
        // throughout, including the leading value that is 1 when there is a message.
        return {TInt64(0), TInt64(0), TInt64(0), TInt64(0), TInt64(0), TInt64(0), TInt64(0),
                std::u16string(), std::u16string(), TInt64(0), std::string(), std::string(),
                std::string(), TInt64(0), std::string(), std::string()};
    }
    // The worker's decryption answer for aSequence.
    void Decrypted(TUint32 aSequence, TUint32 aResult, const std::string& aText,
                   const std::string& aSignature = {})
    {
        // The answer carries no attachment records. Its signed flag follows from aSignature:
        // leaving that out makes the message unsigned.
        RPointerArray<CAttachmentBase> none;
        Post(EDecryptOffMsgCnf,
             CDecryptOffMsgCnf::NewL(
                 aSequence, aResult, !aSignature.empty(),
                 TPtrC8(reinterpret_cast<const TUint8*>(aText.data()), TInt(aText.size())),
                 TPtrC8(reinterpret_cast<const TUint8*>(aSignature.data()),
                        TInt(aSignature.size())),
                 none));
    }

    std::vector<TWorkerRequest> iWorker;
    // Points at the box inside the manager's holder and is not freed here. It would dangle if a
    // test replaced the holder without fetching it again.
    CMemMsgBox* iBox = nullptr;
    std::vector<TEvent> iEvents;
};

} // namespace offmsgtest
