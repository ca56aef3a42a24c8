// A certificate revocation list offered by an outside module (object id 30,
// type ECryptoTypeCrl). Byte strings returned are new and the caller's;
// accessors write 0 or an error code to aError.
#pragma once

#include "cryptoapi/certificate.h"

// The fields a CRL is built back from: algorithm and issuer as DER, update
// times as ASN.1 texts with format codes, the revoked-certificates SEQUENCE
// as DER (empty when the list has none), the signature as BIT STRING bits.
struct TCrlFields
{
    TInt iVersion = 0;
    const CKVString* iSignatureAlgorithm = nullptr;
    const CKVString* iSignature = nullptr;
    TInt iSignatureUnusedBits = 0;
    const CKVString* iIssuer = nullptr;
    const CKVString* iThisUpdate = nullptr;
    TInt iThisUpdateFormat = 0;
    const CKVString* iNextUpdate = nullptr;
    TInt iNextUpdateFormat = 0;
    const CKVString* iRevoked = nullptr;
    const CKVString* const* iExtensions = nullptr;
    TInt iExtensionCount = 0;
};

class CBaseCrl : public CBaseCryptoObject
{
public:
    virtual TInt ParseDerL(const TUint8* aData, TInt aLength) = 0;
    virtual TInt BuildL(const TCrlFields& aFields) = 0;

    // 0 for v1 (no version field), 1 for v2.
    virtual TInt VersionL(TInt* aError) const = 0;
    virtual CKVString* SignatureAlgorithmL(TInt* aError) const = 0;
    virtual CKVString* IssuerL(TInt* aError) const = 0;
    virtual CKVString* ThisUpdateL(TInt* aFormat, TInt* aError) const = 0;
    // KErrNotFound in aError for a CRL without next update.
    virtual CKVString* NextUpdateL(TInt* aFormat, TInt* aError) const = 0;
    // The number of revoked certificates.
    virtual TInt RevokedCount() const = 0;
    virtual CKVString* RevokedL(TInt* aError) const = 0;
    virtual TInt ExtensionCount() const = 0;
    virtual const MCertExtension* Extension(TInt aIndex) const = 0;
    virtual CKVString* EncodingL(TInt* aError) const = 0;
    virtual CKVString* SignatureL(TInt* aUnusedBits, TInt* aError) const = 0;
    virtual CBaseCrl* CopyL() const = 0;

protected:
    using CBaseCryptoObject::CBaseCryptoObject;
};
