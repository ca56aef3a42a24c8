// An X.509 certificate offered by an outside module (object id 22, type
// ECryptoTypeCertificate). Every byte string an accessor returns is new and
// owned by the caller; accessors write 0 or an error code to aError.
#pragma once

#include "kvcommon/cryptoobject.h"
#include "kvcommon/kvstring.h"
#include "kvcommon/types.h"

// One extension of a certificate or CRL; it stays its owner's.
class MCertExtension
{
public:
    // The extension's DER, owned by the caller.
    virtual CKVString* EncodingL(TInt* aError) const = 0;

protected:
    ~MCertExtension() = default;
};

// The fields a certificate is built back from, as the accessors give them.
// Names and algorithm identifiers are DER; the serial is the INTEGER's
// content octets; validity times are ASN.1 time texts with their format
// codes; signature and key are BIT STRING bits with their unused-bit counts.
struct TCertificateFields
{
    TInt iVersion = 0;
    const CKVString* iSerial = nullptr;
    const CKVString* iSignatureAlgorithm = nullptr;
    const CKVString* iSignature = nullptr;
    TInt iSignatureUnusedBits = 0;
    const CKVString* iIssuer = nullptr;
    const CKVString* iNotBefore = nullptr;
    TInt iNotBeforeFormat = 0;
    const CKVString* iNotAfter = nullptr;
    TInt iNotAfterFormat = 0;
    const CKVString* iSubject = nullptr;
    const CKVString* iPublicKeyAlgorithm = nullptr;
    const CKVString* iPublicKey = nullptr;
    TInt iPublicKeyUnusedBits = 0;
    // DER of each extension, in order.
    const CKVString* const* iExtensions = nullptr;
    TInt iExtensionCount = 0;
};

class CBaseCertificate : public CBaseCryptoObject
{
public:
    // 0, or an error when aData is not one DER certificate (nothing changes).
    virtual TInt ParseDerL(const TUint8* aData, TInt aLength) = 0;
    // Assembles the DER from the fields and takes it as the certificate;
    // leaves KErrASN1Malformed on fields that make no certificate.
    virtual TInt BuildL(const TCertificateFields& aFields) = 0;

    // The version as encoded: 0 for v1, 2 for v3.
    virtual TInt VersionL(TInt* aError) const = 0;
    virtual CKVString* SerialL(TInt* aError) const = 0;
    virtual CKVString* SignatureAlgorithmL(TInt* aError) const = 0;
    virtual CKVString* SignatureL(TInt* aUnusedBits, TInt* aError) const = 0;
    virtual CKVString* IssuerL(TInt* aError) const = 0;
    virtual CKVString* SubjectL(TInt* aError) const = 0;
    virtual CKVString* NotBeforeL(TInt* aFormat, TInt* aError) const = 0;
    virtual CKVString* NotAfterL(TInt* aFormat, TInt* aError) const = 0;
    virtual CKVString* PublicKeyL(TInt* aUnusedBits, TInt* aError) const = 0;
    virtual CKVString* PublicKeyAlgorithmL(TInt* aError) const = 0;
    virtual TInt ExtensionCount() const = 0;
    // Null outside 0 to ExtensionCount() - 1.
    virtual const MCertExtension* Extension(TInt aIndex) const = 0;
    virtual CKVString* EncodingL(TInt* aError) const = 0;
    // A new certificate object with the same DER, owned by the caller.
    virtual CBaseCertificate* CopyL() const = 0;

protected:
    using CBaseCryptoObject::CBaseCryptoObject;
};
