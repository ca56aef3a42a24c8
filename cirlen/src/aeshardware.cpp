// AES through the processor's AES instructions, chosen at run time. Eight
// independent blocks are kept in flight to cover the instructions' latency.
#include "aescore.h"

#if defined(__x86_64__)

#include <immintrin.h>

// Enables the AES intrinsics for single functions while the rest is built for the baseline
// processor. Code marked with it must therefore run only after AesHardwareAvailable() has returned
// true.
#define CIRLEN_AES_TARGET __attribute__((target("aes,sse2")))

namespace {

// Eight blocks take half of the sixteen 128-bit registers of x86-64, which leaves room for round
// keys.
constexpr TInt KLanes = 8;

CIRLEN_AES_TARGET inline __m128i RoundKey(const TAesSchedule& aSchedule, int aRound) noexcept
{
    // A round key is four words, so round 3 starts at word 12. The load is the unaligned one
    // because the schedule is only guaranteed word alignment.
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(aSchedule.iWords + 4 * aRound));
}

// The chain is serial, so the round keys are loaded once per call and stay
// in registers across its blocks.
template <int Rounds>
CIRLEN_AES_TARGET void CbcEncrypt(const TAesSchedule& aSchedule, TUint8* aRegister,
                                  const TUint8* aInput, TUint8* aOutput, TInt aBlocks) noexcept
{
    // One key for the initial whitening plus one per round: 11, 13 or 15. With Rounds known at
    // compile time, the unroll count of 15 covers the largest case completely.
    __m128i keys[Rounds + 1];
#pragma GCC unroll 15
    for (int r = 0; r <= Rounds; ++r)
        keys[r] = RoundKey(aSchedule, r);
    const auto* in = reinterpret_cast<const __m128i*>(aInput);
    auto* out = reinterpret_cast<__m128i*>(aOutput);
    __m128i chain = _mm_loadu_si128(reinterpret_cast<const __m128i*>(aRegister));
    for (TInt i = 0; i < aBlocks; ++i) {
        // Whitening and chaining are both plain XORs, so they merge into one step ahead of the
        // rounds. The input block is read before the output block is stored, which lets aInput and
        // aOutput be the same buffer.
        __m128i b = _mm_xor_si128(_mm_xor_si128(_mm_loadu_si128(in + i), keys[0]), chain);
#pragma GCC unroll 15
        for (int r = 1; r < Rounds; ++r)
            b = _mm_aesenc_si128(b, keys[r]);
        // The last round has its own instruction because it leaves out MixColumns. Its result is
        // both the ciphertext and the chaining value for the next block.
        chain = _mm_aesenclast_si128(b, keys[Rounds]);
        _mm_storeu_si128(out + i, chain);
    }
    // Lets the next call continue the chain. With aBlocks 0 the register gets its own value back.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(aRegister), chain);
}

// The round keys of a schedule, loaded once per call.
struct TRoundKeys
{
    // Loads iRounds + 1 keys; a 128-bit key fills 11 of the 15 entries and leaves the others
    // unset, so users must stop at iRounds.
    CIRLEN_AES_TARGET explicit TRoundKeys(const TAesSchedule& aSchedule) noexcept
        : iRounds(aSchedule.iRounds)
    {
        for (int r = 0; r <= iRounds; ++r)
            iKeys[r] = RoundKey(aSchedule, r);
    }
    int iRounds;
    __m128i iKeys[15];
};

// Enciphers (or deciphers) the Lanes blocks at aBlocks in place.
template <bool Encrypt, int Lanes>
CIRLEN_AES_TARGET inline void CryptLanes(const TRoundKeys& aKeys, __m128i* aBlocks) noexcept
{
#pragma GCC unroll 8
    for (int l = 0; l < Lanes; ++l)
        aBlocks[l] = _mm_xor_si128(aBlocks[l], aKeys.iKeys[0]);
    // The lane loop sits inside the round loop so that the same round is issued for independent
    // blocks back to back, instead of each instruction waiting for the result of the one before.
    // The decrypting form needs the schedule of the equivalent inverse cipher, the second one
    // AesExpandKey fills, because that is the key order and form the aesdec instruction works
    // with.
    for (int r = 1; r < aKeys.iRounds; ++r) {
#pragma GCC unroll 8
        for (int l = 0; l < Lanes; ++l)
            aBlocks[l] = Encrypt ? _mm_aesenc_si128(aBlocks[l], aKeys.iKeys[r])
                                 : _mm_aesdec_si128(aBlocks[l], aKeys.iKeys[r]);
    }
#pragma GCC unroll 8
    for (int l = 0; l < Lanes; ++l)
        aBlocks[l] = Encrypt ? _mm_aesenclast_si128(aBlocks[l], aKeys.iKeys[aKeys.iRounds])
                             : _mm_aesdeclast_si128(aBlocks[l], aKeys.iKeys[aKeys.iRounds]);
}

// Runs the blocks aLoad(i) for i < aBlocks through the cipher, KLanes at a
// time, and hands each result to aStore(i, block).
template <bool Encrypt, typename TLoad, typename TStore>
CIRLEN_AES_TARGET inline void RunLanes(const TAesSchedule& aSchedule, TInt aBlocks, TLoad aLoad,
                                       TStore aStore) noexcept
{
    const TRoundKeys keys(aSchedule);
    TInt i = 0;
    // Nineteen blocks, for example, run as two groups of eight and then three single blocks in the
    // loop below.
    for (; i + KLanes <= aBlocks; i += KLanes) {
        __m128i b[KLanes];
#pragma GCC unroll 8
        // The whole group is loaded before its first result is stored, so a caller may work in
        // place.
        for (int l = 0; l < KLanes; ++l)
            b[l] = aLoad(i + l);
        CryptLanes<Encrypt, KLanes>(keys, b);
#pragma GCC unroll 8
        for (int l = 0; l < KLanes; ++l)
            aStore(i + l, b[l]);
    }
    for (; i < aBlocks; ++i) {
        __m128i b = aLoad(i);
        CryptLanes<Encrypt, 1>(keys, &b);
        aStore(i, b);
    }
}

template <bool Encrypt>
CIRLEN_AES_TARGET void Crypt(const TAesSchedule& aSchedule, const TUint8* aInput,
                             TUint8* aOutput, TInt aBlocks) noexcept
{
    // The caller must pass the schedule that matches Encrypt; nothing here can tell the two apart.
    const auto* in = reinterpret_cast<const __m128i*>(aInput);
    auto* out = reinterpret_cast<__m128i*>(aOutput);
    RunLanes<Encrypt>(
        aSchedule, aBlocks, [in](TInt aIndex) { return _mm_loadu_si128(in + aIndex); },
        [out](TInt aIndex, __m128i aBlock) { _mm_storeu_si128(out + aIndex, aBlock); });
}

// CBC decryption: the blocks are independent, each chained with the
// ciphertext before it, so eight are deciphered at once. A group's
// ciphertext is all loaded before its plaintext is stored, which makes
// decryption in place safe.
CIRLEN_AES_TARGET void CbcDecrypt(const TAesSchedule& aSchedule, TUint8* aRegister,
                                  const TUint8* aInput, TUint8* aOutput, TInt aBlocks) noexcept
{
    const TRoundKeys keys(aSchedule);
    const auto* in = reinterpret_cast<const __m128i*>(aInput);
    auto* out = reinterpret_cast<__m128i*>(aOutput);
    __m128i previous = _mm_loadu_si128(reinterpret_cast<const __m128i*>(aRegister));
    TInt i = 0;
    // With ten blocks, the first eight go through here and the last two through the single-block
    // loop, with previous carrying ciphertext block 7 across.
    for (; i + KLanes <= aBlocks; i += KLanes) {
        __m128i cipher[KLanes], b[KLanes];
#pragma GCC unroll 8
        for (int l = 0; l < KLanes; ++l)
            b[l] = cipher[l] = _mm_loadu_si128(in + i + l);
        CryptLanes<false, KLanes>(keys, b);
        // Lane 0 is chained with the register or the last ciphertext of the preceding group; the
        // other lanes find their predecessor within the group.
        _mm_storeu_si128(out + i, _mm_xor_si128(b[0], previous));
#pragma GCC unroll 8
        for (int l = 1; l < KLanes; ++l)
            _mm_storeu_si128(out + i + l, _mm_xor_si128(b[l], cipher[l - 1]));
        // Taken from the saved ciphertext, since in place the input has already been overwritten
        // with plaintext.
        previous = cipher[KLanes - 1];
    }
    for (; i < aBlocks; ++i) {
        __m128i b = _mm_loadu_si128(in + i);
        // CryptLanes overwrites b, and the store may overwrite the input, so the ciphertext is
        // kept for the next block.
        const __m128i cipher = b;
        CryptLanes<false, 1>(keys, &b);
        _mm_storeu_si128(out + i, _mm_xor_si128(b, previous));
        previous = cipher;
    }
    // The register receives the last ciphertext block, not plaintext, so decryption can resume
    // with the following call.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(aRegister), previous);
}

// Counter block aFirst + aIndex above (aHigh, aLow), big-endian in memory.
inline __m128i CounterBlock(TUint64 aHigh, TUint64 aLow, TUint64 aOffset) noexcept
{
    const TUint64 low = aLow + aOffset;
    // An unsigned sum smaller than one of its terms has wrapped. With aLow all ones and aOffset 1,
    // low becomes 0 and the carry raises high by one.
    const TUint64 high = aHigh + (low < aLow ? 1 : 0);
    // The first argument goes to the upper half of the register, which is stored at the higher
    // addresses, so the swapped high word comes first in memory, as a big-endian number requires.
    return _mm_set_epi64x(TInt64(__builtin_bswap64(low)), TInt64(__builtin_bswap64(high)));
}

CIRLEN_AES_TARGET void Ctr(const TAesSchedule& aSchedule, TUint64 aHigh, TUint64 aLow,
                           TUint64 aFirst, const TUint8* aInput, TUint8* aOutput,
                           TInt aBlocks) noexcept
{
    const auto* in = reinterpret_cast<const __m128i*>(aInput);
    auto* out = reinterpret_cast<__m128i*>(aOutput);
    // Encrypts whatever the direction, since applying the same key stream twice restores the data.
    RunLanes<true>(
        aSchedule, aBlocks,
        [=](TInt aIndex) { return CounterBlock(aHigh, aLow, aFirst + TUint64(aIndex)); },
        [=](TInt aIndex, __m128i aBlock) {
            // The input is read only now, just before its own place is written, so working in
            // place gives the right result for each block.
            _mm_storeu_si128(out + aIndex, _mm_xor_si128(aBlock, _mm_loadu_si128(in + aIndex)));
        });
}

} // namespace

TBool AesHardwareAvailable() noexcept
{
    // A function-local static is initialised once, even when several threads make the first call
    // together.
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
    // Turns the run-time round count into a template argument so that the round loop has a fixed
    // length; the default case serves the 14 rounds of a 256-bit key.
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

void AesCbcDecryptHardware(const TAesSchedule& aSchedule, TUint8* aRegister,
                           const TUint8* aInput, TUint8* aOutput, TInt aBlocks) noexcept
{
    CbcDecrypt(aSchedule, aRegister, aInput, aOutput, aBlocks);
}

void AesCtrHardware(const TAesSchedule& aSchedule, TUint64 aHigh, TUint64 aLow, TUint64 aFirst,
                    const TUint8* aInput, TUint8* aOutput, TInt aBlocks) noexcept
{
    Ctr(aSchedule, aHigh, aLow, aFirst, aInput, aOutput, aBlocks);
}

#else

TBool AesHardwareAvailable() noexcept
{
    // On other processors this keeps iUseHardware and iUseWide false in CAES, so its calls take
    // the portable path.
    return false;
}

void AesEncryptHardware(const TAesSchedule& aSchedule, const TUint8* aInput, TUint8* aOutput,
                        TInt aBlocks) noexcept
{
    // Keeps the function's result correct without the instructions by forwarding to the table code
    // over the same schedule.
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

// There is no portable counterpart to forward to, so this writes nothing. CAES::CbcDecrypt does
// not get here: it returns false when hardware is off.
void AesCbcDecryptHardware(const TAesSchedule&, TUint8*, const TUint8*, TUint8*, TInt) noexcept {}

// Empty for the same reason; CAES::Ctr reports false before it would call this.
void AesCtrHardware(const TAesSchedule&, TUint64, TUint64, TUint64, const TUint8*, TUint8*,
                    TInt) noexcept
{
}

#endif
