// The callback the message-box holder gives the certificate storage, the
// crypto-framework object (107, 132) of an outside module: the storage tells
// it, synchronously, of a certificate it lacks.
#pragma once

#include "cryptoapi/certstorage.h"
#include "kvcommon/kvbase.h"
#include "kvcommon/types.h"

class CCertificateStorageCallBack : public CKVBase, public MCertStorageCallBack
{
public:
    // The storage's result; answers 0.
    virtual TInt OnResult(const TUint8* aBytesA, TInt aLengthA, const TUint8* aBytesB,
                          TInt aLengthB) = 0;
    virtual TInt OnSecondResult() = 0;

    // The issuer and serial the storage lacks are its result.
    TInt OnCertificateL(const TUint8* aIssuer, TInt aIssuerLength, const TUint8* aSerial,
                        TInt aSerialLength) override
    {
        return OnResult(aIssuer, aIssuerLength, aSerial, aSerialLength);
    }
};
