// The generator of the offline-message key pair (object id 89, type
// ECryptoTypeOffMsgKeyGenerator): makes the pair in steps, signs the
// certification request, and keeps the certificate and the token secret
// for the token to be made from it.
#pragma once

#include "cryptoapi/certificate.h"
#include "kvcommon/cryptoobject.h"
#include "kvcommon/kvstring.h"
#include "kvcommon/types.h"

class MOffMsgKeyGen : public CBaseCryptoObject
{
public:
    // Starts a generation on the named curve (dotted OID text, zero
    // terminated); KErrCryptoNotSupported for a curve it does not offer.
    virtual TInt InitL(const char* aCurveOid) = 0;
    // One step; true once the pair is made. aError gets 0 or why a step
    // failed (the generation then starts over at the next InitL).
    virtual TBool StepL(TInt& aError) = 0;

    // The password the token will be stored under until the partial secret
    // is set; the three forms the set-up uses all set it.
    virtual void SetPasswordPairL(const TUint8* aPassword, TInt aLength,
                                  const TUint8* aConfirm, TInt aConfirmLength) = 0;
    virtual TInt SetStorePasswordL(const TUint8* aPassword, TInt aLength) = 0;
    virtual void SetKeyPasswordL(const TUint8* aPassword, TInt aLength) = 0;

    // The public key (the uncompressed curve point), owned by the caller.
    virtual CKVString* KeyPairL(TInt* aError) = 0;
    // An ECDSA signature (DER) over SHA-256 of aData; aScheme 2 is the one
    // offered.
    virtual CKVString* SignL(const TUint8* aData, TInt aLength, TInt aScheme, TInt* aError) = 0;
    // Keeps a copy of the certificate issued for the pair; it must hold the
    // pair's public key. aFlags is reserved and 0.
    virtual TInt SetCertificateL(const CBaseCertificate& aCertificate, TInt aFlags) = 0;
    // aSecret must be the store password; aTokenSecret becomes the token
    // secret.
    virtual TInt SetPartialSecretL(const TUint8* aSecret, TInt aLength,
                                   const TUint8* aTokenSecret, TInt aTokenLength) = 0;

protected:
    using CBaseCryptoObject::CBaseCryptoObject;
};
