/*
 * Computes HMAC tags over a whole message in one call. SetHashL turns a hash's object identifier
 * into a digest and keeps it in the object; ComputeL checks the input and leaves the work to TagL,
 * which returns the tag in a new buffer. The digest must be set before ComputeL is called, and it
 * stays set, so one object can tag many messages.
 */
#include <openssl/hmac.h>

#include "cryptoapi/errors.h"
#include "cryptoapi/mac.h"
#include "kvcommon/leave.h"
#include "names.h"
#include "objects.h"

namespace {

// HMAC wants a valid pointer even for an empty key or message.
constexpr TUint8 KNothing = 0;

class CLindorMac final : public CBaseMac
{
public:
    static CLindorMac* NewL(MCryptoHost* aHost)
    {
        return NamedL(new CLindorMac(aHost), KNameHmac, sizeof KNameHmac);
    }

    void Release() override { delete this; }

    TInt SetHashL(const TMacHashParams& aParams) override
    {
        if (aParams.iHashOid == nullptr || aParams.iHashOidLength <= 0)
            return KErrCryptoArgument;
        const EVP_MD* digest = DigestByHashOid(aParams.iHashOid, aParams.iHashOidLength);
        if (digest == nullptr)
            return KErrCryptoNotSupported;
        // Stored only once the lookup has succeeded, so a refused identifier leaves the earlier
        // digest in use.
        iDigest = digest;
        return KErrNone;
    }

    CKVString* ComputeL(const TMacInput& aInput, TInt* aError) override
    {
        TInt error = KErrNone;
        CKVString* tag = nullptr;
        if (iDigest == nullptr)
            error = KErrCryptoNotInitialised;
        else if (aInput.iKeyLength < 0 || aInput.iDataLength < 0 ||
                 (aInput.iKey == nullptr && aInput.iKeyLength > 0) ||
                 (aInput.iData == nullptr && aInput.iDataLength > 0))
            error = KErrCryptoArgument;
        else
            tag = TagL(aInput, error);
        if (aError != nullptr)
            *aError = error;
        return tag;
    }

private:
    explicit CLindorMac(MCryptoHost* aHost) : CBaseMac(aHost) { SetType(ECryptoTypeMac); }

    CKVString* TagL(const TMacInput& aInput, TInt& aError) const
    {
        // The buffer has the digest's full size, for example 32 bytes for SHA-256. HMAC writes
        // just that many, so its length result is not asked for.
        CBufData* tag = CBufData::NewL(EVP_MD_get_size(iDigest));
        THeldPtr<CBufData> held(tag);
        const TUint8* key = aInput.iKeyLength > 0 ? aInput.iKey : &KNothing;
        const TUint8* data = aInput.iDataLength > 0 ? aInput.iData : &KNothing;
        if (HMAC(iDigest, key, aInput.iKeyLength, data, std::size_t(aInput.iDataLength),
                 tag->Ptr(), nullptr) == nullptr) {
            aError = KErrCryptoLibrary;
            return nullptr;
        }
        return held.release();
    }

    const EVP_MD* iDigest = nullptr;
};

} // namespace

CBaseCryptoObject* NewMacL(MCryptoHost* aHost)
{
    return CLindorMac::NewL(aHost);
}
