// What the message-box holder uses of the certificate storage, the
// crypto-framework object (107, 132) of an outside module, and the callback
// through which the storage hands back what it found.
#pragma once

#include "kvcommon/kvbase.h"
#include "kvcommon/types.h"

class CCertificateStorageCallBack : public CKVBase
{
public:
    // The storage's result; answers 0.
    virtual TInt OnResult(const TUint8* aBytesA, TInt aLengthA, const TUint8* aBytesB,
                          TInt aLengthB) = 0;
    virtual TInt OnSecondResult() = 0;
};

class MCertificateStorage
{
public:
    // Gives the storage its callback (null: none).
    virtual TInt SetCallBack(CCertificateStorageCallBack* aCallBack, TInt aFlag) = 0;

protected:
    ~MCertificateStorage() = default;
};
