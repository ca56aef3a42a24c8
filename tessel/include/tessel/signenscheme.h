// The interfaces of the scheme module's objects: the PKCS#1 v1.5 encoding
// schemes with their parameter records, and the signature algorithms.
#pragma once

#include "kvcommon/cryptoobject.h"
#include "kvcommon/kvstring.h"
#include "kvcommon/types.h"
#include "pelmar/asymcipher.h"

// Error codes of the scheme module.
constexpr TInt KErrSchemeMessageTooLong = -1102;
constexpr TInt KErrSchemeNoRandom = -1200;
constexpr TInt KErrSchemeBadAlgorithmId = -5018;
constexpr TInt KErrSchemeMissingArgument = -5162;
constexpr TInt KErrSchemeNotInitialised = -5176;
constexpr TInt KErrSchemeNoKeySize = -5206;
constexpr TInt KErrSchemeKeyTooShort = -5207;
constexpr TInt KErrSchemeBadBlock = -5209;
constexpr TInt KErrSchemeNoObject = -5212;

// The record of the signature encoding (EMSA-PKCS1-v1_5). Borrowed: the
// scheme neither keeps nor releases its strings.
struct TRsassaParams
{
    CKVString* iHashOid;             // OID content octets of the hash, or null
    CKVString* iAlgorithmIdentifier; // a DER AlgorithmIdentifier, used without an OID
    CKVString* iDigest;
    TInt32 iKeySize;                 // modulus length in bits
    TUint8 iPad;                     // true: the whole block; false: the DigestInfo
};

// The record of the encryption encoding (EME-PKCS1-v1_5).
struct TRsaesParams
{
    TInt32 iKeySize; // modulus length in bits
    CKVString* iMessage;
    // Set by DecodeL: where the message starts in the decoded block.
    TInt32 iMessageOffset;
};

class CBaseSignEnScheme : public CBaseCryptoObject
{
public:
    // The encoded block through aOut (owned by the caller); aParams is the
    // scheme's record. 0 or an error code, aOut then holding no block.
    virtual TInt EncodeL(CKVString** aOut, void* aParams) = 0;
    // 0 when the block is well formed (and, for signatures, matches).
    virtual TInt DecodeL(const TUint8* aBlock, TInt aLength, void* aParams) = 0;

protected:
    using CBaseCryptoObject::CBaseCryptoObject;
};

// Hash-then-sign: InitSignL, UpdateL with the data, SignL with a private
// key; or InitVerifyL, UpdateL, VerifyL with the signature and public key.
// Keys are the asymmetric module's key objects, lent for the call.
class CSignatureAlgorithm : public CBaseCryptoObject
{
public:
    virtual TInt InitVerifyL() = 0;
    virtual TInt InitSignL() = 0;
    // The signature, owned by the caller, or null with aError set.
    virtual CKVString* SignL(CBaseAsymCipherPrivateKey* aPrivateKey, TInt* aError,
                             TInt aReserved) = 0;
    virtual TInt UpdateL(const TUint8* aData, TInt aLength) = 0;
    // 0 when the signature is valid.
    virtual TInt VerifyL(const TUint8* aSignature, TInt aSignatureLength,
                         CBaseAsymCipherPublicKey* aPublicKey, TInt aReserved) = 0;
    virtual void Reset() = 0;

protected:
    using CBaseCryptoObject::CBaseCryptoObject;
};
