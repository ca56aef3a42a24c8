// Elliptic-curve Diffie-Hellman on the two named curves: the shared secret
// is the x-coordinate of own-private * peer-point, without key derivation.
#pragma once

#include "eckeys.h"

class CECDH final : public CKeyExchangeAlgoritm
{
public:
    static constexpr char KName[] = "ECDH";

    static CECDH* NewL(MCryptoHost* aHost);
    void Release() override;

    // Selects the curve by its OID text; KErrEcUnknownCurve otherwise.
    TInt InitL(const char* aCurveOid) override;
    // Clears the object; not supported.
    TInt InitOtherL(CBaseCryptoObject* aAuxiliary, const TUint8* aParams, TInt aLength) override;
    // A new own key pair, the random bytes from the host's random object.
    TInt GenerateKeyL() override;
    // The own point, uncompressed; empty before a key pair exists.
    CKVString* PublicValueL(TInt* aError) override;
    // KErrEcFailed (and no string) when the peer point is not on the curve
    // or no secret can be computed.
    CKVString* SharedSecretL(const TUint8* aPeer, TInt aLength, TInt* aError) override;

    // Agrees with a key pair held elsewhere (not owned; it must outlive its
    // use here) instead of the own one.
    void SetOwnKey(EVP_PKEY* aKey) noexcept;

private:
    using CKeyExchangeAlgoritm::CKeyExchangeAlgoritm;
    ~CECDH() override { Clear(); }
    void Clear() noexcept;

    const EcKey::TCurve* iCurve = nullptr;
    EVP_PKEY* iOwnKey = nullptr;
    TBool iOwnsOwnKey = true;
};
