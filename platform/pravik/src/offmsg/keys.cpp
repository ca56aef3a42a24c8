/*
 * The two key objects of offline messages: one stands for a token's key and gives out only its
 * certificate, the other holds a content key and can seal it for a recipient. Release deletes
 * either object.
 */
#include "keys.h"

#include "common/cms.h"
#include "cryptoapi/errors.h"
#include "cryptoapi/securityerrors.h"
#include "kvcommon/leave.h"

CTokenKey* CTokenKey::NewL(std::shared_ptr<TTokenState> aState)
{
    return new CTokenKey(std::move(aState));
}

void CTokenKey::Release()
{
    delete this;
}

MKeyObject* CTokenKey::DuplicateL(TInt) const
{
    // The duplicate shares the token state, so a change to that state shows in both.
    return NewL(iState);
}

CKVString* CTokenKey::WrapKeyL(const CBaseCertificate&, TInt* aError) const
{
    if (aError != nullptr)
        *aError = KErrCryptoNotSupported;
    return nullptr;
}

CKVString* CTokenKey::EncodedL(TInt* aError) const
{
    TBytes der;
    {
        // The lock covers only the reading of the shared certificate; the result is built from the
        // local copy after it is released.
        std::lock_guard lock(iState->iLock);
        if (iState->iCert)
            der = Ossl::CertificateDerL(iState->iCert.get());
    }
    if (der.empty()) {
        if (aError != nullptr)
            *aError = KErrNotFound;
        return nullptr;
    }
    if (aError != nullptr)
        *aError = KErrNone;
    return CBufData::NewFromDataL(der.data(), TInt(der.size()));
}

CContentKey* CContentKey::NewL(const TSecret& aKey)
{
    THeldPtr<CContentKey> self(new CContentKey());
    self->iKey = aKey;
    return self.release();
}

void CContentKey::Release()
{
    delete this;
}

MKeyObject* CContentKey::DuplicateL(TInt) const
{
    return NewL(iKey);
}

CKVString* CContentKey::WrapKeyL(const CBaseCertificate& aCertificate, TInt* aError) const
{
    TInt error = KErrNone;
    CKVString* result = nullptr;
    std::vector<TX509> recipients;
    // A certificate is checked before anything is sealed. On failure the result stays null and
    // aError tells an unreadable certificate from one that cannot receive.
    if (TX509 cert = Cms::X509Of(aCertificate); !cert)
        error = KErrSecurityMalformed;
    else if (!Cms::CanReceive(cert.get()))
        error = KErrCryptoNotSupported;
    else
        recipients.push_back(std::move(cert));
    if (error == KErrNone) {
        const TBytes envelope = Cms::SealL(iKey.data(), iKey.size(), recipients);
        result = CBufData::NewFromDataL(envelope.data(), TInt(envelope.size()));
    }
    if (aError != nullptr)
        *aError = error;
    return result;
}
