// AES through the AES instructions on 256-bit registers, two blocks per
// instruction, chosen at run time where the processor has them. Eight
// registers (sixteen blocks) are kept in flight, which covers the
// instructions' latency at twice the throughput of the 128-bit form.
#include "aescore.h"

#if defined(__x86_64__)

#include <cpuid.h>
#include <immintrin.h>

#define CIRLEN_WIDE_TARGET __attribute__((target("vaes,avx2,aes,sse2")))

namespace {

constexpr int KLanes = 8; // registers of two blocks each

// The round keys of a schedule, each in both halves of a register; loaded
// once per call.
struct TWideKeys
{
    CIRLEN_WIDE_TARGET explicit TWideKeys(const TAesSchedule& aSchedule) noexcept
        : iRounds(aSchedule.iRounds)
    {
        for (int r = 0; r <= iRounds; ++r)
            iKeys[r] = _mm256_broadcastsi128_si256(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(aSchedule.iWords + 4 * r)));
    }
    int iRounds;
    __m256i iKeys[15];
};

template <bool Encrypt, int Lanes>
CIRLEN_WIDE_TARGET inline void CryptLanes(const TWideKeys& aKeys, __m256i* aBlocks) noexcept
{
#pragma GCC unroll 8
    for (int l = 0; l < Lanes; ++l)
        aBlocks[l] = _mm256_xor_si256(aBlocks[l], aKeys.iKeys[0]);
    for (int r = 1; r < aKeys.iRounds; ++r) {
        const __m256i key = aKeys.iKeys[r];
#pragma GCC unroll 8
        for (int l = 0; l < Lanes; ++l)
            aBlocks[l] = Encrypt ? _mm256_aesenc_epi128(aBlocks[l], key)
                                 : _mm256_aesdec_epi128(aBlocks[l], key);
    }
    const __m256i last = aKeys.iKeys[aKeys.iRounds];
#pragma GCC unroll 8
    for (int l = 0; l < Lanes; ++l)
        aBlocks[l] = Encrypt ? _mm256_aesenclast_epi128(aBlocks[l], last)
                             : _mm256_aesdeclast_epi128(aBlocks[l], last);
}

// One block in the low half of a register.
template <bool Encrypt>
CIRLEN_WIDE_TARGET inline __m128i CryptOne(const TWideKeys& aKeys, __m128i aBlock) noexcept
{
    aBlock = _mm_xor_si128(aBlock, _mm256_castsi256_si128(aKeys.iKeys[0]));
    for (int r = 1; r < aKeys.iRounds; ++r) {
        const __m128i key = _mm256_castsi256_si128(aKeys.iKeys[r]);
        aBlock = Encrypt ? _mm_aesenc_si128(aBlock, key) : _mm_aesdec_si128(aBlock, key);
    }
    const __m128i last = _mm256_castsi256_si128(aKeys.iKeys[aKeys.iRounds]);
    return Encrypt ? _mm_aesenclast_si128(aBlock, last) : _mm_aesdeclast_si128(aBlock, last);
}

CIRLEN_WIDE_TARGET inline __m256i Load2(const TUint8* aAt) noexcept
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(aAt));
}

CIRLEN_WIDE_TARGET inline void Store2(TUint8* aAt, __m256i aValue) noexcept
{
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(aAt), aValue);
}

// Runs TGroup<Lanes>::Run over the whole pairs of aBlocks blocks: groups of
// sixteen, then one of eight, then pairs. Returns the blocks done, all but
// a last odd one.
template <template <int> class TGroup, typename TState>
CIRLEN_WIDE_TARGET inline TUint64 ForGroups(const TWideKeys& aKeys, TState& aState,
                                            const TUint8* aInput, TUint8* aOutput,
                                            TUint64 aBlocks) noexcept
{
    TUint64 i = 0;
    for (; i + 2 * KLanes <= aBlocks; i += 2 * KLanes)
        TGroup<KLanes>::Run(aKeys, aState, aInput + 16 * i, aOutput + 16 * i);
    if (i + 8 <= aBlocks) {
        TGroup<4>::Run(aKeys, aState, aInput + 16 * i, aOutput + 16 * i);
        i += 8;
    }
    for (; i + 2 <= aBlocks; i += 2)
        TGroup<1>::Run(aKeys, aState, aInput + 16 * i, aOutput + 16 * i);
    return i;
}

// Electronic codebook: Lanes registers at aInput to aOutput. Loaded in
// full before anything is stored, so in place is safe.
template <bool Encrypt>
struct TEcb
{
    template <int Lanes>
    struct TGroup
    {
        CIRLEN_WIDE_TARGET static void Run(const TWideKeys& aKeys, int& /*aNoState*/,
                                           const TUint8* aInput, TUint8* aOutput) noexcept
        {
            __m256i b[Lanes];
#pragma GCC unroll 8
            for (int l = 0; l < Lanes; ++l)
                b[l] = Load2(aInput + 32 * l);
            CryptLanes<Encrypt, Lanes>(aKeys, b);
#pragma GCC unroll 8
            for (int l = 0; l < Lanes; ++l)
                Store2(aOutput + 32 * l, b[l]);
        }
    };
};

template <bool Encrypt>
CIRLEN_WIDE_TARGET void Ecb(const TAesSchedule& aSchedule, const TUint8* aInput,
                            TUint8* aOutput, TInt aBlocks) noexcept
{
    const TWideKeys keys(aSchedule);
    int none = 0;
    const TUint64 i = ForGroups<TEcb<Encrypt>::template TGroup>(keys, none, aInput, aOutput,
                                                                 TUint64(aBlocks));
    if (i < TUint64(aBlocks)) {
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(aInput + 16 * i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(aOutput + 16 * i),
                         CryptOne<Encrypt>(keys, b));
    }
}

// CBC decryption of 2 * Lanes blocks: plaintext i is D(c[i]) ^ c[i - 1],
// c[-1] being aPrevious, which receives the group's last ciphertext. The
// pairs (c[i - 1], c[i]) are read from the input at an offset of one block,
// all of them before any plaintext is stored, so in place is safe.
template <int Lanes>
struct TCbcGroup
{
    CIRLEN_WIDE_TARGET static void Run(const TWideKeys& aKeys, __m128i& aPrevious,
                                       const TUint8* aInput, TUint8* aOutput) noexcept
    {
        __m256i b[Lanes], chain[Lanes];
#pragma GCC unroll 8
        for (int l = 0; l < Lanes; ++l)
            b[l] = Load2(aInput + 32 * l);
        chain[0] = _mm256_inserti128_si256(_mm256_castsi128_si256(aPrevious),
                                           _mm256_castsi256_si128(b[0]), 1);
#pragma GCC unroll 8
        for (int l = 1; l < Lanes; ++l)
            chain[l] = Load2(aInput + 32 * l - 16);
        aPrevious = _mm256_extracti128_si256(b[Lanes - 1], 1);
        CryptLanes<false, Lanes>(aKeys, b);
#pragma GCC unroll 8
        for (int l = 0; l < Lanes; ++l)
            Store2(aOutput + 32 * l, _mm256_xor_si256(b[l], chain[l]));
    }
};

CIRLEN_WIDE_TARGET void CbcDecrypt(const TAesSchedule& aSchedule, TUint8* aRegister,
                                   const TUint8* aInput, TUint8* aOutput, TInt aBlocks) noexcept
{
    const TWideKeys keys(aSchedule);
    __m128i previous = _mm_loadu_si128(reinterpret_cast<const __m128i*>(aRegister));
    const TUint64 i = ForGroups<TCbcGroup>(keys, previous, aInput, aOutput, TUint64(aBlocks));
    if (i < TUint64(aBlocks)) {
        const __m128i cipher = _mm_loadu_si128(reinterpret_cast<const __m128i*>(aInput + 16 * i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(aOutput + 16 * i),
                         _mm_xor_si128(CryptOne<false>(keys, cipher), previous));
        previous = cipher;
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(aRegister), previous);
}

// Counter mode over a run in which the low half of the counter does not
// wrap. aCounter holds (high, low) and (high, low + 1) as native 64-bit
// numbers; a byte swap of each makes the big-endian counter blocks.
template <int Lanes>
struct TCtrGroup
{
    CIRLEN_WIDE_TARGET static void Run(const TWideKeys& aKeys, __m256i& aCounter,
                                       const TUint8* aInput, TUint8* aOutput) noexcept
    {
        const __m256i swap =
            _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3,
                             2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
        const __m256i two = _mm256_setr_epi64x(0, 2, 0, 2);
        __m256i b[Lanes];
#pragma GCC unroll 8
        for (int l = 0; l < Lanes; ++l) {
            b[l] = _mm256_shuffle_epi8(aCounter, swap);
            aCounter = _mm256_add_epi64(aCounter, two);
        }
        CryptLanes<true, Lanes>(aKeys, b);
#pragma GCC unroll 8
        for (int l = 0; l < Lanes; ++l)
            Store2(aOutput + 32 * l, _mm256_xor_si256(b[l], Load2(aInput + 32 * l)));
    }
};

CIRLEN_WIDE_TARGET void CtrRun(const TWideKeys& aKeys, TUint64 aHigh, TUint64 aLow,
                               const TUint8* aInput, TUint8* aOutput, TUint64 aBlocks) noexcept
{
    __m256i counter = _mm256_setr_epi64x(TInt64(aHigh), TInt64(aLow), TInt64(aHigh),
                                         TInt64(aLow + 1));
    const TUint64 i = ForGroups<TCtrGroup>(aKeys, counter, aInput, aOutput, aBlocks);
    if (i < aBlocks) {
        const __m128i block = _mm_set_epi64x(TInt64(__builtin_bswap64(aLow + i)),
                                             TInt64(__builtin_bswap64(aHigh)));
        const auto* in = reinterpret_cast<const __m128i*>(aInput + 16 * i);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(aOutput + 16 * i),
                         _mm_xor_si128(CryptOne<true>(aKeys, block), _mm_loadu_si128(in)));
    }
}

CIRLEN_WIDE_TARGET void Ctr(const TAesSchedule& aSchedule, TUint64 aHigh, TUint64 aLow,
                            TUint64 aFirst, const TUint8* aInput, TUint8* aOutput,
                            TInt aBlocks) noexcept
{
    const TWideKeys keys(aSchedule);
    TUint64 low = aLow + aFirst;
    TUint64 high = aHigh + (low < aLow ? 1 : 0);
    TUint64 left = TUint64(aBlocks);
    while (left > 0) {
        // Blocks before the low half wraps (0 - low of them; all when 0).
        const TUint64 room = TUint64(0) - low;
        const TUint64 run = room != 0 && room < left ? room : left;
        CtrRun(keys, high, low, aInput, aOutput, run);
        aInput += 16 * run;
        aOutput += 16 * run;
        left -= run;
        low += run;
        if (low == 0)
            ++high;
    }
}

} // namespace

namespace {

// Leaf 7's ECX bit 9; asked directly, since not every compiler's
// __builtin_cpu_supports knows the feature. The avx2 test covers the
// operating system's saving of the 256-bit registers.
TBool HasVaes() noexcept
{
    unsigned a = 0, b = 0, c = 0, d = 0;
    return __get_cpuid_count(7, 0, &a, &b, &c, &d) != 0 && (c & (1u << 9)) != 0;
}

} // namespace

TBool AesWideAvailable() noexcept
{
    static const TBool available =
        __builtin_cpu_supports("avx2") && __builtin_cpu_supports("aes") && HasVaes();
    return available;
}

void AesEncryptWide(const TAesSchedule& aSchedule, const TUint8* aInput, TUint8* aOutput,
                    TInt aBlocks) noexcept
{
    Ecb<true>(aSchedule, aInput, aOutput, aBlocks);
}

void AesDecryptWide(const TAesSchedule& aSchedule, const TUint8* aInput, TUint8* aOutput,
                    TInt aBlocks) noexcept
{
    Ecb<false>(aSchedule, aInput, aOutput, aBlocks);
}

void AesCbcDecryptWide(const TAesSchedule& aSchedule, TUint8* aRegister, const TUint8* aInput,
                       TUint8* aOutput, TInt aBlocks) noexcept
{
    CbcDecrypt(aSchedule, aRegister, aInput, aOutput, aBlocks);
}

void AesCtrWide(const TAesSchedule& aSchedule, TUint64 aHigh, TUint64 aLow, TUint64 aFirst,
                const TUint8* aInput, TUint8* aOutput, TInt aBlocks) noexcept
{
    Ctr(aSchedule, aHigh, aLow, aFirst, aInput, aOutput, aBlocks);
}

#else

TBool AesWideAvailable() noexcept
{
    return false;
}

void AesEncryptWide(const TAesSchedule&, const TUint8*, TUint8*, TInt) noexcept {}
void AesDecryptWide(const TAesSchedule&, const TUint8*, TUint8*, TInt) noexcept {}
void AesCbcDecryptWide(const TAesSchedule&, TUint8*, const TUint8*, TUint8*, TInt) noexcept {}
void AesCtrWide(const TAesSchedule&, TUint64, TUint64, TUint64, const TUint8*, TUint8*,
                TInt) noexcept
{
}

#endif
