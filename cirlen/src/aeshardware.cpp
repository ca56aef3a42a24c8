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

// The chain is serial, so the round keys are loaded once per call and stay
// in registers across its blocks.
template <int Rounds>
CIRLEN_AES_TARGET void CbcEncrypt(const TAesSchedule& aSchedule, TUint8* aRegister,
                                  const TUint8* aInput, TUint8* aOutput, TInt aBlocks) noexcept
{
    __m128i keys[Rounds + 1];
#pragma GCC unroll 15
    for (int r = 0; r <= Rounds; ++r)
        keys[r] = RoundKey(aSchedule, r);
    const auto* in = reinterpret_cast<const __m128i*>(aInput);
    auto* out = reinterpret_cast<__m128i*>(aOutput);
    __m128i chain = _mm_loadu_si128(reinterpret_cast<const __m128i*>(aRegister));
    for (TInt i = 0; i < aBlocks; ++i) {
        __m128i b = _mm_xor_si128(_mm_xor_si128(_mm_loadu_si128(in + i), keys[0]), chain);
#pragma GCC unroll 15
        for (int r = 1; r < Rounds; ++r)
            b = _mm_aesenc_si128(b, keys[r]);
        chain = _mm_aesenclast_si128(b, keys[Rounds]);
        _mm_storeu_si128(out + i, chain);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(aRegister), chain);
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

void AesCbcEncryptHardware(const TAesSchedule& aSchedule, TUint8* aRegister,
                           const TUint8* aInput, TUint8* aOutput, TInt aBlocks) noexcept
{
    switch (aSchedule.iRounds) {
    case 10:
        CbcEncrypt<10>(aSchedule, aRegister, aInput, aOutput, aBlocks);
        break;
    case 12:
        CbcEncrypt<12>(aSchedule, aRegister, aInput, aOutput, aBlocks);
        break;
    default:
        CbcEncrypt<14>(aSchedule, aRegister, aInput, aOutput, aBlocks);
        break;
    }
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

void AesCbcEncryptHardware(const TAesSchedule& aSchedule, TUint8* aRegister,
                           const TUint8* aInput, TUint8* aOutput, TInt aBlocks) noexcept
{
    AesCbcEncryptPortable(aSchedule, aRegister, aInput, aOutput, aBlocks);
}

#endif
