// Elliptic-curve key material in the module's libcrypto context: the two
// named curves, keys made from a point or a scalar, and their encodings.
#pragma once

#include <openssl/evp.h>

#include <memory>

#include "kvcommon/kvstring.h"
#include "kvcommon/types.h"

struct TPkeyDelete
{
    void operator()(EVP_PKEY* aKey) const noexcept { EVP_PKEY_free(aKey); }
};
using TEcKeyPtr = std::unique_ptr<EVP_PKEY, TPkeyDelete>;

namespace EcKey {

struct TCurve
{
    const char* iOid;      // the OID text that names it
    const char* iName;     // libcrypto's group name
    TInt iFieldBytes;      // bytes of one coordinate
};

// The curve named by exactly that OID text, or null.
const TCurve* FindCurve(const char* aOid) noexcept;

// A public key on aCurve from an uncompressed point; null when the point
// does not decode or is not on the curve.
TEcKeyPtr FromPointL(const TCurve& aCurve, const TUint8* aPoint, TInt aLength);
// A private key on aCurve from the big-endian scalar, with its public point;
// null when the scalar is not in [1, n-1].
TEcKeyPtr FromScalarL(const TCurve& aCurve, const TUint8* aScalar, TInt aLength);
// A new key pair; the random bytes come from the thread's current source.
TEcKeyPtr GenerateL(const TCurve& aCurve);

// The uncompressed public point (empty when the key has none).
CKVString* PointL(EVP_PKEY* aKey);
// The private scalar, big-endian without leading zeros; null without one.
CKVString* ScalarL(EVP_PKEY* aKey);

// Overwrites and releases a string that held secret bytes.
void WipeAndRelease(CKVString* aSecret) noexcept;

} // namespace EcKey
