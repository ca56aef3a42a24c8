/*
 * Computes an elliptic-curve shared secret from an own key and a peer's point. InitL comes first,
 * because it selects the curve and drops the key held so far; then GenerateKeyL makes a key pair
 * or SetOwnKey lends one. PublicValueL then gives the point to send and SharedSecretL combines the
 * own key with the point received. iOwnsOwnKey records whether iOwnKey is freed here or belongs to
 * someone else.
 */
#include "ecdh.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "ecrandom.h"
#include "kvcommon/leave.h"

namespace {

void SetOut(TInt* aError, TInt aValue)
{
    if (aError != nullptr)
        *aError = aValue;
}

struct TPkeyCtxDelete
{
    void operator()(EVP_PKEY_CTX* aCtx) const noexcept { EVP_PKEY_CTX_free(aCtx); }
};

} // namespace

CECDH* CECDH::NewL(MCryptoHost* aHost)
{
    THeldPtr<CECDH> self(new CECDH(aHost));
    self->SetNameL(KName, sizeof(KName), nullptr, 0);
    self->SetType(ECryptoTypeKeyExchange);
    return self.release();
}

void CECDH::Release()
{
    delete this;
}

void CECDH::Clear() noexcept
{
    if (iOwnsOwnKey)
        EVP_PKEY_free(iOwnKey);
    iOwnKey = nullptr;
    iOwnsOwnKey = true;
    iCurve = nullptr;
}

void CECDH::SetOwnKey(EVP_PKEY* aKey) noexcept
{
    if (iOwnsOwnKey)
        EVP_PKEY_free(iOwnKey);
    iOwnKey = aKey;
    iOwnsOwnKey = false;
}

TInt CECDH::InitL(const char* aCurveOid)
{
    // The lookup precedes Clear, so an unknown OID leaves the former curve and key in use.
    const EcKey::TCurve* curve = EcKey::FindCurve(aCurveOid);
    if (curve == nullptr)
        return KErrEcUnknownCurve;
    Clear();
    iCurve = curve;
    return KErrNone;
}

TInt CECDH::InitOtherL(CBaseCryptoObject* /*aAuxiliary*/, const TUint8* /*aParams*/,
                       TInt /*aLength*/)
{
    Clear();
    return KErrAsymNotSupported;
}

TInt CECDH::GenerateKeyL()
{
    if (iCurve == nullptr)
        return KErrAsymNotInitialised;
    TEcKeyPtr key;
    {
        EcLib::THostRandomScope random(Host());
        key = EcKey::GenerateL(*iCurve);
        if (!key)
            random.RethrowFailure();
    }
    if (!key)
    {
        // Clear also forgets the curve, so after this failure InitL is needed again before another
        // attempt.
        Clear();
        return KErrEcFailed;
    }
    SetOwnKey(key.release());
    // SetOwnKey marks its key as borrowed. This pair was released from its holder, so the flag
    // must be turned back or nobody would free it.
    iOwnsOwnKey = true;
    return KErrNone;
}

CKVString* CECDH::PublicValueL(TInt* aError)
{
    if (iCurve == nullptr)
    {
        SetOut(aError, KErrAsymNotInitialised);
        return nullptr;
    }
    SetOut(aError, KErrNone);
    return iOwnKey != nullptr ? EcKey::PointL(iOwnKey) : CBufData::NewL(0);
}

CKVString* CECDH::SharedSecretL(const TUint8* aPeer, TInt aLength, TInt* aError)
{
    if (iCurve == nullptr)
    {
        SetOut(aError, KErrAsymNotInitialised);
        return nullptr;
    }
    if (aPeer == nullptr || aLength <= 0)
    {
        SetOut(aError, KErrEcMissingValue);
        return nullptr;
    }
    TEcKeyPtr peer = EcKey::FromPointL(*iCurve, aPeer, aLength);
    // Failure is the preset result for the steps that follow; KErrNone replaces it once a secret
    // exists.
    SetOut(aError, KErrEcFailed);
    if (!peer || iOwnKey == nullptr)
        return nullptr;
    std::unique_ptr<EVP_PKEY_CTX, TPkeyCtxDelete> ctx(
        EVP_PKEY_CTX_new_from_pkey(EcLib::ContextL(), iOwnKey, nullptr));
    if (!ctx)
        User::LeaveNoMemory();
    // The secret has the full coordinate width, 32 or 66 bytes, with leading zeros kept, so both
    // sides feed the same bytes to a key derivation.
    size_t length = size_t(iCurve->iFieldBytes);
    THeldPtr<CBufData> secret(CBufData::NewL(TInt(length)));
    if (EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1 ||
        EVP_PKEY_derive(ctx.get(), secret->Ptr(), &length) != 1 || length == 0)
    {
        OPENSSL_cleanse(secret->Ptr(), size_t(secret->Length()));
        return nullptr;
    }
    SetOut(aError, KErrNone);
    return secret.release();
}
