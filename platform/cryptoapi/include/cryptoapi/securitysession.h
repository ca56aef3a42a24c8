// The user's security session (object id 101, type
// ECryptoTypeSecuritySession): the key and certificate the user signs with,
// on the smart card when one is present, else in a software key, and their
// PINs.
#pragma once

#include "cryptoapi/certificate.h"
#include "kvcommon/cryptoobject.h"
#include "kvcommon/kvstring.h"
#include "kvcommon/types.h"

class MSessionObject : public CBaseCryptoObject
{
public:
    // Finds the card or the software key: 0, or why not.
    virtual TInt PrepareL() = 0;
    virtual TBool IsReady() = 0;
    // The user's certificate, owned by the caller; null when none. Both
    // arguments are reserved and 0.
    virtual CBaseCertificate* CertificateL(TInt aIndex, TInt aFlags) = 0;
    // True when the PIN given last is kept for later signatures.
    virtual TBool KeepsPin() = 0;
    // 0, KErrSecurityWrongSecret, KErrSecurityLocked or KErrSecurityKeyFailed.
    virtual TInt ChangePinL(const TUint8* aOld, TInt aOldLength, const TUint8* aNew,
                            TInt aNewLength) = 0;
    virtual TInt ChangeSecondPinL(const TUint8* aOld, TInt aOldLength, const TUint8* aNew,
                                  TInt aNewLength) = 0;
    // Unlocks the key with the PIN: the same codes as ChangePinL.
    virtual TInt SetPinL(const TUint8* aPin, TInt aLength) = 0;
    // The DER of certificate aIndex of the signer's chain (0 the user's, then
    // its authorities), owned by the caller; null past the end.
    virtual CKVString* SignerCertificateL(TInt aIndex) = 0;
    // A signature over SHA-256 of aData with the unlocked key, owned by the
    // caller; null with the code in aError (0 there on success).
    virtual CKVString* SignL(const TUint8* aData, TInt aLength, TInt* aError) = 0;

protected:
    using CBaseCryptoObject::CBaseCryptoObject;
};
