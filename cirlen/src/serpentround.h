// The Serpent rounds in bitslice form, on 32-bit words (one block) or on
// vectors of words (one block per lane).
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

// A box as a sequence of two-input gates on bitslice words: signals 0 to 3
// are the input words, signal 4 + i the result of gate i. The sequences were
// found by search with every output free to come out complemented; the
// rounds take those complements from their round keys.
enum TGateOp : TUint8
{
    EAnd,
    EOr,
    EXor,
    EAndNot // ~left & right, one instruction with BMI or vectors
};

struct TGate
{
    TGateOp iOp;
    TUint8 iLeft;
    TUint8 iRight;
};

constexpr int KMaxGates = 20;

struct TCircuit
{
    int iGates;
    TGate iGate[KMaxGates];
    TUint8 iOutputs[4]; // the signal holding output bit k
};

constexpr TCircuit KCircuits[2][8] = {
    {
        // S0: 14 gates, 6 deep
        {14,
         {{EAnd, 0, 3}, {EXor, 2, 0}, {EXor, 5, 3}, {EOr, 1, 0}, {EXor, 4, 1}, {EXor, 8, 6},
          {EAnd, 5, 8}, {EXor, 7, 8}, {EXor, 2, 9}, {EAndNot, 10, 6}, {EAnd, 13, 7},
          {EXor, 14, 12}, {EOr, 10, 14}, {EOr, 11, 13}},
         {17, 16, 15, 9}},
        // S1: 15 gates, 5 deep
        {15,
         {{EOr, 0, 1}, {EAndNot, 3, 0}, {EXor, 1, 5}, {EXor, 3, 0}, {EXor, 6, 2}, {EAnd, 7, 1},
          {EXor, 7, 2}, {EAnd, 6, 0}, {EAndNot, 9, 10}, {EOr, 12, 11}, {EAndNot, 12, 8},
          {EXor, 9, 8}, {EOr, 11, 14}, {EXor, 10, 4}, {EXor, 15, 13}},
         {16, 13, 17, 18}},
        // S2: 13 gates, 5 deep
        {13,
         {{EAndNot, 0, 3}, {EXor, 1, 2}, {EXor, 5, 0}, {EXor, 4, 2}, {EAnd, 2, 0}, {EXor, 8, 3},
          {EOr, 6, 7}, {EXor, 9, 5}, {EXor, 9, 10}, {EXor, 7, 12}, {EAnd, 1, 9}, {EXor, 14, 12},
          {EXor, 14, 6}},
         {11, 15, 13, 16}},
        // S3: 16 gates, 6 deep
        {16,
         {{EAnd, 1, 0}, {EXor, 2, 1}, {EOr, 2, 4}, {EOr, 3, 0}, {EAndNot, 1, 3}, {EXor, 7, 4},
          {EAndNot, 0, 8}, {EXor, 6, 8}, {EAndNot, 10, 3}, {EXor, 7, 6}, {EOr, 9, 5},
          {EXor, 12, 13}, {EXor, 11, 14}, {EAndNot, 15, 16}, {EXor, 14, 12}, {EXor, 9, 17}},
         {19, 16, 15, 18}},
        // S4: 14 gates, 6 deep
        {14,
         {{EOr, 1, 3}, {EXor, 1, 0}, {EXor, 5, 3}, {EXor, 4, 2}, {EOr, 3, 2}, {EAndNot, 7, 0},
          {EAndNot, 6, 0}, {EAndNot, 6, 8}, {EXor, 10, 7}, {EAndNot, 1, 12}, {EOr, 11, 5},
          {EOr, 11, 9}, {EXor, 6, 13}, {EXor, 14, 7}},
         {12, 17, 15, 16}},
        // S5: 14 gates, 5 deep
        {14,
         {{EXor, 3, 1}, {EAndNot, 2, 0}, {EXor, 0, 4}, {EAnd, 0, 1}, {EXor, 2, 7}, {EXor, 8, 4},
          {EAndNot, 6, 3}, {EAndNot, 3, 9}, {EOr, 1, 9}, {EOr, 5, 6}, {EXor, 9, 10},
          {EAnd, 12, 13}, {EXor, 11, 6}, {EXor, 13, 8}},
         {14, 16, 15, 17}},
        // S6: 15 gates, 7 deep
        {15,
         {{EAnd, 3, 0}, {EXor, 4, 2}, {EAndNot, 5, 0}, {EXor, 1, 3}, {EXor, 5, 1}, {EXor, 7, 0},
          {EAndNot, 7, 2}, {EAnd, 5, 3}, {EAndNot, 11, 9}, {EOr, 12, 10}, {EXor, 12, 5},
          {EOr, 3, 14}, {EAndNot, 6, 14}, {EAndNot, 6, 9}, {EAndNot, 17, 15}},
         {13, 8, 18, 16}},
        // S7: 17 gates, 5 deep
        {17,
         {{EXor, 2, 3}, {EAndNot, 4, 0}, {EAnd, 0, 1}, {EAndNot, 6, 2}, {EXor, 3, 0},
          {EXor, 1, 2}, {EXor, 5, 7}, {EAndNot, 4, 8}, {EOr, 10, 9}, {EXor, 9, 0}, {EOr, 6, 4},
          {EAndNot, 9, 8}, {EXor, 8, 12}, {EXor, 10, 1}, {EAndNot, 15, 14}, {EAndNot, 11, 13},
          {EXor, 19, 15}},
         {18, 16, 20, 17}},
    },
    {
        // S0 inverse: 14 gates, 6 deep
        {14,
         {{EXor, 1, 3}, {EXor, 4, 0}, {EAndNot, 5, 1}, {EOr, 0, 1}, {EAndNot, 4, 0}, {EXor, 7, 2},
          {EXor, 9, 3}, {EXor, 5, 9}, {EOr, 8, 9}, {EXor, 11, 8}, {EAndNot, 6, 12},
          {EAnd, 14, 11}, {EXor, 13, 15}, {EXor, 15, 6}},
         {17, 14, 10, 16}},
        // S1 inverse: 16 gates, 5 deep
        {16,
         {{EAnd, 2, 0}, {EXor, 3, 1}, {EAnd, 1, 2}, {EXor, 0, 5}, {EOr, 0, 1}, {EAndNot, 3, 7},
          {EXor, 2, 5}, {EOr, 10, 9}, {EAnd, 3, 0}, {EXor, 10, 12}, {EAndNot, 13, 8},
          {EXor, 13, 9}, {EAndNot, 4, 7}, {EXor, 16, 6}, {EXor, 14, 11}, {EAnd, 11, 8}},
         {19, 18, 17, 15}},
        // S2 inverse: 14 gates, 7 deep
        {14,
         {{EXor, 2, 1}, {EXor, 0, 4}, {EXor, 3, 4}, {EOr, 3, 4}, {EXor, 7, 2}, {EAndNot, 6, 1},
          {EXor, 5, 9}, {EAnd, 8, 5}, {EXor, 11, 3}, {EAnd, 12, 10}, {EXor, 8, 13},
          {EAndNot, 10, 8}, {EXor, 15, 6}, {EXor, 10, 12}},
         {10, 16, 17, 14}},
        // S3 inverse: 16 gates, 5 deep
        {16,
         {{EXor, 1, 2}, {EAndNot, 2, 1}, {EAndNot, 3, 4}, {EXor, 5, 0}, {EOr, 3, 6}, {EXor, 2, 6},
          {EOr, 2, 7}, {EXor, 3, 4}, {EAndNot, 6, 7}, {EOr, 11, 1}, {EXor, 12, 11}, {EAnd, 8, 7},
          {EAndNot, 12, 13}, {EXor, 9, 15}, {EXor, 15, 14}, {EAnd, 10, 14}},
         {18, 16, 17, 19}},
        // S4 inverse: 16 gates, 7 deep
        {16,
         {{EAnd, 0, 3}, {EXor, 1, 0}, {EOr, 3, 2}, {EAnd, 2, 1}, {EAnd, 5, 0}, {EOr, 4, 7},
          {EOr, 3, 8}, {EXor, 6, 5}, {EAndNot, 11, 0}, {EXor, 12, 3}, {EXor, 10, 11},
          {EXor, 13, 2}, {EAndNot, 15, 4}, {EOr, 5, 15}, {EXor, 11, 16}, {EXor, 17, 9}},
         {18, 15, 19, 14}},
        // S5 inverse: 15 gates, 7 deep
        {15,
         {{EAnd, 2, 1}, {EXor, 1, 0}, {EXor, 3, 4}, {EXor, 5, 6}, {EAnd, 7, 0}, {EAndNot, 5, 3},
          {EAndNot, 9, 0}, {EXor, 2, 5}, {EXor, 10, 6}, {EAndNot, 9, 6}, {EXor, 11, 8},
          {EAndNot, 1, 11}, {EAnd, 10, 14}, {EOr, 13, 15}, {EXor, 16, 7}},
         {12, 18, 17, 14}},
        // S6 inverse: 15 gates, 6 deep
        {15,
         {{EAndNot, 0, 3}, {EAndNot, 3, 2}, {EXor, 1, 5}, {EOr, 1, 5}, {EXor, 3, 2}, {EAnd, 2, 0},
          {EXor, 9, 8}, {EAndNot, 8, 0}, {EAndNot, 11, 7}, {EXor, 10, 1}, {EXor, 6, 11},
          {EXor, 12, 4}, {EXor, 15, 14}, {EOr, 14, 15}, {EXor, 10, 17}},
         {16, 13, 18, 15}},
        // S7 inverse: 17 gates, 4 deep
        {17,
         {{EAndNot, 0, 3}, {EAndNot, 0, 2}, {EAnd, 1, 0}, {EXor, 0, 1}, {EOr, 3, 1}, {EXor, 2, 3},
          {EAndNot, 9, 8}, {EOr, 6, 9}, {EAndNot, 7, 3}, {EAndNot, 5, 9}, {EAndNot, 12, 1},
          {EXor, 7, 10}, {EXor, 12, 11}, {EOr, 4, 2}, {EXor, 15, 17}, {EXor, 14, 15},
          {EXor, 13, 14}},
         {19, 18, 20, 16}},
    },
};

#define CIRLEN_INLINE inline __attribute__((always_inline))

template <TGateOp Op, typename W>
CIRLEN_INLINE constexpr W Gate(W aLeft, W aRight) noexcept
{
    if constexpr (Op == EAnd)
        return aLeft & aRight;
    else if constexpr (Op == EOr)
        return aLeft | aRight;
    else if constexpr (Op == EXor)
        return aLeft ^ aRight;
    else
        return ~aLeft & aRight;
}

template <int Box, bool Inv>
constexpr const TCircuit& KCircuit = KCircuits[Inv ? 1 : 0][Box];

template <const TCircuit& C, typename W, std::size_t... I>
CIRLEN_INLINE constexpr void RunGates(W* aSignals, std::index_sequence<I...>) noexcept
{
    ((aSignals[4 + I] =
          Gate<C.iGate[I].iOp>(aSignals[C.iGate[I].iLeft], aSignals[C.iGate[I].iRight])),
     ...);
}

// The box's outputs without the complements the rounds leave to the keys.
template <int Box, bool Inv, typename W>
CIRLEN_INLINE constexpr void RawSbox(W& aX0, W& aX1, W& aX2, W& aX3) noexcept
{
    constexpr const TCircuit& circuit = KCircuit<Box, Inv>;
    W s[4 + KMaxGates] = {aX0, aX1, aX2, aX3};
    RunGates<circuit>(s, std::make_index_sequence<std::size_t(circuit.iGates)>{});
    aX0 = s[circuit.iOutputs[0]];
    aX1 = s[circuit.iOutputs[1]];
    aX2 = s[circuit.iOutputs[2]];
    aX3 = s[circuit.iOutputs[3]];
}

// Bit k set where the gates give output k complemented, found by running
// them on all 16 inputs at once (bit x of input word j is bit j of x); -1
// where an output is neither the table's bit nor its complement.
template <int Box, bool Inv>
constexpr int Complements() noexcept
{
    const TBox box = Inv ? Inverse(KBoxes[Box]) : KBoxes[Box];
    TUint16 x[4] = {0xAAAA, 0xCCCC, 0xF0F0, 0xFF00};
    RawSbox<Box, Inv>(x[0], x[1], x[2], x[3]);
    int complements = 0;
    for (int k = 0; k < 4; ++k) {
        TUint16 table = 0;
        for (int v = 0; v < 16; ++v)
            table = TUint16(table | (((box[std::size_t(v)] >> k) & 1) << v));
        if (x[k] == TUint16(~table))
            complements |= 1 << k;
        else if (x[k] != table)
            return -1;
    }
    return complements;
}

template <int Box, bool Inv>
constexpr int KComplements = Complements<Box, Inv>();

template <bool Inv, std::size_t... I>
constexpr std::array<int, 8> ComplementRow(std::index_sequence<I...>) noexcept
{
    return {KComplements<int(I), Inv>...};
}

// By direction (1 the inverse boxes) and box, for the key schedule.
constexpr std::array<int, 8> KComplementTable[2] = {
    ComplementRow<false>(std::make_index_sequence<8>{}),
    ComplementRow<true>(std::make_index_sequence<8>{})};

constexpr bool AllBoxesMatch() noexcept
{
    for (const std::array<int, 8>& row : KComplementTable) {
        for (int complements : row) {
            if (complements < 0)
                return false;
        }
    }
    return true;
}
static_assert(AllBoxesMatch(), "a gate sequence disagrees with its box");

// WithConstant false leaves the complements out (the rounds' form).
template <int Box, bool Inv, bool WithConstant = true, typename W>
CIRLEN_INLINE void Sbox(W& aX0, W& aX1, W& aX2, W& aX3) noexcept
{
    RawSbox<Box, Inv>(aX0, aX1, aX2, aX3);
    if constexpr (WithConstant) {
        constexpr int complements = KComplements<Box, Inv>;
        W* x[4] = {&aX0, &aX1, &aX2, &aX3};
        for (int k = 0; k < 4; ++k) {
            if (((complements >> k) & 1) != 0)
                *x[k] = ~*x[k];
        }
    }
}

template <int N, typename W>
CIRLEN_INLINE W Rotl(W aX) noexcept
{
    // Doubling runs on more vector ports than a shift does; single words
    // still get one rotate instruction.
    if constexpr (N == 1)
        return (aX + aX) | (aX >> 31);
    else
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

// The linear transform followed by the next round's key (encryption), and
// the key mixed after an inverse box followed by the inverse transform
// (decryption), with each key word XORed in where the other operand is ready
// early rather than last; the key schedule stores those rounds' words in the
// form these need (TransformKeyForm).
template <typename W>
CIRLEN_INLINE void TransformMixKey(const TUint32* aKey, W& x0, W& x1, W& x2, W& x3) noexcept
{
    x0 = Rotl<13>(x0);
    x2 = Rotl<3>(x2);
    x1 = Rotl<1>(x1 ^ aKey[1] ^ x0 ^ x2);
    x3 = Rotl<7>(x3 ^ aKey[3] ^ x2 ^ (x0 << 3));
    x0 = Rotl<5>(x0 ^ aKey[0] ^ x1 ^ x3);
    x2 = Rotl<22>(x2 ^ aKey[2] ^ x3 ^ (x1 << 7));
}

template <typename W>
CIRLEN_INLINE void MixKeyInverseTransform(const TUint32* aKey, W& x0, W& x1, W& x2,
                                          W& x3) noexcept
{
    x2 = Rotr<22>(x2) ^ aKey[2] ^ x3 ^ (x1 << 7);
    x0 = Rotr<5>(x0) ^ aKey[0] ^ x1 ^ x3;
    x3 = Rotr<7>(x3) ^ aKey[3] ^ x2 ^ (x0 << 3);
    x1 = Rotr<1>(x1) ^ aKey[1] ^ x0 ^ x2;
    x2 = Rotr<3>(x2);
    x0 = Rotr<13>(x0);
}

// Round key aKey in the form both take: the same words serve the transform
// before a key (LT(x) ^ K) and the inverse transform after one (LT'(x ^ K)).
inline void TransformKeyForm(TUint32 (&aKey)[4]) noexcept
{
    const TUint32 k0 = aKey[0], k1 = aKey[1], k2 = aKey[2], k3 = aKey[3];
    aKey[0] = Rotr<5>(k0) ^ k1 ^ k3;
    aKey[1] = Rotr<1>(k1);
    aKey[2] = Rotr<22>(k2) ^ k3 ^ (k1 << 7);
    aKey[3] = Rotr<7>(k3);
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

// Rounds 1 to 31 take their keys through the transform before them.
template <int Round, typename W>
CIRLEN_INLINE void EncryptRounds(const TSerpentKey& aKey, W (&x)[4]) noexcept
{
    if constexpr (Round < 32) {
        if constexpr (Round == 0)
            MixKey(aKey, 0, x);
        Sbox<Round % 8, false, false>(x[0], x[1], x[2], x[3]);
        if constexpr (Round < 31)
            TransformMixKey(aKey.iSubkeys[Round + 1], x[0], x[1], x[2], x[3]);
        else
            MixKey(aKey, 32, x);
        EncryptRounds<Round + 1>(aKey, x);
    }
}

// Rounds 31 to 1 mix their keys through the inverse transform after them.
template <int Round, typename W>
CIRLEN_INLINE void DecryptRounds(const TSerpentKey& aKey, W (&x)[4]) noexcept
{
    if constexpr (Round >= 0) {
        if constexpr (Round == 31)
            MixKey(aKey, 32, x);
        Sbox<Round % 8, true, false>(x[0], x[1], x[2], x[3]);
        if constexpr (Round > 0)
            MixKeyInverseTransform(aKey.iSubkeys[Round], x[0], x[1], x[2], x[3]);
        else
            MixKey(aKey, 0, x);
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
