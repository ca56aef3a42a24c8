// The automatic login's proof, in SCRAM's form: the client shows that it
// holds the key, bound to this login's transcript, to a server that keeps
// only the key's digest; a stolen digest proves nothing.
#pragma once

#include "common/secret.h"

namespace AutoLoginProof {

// What the server keeps of a key: SHA-256 of it.
TSecret DigestL(const TSecret& aKey);
// The key masked by HMAC(digest, aInput).
TSecret ProofL(const TSecret& aKey, const TBytes& aInput);
// True when aProof unmasks to a key of aDigest.
bool VerifyL(const TSecret& aDigest, const TBytes& aInput, const TSecret& aProof);

} // namespace AutoLoginProof
