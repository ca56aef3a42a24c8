// AES through the processor's AES instructions, chosen at run time. Eight
// independent blocks are kept in flight to cover the instructions' latency.
#include "aescore.h"

#if defined(__x86_64__)

#include <immintrin.h>

#define CIRLEN_AES_TARGET __attribute__((target("aes,sse2")))

namespace {

constexpr TInt KLanes = 8;

CIRLEN_AES_TARGET inline __m128i RoundKey(const TAesSchedule& aSchedule, int aRound) noexcept
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(aSchedule.iWords + 4 * aRound));
}

template <bool Encrypt>
CIRLEN_AES_TARGET void Crypt(const TAesSchedule& aSchedule, const TUint8* aInput,
                             TUint8* aOutput, TInt aBlocks) noexcept
{
    const int rounds = aSchedule.iRounds;
    __m128i keys[15];
    for (int r = 0; r <= rounds; ++r)
        keys[r] = RoundKey(aSchedule, r);
    const auto* in = reinterpret_cast<const __m128i*>(aInput);
    auto* out = reinterpret_cast<__m128i*>(aOutput);
    TInt i = 0;
    for (; i + KLanes <= aBlocks; i += KLanes) {
        __m128i b[KLanes];
#pragma GCC unroll 8
        for (int l = 0; l < KLanes; ++l)
            b[l] = _mm_xor_si128(_mm_loadu_si128(in + i + l), keys[0]);
        for (int r = 1; r < rounds; ++r) {
#pragma GCC unroll 8
            for (int l = 0; l < KLanes; ++l)
                b[l] = Encrypt ? _mm_aesenc_si128(b[l], keys[r]) : _mm_aesdec_si128(b[l], keys[r]);
        }
#pragma GCC unroll 8
        for (int l = 0; l < KLanes; ++l) {
            b[l] = Encrypt ? _mm_aesenclast_si128(b[l], keys[rounds])
                           : _mm_aesdeclast_si128(b[l], keys[rounds]);
            _mm_storeu_si128(out + i + l, b[l]);
        }
    }
    for (; i < aBlocks; ++i) {
        __m128i b = _mm_xor_si128(_mm_loadu_si128(in + i), keys[0]);
        for (int r = 1; r < rounds; ++r)
            b = Encrypt ? _mm_aesenc_si128(b, keys[r]) : _mm_aesdec_si128(b, keys[r]);
        b = Encrypt ? _mm_aesenclast_si128(b, keys[rounds]) : _mm_aesdeclast_si128(b, keys[rounds]);
        _mm_storeu_si128(out + i, b);
    }
}

} // namespace

TBool AesHardwareAvailable() noexcept
{
    static const TBool available = __builtin_cpu_supports("aes") && __builtin_cpu_supports("sse2");
    return available;
}

void AesEncryptHardware(const TAesSchedule& aSchedule, const TUint8* aInput, TUint8* aOutput,
                        TInt aBlocks) noexcept
{
    Crypt<true>(aSchedule, aInput, aOutput, aBlocks);
}

void AesDecryptHardware(const TAesSchedule& aSchedule, const TUint8* aInput, TUint8* aOutput,
                        TInt aBlocks) noexcept
{
    Crypt<false>(aSchedule, aInput, aOutput, aBlocks);
}

#else

TBool AesHardwareAvailable() noexcept
{
    return false;
}

void AesEncryptHardware(const TAesSchedule& aSchedule, const TUint8* aInput, TUint8* aOutput,
                        TInt aBlocks) noexcept
{
    AesEncryptPortable(aSchedule, aInput, aOutput, aBlocks);
}

void AesDecryptHardware(const TAesSchedule& aSchedule, const TUint8* aInput, TUint8* aOutput,
                        TInt aBlocks) noexcept
{
    AesDecryptPortable(aSchedule, aInput, aOutput, aBlocks);
}

#endif
