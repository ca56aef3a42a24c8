/*
 * Builds, generates and encodes elliptic-curve keys as libcrypto EVP_PKEY objects. A curve comes
 * from the fixed table through FindCurve and is then passed to the functions that make keys.
 * Points and scalars are checked for form or range, packed into a parameter list and imported by
 * FromParamsL. A null key means that the input or the operation was refused, while failed
 * allocations leave. Secret numbers are kept in clearing holders, and WipeAndRelease does the same
 * for strings.
 */
#include "eckey.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/param_build.h>

#include <cstring>

#include "ecrandom.h"
#include "kvcommon/leave.h"

namespace EcKey {

namespace {

// The last column sets the accepted point length, 1 + 2 * 66 = 133 or 1 + 2 * 32 = 65 bytes. A
// curve with wider coordinates would also need a larger point buffer in FromScalarL.
const TCurve KCurves[] = {
    {"1.3.132.0.35", "secp521r1", 66},
    {"1.2.840.10045.3.1.7", "prime256v1", 32},
};

struct TBnDelete
{
    // BN_clear_free overwrites the number before freeing it, which matters because these holders
    // carry private scalars.
    void operator()(BIGNUM* aNumber) const noexcept { BN_clear_free(aNumber); }
};
using TBnPtr = std::unique_ptr<BIGNUM, TBnDelete>;

struct TGroupDelete
{
    void operator()(EC_GROUP* aGroup) const noexcept { EC_GROUP_free(aGroup); }
};
struct TPointDelete
{
    void operator()(EC_POINT* aPoint) const noexcept { EC_POINT_free(aPoint); }
};
struct TBnCtxDelete
{
    void operator()(BN_CTX* aCtx) const noexcept { BN_CTX_free(aCtx); }
};
struct TBuildDelete
{
    void operator()(OSSL_PARAM_BLD* aBuild) const noexcept { OSSL_PARAM_BLD_free(aBuild); }
};
struct TParamsDelete
{
    void operator()(OSSL_PARAM* aParams) const noexcept { OSSL_PARAM_free(aParams); }
};
struct TPkeyCtxDelete
{
    void operator()(EVP_PKEY_CTX* aCtx) const noexcept { EVP_PKEY_CTX_free(aCtx); }
};

template <typename T>
T* NotNullL(T* aPointer)
{
    if (aPointer == nullptr)
        User::LeaveNoMemory();
    return aPointer;
}

// A key from the built parameters, or null when libcrypto refuses them.
TEcKeyPtr FromParamsL(OSSL_PARAM_BLD& aBuild, int aSelection)
{
    std::unique_ptr<OSSL_PARAM, TParamsDelete> params(NotNullL(OSSL_PARAM_BLD_to_param(&aBuild)));
    std::unique_ptr<EVP_PKEY_CTX, TPkeyCtxDelete> ctx(
        NotNullL(EVP_PKEY_CTX_new_from_name(EcLib::ContextL(), "EC", nullptr)));
    EVP_PKEY* key = nullptr;
    if (EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &key, aSelection, params.get()) != 1)
        return nullptr;
    return TEcKeyPtr(key);
}

CKVString* OctetParamL(EVP_PKEY* aKey, const char* aName)
{
    size_t length = 0;
    // The first call, without a buffer, asks for the size and the second one fetches the bytes. A
    // missing key or value gives an empty string, so callers get no null from here.
    if (aKey == nullptr || EVP_PKEY_get_octet_string_param(aKey, aName, nullptr, 0, &length) != 1)
        return CBufData::NewL(0);
    THeldPtr<CBufData> bytes(CBufData::NewL(TInt(length)));
    if (EVP_PKEY_get_octet_string_param(aKey, aName, bytes->Ptr(), length, &length) != 1)
        return CBufData::NewL(0);
    bytes->ReAllocL(TInt(length));
    return bytes.release();
}

} // namespace

const TCurve* FindCurve(const char* aOid) noexcept
{
    if (aOid == nullptr)
        return nullptr;
    for (const TCurve& curve : KCurves)
    {
        if (std::strcmp(curve.iOid, aOid) == 0)
            return &curve;
    }
    return nullptr;
}

TEcKeyPtr FromPointL(const TCurve& aCurve, const TUint8* aPoint, TInt aLength)
{
    // 0x04 marks the uncompressed form, X and Y after one leading byte. Compressed points and
    // points of the other curve's size are turned away before libcrypto sees them.
    if (aPoint == nullptr || aLength != 1 + 2 * aCurve.iFieldBytes || aPoint[0] != 0x04)
        return nullptr;
    std::unique_ptr<OSSL_PARAM_BLD, TBuildDelete> build(NotNullL(OSSL_PARAM_BLD_new()));
    if (OSSL_PARAM_BLD_push_utf8_string(build.get(), OSSL_PKEY_PARAM_GROUP_NAME, aCurve.iName, 0) !=
            1 ||
        OSSL_PARAM_BLD_push_octet_string(build.get(), OSSL_PKEY_PARAM_PUB_KEY, aPoint,
                                         size_t(aLength)) != 1)
        User::LeaveNoMemory();
    return FromParamsL(*build, EVP_PKEY_PUBLIC_KEY);
}

TEcKeyPtr FromScalarL(const TCurve& aCurve, const TUint8* aScalar, TInt aLength)
{
    if (aScalar == nullptr || aLength <= 0)
        return nullptr;
    OSSL_LIB_CTX* context = EcLib::ContextL();
    std::unique_ptr<EC_GROUP, TGroupDelete> group(
        EC_GROUP_new_by_curve_name_ex(context, nullptr, OBJ_sn2nid(aCurve.iName)));
    std::unique_ptr<BN_CTX, TBnCtxDelete> bnContext(NotNullL(BN_CTX_secure_new_ex(context)));
    TBnPtr d(NotNullL(BN_secure_new()));
    if (!group || BN_bin2bn(aScalar, aLength, d.get()) == nullptr)
        User::LeaveNoMemory();
    // Zero would give the point at infinity, and a value of n or more would repeat a smaller
    // scalar's point. The test is on the number, so leading zero bytes in the input do no harm.
    if (BN_is_zero(d.get()) || BN_cmp(d.get(), EC_GROUP_get0_order(group.get())) >= 0)
        return nullptr;
    std::unique_ptr<EC_POINT, TPointDelete> q(NotNullL(EC_POINT_new(group.get())));
    unsigned char point[1 + 2 * 66];
    size_t pointLength = 0;
    // With the two null arguments EC_POINT_mul computes d times the curve's generator, which is
    // the public point belonging to the scalar.
    if (EC_POINT_mul(group.get(), q.get(), d.get(), nullptr, nullptr, bnContext.get()) != 1 ||
        (pointLength = EC_POINT_point2oct(group.get(), q.get(), POINT_CONVERSION_UNCOMPRESSED,
                                          point, sizeof(point), bnContext.get())) == 0)
        return nullptr;
    // The builder keeps references to the pushed number and bytes until the list is made in
    // FromParamsL, so d and point must stay alive up to that call.
    std::unique_ptr<OSSL_PARAM_BLD, TBuildDelete> build(NotNullL(OSSL_PARAM_BLD_new()));
    if (OSSL_PARAM_BLD_push_utf8_string(build.get(), OSSL_PKEY_PARAM_GROUP_NAME, aCurve.iName, 0) !=
            1 ||
        OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_PRIV_KEY, d.get()) != 1 ||
        OSSL_PARAM_BLD_push_octet_string(build.get(), OSSL_PKEY_PARAM_PUB_KEY, point,
                                         pointLength) != 1)
        User::LeaveNoMemory();
    return FromParamsL(*build, EVP_PKEY_KEYPAIR);
}

TEcKeyPtr GenerateL(const TCurve& aCurve)
{
    std::unique_ptr<EVP_PKEY_CTX, TPkeyCtxDelete> ctx(
        NotNullL(EVP_PKEY_CTX_new_from_name(EcLib::ContextL(), "EC", nullptr)));
    EVP_PKEY* key = nullptr;
    // The key's random bytes are drawn inside EVP_PKEY_generate, so a caller that wants the host's
    // source opens its THostRandomScope around this function, as CECDH::GenerateKeyL does.
    if (EVP_PKEY_keygen_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_group_name(ctx.get(), aCurve.iName) != 1 ||
        EVP_PKEY_generate(ctx.get(), &key) != 1)
        return nullptr;
    return TEcKeyPtr(key);
}

CKVString* PointL(EVP_PKEY* aKey)
{
    return OctetParamL(aKey, OSSL_PKEY_PARAM_PUB_KEY);
}

CKVString* ScalarL(EVP_PKEY* aKey)
{
    // raw is already allocated, so EVP_PKEY_get_bn_param fills that same number instead of making
    // a new one. d therefore stays its owner and clears it on each way out.
    BIGNUM* raw = BN_secure_new();
    TBnPtr d(NotNullL(raw));
    if (aKey == nullptr || EVP_PKEY_get_bn_param(aKey, OSSL_PKEY_PARAM_PRIV_KEY, &raw) != 1)
        return nullptr;
    // BN_num_bytes leaves out leading zeros: a prime256v1 scalar whose top byte is zero gives 31
    // bytes or fewer, not 32. FromScalarL reads such a shorter string back to the same value.
    THeldPtr<CBufData> bytes(CBufData::NewL(BN_num_bytes(d.get())));
    BN_bn2bin(d.get(), bytes->Ptr());
    return bytes.release();
}

void WipeAndRelease(CKVString* aSecret) noexcept
{
    if (aSecret == nullptr)
        return;
    // OPENSSL_cleanse is used because a plain memset just before the release could be optimised
    // away.
    OPENSSL_cleanse(const_cast<TUint8*>(aSecret->Ptr()), size_t(aSecret->Length()));
    aSecret->Release();
}

} // namespace EcKey
