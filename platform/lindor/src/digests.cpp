/*
 * Maps digest kinds and OIDs to OpenSSL digest objects. Both OID lookups scan a constant table for
 * an exact match and turn the row into a kind, which Digest uses as an index into a set fetched on
 * first use. Callers borrow these pointers and must not free them, since the set keeps them for
 * the life of the module.
 */
#include "digests.h"

#include <cstring>
#include <iterator>

namespace {

constexpr TUint8 KOidMd5[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x02, 0x05};
constexpr TUint8 KOidSha1[] = {0x2B, 0x0E, 0x03, 0x02, 0x1A};
constexpr TUint8 KOidSha256[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01};
constexpr TUint8 KOidSha384[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x02};
constexpr TUint8 KOidSha512[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x03};
constexpr TUint8 KOidRipemd160[] = {0x2B, 0x24, 0x03, 0x02, 0x01};

// RIPEMD-160 is in the default provider of the OpenSSL 3.0 series we build on.
constexpr TDigestAlgorithm KAlgorithms[EDigestKindCount] = {
    {KOidMd5, TInt(sizeof KOidMd5), "MD5"},
    {KOidSha1, TInt(sizeof KOidSha1), "SHA1"},
    {KOidSha256, TInt(sizeof KOidSha256), "SHA2-256"},
    {KOidSha384, TInt(sizeof KOidSha384), "SHA2-384"},
    {KOidSha512, TInt(sizeof KOidSha512), "SHA2-512"},
    {KOidRipemd160, TInt(sizeof KOidRipemd160), "RIPEMD160"},
};

// Several OIDs may lead to one kind, so this table is searched and never indexed by kind. The
// array has room for 8 octets; a longer OID needs it enlarged.
struct THmacOid
{
    TUint8 iOid[8];
    TInt iOidLength;
    TDigestKind iKind;
};

constexpr THmacOid KHmacOids[] = {
    // 1.3.6.1.5.5.8.1.2 and 1.2.840.113549.2.7
    {{0x2B, 0x06, 0x01, 0x05, 0x05, 0x08, 0x01, 0x02}, 8, ESha1},
    {{0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x02, 0x07}, 8, ESha1},
    // 1.2.840.113549.2.9, .10, .11
    {{0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x02, 0x09}, 8, ESha256},
    {{0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x02, 0x0A}, 8, ESha384},
    {{0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x02, 0x0B}, 8, ESha512},
};

// Lengths are compared first, so memcmp never reads past the shorter OID and a mere prefix does
// not match.
bool SameOid(const TUint8* aOid, TInt aLength, const TUint8* aKnown, TInt aKnownLength)
{
    return aOid != nullptr && aLength == aKnownLength && std::memcmp(aOid, aKnown, aLength) == 0;
}

// Fetched once; freed when the module is unloaded.
class TFetchedDigests
{
public:
    TFetchedDigests()
    {
        // A failed fetch leaves null in its slot and does not disturb the other digests;
        // EVP_MD_free later accepts that null.
        for (TInt kind = 0; kind < EDigestKindCount; ++kind)
            iDigests[kind] = EVP_MD_fetch(nullptr, KAlgorithms[kind].iLibraryName, nullptr);
    }
    ~TFetchedDigests()
    {
        for (EVP_MD* digest : iDigests)
            EVP_MD_free(digest);
    }
    // The object owns one reference per digest, and a copy would free them a second time.
    TFetchedDigests(const TFetchedDigests&) = delete;
    TFetchedDigests& operator=(const TFetchedDigests&) = delete;

    const EVP_MD* At(TDigestKind aKind) const { return iDigests[aKind]; }

private:
    EVP_MD* iDigests[EDigestKindCount];
};

} // namespace

// The rows stand in the order of TDigestKind and aKind is used as the index unchecked, so it must
// be below EDigestKindCount.
const TDigestAlgorithm& DigestAlgorithm(TDigestKind aKind)
{
    return KAlgorithms[aKind];
}

const EVP_MD* Digest(TDigestKind aKind)
{
    // The first call fetches all the digests; C++ makes other threads wait until this
    // initialisation is done.
    static const TFetchedDigests digests;
    return digests.At(aKind);
}

// Null can also mean that the OID is known but the library does not offer its digest.
const EVP_MD* DigestByHashOid(const TUint8* aOid, TInt aOidLength)
{
    for (TInt kind = 0; kind < EDigestKindCount; ++kind) {
        if (SameOid(aOid, aOidLength, KAlgorithms[kind].iOid, KAlgorithms[kind].iOidLength))
            return Digest(TDigestKind(kind));
    }
    return nullptr;
}

// MD5 and RIPEMD-160 have no row here, so they are available as plain hashes but not through an
// HMAC OID.
const EVP_MD* DigestByHmacOid(const TUint8* aOid, TInt aOidLength)
{
    for (const THmacOid& known : KHmacOids) {
        if (SameOid(aOid, aOidLength, known.iOid, known.iOidLength))
            return Digest(known.iKind);
    }
    return nullptr;
}
