// Time stamps: the request object a caller hands to the network module, and
// the response decoder an outside module offers (object id 56, type
// ECryptoTypeTimeStampResponse).
#pragma once

#include "kvcommon/cryptoobject.h"
#include "kvcommon/kvstring.h"
#include "kvcommon/types.h"

// The answer is no time-stamp response, or its token is no signed TSTInfo.
constexpr TInt KErrTimeStampMalformed = -5920;
// The authority did not grant the time stamp.
constexpr TInt KErrTimeStampRejected = -5921;
// The token answers another request (message imprint, nonce, version).
constexpr TInt KErrTimeStampMismatch = -5922;
// The token's signature or its signer's chain does not verify.
constexpr TInt KErrTimeStampUntrusted = -5923;

class CBaseTimeStampRequest : public CBaseCryptoObject
{
public:
    // The request's DER, new and the caller's; aFlags is 0.
    virtual CKVString* EncodingL(TInt aFlags) = 0;

protected:
    using CBaseCryptoObject::CBaseCryptoObject;
};

class CBaseTimeStampResponse : public CBaseCryptoObject
{
public:
    // The request (DER) that later answers must match. Leaves
    // KErrTimeStampMalformed on bytes that are no request.
    virtual void SetRequestL(const TUint8* aRequest, TInt aLength) = 0;
    // Takes aResponse apart: 0 for a granted time stamp that matches the
    // request set and whose signature verifies with the signer certificate
    // it carries; otherwise one of the codes above, and nothing is kept.
    virtual TInt DecodeL(const CKVString& aResponse) = 0;
    // 0 when the decoded token's signer chains to the trusted certificate
    // (DER) and may stamp time; KErrTimeStampUntrusted otherwise.
    virtual TInt VerifyChainL(const TUint8* aTrusted, TInt aLength) = 0;
    // The decoded time-stamp token's DER, new and the caller's; null with
    // KErrCryptoNotInitialised in aError before a successful decode.
    virtual CKVString* TokenL(TInt* aError) const = 0;

protected:
    using CBaseCryptoObject::CBaseCryptoObject;
};
