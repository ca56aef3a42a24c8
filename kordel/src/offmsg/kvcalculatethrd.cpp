/*
 * Turns the front's envelopes into handler calls and posts the answers to the sender of the
 * envelope. The stop flag guards this path: it begins at 1, so requests are dropped until a cancel
 * indication with iStop false clears it. A constructed worker is entered in TLiveSenders and its
 * destructor takes it out, which is what lets queued answers of a dead worker be dropped. The
 * handlers reach their crypto objects through the front's site, by way of Host, Holder and
 * Storage, and have to expect null from them.
 */
#include "offmsg/kvcalculatethrd.h"

#include <memory>

#include "cryptoapi/certstorage.h"
#include "kordel/envelopeids.h"
#include "offmsg/livesenders.h"

namespace {

constexpr TInt KHandlerPriority = -2;

// The request of an envelope, or null when it carries another class.
template <typename T>
const T* RequestOf(const TQelEnvelope& aEnvelope) noexcept
{
    return aEnvelope.Payload<T>();
}

} // namespace

CKVCalculateThrd* CKVCalculateThrd::NewL(CKVCalculate& aFront, CQelUtility* aUtility)
{
    std::unique_ptr<CKVCalculateThrd> self(new CKVCalculateThrd(aFront, aUtility));
    self->ConstructL();
    return self.release();
}

CKVCalculateThrd::CKVCalculateThrd(CKVCalculate& aFront, CQelUtility* aUtility)
    : CQelAsyncHandler(KHandlerPriority, KComId, aUtility), iFront(aFront)
{
}

void CKVCalculateThrd::ConstructL()
{
    BaseConstructL("CKVCalculateThrd");
    TLiveSenders::Instance().AddL(this);
}

CKVCalculateThrd::~CKVCalculateThrd()
{
    // This also runs when ConstructL fails before AddL, so Remove can be called for a worker that
    // was never added.
    TLiveSenders::Instance().Remove(this);
}

TInt CKVCalculateThrd::ProcessMsgL(TQelEnvelope& aEnvelope)
{
    MEnvelopeHandler* replyTo = aEnvelope.Sender();
    // Handled ahead of the stop test, since a stopped worker could otherwise not be started again.
    // When the flag is now clear, control goes on to the switch, where this id falls to the
    // default branch.
    if (aEnvelope.Id() == ECancelNexProcessigInd) {
        if (const auto* request = RequestOf<CCancelNexProcessigInd>(aEnvelope))
            HandleCancelNextProcessingL(replyTo, *request);
    }
    // A request dropped here gets no answer.
    if (iStop != 0)
        return 0;

    switch (aEnvelope.Id()) {
    case EEncryptOffMsgReq:
        if (const auto* request = RequestOf<CEncryptOffMsgReq>(aEnvelope))
            HandleEncryptOffMsgL(replyTo, *request);
        break;
    case EDecryptOffMsgReq:
        if (const auto* request = RequestOf<CDecryptOffMsgReq>(aEnvelope))
            HandleDecryptOffMsgL(replyTo, *request);
        break;
    case EVerifyOffMsgSignatureReq:
        if (const auto* request = RequestOf<CVerifyOffMsgSignatureReq>(aEnvelope))
            HandleVerifyOffMsgSignatureL(replyTo, *request);
        break;
    case EVerifyCertificateReq:
        if (const auto* request = RequestOf<CVerifyCertificateReq>(aEnvelope))
            HandleVerifyCertificateL(replyTo, *request);
        break;
    case ECheckOffMsgSignatureReq:
        if (const auto* request = RequestOf<CCheckOffMsgSignatureReq>(aEnvelope))
            HandleCheckOffMsgSignatureL(replyTo, *request);
        break;
    case EGetCertificateReq:
        if (const auto* request = RequestOf<CGetCertificateReq>(aEnvelope))
            HandleGetCertificateL(replyTo, *request);
        break;
    case ECreateAttachmentEnvelopeReq:
        if (const auto* request = RequestOf<CCreateAttachmentEnvelopeReq>(aEnvelope))
            HandleCreateAttachmentEnvelopeL(replyTo, *request);
        break;
    case EGetBlockCipherStreamReq:
        if (const auto* request = RequestOf<CGetBlockCipherStreamReq>(aEnvelope))
            HandleGetBlockCipherStreamL(replyTo, *request);
        break;
    default:
        break;
    }
    return 0;
}

void CKVCalculateThrd::HandleCancelNextProcessingL(MEnvelopeHandler* aReplyTo,
                                                   const CCancelNexProcessigInd& aRequest)
{
    iStop = aRequest.iStop ? 1 : 0;
    ReplyL(aReplyTo, ECancelNexProcessigRsp, CCancelNexProcessigRsp::NewL(aRequest.iStop));
}

void CKVCalculateThrd::ReplyL(MEnvelopeHandler* aReplyTo, TInt aId, CBase* aPayload)
{
    // Ownership is taken before the receiver is tested, so a payload without a receiver is deleted
    // on the early return.
    std::unique_ptr<CBase> payload(aPayload);
    if (!aReplyTo)
        return;
    // Answers still queued when this worker is gone are dropped.
    TLiveSenders::Instance().PostL(*aReplyTo, aId, this, payload.release());
}

MCryptoHost* CKVCalculateThrd::Host() const
{
    return iFront.Site() ? iFront.Site()->CryptoHost() : nullptr;
}

MOffMsgCryptoHolder* CKVCalculateThrd::Holder() const
{
    return iFront.Site() ? iFront.Site()->Holder() : nullptr;
}

MCertStorage* CKVCalculateThrd::Storage(MOffMsgCryptoHolder& aHolder) const
{
    // The cast gives null both for a holder without a storage and for a storage of another kind,
    // so callers need one test.
    return dynamic_cast<MCertStorage*>(aHolder.CertificateStorage());
}
