// Serpent eight or sixteen blocks at a time in 256-bit vectors (AVX2), chosen
// at run time. Two blocks share a vector register; after a byte swap and a 4x4
// transpose inside each 128-bit half, vector j holds word j of all eight.
#include "serpentcore.h"

#if defined(__x86_64__)

#include <immintrin.h>

#include <array>
#include <cstddef>
#include <utility>

// Only the code below is built for AVX2 (and the BMI instructions that come
// with it); the standard headers above are not.
#pragma GCC push_options
#pragma GCC target("avx2,bmi,bmi2")
// The 512-bit vectors below never cross a call: the round functions are
// always inlined, so the calling convention they would have does not matter.
#pragma GCC diagnostic ignored "-Wpsabi"

#include "serpentround.h"

namespace {

using TWide = TUint32 __attribute__((vector_size(32)));
constexpr TInt KWideBlocks = 8;

inline __m256i ToM256(TWide aX) noexcept
{
    return reinterpret_cast<__m256i>(aX);
}

inline TWide FromM256(__m256i aX) noexcept
{
    return reinterpret_cast<TWide>(aX);
}

// Reverses the bytes of each 16-byte block: word j then sits in lane j.
inline __m256i Reverse(__m256i aX) noexcept
{
    const __m256i order = _mm256_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0,
                                           15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    return _mm256_shuffle_epi8(aX, order);
}

// 4x4 transpose of 32-bit words inside each 128-bit half (its own inverse).
inline void Transpose(__m256i& a0, __m256i& a1, __m256i& a2, __m256i& a3) noexcept
{
    const __m256i t0 = _mm256_unpacklo_epi32(a0, a1);
    const __m256i t1 = _mm256_unpackhi_epi32(a0, a1);
    const __m256i t2 = _mm256_unpacklo_epi32(a2, a3);
    const __m256i t3 = _mm256_unpackhi_epi32(a2, a3);
    a0 = _mm256_unpacklo_epi64(t0, t2);
    a1 = _mm256_unpackhi_epi64(t0, t2);
    a2 = _mm256_unpacklo_epi64(t1, t3);
    a3 = _mm256_unpackhi_epi64(t1, t3);
}

inline void Load(const TUint8* aInput, __m256i (&aRaw)[4]) noexcept
{
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k)
        aRaw[k] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(aInput + 32 * k));
}

inline void Store(const __m256i (&aOut)[4], TUint8* aOutput) noexcept
{
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(aOutput + 32 * k), aOut[k]);
}

template <bool Encrypt>
CIRLEN_INLINE void CryptEight(const TSerpentKey& aKey, const __m256i (&aRaw)[4],
                       __m256i (&aOut)[4]) noexcept
{
    __m256i v[4];
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k)
        v[k] = Reverse(aRaw[k]);
    Transpose(v[0], v[1], v[2], v[3]);
    TWide x[4] = {FromM256(v[0]), FromM256(v[1]), FromM256(v[2]), FromM256(v[3])};
    if constexpr (Encrypt)
        EncryptRounds<0>(aKey, x);
    else
        DecryptRounds<31>(aKey, x);
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k)
        aOut[k] = ToM256(x[k]);
    Transpose(aOut[0], aOut[1], aOut[2], aOut[3]);
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k)
        aOut[k] = Reverse(aOut[k]);
}

// Two sets of eight blocks as one 512-bit vector, which the compiler runs as
// pairs of 256-bit operations: twice the independent work per round step.
using TDouble = TUint32 __attribute__((vector_size(64)));

template <bool Encrypt>
CIRLEN_INLINE void CryptSixteen(const TSerpentKey& aKey, const TUint8* aInput,
                                TUint8* aOutput) noexcept
{
    __m256i v[2][4];
    for (int h = 0; h < 2; ++h) {
        __m256i raw[4];
        Load(aInput + 128 * h, raw);
#pragma GCC unroll 4
        for (int k = 0; k < 4; ++k)
            v[h][k] = Reverse(raw[k]);
        Transpose(v[h][0], v[h][1], v[h][2], v[h][3]);
    }
    TDouble x[4];
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k)
        x[k] = __builtin_shufflevector(FromM256(v[0][k]), FromM256(v[1][k]), 0, 1, 2, 3, 4, 5, 6,
                                       7, 8, 9, 10, 11, 12, 13, 14, 15);
    if constexpr (Encrypt)
        EncryptRounds<0>(aKey, x);
    else
        DecryptRounds<31>(aKey, x);
    for (int h = 0; h < 2; ++h) {
        __m256i out[4];
#pragma GCC unroll 4
        for (int k = 0; k < 4; ++k)
            out[k] = h == 0 ? ToM256(__builtin_shufflevector(x[k], x[k], 0, 1, 2, 3, 4, 5, 6, 7))
                            : ToM256(__builtin_shufflevector(x[k], x[k], 8, 9, 10, 11, 12, 13,
                                                             14, 15));
        Transpose(out[0], out[1], out[2], out[3]);
#pragma GCC unroll 4
        for (int k = 0; k < 4; ++k)
            out[k] = Reverse(out[k]);
        Store(out, aOutput + 128 * h);
    }
}

template <bool Encrypt>
void Crypt(const TSerpentKey& aKey, const TUint8* aInput, TUint8* aOutput, TInt aBlocks) noexcept
{
    TInt i = 0;
    for (; i + 2 * KWideBlocks <= aBlocks; i += 2 * KWideBlocks)
        CryptSixteen<Encrypt>(aKey, aInput + 16 * i, aOutput + 16 * i);
    for (; i + KWideBlocks <= aBlocks; i += KWideBlocks) {
        __m256i raw[4], out[4];
        Load(aInput + 16 * i, raw);
        CryptEight<Encrypt>(aKey, raw, out);
        Store(out, aOutput + 16 * i);
    }
    CryptNarrow<Encrypt>(aKey, aInput, aOutput, i, aBlocks);
}

} // namespace

void SerpentCryptWide(const TSerpentKey& aKey, TBool aEncrypt, const TUint8* aInput,
                      TUint8* aOutput, TInt aBlocks) noexcept
{
    if (aEncrypt)
        Crypt<true>(aKey, aInput, aOutput, aBlocks);
    else
        Crypt<false>(aKey, aInput, aOutput, aBlocks);
}

TInt SerpentCbcDecryptWide(const TSerpentKey& aKey, TUint8* aRegister, const TUint8* aInput,
                           TUint8* aOutput, TInt aBlocks) noexcept
{
    TInt i = 0;
    if (aBlocks >= KWideBlocks) {
        __m128i previous = _mm_loadu_si128(reinterpret_cast<const __m128i*>(aRegister));
        for (; i + KWideBlocks <= aBlocks; i += KWideBlocks) {
            // The ciphertext stays in registers, so in place works.
            __m256i raw[4], out[4];
            Load(aInput + 16 * i, raw);
            CryptEight<false>(aKey, raw, out);
            // Each block is chained with the ciphertext block before it.
            const __m256i chain[4] = {
                _mm256_inserti128_si256(_mm256_castsi128_si256(previous),
                                        _mm256_castsi256_si128(raw[0]), 1),
                _mm256_permute2x128_si256(raw[0], raw[1], 0x21),
                _mm256_permute2x128_si256(raw[1], raw[2], 0x21),
                _mm256_permute2x128_si256(raw[2], raw[3], 0x21),
            };
#pragma GCC unroll 4
            for (int k = 0; k < 4; ++k)
                out[k] = _mm256_xor_si256(out[k], chain[k]);
            Store(out, aOutput + 16 * i);
            previous = _mm256_extracti128_si256(raw[3], 1);
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(aRegister), previous);
    }
    // Four or more blocks left go to the narrower vectors; fewer are faster
    // as scalar rounds with BMI.
    if (aBlocks - i >= 4)
        return i;
    TUint32 chain[4];
    LoadBlock(aRegister, chain);
    for (; i < aBlocks; ++i)
        CbcDecryptBlock(aKey, chain, aInput + 16 * i, aOutput + 16 * i);
    StoreBlock(chain, aRegister);
    return aBlocks;
}

void SerpentCbcEncryptWide(const TSerpentKey& aKey, TUint8* aRegister, const TUint8* aInput,
                           TUint8* aOutput, TInt aBlocks) noexcept
{
    // The same scalar rounds, with the non-destructive rotations and the
    // AND-NOT of BMI.
    CbcEncryptChain(aKey, aRegister, aInput, aOutput, aBlocks);
}

#pragma GCC pop_options

#endif
