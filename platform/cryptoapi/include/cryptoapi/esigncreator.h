// The electronic-signature creator (name "ESignCreator", type
// ECryptoTypeESignCreator): a CMS SignedData over a content, signed by a
// key outside it (the security session's).
#pragma once

#include "kvcommon/cryptoobject.h"
#include "kvcommon/kvstring.h"
#include "kvcommon/timedata.h"
#include "kvcommon/types.h"

class MESignCreator : public CBaseCryptoObject
{
public:
    // The digest algorithm as OID content octets (SHA-256 is offered), the
    // content, the signer's certificate (DER) and the signing time.
    virtual TInt InitL(const CKVString& aDigestAlgorithm, const CKVString& aContent,
                       const CKVString& aSignerCertificate, const STimeData& aTime) = 0;
    // The bytes the signer signs (the DER of the signed attributes), owned by
    // the caller; the reserved arguments are 0.
    virtual CKVString* ToBeSignedL(TInt aReserved1, TInt aReserved2) = 0;
    virtual TInt SetSignatureValueL(const CKVString& aSignature, TInt aReserved) = 0;
    virtual CKVString* EncodeL(TInt* aError) = 0;

protected:
    using CBaseCryptoObject::CBaseCryptoObject;
};
