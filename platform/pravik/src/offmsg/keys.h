// The token's key objects: the token itself (its stored file or its card
// and, once opened, its key and certificate, shared by every copy) and an
// attachment's content key.
#pragma once

#include <memory>
#include <mutex>

#include "common/ossl.h"
#include "cryptoapi/keyobject.h"
#include "cryptoapi/tokencertificate.h"

class CCardLink;

struct TTokenState
{
    std::mutex iLock;
    // The stored token file; empty for a token on the card.
    TBytes iFile;
    // The card a token on the card is on; its certificate is known at once,
    // its key once the PIN is verified.
    std::shared_ptr<CCardLink> iCard;
    // Set once the token is opened.
    TPkey iKey;
    TX509 iCert;
};

class CTokenKey final : public MKeyObject, public MTokenCertificate
{
public:
    static CTokenKey* NewL(std::shared_ptr<TTokenState> aState);
    void Release() override;
    MKeyObject* DuplicateL(TInt aFlags) const override;
    // A token's key pair is never sealed for anyone.
    CKVString* WrapKeyL(const CBaseCertificate& aCertificate, TInt* aError) const override;
    CKVString* EncodedL(TInt* aError) const override;

    const std::shared_ptr<TTokenState>& State() const { return iState; }

private:
    explicit CTokenKey(std::shared_ptr<TTokenState> aState) : iState(std::move(aState)) {}

    std::shared_ptr<TTokenState> iState;
};

class CContentKey final : public MKeyObject
{
public:
    static CContentKey* NewL(const TSecret& aKey);
    void Release() override;
    MKeyObject* DuplicateL(TInt aFlags) const override;
    CKVString* WrapKeyL(const CBaseCertificate& aCertificate, TInt* aError) const override;

    const TSecret& Key() const { return iKey; }

private:
    CContentKey() = default;

    TSecret iKey;
};
