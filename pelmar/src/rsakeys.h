// RSA keys: the public key (n, e) and the two-prime private key with its
// Chinese-remainder values, in PKCS#1 DER.
#pragma once

#include "cryptoapi/primegenerator.h"
#include "kvnumber.h"
#include "pelmar/asymcipher.h"

class CRsaPublicKey final : public CBaseAsymCipherPublicKey
{
public:
    static constexpr char KName[] = "RsaPublicKey";

    // An empty key, as the table's factory makes it.
    static CRsaPublicKey* NewL(MCryptoHost* aHost);
    // From an RSAPublicKey encoding; leaves KErrAsymBadKeyEncoding.
    static CRsaPublicKey* NewL(MCryptoHost* aHost, const TUint8* aEncoding, TInt aLength);
    // With copies of n and e.
    static CRsaPublicKey* NewL(MCryptoHost* aHost, const CKVNumber& aN, const CKVNumber& aE);
    ~CRsaPublicKey() override;
    void Release() override;

    TInt ParamsKind() const override { return 0; }
    const char* Params() const override { return nullptr; }
    TInt ImportL(const TUint8* aEncoding, TInt aLength, const char* aParams) override;
    CKVString* ExportL() const override;
    TInt KeySizeBits() const override;

    const CKVNumber* N() const noexcept { return iN.get(); }
    const CKVNumber* E() const noexcept { return iE.get(); }
    bool IsEqual(const CRsaPublicKey& aOther) const;
    // Both present, n > 1 with more than 48 bits, 1 < e < n.
    bool IsAcceptable() const;
    // aValue = aValue^e mod n; both must be present.
    void PublicExpL(CKVNumber& aValue) const;

private:
    explicit CRsaPublicKey(MCryptoHost* aHost);
    // Sets n and e, and n's Montgomery context, which every public
    // operation on the key would otherwise build again.
    void SetNumbersL(TNumberPtr aN, TNumberPtr aE);

    TNumberPtr iN;
    TNumberPtr iE;
    THeldPtr<CMontgomery> iContext; // null while n is absent or even
};

class CRsaPrivateKey final : public CBaseAsymCipherPrivateKey
{
public:
    static constexpr char KName[] = "RsaPrivateKey";

    static CRsaPrivateKey* NewL(MCryptoHost* aHost);
    // From an RSAPrivateKey encoding, completed; leaves KErrAsymBadKeyEncoding.
    static CRsaPrivateKey* NewL(MCryptoHost* aHost, const TUint8* aEncoding, TInt aLength);
    // From the numbers, completed and marked complete.
    static CRsaPrivateKey* NewL(MCryptoHost* aHost, const CKVNumber& aN, const CKVNumber& aE,
                                const CKVNumber& aD, const CKVNumber& aP, const CKVNumber& aQ);
    void Release() override;

    const char* Params() const override { return nullptr; }
    TInt ParamsKind() const override { return 0; }
    TInt ImportL(const TUint8* aEncoding, TInt aLength) override;
    TBool IsComplete() const override { return iComplete; }
    CKVString* ExportL(TInt* aError) const override;
    TInt KeySizeBits() const override;
    CBaseAsymCipherPublicKey* PublicKeyL(TInt* aError) const override;

    // The private-key operation on c: 0 with the result in aResult, or an
    // error code (KErrAsymTooLarge, KErrAsymPrivateFailed, KErrAsymMissingKey).
    TInt ApplyL(const CKVNumber& aInput, TNumberPtr& aResult) const;
    // Fills in what p and q determine: n, the order p > q, qinv, d or e, dp, dq.
    void CompleteL();

    const CKVNumber* N() const noexcept { return iN.get(); }
    const CKVNumber* E() const noexcept { return iE.get(); }
    bool IsEqual(const CRsaPrivateKey& aOther) const;
    // The public part is acceptable and the private values are consistent;
    // aPrimality tests p and q.
    bool IsAcceptable(CBasePrimeGenerator& aPrimality) const;

    // The key generator builds a key value by value.
    enum TPart : TInt { ED, EP, EQ, EDp, EDq, EQinv, EN, EE, EPartCount };
    void SetPart(TPart aPart, TNumberPtr aValue) noexcept { iParts[aPart] = std::move(aValue); }
    const CKVNumber* Part(TPart aPart) const noexcept { return iParts[aPart].get(); }
    void SetComplete() noexcept { iComplete = true; }

private:
    explicit CRsaPrivateKey(MCryptoHost* aHost);
    bool IsAcceptableL(CBasePrimeGenerator& aPrimality) const;
    // m^e mod n == c
    bool Reproduces(const CKVNumber& aResult, const CKVNumber& aInput) const;

    TBool iComplete = false;
    // d, p, q, dp, dq, qinv, n, e; absent ones are null.
    TNumberPtr iParts[EPartCount];
    TNumberPtr& iN = iParts[EN];
    TNumberPtr& iE = iParts[EE];
};
