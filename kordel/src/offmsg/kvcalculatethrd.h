// The crypto worker: takes the front's requests one at a time in the thread
// "KVCalculate" and posts each answer to the request's sender.
#pragma once

#include "envoq/handler.h"
#include "kordel/internalmessages.h"
#include "kordel/kvcalculate.h"
#include "offmsg/cryptoobjects.h"

class MESignature;
class MCertStorage;
class MSessionObject;

class CKVCalculateThrd final : public CQelAsyncHandler
{
public:
    using TFront = CKVCalculate;
    static constexpr TUint32 KComId = FourCC("KVCT");

    static CKVCalculateThrd* NewL(CKVCalculate& aFront, CQelUtility* aUtility);
    ~CKVCalculateThrd() override;

    // Always 0; requests are dropped while the stop flag is set.
    TInt ProcessMsgL(TQelEnvelope& aEnvelope) override;

private:
    CKVCalculateThrd(CKVCalculate& aFront, CQelUtility* aUtility);
    void ConstructL();

    void HandleCancelNextProcessingL(MEnvelopeHandler* aReplyTo, const CCancelNexProcessigInd& aRequest);
    // Encryption and signing.
    void HandleEncryptOffMsgL(MEnvelopeHandler* aReplyTo, const CEncryptOffMsgReq& aRequest);
    CKVString* CreateESignatureL(const TDesC8& aData, MSessionObject& aSession);
    // Decryption and signature checks.
    void HandleDecryptOffMsgL(MEnvelopeHandler* aReplyTo, const CDecryptOffMsgReq& aRequest);
    void HandleVerifyOffMsgSignatureL(MEnvelopeHandler* aReplyTo,
                                      const CVerifyOffMsgSignatureReq& aRequest);
    void HandleCheckOffMsgSignatureL(MEnvelopeHandler* aReplyTo,
                                     const CCheckOffMsgSignatureReq& aRequest);
    void HandleVerifyCertificateL(MEnvelopeHandler* aReplyTo, const CVerifyCertificateReq& aRequest);
    // Look-up, key envelopes and streams.
    void HandleGetCertificateL(MEnvelopeHandler* aReplyTo, const CGetCertificateReq& aRequest);
    void HandleCreateAttachmentEnvelopeL(MEnvelopeHandler* aReplyTo,
                                         const CCreateAttachmentEnvelopeReq& aRequest);
    void HandleGetBlockCipherStreamL(MEnvelopeHandler* aReplyTo,
                                     const CGetBlockCipherStreamReq& aRequest);

    // A new signature object holding the decoded aBlob; null when it does not decode.
    NOffMsgCrypto::TReleasedPtr<MESignature> DecodeSignatureL(const TDesC8& aBlob);
    MOffMsgCryptoHolder* Holder() const;
    MCertStorage* Storage(MOffMsgCryptoHolder& aHolder) const;
    MCryptoHost* Host() const;
    // Posts aPayload to aReplyTo with this worker as sender.
    void ReplyL(MEnvelopeHandler* aReplyTo, TInt aId, CBase* aPayload);

    CKVCalculate& iFront;
    TUint8 iStop = 1;
};
