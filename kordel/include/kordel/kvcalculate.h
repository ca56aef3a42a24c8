// The crypto worker's front: lives in the manager's thread and posts each
// request to the worker thread "KVCalculate", which answers the manager's
// handler with the request's id plus one.
#pragma once

#include "envoq/handler.h"
#include "kordel/kvcalculatesite.h"

class CThrdMng;
class CKVCalculateThrd;

class CKVCalculate final : public CQelAsyncHandler, public MCryptoWorker
{
public:
    static constexpr TUint32 KComId = FourCC("KVCO");

    // Replies go to aManager; the worker reaches the rest through aSite.
    static CKVCalculate* NewL(MEnvelopeHandler* aManager, CQelUtility* aUtility,
                              MKVCalculateSite* aSite, TInt aThreadPriority);
    // Ends the worker thread with its handler.
    ~CKVCalculate() override;

    // MCryptoWorker: each posts with the manager as sender and returns 0.
    TInt EncryptOffMsgL(TUint32 aSequence, TBool aSign, const TDesC8& aCertificate,
                        const TDesC8& aText,
                        const RPointerArray<CAttachmentBase>& aRecords) override;
    TInt DecryptOffMsgL(TUint32 aSequence, TBool aFlag, const TDesC8& aEnvelope) override;
    TInt VerifyOffMsgSignatureL(TUint32 aSequence, const STimeData& aSendTime,
                                const TDesC8& aSignature, TUint32 aRequesterId) override;
    TInt VerifyCertificateL(TUint32 aSequence, const TDesC8& aSignature,
                            const STimeData& aSendTime, TUint32 aCheckMode,
                            TUint32 aRequesterId) override;
    TInt CheckOffMsgSignatureL(TUint32 aSequence, const TDesC8& aSignature,
                               TUint32 aRequesterId) override;
    TInt CancelNextProcessingL(TBool aStop) override;
    TInt GetCertificateL(TUint32 aSequence, TUint32 aRequesterId, const TDesC8& aPart1,
                         const TDesC8& aPart2) override;
    TInt CreateAttachmentEnvelopeL(CKVBase* aCipher, const TDesC8& aCertificate,
                                   TUint32 aSequence) override;
    TInt GetBlockCipherStreamL(const TDesC8& aKeyEnvelope, TUint32 aSequence) override;

    void SetPriority(TInt aPriority);

    MEnvelopeHandler* ReplyTo() const noexcept { return iReplyTo; }
    MKVCalculateSite* Site() const noexcept { return iSite; }
    MEnvelopeHandler* Worker() const noexcept { return iWorker; }

    // The front receives nothing: every envelope is consumed.
    TInt ProcessMsgL(TQelEnvelope& aEnvelope) override;

private:
    CKVCalculate(MEnvelopeHandler* aManager, CQelUtility* aUtility, MKVCalculateSite* aSite);
    void ConstructL(TInt aThreadPriority);
    void PostL(TInt aId, CBase* aPayload);

    MEnvelopeHandler* iReplyTo;
    MKVCalculateSite* iSite;
    CThrdMng* iThreads = nullptr;
    MEnvelopeHandler* iWorker = nullptr;
};
