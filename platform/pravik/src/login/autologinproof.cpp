/*
 * Proves possession of a key by XORing it with an HMAC keyed by the key's own digest; the checker,
 * holding the digest, rebuilds that mask, recovers the key and hashes it. Both sides must pass
 * identical input bytes.
 */
#include "login/autologinproof.h"

#include "common/ossl.h"

namespace AutoLoginProof {

namespace {

TSecret MaskL(const TSecret& aDigest, const TBytes& aInput)
{
    return Ossl::HmacSha256L(aDigest.data(), aDigest.size(), aInput.data(), aInput.size());
}

TSecret Xor(const TSecret& aFirst, const TSecret& aSecond)
{
    TSecret out(aFirst.size());
    for (std::size_t i = 0; i < out.size(); ++i)
        out.data()[i] = TUint8(aFirst.data()[i] ^ aSecond.data()[i]);
    return out;
}

} // namespace

TSecret DigestL(const TSecret& aKey)
{
    TBytes digest = Ossl::Sha256L(aKey.data(), aKey.size());
    TSecret out(digest.data(), digest.size());
    OPENSSL_cleanse(digest.data(), digest.size());
    return out;
}

TSecret ProofL(const TSecret& aKey, const TBytes& aInput)
{
    const TSecret mask = MaskL(DigestL(aKey), aInput);
    // The HMAC is 32 bytes, so a key of another length gives an empty proof.
    return mask.size() == aKey.size() ? Xor(aKey, mask) : TSecret();
}

bool VerifyL(const TSecret& aDigest, const TBytes& aInput, const TSecret& aProof)
{
    const TSecret mask = MaskL(aDigest, aInput);
    if (aDigest.empty() || aProof.size() != mask.size())
        return false;
    // XOR undoes itself: key byte 0x5A with mask 0x0F gives 0x55, and 0x55 with 0x0F gives 0x5A
    // again.
    return DigestL(Xor(aProof, mask)) == aDigest;
}

} // namespace AutoLoginProof
