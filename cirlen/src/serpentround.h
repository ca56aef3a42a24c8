// The Serpent rounds in bitslice form, on 32-bit words (one block) or on
// vectors of words (one block per lane). Serpent's S-boxes are applied
// through their algebraic normal form, derived at compile time from the
// published 4-bit tables (XOR sums shared between outputs computed once), so
// no hand-written boolean circuit can disagree with them.
//
// Everything here has internal linkage on purpose: the file is compiled
// again for wider vector instructions, and no copy built for those may stand
// in for the plain one at link time.
#pragma once

#include <array>
#include <cstddef>
#include <utility>

#include "serpentcore.h"

namespace {

using TBox = std::array<TUint8, 16>;

constexpr TBox KBoxes[8] = {
    {3, 8, 15, 1, 10, 6, 5, 11, 14, 13, 4, 2, 7, 0, 9, 12},
    {15, 12, 2, 7, 9, 0, 5, 10, 1, 11, 14, 8, 6, 13, 3, 4},
    {8, 6, 7, 9, 3, 12, 10, 15, 13, 1, 14, 4, 0, 11, 5, 2},
    {0, 15, 11, 8, 12, 9, 6, 3, 13, 1, 2, 4, 10, 7, 5, 14},
    {1, 15, 8, 3, 12, 0, 11, 6, 2, 5, 4, 10, 9, 14, 7, 13},
    {15, 5, 2, 11, 4, 10, 9, 12, 0, 3, 14, 8, 13, 6, 7, 1},
    {7, 2, 12, 5, 8, 4, 6, 11, 14, 9, 1, 15, 13, 3, 10, 0},
    {1, 13, 15, 0, 14, 8, 2, 11, 7, 4, 12, 10, 9, 3, 5, 6},
};

constexpr TBox Inverse(const TBox& aBox) noexcept
{
    TBox inverse{};
    for (int x = 0; x < 16; ++x)
        inverse[aBox[std::size_t(x)]] = TUint8(x);
    return inverse;
}

// For each output bit, a 16-bit mask of the monomials (subsets of the four
// input bits) whose XOR gives that bit.
struct TAnf
{
    TUint16 iTerms[4];
};

constexpr TAnf MakeAnf(const TBox& aBox) noexcept
{
    TAnf anf{};
    for (int bit = 0; bit < 4; ++bit) {
        TUint8 f[16] = {};
        for (int x = 0; x < 16; ++x)
            f[x] = TUint8((aBox[std::size_t(x)] >> bit) & 1);
        // Moebius transform: truth table to monomial coefficients.
        for (int step = 1; step < 16; step <<= 1) {
            for (int x = 0; x < 16; ++x) {
                if ((x & step) != 0)
                    f[x] ^= f[x ^ step];
            }
        }
        TUint16 terms = 0;
        for (int m = 0; m < 16; ++m)
            terms = TUint16(terms | (f[m] << m));
        anf.iTerms[bit] = terms;
    }
    return anf;
}

template <int Box, bool Inv>
constexpr TAnf KAnf = MakeAnf(Inv ? Inverse(KBoxes[Box]) : KBoxes[Box]);

// The four XOR sums of one box as a short program: sums shared by two or
// more outputs are computed once (greedily, the most shared pair first).
// Signals 0 to 15 are the monomials, signal 16 + i the result of step i.
constexpr int KMaxSteps = 40;

struct TXorProgram
{
    int iSteps = 0;
    TUint8 iLeft[KMaxSteps] = {};
    TUint8 iRight[KMaxSteps] = {};
    TUint64 iOutputs[4] = {};
};

constexpr TXorProgram MakeXorProgram(const TAnf& aAnf) noexcept
{
    TXorProgram program;
    for (int k = 0; k < 4; ++k)
        program.iOutputs[k] = aAnf.iTerms[k];
    for (;;) {
        int bestCount = 1, bestA = 0, bestB = 0;
        const int signals = 16 + program.iSteps;
        for (int a = 0; a < signals; ++a) {
            for (int b = a + 1; b < signals; ++b) {
                const TUint64 pair = (TUint64(1) << a) | (TUint64(1) << b);
                int count = 0;
                for (TUint64 output : program.iOutputs)
                    count += (output & pair) == pair ? 1 : 0;
                if (count > bestCount) {
                    bestCount = count;
                    bestA = a;
                    bestB = b;
                }
            }
        }
        if (bestCount < 2 || program.iSteps == KMaxSteps || signals == 64)
            return program;
        const TUint64 pair = (TUint64(1) << bestA) | (TUint64(1) << bestB);
        for (TUint64& output : program.iOutputs) {
            if ((output & pair) == pair)
                output = (output & ~pair) | (TUint64(1) << signals);
        }
        program.iLeft[program.iSteps] = TUint8(bestA);
        program.iRight[program.iSteps] = TUint8(bestB);
        ++program.iSteps;
    }
}

template <int Box, bool Inv>
constexpr TXorProgram KXorProgram = MakeXorProgram(KAnf<Box, Inv>);

#define CIRLEN_INLINE inline __attribute__((always_inline))

template <const TXorProgram& P, typename W, std::size_t... I>
CIRLEN_INLINE void RunSteps(W* aSignals, std::index_sequence<I...>) noexcept
{
    ((aSignals[16 + I] = aSignals[P.iLeft[I]] ^ aSignals[P.iRight[I]]), ...);
}

template <TUint64 Mask, typename W, std::size_t... J>
CIRLEN_INLINE W SumOf(const W* aSignals, std::index_sequence<J...>) noexcept
{
    return (W{} ^ ... ^ (((Mask >> J) & 1) != 0 ? aSignals[J] : W{}));
}

// WithConstant false leaves out the constant term (a complement of whole
// words), which the rounds take from their round keys instead.
template <int Box, bool Inv, bool WithConstant = true, typename W>
CIRLEN_INLINE void Sbox(W& aX0, W& aX1, W& aX2, W& aX3) noexcept
{
    // Every product of the inputs; the compiler drops those a box never uses.
    const W x01 = aX0 & aX1, x02 = aX0 & aX2, x12 = aX1 & aX2, x012 = x01 & aX2;
    constexpr const TXorProgram& program = KXorProgram<Box, Inv>;
    const W one = WithConstant ? ~W{} : W{};
    W s[16 + KMaxSteps] = {one,       aX0,       aX1,       x01,       aX2,       x02,
                           x12,       x012,      aX3,       aX0 & aX3, aX1 & aX3, x01 & aX3,
                           aX2 & aX3, x02 & aX3, x12 & aX3, x012 & aX3};
    RunSteps<program>(s, std::make_index_sequence<std::size_t(program.iSteps)>{});
    const auto all = std::make_index_sequence<std::size_t(16 + program.iSteps)>{};
    aX0 = SumOf<program.iOutputs[0]>(s, all);
    aX1 = SumOf<program.iOutputs[1]>(s, all);
    aX2 = SumOf<program.iOutputs[2]>(s, all);
    aX3 = SumOf<program.iOutputs[3]>(s, all);
}

template <int N, typename W>
CIRLEN_INLINE W Rotl(W aX) noexcept
{
    return (aX << N) | (aX >> (32 - N));
}

template <int N, typename W>
CIRLEN_INLINE W Rotr(W aX) noexcept
{
    return (aX >> N) | (aX << (32 - N));
}

template <typename W>
CIRLEN_INLINE void Transform(W& x0, W& x1, W& x2, W& x3) noexcept
{
    x0 = Rotl<13>(x0);
    x2 = Rotl<3>(x2);
    x1 = x1 ^ x0 ^ x2;
    x3 = x3 ^ x2 ^ (x0 << 3);
    x1 = Rotl<1>(x1);
    x3 = Rotl<7>(x3);
    x0 = x0 ^ x1 ^ x3;
    x2 = x2 ^ x3 ^ (x1 << 7);
    x0 = Rotl<5>(x0);
    x2 = Rotl<22>(x2);
}

template <typename W>
CIRLEN_INLINE void InverseTransform(W& x0, W& x1, W& x2, W& x3) noexcept
{
    x2 = Rotr<22>(x2);
    x0 = Rotr<5>(x0);
    x2 = x2 ^ x3 ^ (x1 << 7);
    x0 = x0 ^ x1 ^ x3;
    x3 = Rotr<7>(x3);
    x1 = Rotr<1>(x1);
    x3 = x3 ^ x2 ^ (x0 << 3);
    x1 = x1 ^ x0 ^ x2;
    x2 = Rotr<3>(x2);
    x0 = Rotr<13>(x0);
}

template <typename W>
CIRLEN_INLINE void MixKey(const TSerpentKey& aKey, int aRound, W (&aX)[4]) noexcept
{
    // A vector XORed with a word takes the word in every lane. Written out,
    // so that the state stays in registers.
    const TUint32* subkey = aKey.iSubkeys[aRound];
    aX[0] ^= subkey[0];
    aX[1] ^= subkey[1];
    aX[2] ^= subkey[2];
    aX[3] ^= subkey[3];
}

template <int Round, typename W>
CIRLEN_INLINE void EncryptRounds(const TSerpentKey& aKey, W (&x)[4]) noexcept
{
    if constexpr (Round < 32) {
        MixKey(aKey, Round, x);
        Sbox<Round % 8, false, false>(x[0], x[1], x[2], x[3]);
        if constexpr (Round < 31)
            Transform(x[0], x[1], x[2], x[3]);
        else
            MixKey(aKey, 32, x);
        EncryptRounds<Round + 1>(aKey, x);
    }
}

template <int Round, typename W>
CIRLEN_INLINE void DecryptRounds(const TSerpentKey& aKey, W (&x)[4]) noexcept
{
    if constexpr (Round >= 0) {
        if constexpr (Round == 31)
            MixKey(aKey, 32, x);
        else
            InverseTransform(x[0], x[1], x[2], x[3]);
        Sbox<Round % 8, true, false>(x[0], x[1], x[2], x[3]);
        MixKey(aKey, Round, x);
        DecryptRounds<Round - 1>(aKey, x);
    }
}

// Word j of the bitslice state is the big-endian word at byte 12 - 4j.
CIRLEN_INLINE TUint32 LoadWord(const TUint8* aBlock, int aIndex) noexcept
{
    TUint32 word;
    __builtin_memcpy(&word, aBlock + 12 - 4 * aIndex, 4);
    return __builtin_bswap32(word);
}

CIRLEN_INLINE void StoreWord(TUint32 aWord, TUint8* aBlock, int aIndex) noexcept
{
    aWord = __builtin_bswap32(aWord);
    __builtin_memcpy(aBlock + 12 - 4 * aIndex, &aWord, 4);
}

CIRLEN_INLINE void LoadBlock(const TUint8* aBlock, TUint32 (&aX)[4]) noexcept
{
    aX[0] = LoadWord(aBlock, 0);
    aX[1] = LoadWord(aBlock, 1);
    aX[2] = LoadWord(aBlock, 2);
    aX[3] = LoadWord(aBlock, 3);
}

CIRLEN_INLINE void StoreBlock(const TUint32 (&aX)[4], TUint8* aBlock) noexcept
{
    StoreWord(aX[0], aBlock, 0);
    StoreWord(aX[1], aBlock, 1);
    StoreWord(aX[2], aBlock, 2);
    StoreWord(aX[3], aBlock, 3);
}

// Words of the state as W; KCount blocks at a time.
template <typename W>
struct TLanes;

template <>
struct TLanes<TUint32>
{
    static constexpr int KCount = 1;
    CIRLEN_INLINE static void Load(const TUint8* aBlocks, TUint32 (&aX)[4]) noexcept
    {
        LoadBlock(aBlocks, aX);
    }
    CIRLEN_INLINE static void Store(const TUint32 (&aX)[4], TUint8* aBlocks) noexcept
    {
        StoreBlock(aX, aBlocks);
    }
};

using TVector = TUint32 __attribute__((vector_size(16)));

template <>
struct TLanes<TVector>
{
    static constexpr int KCount = 4;
    CIRLEN_INLINE static void Load(const TUint8* aBlocks, TVector (&aX)[4]) noexcept
    {
        for (int j = 0; j < 4; ++j)
            aX[j] = TVector{LoadWord(aBlocks, j), LoadWord(aBlocks + 16, j),
                            LoadWord(aBlocks + 32, j), LoadWord(aBlocks + 48, j)};
    }
    CIRLEN_INLINE static void Store(const TVector (&aX)[4], TUint8* aBlocks) noexcept
    {
        for (int b = 0; b < 4; ++b) {
            for (int j = 0; j < 4; ++j)
                StoreWord(aX[j][b], aBlocks + 16 * b, j);
        }
    }
};

template <bool Encrypt, typename W>
CIRLEN_INLINE void CryptLanes(const TSerpentKey& aKey, const TUint8* aInput,
                              TUint8* aOutput) noexcept
{
    W x[4];
    TLanes<W>::Load(aInput, x);
    if constexpr (Encrypt)
        EncryptRounds<0>(aKey, x);
    else
        DecryptRounds<31>(aKey, x);
    TLanes<W>::Store(x, aOutput);
}

// Blocks aFirst to aBlocks: four at a time in 128-bit vectors, then one by one.
template <bool Encrypt>
CIRLEN_INLINE void CryptNarrow(const TSerpentKey& aKey, const TUint8* aInput, TUint8* aOutput,
                               TInt aFirst, TInt aBlocks) noexcept
{
    TInt i = aFirst;
    for (; i + TLanes<TVector>::KCount <= aBlocks; i += TLanes<TVector>::KCount)
        CryptLanes<Encrypt, TVector>(aKey, aInput + 16 * i, aOutput + 16 * i);
    for (; i < aBlocks; ++i)
        CryptLanes<Encrypt, TUint32>(aKey, aInput + 16 * i, aOutput + 16 * i);
}

// CBC encryption is serial: one block at a time, the chaining value kept in
// the state words from block to block.
CIRLEN_INLINE void CbcEncryptChain(const TSerpentKey& aKey, TUint8* aRegister,
                                   const TUint8* aInput, TUint8* aOutput, TInt aBlocks) noexcept
{
    TUint32 x[4];
    LoadBlock(aRegister, x);
    for (TInt i = 0; i < aBlocks; ++i) {
        TUint32 plain[4];
        LoadBlock(aInput + 16 * i, plain);
        x[0] ^= plain[0];
        x[1] ^= plain[1];
        x[2] ^= plain[2];
        x[3] ^= plain[3];
        EncryptRounds<0>(aKey, x);
        StoreBlock(x, aOutput + 16 * i);
    }
    StoreBlock(x, aRegister);
}

// One block of CBC decryption; the ciphertext is read before the output is
// written, so in place works.
CIRLEN_INLINE void CbcDecryptBlock(const TSerpentKey& aKey, TUint32 (&aChain)[4],
                                   const TUint8* aInput, TUint8* aOutput) noexcept
{
    TUint32 cipher[4], x[4];
    LoadBlock(aInput, cipher);
    x[0] = cipher[0];
    x[1] = cipher[1];
    x[2] = cipher[2];
    x[3] = cipher[3];
    DecryptRounds<31>(aKey, x);
    for (int j = 0; j < 4; ++j) {
        x[j] ^= aChain[j];
        aChain[j] = cipher[j];
    }
    StoreBlock(x, aOutput);
}

} // namespace
