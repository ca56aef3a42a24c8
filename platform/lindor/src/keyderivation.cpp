/*
 * Derives keys from a secret with PBKDF2 through OpenSSL. Salt, iteration count and HMAC digest
 * are set first and stay in force, so any number of keys can then be derived with them. Bad
 * parameters come back as error codes, whereas a failing derivation leaves.
 */
#include <openssl/evp.h>

#include <vector>

#include "cryptoapi/errors.h"
#include "cryptoapi/keyderivation.h"
#include "kvcommon/leave.h"
#include "names.h"
#include "objects.h"

namespace {

constexpr TUint8 KOidPbkdf2[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x05, 0x0C};
// Far above any key a caller needs; bounds the allocation an output length
// can ask for.
constexpr TInt KMaxKeyBits = 8 * 65536;

class CLindorKeyDerivation final : public CBaseKeyDerivation
{
public:
    static CLindorKeyDerivation* NewL(MCryptoHost* aHost)
    {
        return NamedL(new CLindorKeyDerivation(aHost), KNamePbkdf2, sizeof KNamePbkdf2, KOidPbkdf2, sizeof KOidPbkdf2);
    }

    void Release() override { delete this; }

    // Everything is checked, and the salt copied, before a member changes, so a refused call keeps
    // the earlier parameters.
    TInt SetParametersL(const TKeyDerivationParams& aParams) override
    {
        if (aParams.iSaltLength < 0 || (aParams.iSalt == nullptr && aParams.iSaltLength > 0) ||
            aParams.iIterations < 1 || aParams.iPrfOid == nullptr || aParams.iPrfOidLength <= 0)
            return KErrCryptoArgument;
        // The PRF is named by an HMAC OID; the OID of the bare hash does not match.
        const EVP_MD* digest = DigestByHmacOid(aParams.iPrfOid, aParams.iPrfOidLength);
        if (digest == nullptr)
            return KErrCryptoNotSupported;
        // A copy, so the caller's salt need not outlive this call. A null salt of length 0 gives
        // an empty one.
        std::vector<TUint8> salt(aParams.iSalt, aParams.iSalt + aParams.iSaltLength);
        iSalt.swap(salt);
        iIterations = aParams.iIterations;
        iDigest = digest;
        return KErrNone;
    }

    CKVString* DeriveKeyL(const TUint8* aSecret, TInt aSecretLength, TInt aBits) override
    {
        // A digest is stored only by a successful SetParametersL, so null means that no parameters
        // have been set.
        if (iDigest == nullptr)
            User::Leave(KErrCryptoNotInitialised);
        // Only whole bytes can be derived: 256 bits give 32 bytes, while 260 are refused. The
        // upper limit of 524288 bits is 65536 bytes.
        if (aBits <= 0 || aBits % 8 != 0 || aBits > KMaxKeyBits || aSecretLength < 0 ||
            (aSecret == nullptr && aSecretLength > 0))
            User::Leave(KErrCryptoArgument);
        CBufData* key = CBufData::NewL(aBits / 8);
        // Frees the buffer if the derivation fails, so no partly written key reaches the caller.
        THeldPtr<CBufData> held(key);
        if (PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(aSecret), aSecretLength, iSalt.data(),
                              TInt(iSalt.size()), iIterations, iDigest, aBits / 8,
                              key->Ptr()) != 1)
            User::Leave(KErrCryptoLibrary);
        return held.release();
    }

private:
    explicit CLindorKeyDerivation(MCryptoHost* aHost) : CBaseKeyDerivation(aHost) { SetType(ECryptoTypeKeyDerivation); }

    std::vector<TUint8> iSalt;
    TInt iIterations = 0;
    const EVP_MD* iDigest = nullptr;
};

} // namespace

CBaseCryptoObject* NewKeyDerivationL(MCryptoHost* aHost)
{
    return CLindorKeyDerivation::NewL(aHost);
}
