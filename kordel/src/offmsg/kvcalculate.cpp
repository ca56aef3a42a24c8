/*
 * Passes offline-message crypto work to a worker handler in another thread: a request method packs
 * its arguments into a payload, posts it and returns 0, which says nothing about the outcome. The
 * answer goes to the handler given as aManager, because PostL names it as the sender and the
 * worker replies to the sender. The sequence number ties an answer to its request. The worker
 * starts out stopped, so CancelNextProcessingL(false) has to come before the first request that is
 * to be handled.
 */
#include "kordel/kvcalculate.h"

#include <memory>

#include "envoq/thrdmng.h"
#include "kordel/envelopeids.h"
#include "kordel/internalmessages.h"
#include "offmsg/classfactory.h"
#include "offmsg/kvcalculatethrd.h"

namespace {

constexpr TInt KHandlerPriority = -2;
constexpr TInt KEndingPriority = 2;

} // namespace

CKVCalculate* CKVCalculate::NewL(MEnvelopeHandler* aManager, CQelUtility* aUtility,
                                 MKVCalculateSite* aSite, TInt aThreadPriority)
{
    std::unique_ptr<CKVCalculate> self(new CKVCalculate(aManager, aUtility, aSite));
    self->ConstructL(aThreadPriority);
    return self.release();
}

CKVCalculate::CKVCalculate(MEnvelopeHandler* aManager, CQelUtility* aUtility,
                           MKVCalculateSite* aSite)
    : CQelAsyncHandler(KHandlerPriority, KComId, aUtility), iReplyTo(aManager), iSite(aSite)
{
}

void CKVCalculate::ConstructL(TInt aThreadPriority)
{
    BaseConstructL("CKVCalculate");
    iThreads = CThrdMng::NewL(Utility(), aThreadPriority, "KVCalculate");
    // The worker is built from this factory and keeps a reference to the front, so the front must
    // outlive it.
    iWorker = iThreads->AddL(TClassFactoryObServer<CKVCalculateThrd>(Utility(), *this));
}

CKVCalculate::~CKVCalculate()
{
    // Null when construction failed before the thread manager was made; NewL then destroys the
    // half-built object.
    if (iThreads) {
        SetPriority(KEndingPriority);
        // Deleted in the destructor body, while iSite is still intact, because the worker reads
        // the site through its reference to this front.
        delete iThreads;
    }
}

void CKVCalculate::SetPriority(TInt aPriority)
{
    iThreads->SetPriority(aPriority);
}

TInt CKVCalculate::ProcessMsgL(TQelEnvelope& /*aEnvelope*/)
{
    // Answers go straight to iReplyTo, so the front has nothing to handle.
    return 0;
}

void CKVCalculate::PostL(TInt aId, CBase* aPayload)
{
    iWorker->PostMsgL(aId, iReplyTo, 0, true, aPayload);
}

TInt CKVCalculate::EncryptOffMsgL(TUint32 aSequence, TBool aSign, const TDesC8& aCertificate,
                                  const TDesC8& aText,
                                  const RPointerArray<CAttachmentBase>& aRecords)
{
    PostL(EEncryptOffMsgReq, CEncryptOffMsgReq::NewL(aSequence, aSign, aCertificate, aText, aRecords));
    return 0;
}

TInt CKVCalculate::DecryptOffMsgL(TUint32 aSequence, TBool aFlag, const TDesC8& aEnvelope)
{
    PostL(EDecryptOffMsgReq, CDecryptOffMsgReq::NewL(aSequence, aFlag, aEnvelope));
    return 0;
}

TInt CKVCalculate::VerifyOffMsgSignatureL(TUint32 aSequence, const STimeData& aSendTime,
                                          const TDesC8& aSignature, TUint32 aRequesterId)
{
    PostL(EVerifyOffMsgSignatureReq,
          CVerifyOffMsgSignatureReq::NewL(aSequence, aSendTime, aSignature, aRequesterId));
    return 0;
}

TInt CKVCalculate::VerifyCertificateL(TUint32 aSequence, const TDesC8& aSignature,
                                      const STimeData& aSendTime, TUint32 aCheckMode,
                                      TUint32 aRequesterId)
{
    // The check mode decides how an undecided verdict is reported: 0 and 1 give different pending
    // statuses, and a higher value gives status 0 for a completed check.
    PostL(EVerifyCertificateReq, CVerifyCertificateReq::NewL(aSequence, aSignature, aSendTime,
                                                             aCheckMode, aRequesterId));
    return 0;
}

TInt CKVCalculate::CheckOffMsgSignatureL(TUint32 aSequence, const TDesC8& aSignature,
                                         TUint32 aRequesterId)
{
    PostL(ECheckOffMsgSignatureReq,
          CCheckOffMsgSignatureReq::NewL(aSequence, aSignature, aRequesterId));
    return 0;
}

TInt CKVCalculate::CancelNextProcessingL(TBool aStop)
{
    // Stopping is itself a message to the worker, so a request that it is already working on runs
    // to its end.
    PostL(ECancelNexProcessigInd, CCancelNexProcessigInd::NewL(aStop));
    return 0;
}

TInt CKVCalculate::GetCertificateL(TUint32 aSequence, TUint32 aRequesterId, const TDesC8& aPart1,
                                   const TDesC8& aPart2)
{
    PostL(EGetCertificateReq, CGetCertificateReq::NewL(aSequence, aRequesterId, aPart1, aPart2));
    return 0;
}

TInt CKVCalculate::CreateAttachmentEnvelopeL(CKVBase* aCipher, const TDesC8& aCertificate,
                                             TUint32 aSequence)
{
    // The worker needs aCipher to be an MKeyObject; another kind is answered with an empty
    // envelope.
    PostL(ECreateAttachmentEnvelopeReq,
          CCreateAttachmentEnvelopeReq::NewL(aCipher, aCertificate, aSequence));
    return 0;
}

TInt CKVCalculate::GetBlockCipherStreamL(const TDesC8& aKeyEnvelope, TUint32 aSequence)
{
    PostL(EGetBlockCipherStreamReq, CGetBlockCipherStreamReq::NewL(aKeyEnvelope, aSequence));
    return 0;
}
