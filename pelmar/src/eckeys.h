// Elliptic-curve keys on the two named curves, and their key generator.
// Public key encoding: the uncompressed point. Private key encoding:
// SEQUENCE { INTEGER 0, INTEGER d, PrintableString curve OID text }.
#pragma once

#include <memory>

#include "eckey.h"
#include "pelmar/asymcipher.h"

// Codes of the elliptic-curve objects.
constexpr TInt KErrEcNoCurve = -5061;
constexpr TInt KErrEcMalformed = -5071;
constexpr TInt KErrEcMissingValue = -5184;
constexpr TInt KErrEcBadSignature = -5187;
constexpr TInt KErrEcFailed = -5216;
constexpr TInt KErrEcUnknownCurve = -5230;

class CECPublicKey final : public CBaseAsymCipherPublicKey
{
public:
    static constexpr char KName[] = "ECPublicKey";

    static CECPublicKey* NewL(MCryptoHost* aHost);
    void Release() override;

    TInt ParamsKind() const override { return 1; }
    const char* Params() const override { return iCurveOid.get(); }
    // 0 with the key on the named curve; KErrEcNoCurve for an unknown curve,
    // KErrEcFailed (the key then holding no point) when the point does not
    // decode onto it.
    TInt ImportL(const TUint8* aEncoding, TInt aLength, const char* aParams) override;
    CKVString* ExportL() const override;
    TInt KeySizeBits() const override { return KErrAsymNotSupported; }

    EVP_PKEY* Key() const noexcept { return iKey.get(); }
    // Takes over a key of the curve.
    void SetL(const char* aCurveOid, TEcKeyPtr aKey);

private:
    using CBaseAsymCipherPublicKey::CBaseAsymCipherPublicKey;

    std::unique_ptr<char[]> iCurveOid;
    TEcKeyPtr iKey;
};

class CECPrivateKey final : public CBaseAsymCipherPrivateKey
{
public:
    static constexpr char KName[] = "ECPrivateKey";

    static CECPrivateKey* NewL(MCryptoHost* aHost);
    void Release() override;

    const char* Params() const override { return iCurveOid.get(); }
    TInt ParamsKind() const override { return 1; }
    TInt ImportL(const TUint8* aEncoding, TInt aLength) override;
    TBool IsComplete() const override { return iComplete; }
    CKVString* ExportL(TInt* aError) const override;
    TInt KeySizeBits() const override { return 0; }
    CBaseAsymCipherPublicKey* PublicKeyL(TInt* aError) const override;

    EVP_PKEY* Key() const noexcept { return iKey.get(); }
    // Takes over a complete key pair of the curve.
    void SetL(const char* aCurveOid, TEcKeyPtr aKey);

private:
    using CBaseAsymCipherPrivateKey::CBaseAsymCipherPrivateKey;

    std::unique_ptr<char[]> iCurveOid;
    TEcKeyPtr iKey;
    TBool iComplete = false;
};

class CECKeyGenerator final : public CBaseAsymKeyGenerator
{
public:
    static constexpr char KName[] = "ECKeyGenerator";

    static CECKeyGenerator* NewL(MCryptoHost* aHost);
    void Release() override;

    void Reset() override { iCurveOid.reset(); }
    TInt InitCurveL(const char* aCurveOid) override;
    TInt InitSizeL(TInt /*aBits*/, TInt /*aSpare*/) override { return KErrAsymNotSupported; }
    // Delivers the pair at the first call; the random bytes come from the
    // host's random object.
    TBool GenerateStepL(CBaseAsymCipherPublicKey** aPublic, CBaseAsymCipherPrivateKey** aPrivate,
                        TInt* aError) override;

private:
    using CBaseAsymKeyGenerator::CBaseAsymKeyGenerator;

    std::unique_ptr<char[]> iCurveOid;
};

// A zero-terminated copy of aText.
std::unique_ptr<char[]> CopyTextL(const char* aText);
// The key object as one of this module's elliptic-curve keys, or null.
const CECPublicKey* AsEcPublicKey(const CBaseAsymCipherPublicKey* aKey);
const CECPrivateKey* AsEcPrivateKey(const CBaseAsymCipherPrivateKey* aKey);
