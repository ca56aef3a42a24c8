// The six hash algorithms of the module, by object row and by OID.
#pragma once

#include <openssl/evp.h>

#include "kvcommon/types.h"

enum TDigestKind : TInt
{
    EMd5,
    ESha1,
    ESha256,
    ESha384,
    ESha512,
    ERipemd160,
    EDigestKindCount
};

struct TDigestAlgorithm
{
    const TUint8* iOid; // DER content octets
    TInt iOidLength;
    const char* iLibraryName;
};

const TDigestAlgorithm& DigestAlgorithm(TDigestKind aKind);
// The library's digest, fetched once per process; null when the library
// does not offer it.
const EVP_MD* Digest(TDigestKind aKind);
// By the OID content octets of a hash; null when none matches.
const EVP_MD* DigestByHashOid(const TUint8* aOid, TInt aOidLength);
// By the OID content octets of an HMAC algorithm (hmacWithSHA1 in both of
// its registrations, hmacWithSHA256/384/512); null when none matches.
const EVP_MD* DigestByHmacOid(const TUint8* aOid, TInt aOidLength);
