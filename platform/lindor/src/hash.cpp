/*
 * Wraps one OpenSSL digest context as a hash object whose kind is fixed when it is created.
 * Construction ends with a started context and finishing a hash starts the next, so callers can
 * feed data at once and reuse the object. One-shot digests bypass that context. Argument and
 * library failures are raised as leaves.
 */
#include <openssl/evp.h>

#include <string>

#include "cryptoapi/errors.h"
#include "cryptoapi/hash.h"
#include "kvcommon/leave.h"
#include "names.h"
#include "objects.h"

namespace {

// Indexed by TDigestKind, so the names must keep the order of that enumeration.
constexpr const char* KHashNames[EDigestKindCount] = {KNameMd5,    KNameSha1,   KNameSha256,
                                                      KNameSha384, KNameSha512, KNameRipemd160};

class CLindorHash final : public CBaseHash
{
public:
    static CLindorHash* NewL(MCryptoHost* aHost, TDigestKind aKind)
    {
        auto* self = new CLindorHash(aHost, aKind);
        // Owns the half-built object, so a leave in ConstructL destroys it. The context pointer
        // may still be null then, which EVP_MD_CTX_free accepts.
        THeldPtr<CLindorHash> held(self);
        self->ConstructL();
        return held.release();
    }

    ~CLindorHash() override { EVP_MD_CTX_free(iContext); }
    void Release() override { delete this; }

    void StartL() override
    {
        if (EVP_DigestInit_ex(iContext, iDigest, nullptr) != 1)
            User::Leave(KErrCryptoLibrary);
    }

    void UpdateL(const TUint8* aData, TInt aLength) override
    {
        // Comes before the null check, so an empty piece may have a null pointer.
        if (aLength <= 0)
            return;
        if (aData == nullptr)
            User::Leave(KErrCryptoArgument);
        if (EVP_DigestUpdate(iContext, aData, std::size_t(aLength)) != 1)
            User::Leave(KErrCryptoLibrary);
    }

    CKVString* FinishL() override
    {
        // The size follows from the digest, 32 bytes for SHA-256 for instance, so the final call
        // has no need to report a length.
        CBufData* value = CBufData::NewL(EVP_MD_get_size(iDigest));
        THeldPtr<CBufData> held(value);
        if (EVP_DigestFinal_ex(iContext, value->Ptr(), nullptr) != 1)
            User::Leave(KErrCryptoLibrary);
        // A finalised context takes no more data until it is initialised again. If this leaves,
        // the finished value is freed by its holder.
        StartL();
        return held.release();
    }

    void Reset() override
    {
        // Re-initialising a context whose digest is already set cannot fail
        // short of memory corruption; the next operation would report it.
        EVP_DigestInit_ex(iContext, iDigest, nullptr);
    }

    // Uses no member but iDigest, so it can be called in the middle of an UpdateL sequence without
    // disturbing it.
    CKVString* DigestL(const TUint8* aData, TInt aLength) override
    {
        if (aData == nullptr && aLength > 0)
            User::Leave(KErrCryptoArgument);
        // Gives the library a valid address for empty input; with length 0 the byte is not read.
        static constexpr TUint8 KNothing = 0;
        CBufData* value = CBufData::NewL(EVP_MD_get_size(iDigest));
        THeldPtr<CBufData> held(value);
        if (EVP_Digest(aLength > 0 ? aData : &KNothing, aLength > 0 ? std::size_t(aLength) : 0,
                       value->Ptr(), nullptr, iDigest, nullptr) != 1)
            User::Leave(KErrCryptoLibrary);
        return held.release();
    }

private:
    CLindorHash(MCryptoHost* aHost, TDigestKind aKind)
        : CBaseHash(aHost), iKind(aKind), iDigest(Digest(aKind))
    {
    }

    void ConstructL()
    {
        const char* name = KHashNames[iKind];
        const TDigestAlgorithm& algorithm = DigestAlgorithm(iKind);
        // The length passed includes the terminating zero. sizeof would not do, as name is a
        // pointer here.
        SetNameL(name, TInt(std::char_traits<char>::length(name)) + 1, algorithm.iOid,
                 algorithm.iOidLength);
        SetType(ECryptoTypeHash);
        // Digest gives null for an algorithm the library does not offer; this must be caught
        // before StartL uses it.
        if (iDigest == nullptr)
            User::Leave(KErrCryptoNotSupported);
        iContext = EVP_MD_CTX_new();
        if (iContext == nullptr)
            User::LeaveNoMemory();
        StartL();
    }

    TDigestKind iKind;
    const EVP_MD* iDigest;
    EVP_MD_CTX* iContext = nullptr;
};

} // namespace

// The kind is a template argument, so each instance has the same plain signature, taking only the
// host.
template <TDigestKind Kind>
CBaseCryptoObject* NewHashL(MCryptoHost* aHost)
{
    return CLindorHash::NewL(aHost, Kind);
}

// The template body is visible only in this source file, so each kind used elsewhere must be
// instantiated here; a new kind needs its own line.
template CBaseCryptoObject* NewHashL<EMd5>(MCryptoHost*);
template CBaseCryptoObject* NewHashL<ESha1>(MCryptoHost*);
template CBaseCryptoObject* NewHashL<ESha256>(MCryptoHost*);
template CBaseCryptoObject* NewHashL<ESha384>(MCryptoHost*);
template CBaseCryptoObject* NewHashL<ESha512>(MCryptoHost*);
template CBaseCryptoObject* NewHashL<ERipemd160>(MCryptoHost*);
