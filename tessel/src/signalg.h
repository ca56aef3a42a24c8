// Hash-then-sign with RSA: RSASSA-PKCS1-v1_5 over SHA-1 or SHA-256, with
// the hash, the RSA cipher and the encoding all obtained from the host.
#pragma once

#include "cryptoapi/hash.h"
#include "tessel/signenscheme.h"

class CSignAlgHashWithRSA : public CSignatureAlgorithm
{
public:
    // Releases the hash, the scheme and the cipher, in that order.
    ~CSignAlgHashWithRSA() override;

    TInt InitVerifyL() override;
    TInt InitSignL() override;
    CKVString* SignL(CBaseAsymCipherPrivateKey* aPrivateKey, TInt* aError,
                     TInt aReserved) override;
    TInt UpdateL(const TUint8* aData, TInt aLength) override;
    TInt VerifyL(const TUint8* aSignature, TInt aSignatureLength,
                 CBaseAsymCipherPublicKey* aPublicKey, TInt aReserved) override;
    void Reset() override;

protected:
    using CSignatureAlgorithm::CSignatureAlgorithm;
    // Names the object and obtains its three helpers from the host; leaves
    // KErrSchemeNoObject when the host lacks one.
    void ConstructL(const char* aName, TInt aNameLength, const TUint8* aOid, TInt aOidLength,
                    TInt32 aHashId);

private:
    // The digest of what was fed, encoded for a key of aKeyBits bits.
    TInt EncodeDigestL(TInt aKeyBits, CKVString** aBlock);

    CBaseHash* iHash = nullptr;
    CBaseAsymCipher* iCipher = nullptr;
    CBaseSignEnScheme* iScheme = nullptr;
    TBool iVerifyReady = false;
    TBool iSignReady = false;
};

class CSignAlgSha1WithRSA final : public CSignAlgHashWithRSA
{
public:
    static constexpr char KName[] = "AlgSha1WithRSA";
    // 1.2.840.113549.1.1.5
    static constexpr TUint8 KOid[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x05};

    static CSignAlgSha1WithRSA* NewL(MCryptoHost* aHost);
    void Release() override;

private:
    using CSignAlgHashWithRSA::CSignAlgHashWithRSA;
};

class CSignAlgSha256WithRSA final : public CSignAlgHashWithRSA
{
public:
    static constexpr char KName[] = "AlgSha256WithRSA";
    // 1.2.840.113549.1.1.11
    static constexpr TUint8 KOid[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0B};

    static CSignAlgSha256WithRSA* NewL(MCryptoHost* aHost);
    void Release() override;

private:
    using CSignAlgHashWithRSA::CSignAlgHashWithRSA;
};
