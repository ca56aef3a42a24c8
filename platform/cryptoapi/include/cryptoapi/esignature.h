// The electronic signature (name "Asn1 ESignature", type
// ECryptoTypeESignature): a decoded CMS SignedData, its content, its signer
// and the check of its signature.
#pragma once

#include "cryptoapi/certificate.h"
#include "kvcommon/cryptoobject.h"
#include "kvcommon/kvstring.h"
#include "kvcommon/types.h"

class MESignature : public CBaseCryptoObject
{
public:
    // 0, or KErrSecurityMalformed for bytes that are no signature of one
    // signer (nothing is kept then).
    virtual TInt DecodeL(const CBufData& aEncoded) = 0;
    virtual CKVString* SignedContentL(TInt aReserved) = 0;
    // The signer's issuer (DER name) and serial number (INTEGER content).
    virtual CKVString* SignerIdPart1L(TInt aReserved) = 0;
    virtual CKVString* SignerIdPart2L(TInt* aError) = 0;
    // 0 when aCertificate is the signer's and the signature holds over the
    // content; KErrSecurityBadProof otherwise.
    virtual TInt VerifyL(const CBaseCertificate& aCertificate) = 0;

protected:
    using CBaseCryptoObject::CBaseCryptoObject;
};
