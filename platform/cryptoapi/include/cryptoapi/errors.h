// Error codes of the outside crypto objects (hash, random, prime source,
// keyed hash, key derivation).
#pragma once

#include "kvcommon/types.h"

// The object lacks what the operation needs (a random source, a hash, the
// derivation parameters).
constexpr TInt KErrCryptoNotInitialised = -5176;
// An algorithm (OID) or mode that the object does not offer.
constexpr TInt KErrCryptoNotSupported = -5177;
// A null pointer with a positive length, a negative length, a size out of
// range.
constexpr TInt KErrCryptoArgument = -5910;
// The cryptographic library refused the operation.
constexpr TInt KErrCryptoLibrary = -5911;
