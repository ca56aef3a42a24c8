// Stepwise RSA key generation: one prime candidate per step, so a caller
// can spread the work over its own loop.
#pragma once

#include "cryptoapi/primegenerator.h"
#include "rsakeys.h"

class CRsaKeyGenerator final : public CBaseAsymKeyGenerator
{
public:
    static constexpr char KName[] = "RSAKeyGenerator";
    static constexpr TUint32 KPublicExponent = 65537;

    // Takes aPrimeSource over (also when the construction leaves).
    static CRsaKeyGenerator* NewL(MCryptoHost* aHost, CBasePrimeGenerator* aPrimeSource);
    ~CRsaKeyGenerator() override;
    void Release() override;

    void Reset() override;
    TInt InitCurveL(const char* aCurveOid) override;
    TInt InitSizeL(TInt aBits, TInt aSpare) override;
    TBool GenerateStepL(CBaseAsymCipherPublicKey** aPublic, CBaseAsymCipherPrivateKey** aPrivate,
                        TInt* aError) override;

private:
    enum TState : TInt { EIdle = 0, EGenerating = 1, EFinished = 2 };
    enum TStep : TInt { EFindP = 1, EFindQ = 2, EFinish = 3, EDone = 4 };

    CRsaKeyGenerator(MCryptoHost* aHost, CBasePrimeGenerator* aPrimeSource);
    // A prime of aBits bits from the source, or null when it gave no bytes.
    TNumberPtr NextPrimeL(TInt aBits);
    // gcd(e, aPrime - 1) == 1; aMinus1 receives aPrime - 1.
    bool FitsExponentL(const CKVNumber& aPrime, TNumberPtr& aMinus1) const;
    void StepL();

    TInt iState = EIdle;
    CBasePrimeGenerator* iPrimeSource;
    CRsaPrivateKey* iKey = nullptr;
    TInt iBits = 0;
    TInt iPBits = 0;
    TInt iQBits = 0;
    TNumberPtr iPMinus1;
    TNumberPtr iQMinus1;
    TNumberPtr iPhi;
    TInt iStep = 0;
};
