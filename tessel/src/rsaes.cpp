// EME-PKCS1-v1_5: 00 02, at least eight random non-zero bytes, 00, message.
#include "cryptoapi/random.h"
#include "kvcommon/leave.h"
#include "pkcs1schemes.h"

namespace {

constexpr TInt32 KRandomId = 12;
// 00 02, eight padding bytes at least, 00.
constexpr TInt KMinOverhead = 11;

// All ones when aValue is zero, without a branch.
inline TUint32 ZeroMask(TUint32 aValue) noexcept
{
    return TUint32(0) - ((~aValue & (aValue - 1)) >> 31);
}

} // namespace

C_RSAES_PKCS1_V1_5* C_RSAES_PKCS1_V1_5::NewL(MCryptoHost* aHost)
{
    THeldPtr<C_RSAES_PKCS1_V1_5> self(new C_RSAES_PKCS1_V1_5(aHost));
    self->SetNameL(KName, sizeof(KName), nullptr, 0);
    self->SetType(ECryptoTypeSignEnScheme);
    return self.release();
}

void C_RSAES_PKCS1_V1_5::Release()
{
    delete this;
}

TInt C_RSAES_PKCS1_V1_5::EncodeL(CKVString** aOut, void* aParams)
{
    auto* params = static_cast<TRsaesParams*>(aParams);
    if (params == nullptr || aOut == nullptr)
        return KErrSchemeBadBlock;
    const TInt m = params->iMessage != nullptr ? params->iMessage->Length() : 0;
    // The decoder refuses an empty message, so none is encoded either.
    if (m == 0)
        return KErrSchemeBadBlock;
    const TInt k = KeyBytes(params->iKeySize);
    if (m > k - KMinOverhead)
        return KErrSchemeMessageTooLong;
    THeldPtr<CBufData> block(CBufData::NewL(k));
    if (Host() == nullptr)
        return KErrSchemeNoRandom;
    CBaseCryptoObject* object = Host()->CreateObjectL(KRandomId, ECryptoTypeRandom);
    THeldPtr<CBaseCryptoObject> owner(object);
    auto* random = dynamic_cast<CBaseRandom*>(object);
    if (random == nullptr || random->PrepareL() != KErrNone)
        return KErrSchemeNoRandom;
    TUint8* em = block->Ptr();
    const TInt padding = k - m - 3;
    // A failed fill would leave a predictable padding string.
    if (random->GenerateNonZeroL(em + 2, padding) != KErrNone)
        return KErrSchemeNoRandom;
    for (TInt i = 0; i < padding; ++i) {
        if (em[2 + i] == 0)
            return KErrSchemeNoRandom;
    }
    em[0] = 0x00;
    em[1] = 0x02;
    em[k - m - 1] = 0x00;
    for (TInt i = 0; i < m; ++i)
        em[k - m + i] = params->iMessage->Ptr()[i];
    *aOut = block.release();
    return KErrNone;
}

TInt C_RSAES_PKCS1_V1_5::DecodeL(const TUint8* aBlock, TInt aLength, void* aParams)
{
    auto* params = static_cast<TRsaesParams*>(aParams);
    if (params == nullptr || aBlock == nullptr || aLength < KMinOverhead + 1)
        return KErrSchemeBadBlock;
    if (params->iKeySize > 0 && aLength != KeyBytes(params->iKeySize))
        return KErrSchemeBadBlock;
    // The whole block is read whatever it holds, and every fault ends in the
    // same code, so neither time nor answer tells a sender why a block failed.
    TUint32 bad = (TUint32(aBlock[0]) | (TUint32(aBlock[1]) ^ 0x02u)) != 0 ? 1u : 0u;
    TUint32 found = 0;    // all ones once the separating zero was seen
    TUint32 separator = 0;
    for (TInt i = 2; i < aLength; ++i) {
        const TUint32 isZero = ZeroMask(aBlock[i]);
        const TUint32 first = isZero & ~found;
        separator |= first & TUint32(i);
        found |= isZero;
    }
    // No zero, fewer than eight padding bytes, or nothing after the zero.
    bad |= ~found & 1u;
    bad |= TUint32(separator < 10) & 1u;
    bad |= TUint32(separator + 1 >= TUint32(aLength)) & 1u;
    if (bad != 0)
        return KErrSchemeBadBlock;
    params->iMessageOffset = TInt32(separator + 1);
    return KErrNone;
}
