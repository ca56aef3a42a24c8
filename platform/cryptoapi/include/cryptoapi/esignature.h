// Electronic signatures over offline-message text: the container that reads
// one ("Asn1 ESignature", type ECryptoTypeESignature) and the creator that
// makes one ("ESignCreator", type ECryptoTypeESignCreator). Returned byte
// strings are new and the caller's.
#pragma once

#include "cryptoapi/certificate.h"
#include "kvcommon/cryptoobject.h"
#include "kvcommon/kvstring.h"
#include "kvcommon/timedata.h"
#include "kvcommon/types.h"

class MESignature : public CBaseCryptoObject
{
public:
    // 0, or why aEncoded is no signature.
    virtual TInt DecodeL(const CKVString& aEncoded) = 0;
    virtual CKVString* SignedContentL(TInt aFlags) = 0;
    // The signer's issuer and serial, by which a storage finds its certificate.
    virtual CKVString* SignerIdPart1L(TInt aFlags) = 0;
    virtual CKVString* SignerIdPart2L(TInt* aError) = 0;
    // 0 when the signature holds for the certificate's key.
    virtual TInt VerifyL(const CBaseCertificate& aCertificate) = 0;

protected:
    using CBaseCryptoObject::CBaseCryptoObject;
};

class MESignCreator : public CBaseCryptoObject
{
public:
    // aDigestAlgorithm: the content octets of the digest's object identifier.
    virtual TInt InitL(const CKVString& aDigestAlgorithm, const CKVString& aData,
                       const CKVString& aSignerCertificate, const STimeData& aSigningTime) = 0;
    // The bytes the signer signs; null with the reason in aError.
    virtual CKVString* ToBeSignedL(TInt* aError) = 0;
    virtual TInt SetSignatureValueL(const CKVString& aValue) = 0;
    virtual CKVString* EncodeL(TInt* aError) = 0;

protected:
    using CBaseCryptoObject::CBaseCryptoObject;
};
