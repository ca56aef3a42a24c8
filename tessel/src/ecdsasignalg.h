// Hash-then-sign with ECDSA over SHA-256: the digest goes to the
// elliptic-curve cipher as it stands. Signatures to verify are brought into
// strict DER first, so that encoders that pad r or s with zeros still verify.
#pragma once

#include "cryptoapi/hash.h"
#include "tessel/signenscheme.h"

// ECDSA-Sig-Value without its two integers.
constexpr TInt KErrSchemeNoSignatureValues = -5184;

class CSignAlgHash256WithECDSA final : public CSignatureAlgorithm
{
public:
    static constexpr char KName[] = "AlgSha256WithECDSA";
    // 1.2.840.10045.4.3.2
    static constexpr TUint8 KOid[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x04, 0x03, 0x02};

    // Leaves KErrSchemeNoObject when the host has no elliptic-curve cipher.
    static CSignAlgHash256WithECDSA* NewL(MCryptoHost* aHost);
    void Release() override;

    // Both give KErrSchemeNoObject when the host has no SHA-256.
    TInt InitVerifyL() override;
    TInt InitSignL() override;
    CKVString* SignL(CBaseAsymCipherPrivateKey* aPrivateKey, TInt* aError,
                     TInt aReserved) override;
    TInt UpdateL(const TUint8* aData, TInt aLength) override;
    // Leaves KErrSchemeNoSignatureValues for DER without r and s; a leave
    // resets the object as a failure does.
    TInt VerifyL(const TUint8* aSignature, TInt aSignatureLength,
                 CBaseAsymCipherPublicKey* aPublicKey, TInt aReserved) override;
    void Reset() override;

private:
    using CSignatureAlgorithm::CSignatureAlgorithm;
    ~CSignAlgHash256WithECDSA() override;
    // Asks the host for the hash when there is none; false without one.
    bool EnsureHashL();

    CBaseHash* iHash = nullptr;
    CBaseAsymCipher* iCipher = nullptr;
    TBool iVerifyReady = false;
    TBool iSignReady = false;
};

// A copy of a DER ECDSA signature with up to two redundant leading zero
// bytes removed from each of r and s; null when it does not decode as DER
// (definite lengths and identifiers in the fewest octets).
CKVString* NormaliseEcdsaSignatureL(const TUint8* aSignature, TInt aLength);
