/*
 * Provides a block cipher with 64-bit blocks, a 256-bit key and 32 Feistel rounds, and wraps it as
 * a cipher object. CXibGost checks lengths and passes whole blocks to a CGost engine, which keeps
 * the raw key bytes. CryptBlocks turns those bytes into eight words on every call and sends the
 * blocks through CryptGroup in groups of four, two and one. The round tables are built once and
 * shared by the engines. A key has to be set before blocks are processed, and WipeKey discards the
 * engine together with its key.
 */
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
        // The rotation can move into the tables because rotating an XOR equals XORing the rotated
        // parts. For j = 3 a table byte of 0x80 becomes 0x80000000, and rotating by 11 carries bit
        // 31 round to bit 10, giving 0x400.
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

// Two rounds on N blocks: B ^= f(A + Ki), then A ^= f(B + Kj); the swaps of
// the Feistel network become the alternation of the halves. Each round
// waits on its table look-ups, so independent blocks fill the gaps.
template <int N>
inline void TwoRounds(const TRoundTables& aTables, TUint32 aKi, TUint32 aKj, TUint32* aA,
                      TUint32* aB) noexcept
{
#pragma GCC unroll 4
    for (int n = 0; n < N; ++n)
        aB[n] ^= F(aTables, aA[n] + aKi);
#pragma GCC unroll 4
    for (int n = 0; n < N; ++n)
        aA[n] ^= F(aTables, aB[n] + aKj);
}

// The key in order K0..K7, or in reverse K7..K0.
template <int N, bool Reverse>
inline void EightRounds(const TRoundTables& aTables, const TUint32* aKey, TUint32* aA,
                        TUint32* aB) noexcept
{
#pragma GCC unroll 4
    for (int k = 0; k < 8; k += 2) {
        if (Reverse)
            TwoRounds<N>(aTables, aKey[7 - k], aKey[6 - k], aA, aB);
        else
            TwoRounds<N>(aTables, aKey[k], aKey[k + 1], aA, aB);
    }
}

// Encryption takes the key forward three times, then backward; decryption
// the other way round.
template <int N, bool Encrypt>
inline void CryptGroup(const TRoundTables& aTables, const TUint32* aKey, const TUint8* aIn,
                       TUint8* aOut) noexcept
{
    TUint32 a[N], b[N];
#pragma GCC unroll 4
    for (int n = 0; n < N; ++n) {
        a[n] = LoadLe(aIn + 8 * n);
        b[n] = LoadLe(aIn + 8 * n + 4);
    }
    for (int pass = 0; pass < 4; ++pass) {
        // The decryption order is the encryption list of 32 round keys read from its other end, so
        // both directions share the same round code.
        if (Encrypt ? pass < 3 : pass == 0)
            EightRounds<N, false>(aTables, aKey, a, b);
        else
            EightRounds<N, true>(aTables, aKey, a, b);
    }
    // No swap after the last round: A was last written, so it ends in B's place.
#pragma GCC unroll 4
    for (int n = 0; n < N; ++n) {
        // Storing b first is also what lets decryption reuse these rounds: loading puts the old b
        // into a, so the first decryption round recomputes the last value XORed in and cancels it.
        StoreLe(b[n], aOut + 8 * n);
        StoreLe(a[n], aOut + 8 * n + 4);
    }
}

template <bool Encrypt>
void CryptBlocks(const TUint8* aKeyBytes, const TUint8* aIn, TUint8* aOut, TInt aBlocks) noexcept
{
    // All 32 key bytes are read before the block count is looked at, so a key must be present even
    // when aBlocks is 0.
    TUint32 key[8];
    for (int i = 0; i < 8; ++i)
        key[i] = LoadLe(aKeyBytes + 4 * i);
    const TRoundTables& tables = RoundTables();
    // Groups are read before they are written, so in place is safe.
    TInt n = 0;
    // Seven blocks go as four, then two, then one. At most three are left after this loop, so each
    // smaller group is needed at most once.
    for (; n + 4 <= aBlocks; n += 4)
        CryptGroup<4, Encrypt>(tables, key, aIn + 8 * n, aOut + 8 * n);
    if (n + 2 <= aBlocks) {
        CryptGroup<2, Encrypt>(tables, key, aIn + 8 * n, aOut + 8 * n);
        n += 2;
    }
    if (n < aBlocks)
        CryptGroup<1, Encrypt>(tables, key, aIn + 8 * n, aOut + 8 * n);
    // The key words are a second copy of the key on the stack and must not outlive the call.
    SecureZero(key, sizeof key);
}

} // namespace

CGost* CGost::NewL()
{
    // Builds the shared tables now, so that the first block operation does not pay for it.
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
    // The bytes must be zeroed before reset() frees them. With a key set the length is 256 / 8 =
    // 32, the whole allocation.
    SecureZero(iKey.get(), std::size_t(iKeySizeBits / 8));
    iKey.reset();
}

void CGost::SetKeyL(const TUint8* aKey)
{
    // The new copy is complete before the old key is wiped, so a failed allocation leaves the old
    // key usable. The caller must supply 32 bytes; CXibGost::SetKeyL checks that.
    std::unique_ptr<TUint8[]> copy(new TUint8[KGostKeyBytes]);
    std::memcpy(copy.get(), aKey, KGostKeyBytes);
    WipeKeyCopy();
    iKey = std::move(copy);
    iKeySizeBits = 256;
}

void CGost::EncryptBlocks(const TUint8* aInput, TUint8* aOutput, TInt aBlocks) const noexcept
{
    CryptBlocks<true>(iKey.get(), aInput, aOutput, aBlocks);
}

void CGost::DecryptBlocks(const TUint8* aInput, TUint8* aOutput, TInt aBlocks) const noexcept
{
    CryptBlocks<false>(iKey.get(), aInput, aOutput, aBlocks);
}

CXibGost* CXibGost::NewL(MCryptoHost* aHost)
{
    CCleanupStack cleanup;
    CXibGost* self = new CXibGost(aHost);
    // The cleanup stack holds the object while SetNameL can still fail; it is popped only once the
    // name is set.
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
    // WipeKey destroys the engine, so a later key needs a new one.
    if (!iEngine)
        iEngine.reset(CGost::NewL());
    // A refused key returns before the engine or iKeySet changes, so a key set earlier stays in
    // force.
    if (aKey == nullptr || aLength != KGostKeyBytes)
        return KErrCipherKeyLength;
    iEngine->SetKeyL(aKey);
    iKeySizeBits = iEngine->KeySizeBits();
    iKeySet = true;
    return KErrNone;
}

void CXibGost::WipeKey()
{
    // Destroying the engine runs ~CGost, which zeroes its key copy.
    iEngine.reset();
    iKeySet = false;
}

TInt CXibGost::EncryptBlocksL(const TUint8* aInput, TInt aLength, TUint8* aOutput,
                              TInt* aOutputLength)
{
    // This check has to come first, because iEngine is null until SetKeyL creates it and is used
    // below without a test.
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
    // The test runs on a separate object, so the key held by this one is not disturbed. The 16
    // bytes make two blocks.
    THeldPtr<CXibGost> fresh(CXibGost::NewL(Host()));
    if (fresh->SetKeyL(KGostTestKey, KGostKeyBytes) != KErrNone)
        return false;
    return RunKnownAnswer(*fresh, KGostTestPlain, KGostTestCipher, 16);
}
