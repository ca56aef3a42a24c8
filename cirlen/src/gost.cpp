#include "cirlen/gost.h"

#include <array>
#include <bit>
#include <cstring>

#include "cipherobject.h"
#include "gosttables.h"
#include "kvcommon/cleanupstack.h"

namespace {

constexpr char KGostName[] = "SymCipherGOST";
constexpr TInt KGostKeyBytes = 32;

// The round function's tables with each byte placed in its word position and
// the rotation by 11 already applied, so f(x) is four look-ups.
struct TRoundTables
{
    std::array<std::array<TUint32, 256>, 4> iT;
};

const TRoundTables& RoundTables() noexcept
{
    static const TRoundTables tables = [] {
        TRoundTables t{};
        for (int j = 0; j < 4; ++j) {
            for (int b = 0; b < 256; ++b)
                t.iT[std::size_t(j)][std::size_t(b)] =
                    std::rotl(TUint32(KGostTables[j][b]) << (8 * j), 11);
        }
        return t;
    }();
    return tables;
}

inline TUint32 F(const TRoundTables& aTables, TUint32 aX) noexcept
{
    return aTables.iT[0][aX & 0xFF] ^ aTables.iT[1][(aX >> 8) & 0xFF] ^
           aTables.iT[2][(aX >> 16) & 0xFF] ^ aTables.iT[3][aX >> 24];
}

inline TUint32 LoadLe(const TUint8* aBytes) noexcept
{
    return TUint32(aBytes[0]) | (TUint32(aBytes[1]) << 8) | (TUint32(aBytes[2]) << 16) |
           (TUint32(aBytes[3]) << 24);
}

inline void StoreLe(TUint32 aWord, TUint8* aBytes) noexcept
{
    for (int i = 0; i < 4; ++i)
        aBytes[i] = TUint8(aWord >> (8 * i));
}

// Two rounds: B ^= f(A + Ki), then A ^= f(B + Kj); the swaps of the Feistel
// network become the alternation of the halves.
#define CIRLEN_GOST_2ROUNDS(i, j)      \
    b ^= F(tables, a + key[i]);        \
    a ^= F(tables, b + key[j])

void EncryptOne(const TRoundTables& tables, const TUint32* key, const TUint8* aIn,
                TUint8* aOut) noexcept
{
    TUint32 a = LoadLe(aIn);
    TUint32 b = LoadLe(aIn + 4);
    for (int pass = 0; pass < 3; ++pass) {
        CIRLEN_GOST_2ROUNDS(0, 1);
        CIRLEN_GOST_2ROUNDS(2, 3);
        CIRLEN_GOST_2ROUNDS(4, 5);
        CIRLEN_GOST_2ROUNDS(6, 7);
    }
    CIRLEN_GOST_2ROUNDS(7, 6);
    CIRLEN_GOST_2ROUNDS(5, 4);
    CIRLEN_GOST_2ROUNDS(3, 2);
    CIRLEN_GOST_2ROUNDS(1, 0);
    // No swap after the last round: A was last written, so it ends in B's place.
    StoreLe(b, aOut);
    StoreLe(a, aOut + 4);
}

void DecryptOne(const TRoundTables& tables, const TUint32* key, const TUint8* aIn,
                TUint8* aOut) noexcept
{
    TUint32 a = LoadLe(aIn);
    TUint32 b = LoadLe(aIn + 4);
    CIRLEN_GOST_2ROUNDS(0, 1);
    CIRLEN_GOST_2ROUNDS(2, 3);
    CIRLEN_GOST_2ROUNDS(4, 5);
    CIRLEN_GOST_2ROUNDS(6, 7);
    for (int pass = 0; pass < 3; ++pass) {
        CIRLEN_GOST_2ROUNDS(7, 6);
        CIRLEN_GOST_2ROUNDS(5, 4);
        CIRLEN_GOST_2ROUNDS(3, 2);
        CIRLEN_GOST_2ROUNDS(1, 0);
    }
    StoreLe(b, aOut);
    StoreLe(a, aOut + 4);
}

#undef CIRLEN_GOST_2ROUNDS

} // namespace

CGost* CGost::NewL()
{
    RoundTables();
    return new CGost;
}

CGost::~CGost()
{
    WipeKeyCopy();
}

void CGost::Release()
{
    delete this;
}

void CGost::WipeKeyCopy() noexcept
{
    SecureZero(iKey.get(), std::size_t(iKeySizeBits / 8));
    iKey.reset();
}

void CGost::SetKeyL(const TUint8* aKey)
{
    std::unique_ptr<TUint8[]> copy(new TUint8[KGostKeyBytes]);
    std::memcpy(copy.get(), aKey, KGostKeyBytes);
    WipeKeyCopy();
    iKey = std::move(copy);
    iKeySizeBits = 256;
}

void CGost::EncryptBlocks(const TUint8* aInput, TUint8* aOutput, TInt aBlocks) const noexcept
{
    TUint32 key[8];
    for (int i = 0; i < 8; ++i)
        key[i] = LoadLe(iKey.get() + 4 * i);
    const TRoundTables& tables = RoundTables();
    for (TInt n = 0; n < aBlocks; ++n)
        EncryptOne(tables, key, aInput + 8 * n, aOutput + 8 * n);
    SecureZero(key, sizeof key);
}

void CGost::DecryptBlocks(const TUint8* aInput, TUint8* aOutput, TInt aBlocks) const noexcept
{
    TUint32 key[8];
    for (int i = 0; i < 8; ++i)
        key[i] = LoadLe(iKey.get() + 4 * i);
    const TRoundTables& tables = RoundTables();
    for (TInt n = 0; n < aBlocks; ++n)
        DecryptOne(tables, key, aInput + 8 * n, aOutput + 8 * n);
    SecureZero(key, sizeof key);
}

CXibGost* CXibGost::NewL(MCryptoHost* aHost)
{
    CCleanupStack cleanup;
    CXibGost* self = new CXibGost(aHost);
    cleanup.PushL(self);
    self->SetNameL(KGostName, TInt(sizeof KGostName), nullptr, 0);
    cleanup.Pop(self);
    return self;
}

CXibGost::~CXibGost()
{
    WipeKey();
}

void CXibGost::Release()
{
    delete this;
}

TInt CXibGost::SetKeyL(const TUint8* aKey, TInt aLength)
{
    if (!iEngine)
        iEngine.reset(CGost::NewL());
    if (aKey == nullptr || aLength != KGostKeyBytes)
        return KErrCipherKeyLength;
    iEngine->SetKeyL(aKey);
    iKeySizeBits = iEngine->KeySizeBits();
    iKeySet = true;
    return KErrNone;
}

void CXibGost::WipeKey()
{
    iEngine.reset();
    iKeySet = false;
}

TInt CXibGost::EncryptBlocksL(const TUint8* aInput, TInt aLength, TUint8* aOutput,
                              TInt* aOutputLength)
{
    const TInt check = CheckBlocks(aLength, 8, aOutputLength);
    if (check != KErrNone)
        return check;
    iEngine->EncryptBlocks(aInput, aOutput, aLength / 8);
    *aOutputLength = aLength;
    return KErrNone;
}

TInt CXibGost::DecryptBlocksL(const TUint8* aInput, TInt aLength, TUint8* aOutput,
                              TInt* aOutputLength)
{
    const TInt check = CheckBlocks(aLength, 8, aOutputLength);
    if (check != KErrNone)
        return check;
    iEngine->DecryptBlocks(aInput, aOutput, aLength / 8);
    *aOutputLength = aLength;
    return KErrNone;
}

TBool CXibGost::SelfTestL()
{
    THeldPtr<CXibGost> fresh(CXibGost::NewL(Host()));
    if (fresh->SetKeyL(KGostTestKey, KGostKeyBytes) != KErrNone)
        return false;
    return RunKnownAnswer(*fresh, KGostTestPlain, KGostTestCipher, 16);
}
