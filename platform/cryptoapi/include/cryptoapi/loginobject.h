// The login object (object id 98, type ECryptoTypeLogin): runs the "sec/lm"
// exchange with the server and reports to the caller through a callback.
#pragma once

#include "cryptoapi/certificate.h"
#include "cryptoapi/securitycontext.h"
#include "cryptoapi/securitysession.h"
#include "kvcommon/cryptoobject.h"
#include "kvcommon/kvstring.h"
#include "kvcommon/types.h"

// What the login object tells its caller. Each call only lends its arguments.
class CClientLoginCom : public CKVBase
{
public:
    // Bytes to send to the server as "sec/lm": 0.
    virtual TInt SendDataL(const TUint8* aData, TInt aLength) = 0;
    // The server chose aMethod (1 name and password, 2 certificate and PIN)
    // and showed aCertificate; for method 2, aText is the text to show with
    // the PIN request (UTF-8), else null.
    virtual TInt MethodSelectedL(TInt aMethod, CBaseCertificate* aCertificate,
                                 const CKVString* aText) = 0;
    // The end: aResult 1 logged in (aCode the security protocol), any other
    // the server's or our refusal; aObject, when given, is the security
    // context now holding the login.
    virtual TInt FinishL(TInt aResult, TInt aCode, CBaseCryptoObject* aObject) = 0;
};

class MLoginObject : public CBaseCryptoObject
{
public:
    // The login may use the session's key (method 2). The callback and the
    // session are lent and must outlive the login; the others are reserved, 0.
    virtual TInt AttachSessionL(CClientLoginCom* aCallback, MSessionObject* aSession,
                                TInt aReserved1, TInt aReserved2) = 0;
    virtual TInt AttachL(CClientLoginCom* aCallback, TInt aReserved) = 0;
    // Sends the first message; aClientText is the client's text (UTF-8).
    virtual TInt StartLoginL(const CKVString* aClientText, TInt aFlag) = 0;
    // An automatic login with the key aContext stored at the last login.
    virtual TInt StartAutoLoginL(MSecurityContext* aContext, const CKVString* aClientText) = 0;
    // A "sec/lm" message from the server: 0 taken, else why it was refused
    // (the login then has finished).
    virtual TInt ProcessDataL(const TUint8* aData, TInt aLength) = 0;
    // Method 1: the name and password (UTF-8); aFlag is reserved, 1.
    virtual TInt SetCredentialsL(const TUint8* aName, TInt aNameLength, const TUint8* aPassword,
                                 TInt aPasswordLength, TInt aFlag) = 0;
    // Method 2: unlocks the session's key and answers the server's challenge:
    // 0, KErrSecurityWrongSecret (ask again), KErrSecurityLocked or
    // KErrSecurityKeyFailed.
    virtual TInt SetPinL(const TUint8* aPin, TInt aLength) = 0;

protected:
    using CBaseCryptoObject::CBaseCryptoObject;
};
