// Opening received offline messages and checking their signatures, in the
// worker thread.
#include <mutex>

#include "cryptoapi/esignature.h"
#include "cryptoapi/certstorage.h"
#include "cryptoapi/offmsgtoken.h"
#include "kordel/envelopeids.h"
#include "kordel/offmsgcontent.h"
#include "offmsg/kvcalculatethrd.h"

using namespace NOffMsgCrypto;

namespace {

// Sign statuses the worker answers.
enum TSignStatus : TUint32
{
    ESignStatusNone = 0,
    ESignStatusPending = 2,
    ESignStatusGood = 3,
    ESignStatusBad = 4,
    ESignStatusPendingStrict = 5,
    ESignStatusUnknown = 6,
};

// Turns the storage's verdict into a status. Verdict 2, for example, becomes 2 in check mode 0 and
// 5 in mode 1, while verdict 7 becomes 4 in both. In mode 2 the result is 0 whatever the verdict.
TUint32 SignStatusOf(TInt aVerdict, TUint32 aCheckMode) noexcept
{
    if (aCheckMode > 1)
        return ESignStatusNone;
    switch (aVerdict) {
    case 0:
        return ESignStatusGood;
    case 1:
    case 2:
        return aCheckMode == 0 ? ESignStatusPending : ESignStatusPendingStrict;
    case 3:
    case 4:
    case 5:
        return ESignStatusUnknown;
    case 6:
    case 7:
    case 8:
        return ESignStatusBad;
    default:
        return ESignStatusNone;
    }
}

// The signer's identifier parts, with the error that the look-up steps share.
struct TSignerId
{
    explicit TSignerId(MESignature& aSignature)
        : iPart1(aSignature.SignerIdPart1L(0)), iPart2(aSignature.SignerIdPart2L(&iError))
    {
    }
    // iError tells only of the second part at this point; a failure to get the first one shows as
    // a null iPart1, so all three are tested.
    TBool IsComplete() const noexcept { return iPart1 && iPart2 && iError == KErrNone; }
    CBaseCertificate* FindL(MCertStorage& aStorage)
    {
        // Both parts are dereferenced, so IsComplete must have returned true first. The look-up
        // reports into the same iError, and the caller releases the certificate.
        return aStorage.FindCertificateL(*iPart1, *iPart2, &iError);
    }

    // Must stay declared before the parts: members are initialised in this order, and the
    // initialiser of iPart2 writes its error here. Declared after them, iError would be reset to
    // KErrNone and that error lost.
    TInt iError = KErrNone;
    TReleasedPtr<CKVString> iPart1;
    TReleasedPtr<CKVString> iPart2;
};

} // namespace

// Null stands alike for a missing host, an object that could not be made and a blob that does not
// decode, so callers treat the three as one failure. A signature object that fails to decode is
// released on return.
TReleasedPtr<MESignature> CKVCalculateThrd::DecodeSignatureL(const TDesC8& aBlob)
{
    TReleasedPtr<MESignature> signature(
        CreateByNameL<MESignature>(Host(), "Asn1 ESignature", ECryptoTypeESignature));
    if (!signature)
        return nullptr;
    const std::unique_ptr<CBufData> buffer(BufferL(aBlob));
    if (signature->DecodeL(*buffer) != KErrNone)
        return nullptr;
    return signature;
}

void CKVCalculateThrd::HandleDecryptOffMsgL(MEnvelopeHandler* aReplyTo,
                                            const CDecryptOffMsgReq& aRequest)
{
    const TUint32 sequence = aRequest.iSequence;
    ROwnedArray<CAttachmentBase> records;
    // The records are captured by reference, so an answer carries what the array holds at the time
    // of the call. That is why the failing paths below empty it before they reply.
    const auto reply = [&](TInt aResult, TBool aSigned, const TDesC8& aText,
                           const TDesC8& aSignature) {
        ReplyL(aReplyTo, EDecryptOffMsgCnf,
               CDecryptOffMsgCnf::NewL(sequence, TUint32(aResult), aSigned, aText, aSignature,
                                       records));
    };

    MOffMsgCryptoHolder* holder = Holder();
    if (!holder)
        return;
    TInt error = KErrNone;
    TReleasedPtr<CKVString> opened;
    {
        // The lock covers both fetching the token and using it; the token pointer must not be kept
        // beyond this block.
        std::lock_guard lock(holder->Lock());
        auto* token = dynamic_cast<MOffMsgToken*>(holder->Token());
        if (!token)
            return;
        const TPtrC8 envelope = View(aRequest.iEnvelope);
        opened.reset(token->OpenEnvelopeL(envelope.Ptr(), envelope.Length(), &error));
    }
    // A null result without an error code is turned into KErrNotSupported, as passing on KErrNone
    // would report success with no text.
    if (!opened || error != KErrNone)
        return reply(error != KErrNone ? error : KErrNotSupported, false, TPtrC8(), TPtrC8());

    TBool valid = true;
    TBool isSigned = false;
    // Besides returning the body, the decoder fills in valid, isSigned and records. For signed
    // content the body is the encoded signature, not the text.
    const TOwnedBytes body(DecodeOffMsgContentL(valid, View(*opened), isSigned, records));
    // Wiped before the validity test so that the plaintext is cleared on both paths; nothing after
    // this may read opened.
    opened->Wipe();
    if (!valid) {
        records.ResetAndDestroy();
        return reply(KErrNotSupported, false, TPtrC8(), TPtrC8());
    }
    if (!isSigned)
        return reply(KErrNone, false, View(body), TPtrC8());

    const TReleasedPtr<MESignature> signature(DecodeSignatureL(View(body)));
    if (!signature) {
        records.ResetAndDestroy();
        return reply(KErrNotSupported, true, TPtrC8(), TPtrC8());
    }
    const TReleasedPtr<CKVString> text(signature->SignedContentL(0));
    // The text comes out of the signature, and the encoded signature goes along with it. Nothing
    // has been verified here: that takes a separate request.
    reply(KErrNone, true, text ? View(*text) : TPtrC8(), View(body));
}

void CKVCalculateThrd::HandleVerifyOffMsgSignatureL(MEnvelopeHandler* aReplyTo,
                                                    const CVerifyOffMsgSignatureReq& aRequest)
{
    const TUint32 sequence = aRequest.iSequence;
    const TReleasedPtr<MESignature> signature(DecodeSignatureL(View(aRequest.iSignature)));
    if (!signature) {
        return ReplyL(aReplyTo, EVerifyOffMsgSignatureCnf,
                      CVerifyOffMsgSignatureCnf::NewL(sequence, false, TPtrC8(), TPtrC8()));
    }
    TSignerId signer(*signature);
    MOffMsgCryptoHolder* holder = Holder();
    MCertStorage* storage = holder ? Storage(*holder) : nullptr;
    if (!storage || !signer.IsComplete())
        return;
    // Has to be set before the look-up, because a storage that answers later needs to know the
    // receiver, the sequence and the requester.
    holder->SetStorageReplyContext(this, aReplyTo, sequence, aRequest.iRequesterId);
    const TReleasedPtr<CBaseCertificate> certificate(signer.FindL(*storage));
    // Without the certificate the storage answers later, through its callback.
    if (certificate) {
        // The true says that the signer's certificate is at hand; the signature is checked against
        // it in HandleCheckOffMsgSignatureL.
        ReplyL(aReplyTo, EVerifyOffMsgSignatureCnf,
               CVerifyOffMsgSignatureCnf::NewL(sequence, true, TPtrC8(), TPtrC8()));
    }
}

void CKVCalculateThrd::HandleCheckOffMsgSignatureL(MEnvelopeHandler* aReplyTo,
                                                   const CCheckOffMsgSignatureReq& aRequest)
{
    const TUint32 sequence = aRequest.iSequence;
    const TReleasedPtr<MESignature> signature(DecodeSignatureL(View(aRequest.iSignature)));
    if (!signature) {
        return ReplyL(aReplyTo, ECheckOffMsgSignatureCnf,
                      CCheckOffMsgSignatureCnf::NewL(sequence, ESignStatusUnknown));
    }
    TSignerId signer(*signature);
    MOffMsgCryptoHolder* holder = Holder();
    MCertStorage* storage = holder ? Storage(*holder) : nullptr;
    if (!storage || !signer.IsComplete())
        return;
    const TReleasedPtr<CBaseCertificate> certificate(signer.FindL(*storage));
    // A certificate that is not at hand ends the request without an answer.
    if (!certificate)
        return;
    if (signature->VerifyL(*certificate) == KErrNone) {
        ReplyL(aReplyTo, ECheckOffMsgSignatureCnf, CCheckOffMsgSignatureCnf::NewL(sequence));
    } else {
        ReplyL(aReplyTo, ECheckOffMsgSignatureCnf,
               CCheckOffMsgSignatureCnf::NewL(sequence, ESignStatusBad));
    }
}

void CKVCalculateThrd::HandleVerifyCertificateL(MEnvelopeHandler* aReplyTo,
                                                const CVerifyCertificateReq& aRequest)
{
    const TUint32 sequence = aRequest.iSequence;
    const auto reply = [&](TUint32 aStatus) {
        ReplyL(aReplyTo, EVerifyCertificateCnf, CVerifyCertificateCnf::NewL(sequence, aStatus));
    };
    MOffMsgCryptoHolder* holder = Holder();
    MCertStorage* storage = holder ? Storage(*holder) : nullptr;
    // The storage is tested before the signature is decoded, so a missing storage ends in silence
    // while a bad signature is answered.
    if (!storage)
        return;
    const TReleasedPtr<MESignature> signature(DecodeSignatureL(View(aRequest.iSignature)));
    if (!signature)
        return reply(ESignStatusUnknown);

    TSignerId signer(*signature);
    TReleasedPtr<CBaseCertificate> certificate;
    // An incomplete identifier leaves certificate null and so ends in the same status as a failed
    // look-up.
    if (signer.IsComplete())
        certificate.reset(signer.FindL(*storage));
    // A signer the storage does not hold cannot be checked at all.
    if (!certificate || signer.iError != KErrNone)
        return reply(ESignStatusUnknown);
    const TInt verdict =
        storage->VerifyCertificateL(certificate.get(), aRequest.iSendTime, 1, &signer.iError);
    // An error outranks the verdict, which is not looked at in that case.
    if (signer.iError != KErrNone)
        return reply(ESignStatusUnknown);
    reply(SignStatusOf(verdict, aRequest.iCheckMode));
}
