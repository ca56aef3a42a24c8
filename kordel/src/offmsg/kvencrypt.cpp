// Encryption and signing of offline-message content in the worker thread.
#include <mutex>

#include "cryptoapi/esigncreator.h"
#include "cryptoapi/offmsgtoken.h"
#include "cryptoapi/securitysession.h"
#include "kordel/envelopeids.h"
#include "kordel/offmsgcontent.h"
#include "kordel/timehelp.h"
#include "offmsg/kvcalculatethrd.h"

using namespace NOffMsgCrypto;

namespace {

constexpr TInt32 KCertificateId = 22;
constexpr TInt32 KSecuritySessionId = 101;
// Content octets of the object identifier of SHA-256.
constexpr TUint8 KSha256Oid[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01};

// An early test that saves signing and encoding when there is no token. The lock is gone on
// return, so the result is no promise: the caller fetches the token again under the lock before
// using it.
TBool HasToken(MOffMsgCryptoHolder& aHolder)
{
    std::lock_guard lock(aHolder.Lock());
    return dynamic_cast<MOffMsgToken*>(aHolder.Token()) != nullptr;
}

// The session stays registered with the host, which owns it from then on;
// one the host would not take is released here.
struct TSessionHold
{
    TReleasedPtr<MSessionObject> iSession;
    ~TSessionHold()
    {
        // A registered session is only let go of here. One that is not registered stays in
        // iSession, whose own destructor runs after this body and releases it.
        if (iSession && iSession->IsRegistered())
            iSession.release();
    }
};

} // namespace

void CKVCalculateThrd::HandleEncryptOffMsgL(MEnvelopeHandler* aReplyTo,
                                            const CEncryptOffMsgReq& aRequest)
{
    const TUint32 sequence = aRequest.iSequence;
    // A failure is answered with an empty envelope and the error code; success carries the
    // envelope and 0.
    const auto fail = [&](TInt aResult) {
        ReplyL(aReplyTo, EEncryptOffMsgCnf,
               CEncryptOffMsgCnf::NewL(sequence, TPtrC8(), TUint32(aResult)));
    };

    MOffMsgCryptoHolder* holder = Holder();
    if (!holder || !HasToken(*holder))
        return;

    // The body: the text itself, or an electronic signature over it.
    TOwnedBytes signature;
    if (aRequest.iSign) {
        TSessionHold session{CreateL<MSessionObject>(Host(), KSecuritySessionId,
                                                     ECryptoTypeSecuritySession)};
        if (!session.iSession)
            return;
        // Registered before signing starts, so a session that the host has taken stays with it
        // even when signing fails.
        session.iSession->Register();
        const TReleasedPtr<CKVString> made(CreateESignatureL(View(aRequest.iText), *session.iSession));
        if (!made)
            return fail(KErrNotSupported);
        // The made signature is released at the end of this block, so its bytes are kept in
        // signature, which lives as long as the body that views it.
        signature = NPayload::BytesL(View(*made));
    }
    const TPtrC8 body = aRequest.iSign ? View(signature) : View(aRequest.iText);

    TReleasedPtr<CBaseCertificate> certificate;
    const TPtrC8 der = View(aRequest.iCertificate);
    // An empty certificate is no error: the envelope is then built without AddRecipientL being
    // called.
    if (der.Length() > 0) {
        certificate = CreateL<CBaseCertificate>(Host(), KCertificateId, ECryptoTypeCertificate);
        if (!certificate)
            return fail(KErrNotSupported);
        const TInt parsed = certificate->ParseDerL(der.Ptr(), der.Length());
        if (parsed != KErrNone)
            return fail(parsed);
    }

    const TOwnedBytes content(EncodeOffMsgContentL(aRequest.iSign ? 1 : 0, body, aRequest.iAttachments));
    MEnvelopeBuilder* made = nullptr;
    TInt result = KErrNone;
    {
        // The token may have changed since HasToken, so it is fetched and cast again, and the lock
        // is held while it is used.
        std::lock_guard lock(holder->Lock());
        auto* token = dynamic_cast<MOffMsgToken*>(holder->Token());
        if (!token)
            return;
        result = token->CreateEnvelopeBuilderL(content->Ptr(), content->Length(), &made);
    }
    // Owned before the result is looked at, so a builder handed out together with an error is
    // still deleted.
    const std::unique_ptr<MEnvelopeBuilder> builder(made);
    if (result != KErrNone)
        return fail(result);
    if (!builder)
        return fail(KErrNotSupported);

    if (certificate) {
        result = builder->AddRecipientL(*certificate);
        if (result != KErrNone) {
            // This exit does not reach the common clean-up below and needs its own.
            builder->Cleanup();
            return fail(result);
        }
    }
    TInt error = KErrNone;
    const TReleasedPtr<CKVString> enveloped(builder->FinishL(&error));
    // The builder keeps a copy of the plaintext until it is cleaned up.
    builder->Cleanup();
    if (error != KErrNone || !enveloped)
        return fail(error != KErrNone ? error : KErrNotSupported);
    ReplyL(aReplyTo, EEncryptOffMsgCnf, CEncryptOffMsgCnf::NewL(sequence, View(*enveloped), 0));
}

// Signs in a fixed order: the creator is set up with the digest algorithm, data, signer
// certificate and time, yields the bytes to be signed, takes the session's signature over them and
// encodes the whole. A failing step gives null, which the caller answers with KErrNotSupported.
// The returned string belongs to the caller.
CKVString* CKVCalculateThrd::CreateESignatureL(const TDesC8& aData, MSessionObject& aSession)
{
    const TReleasedPtr<MESignCreator> creator(
        CreateByNameL<MESignCreator>(aSession.Host(), "ESignCreator", ECryptoTypeESignCreator));
    if (!creator)
        return nullptr;
    const TReleasedPtr<CKVString> signerDer(aSession.SignerCertificateL(0));
    if (!signerDer)
        return nullptr;
    const std::unique_ptr<CBufData> digestAlgorithm(
        CBufData::NewFromDataL(KSha256Oid, TInt(sizeof(KSha256Oid))));
    const std::unique_ptr<CBufData> data(BufferL(aData));
    STimeData now;
    SetUniversalTime(now);
    if (creator->InitL(*digestAlgorithm, *data, *signerDer, now) != KErrNone)
        return nullptr;

    const TReleasedPtr<CKVString> toBeSigned(creator->ToBeSignedL(0, 0));
    if (!toBeSigned)
        return nullptr;
    TInt error = KErrNone;
    const TReleasedPtr<CKVString> value(
        aSession.SignL(toBeSigned->Ptr(), toBeSigned->Length(), &error));
    if (error != KErrNone || !value)
        return nullptr;
    if (creator->SetSignatureValueL(*value, 0) != KErrNone)
        return nullptr;
    TReleasedPtr<CKVString> encoded(creator->EncodeL(&error));
    // With an error set, a string that was encoded nevertheless stays in its owner and is
    // released. Null can also come back without an error, and the caller tests for it.
    return error == KErrNone ? encoded.release() : nullptr;
}
