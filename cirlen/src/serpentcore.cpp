// Serpent on one block (32-bit words) or four blocks at once (vectors of four
// words, one lane per block), and the dispatch to the 256-bit vector code.
#include "serpentcore.h"

#include <cstring>

#include "serpentround.h"

namespace {

template <bool Encrypt>
void Crypt(const TSerpentKey& aKey, const TUint8* aInput, TUint8* aOutput, TInt aBlocks,
           TBool aWide) noexcept
{
    if (aWide)
        SerpentCryptWide(aKey, Encrypt, aInput, aOutput, aBlocks);
    else
        CryptNarrow<Encrypt>(aKey, aInput, aOutput, 0, aBlocks);
}

inline void Xor16(TUint8* aOut, const TUint8* aA, const TUint8* aB) noexcept
{
    // Both inputs are loaded before the store, so aOut may be the same as either. Byte order does
    // not matter to an XOR.
    TUint64 a[2], b[2];
    std::memcpy(a, aA, 16);
    std::memcpy(b, aB, 16);
    a[0] ^= b[0];
    a[1] ^= b[1];
    std::memcpy(aOut, a, 16);
}

// CBC decryption four blocks at a time; the ciphertext is read before any
// output is written, so in place works.
void CbcDecryptLanes(const TSerpentKey& aKey, TUint8* aRegister, const TUint8* aInput,
                     TUint8* aOutput) noexcept
{
    using W = TVector;
    constexpr int KCount = TLanes<W>::KCount;
    TUint8 cipher[16 * KCount];
    std::memcpy(cipher, aInput, sizeof cipher);
    CryptLanes<false, W>(aKey, cipher, aOutput);
    // Each decrypted block is XORed with the ciphertext block before it: block 0 with the
    // register, blocks 1 to 3 with cipher blocks 0 to 2.
    Xor16(aOutput, aOutput, aRegister);
    for (int b = 1; b < KCount; ++b)
        Xor16(aOutput + 16 * b, aOutput + 16 * b, cipher + 16 * (b - 1));
    // Taken from the saved copy, because an in-place call has already overwritten the input. The
    // next group chains from this block.
    std::memcpy(aRegister, cipher + 16 * (KCount - 1), 16);
}

constexpr TUint32 KGoldenRatio = 0x9E3779B9;

template <int Box>
void MakeRoundKey(TUint32 (&aRoundKey)[4], const TUint32* aWords) noexcept
{
    TUint32 x0 = aWords[0], x1 = aWords[1], x2 = aWords[2], x3 = aWords[3];
    // The complements are applied here, so round keys come from the true box outputs, not from the
    // raw gate outputs the rounds use.
    Sbox<Box, false>(x0, x1, x2, x3);
    aRoundKey[0] = x0;
    aRoundKey[1] = x1;
    aRoundKey[2] = x2;
    aRoundKey[3] = x3;
}

// The box number counts down from 3 and wraps: round keys 0 to 7 use boxes 3, 2, 1, 0, 7, 6, 5, 4,
// and key 32 uses box 3 again. It is a template argument, hence the index sequence instead of a
// loop.
template <std::size_t... I>
void MakeRoundKeys(TSerpentKey& aKey, const TUint32* aWords, std::index_sequence<I...>) noexcept
{
    (MakeRoundKey<(3 - int(I) % 8 + 8) % 8>(aKey.iSubkeys[I], aWords + 4 * I), ...);
}

// The rounds leave out the complements the boxes' gate sequences owe their
// outputs; each is a fixed XOR on the box's output, moved into the next round
// key (through the linear transform) when encrypting, into the key mixed
// right after when decrypting.
void FoldBoxConstants(TSerpentKey& aKey) noexcept
{
    const TBool encrypt = aKey.iDirection == 0;
    for (int round = 0; round < 32; ++round) {
        const int complements = KComplementTable[encrypt ? 0 : 1][std::size_t(round % 8)];
        TUint32 c[4];
        // Each complement bit widens to a whole word, since a word holds one output bit for 32 box
        // positions. A value of 5 sets c[0] and c[2] to all ones.
        for (int k = 0; k < 4; ++k)
            c[k] = ((complements >> k) & 1) != 0 ? ~TUint32(0) : 0;
        // The transform is linear over XOR, so the constant can pass through it separately from
        // the data. Round 31 has no transform and its constant goes straight into key 32.
        if (encrypt && round < 31)
            Transform(c[0], c[1], c[2], c[3]);
        // Encryption changes keys 1 to 32 and leaves key 0; decryption changes keys 0 to 31 and
        // leaves key 32.
        TUint32* subkey = aKey.iSubkeys[encrypt ? round + 1 : round];
        for (int k = 0; k < 4; ++k)
            subkey[k] ^= c[k];
    }
}

} // namespace

TInt SerpentMakeKey(TSerpentKey& aKey, TInt aDirection, TInt aKeyBits,
                    const TUint8* aKeyBytes) noexcept
{
    // Both argument checks return before aKey is touched.
    if (aDirection != 0 && aDirection != 1)
        return -1;
    if (aKeyBits < 1 || aKeyBits > 256)
        return -2;
    aKey.iDirection = aDirection;
    aKey.iKeyBits = aKeyBits;
    TUint8 padded[32] = {};
    const TInt fullBytes = aKeyBits / 8;
    std::memcpy(padded, aKeyBytes, std::size_t((aKeyBits + 7) / 8));
    // A 128-bit key gets the value 1 in byte 16. A 12-bit key keeps the low 4 bits of byte 1 and
    // gains 0x10 there. A 256-bit key must skip this, as its fullBytes of 32 lies past the array.
    if (aKeyBits < 256) {
        // Keep the key's bits, then one bit just above them.
        const TInt bits = aKeyBits % 8;
        if (bits != 0)
            padded[fullBytes] = TUint8(padded[fullBytes] & ((1u << bits) - 1));
        padded[fullBytes] = TUint8(padded[fullBytes] | (1u << bits));
    }
    std::memcpy(aKey.iKey, padded, sizeof padded);
    explicit_bzero(padded, sizeof padded);

    // Eight key words, then 132 derived ones: four for each of the 33 round keys.
    TUint32 w[140];
    std::memcpy(w, aKey.iKey, sizeof aKey.iKey);
    for (int i = 8; i < 140; ++i) {
        const TUint32 t =
            w[i - 8] ^ w[i - 5] ^ w[i - 3] ^ w[i - 1] ^ KGoldenRatio ^ TUint32(i - 8);
        w[i] = Rotl<11>(t);
    }
    // The order matters: the constants are folded into plain round keys, and the conversion below
    // then carries them along with the key.
    MakeRoundKeys(aKey, w + 8, std::make_index_sequence<33>{});
    FoldBoxConstants(aKey);
    // Keys 0 and 32 stay in plain form because MixKey XORs them in directly; only keys 1 to 31 are
    // merged into a transform.
    for (int round = 1; round < 32; ++round)
        TransformKeyForm(aKey.iSubkeys[round]);
    explicit_bzero(w, sizeof w);
    return 0;
}

TBool SerpentWideAvailable() noexcept
{
#if defined(__x86_64__)
    static const TBool available = __builtin_cpu_supports("avx2");
    return available;
#else
    return false;
#endif
}

void SerpentEncryptBlocks(const TSerpentKey& aKey, const TUint8* aInput, TUint8* aOutput,
                          TInt aBlocks, TBool aWide) noexcept
{
    Crypt<true>(aKey, aInput, aOutput, aBlocks, aWide);
}

void SerpentDecryptBlocks(const TSerpentKey& aKey, const TUint8* aInput, TUint8* aOutput,
                          TInt aBlocks, TBool aWide) noexcept
{
    Crypt<false>(aKey, aInput, aOutput, aBlocks, aWide);
}

void SerpentCbcEncrypt(const TSerpentKey& aKey, TUint8* aRegister, const TUint8* aInput,
                       TUint8* aOutput, TInt aBlocks, TBool aWide) noexcept
{
    if (aWide) {
        SerpentCbcEncryptWide(aKey, aRegister, aInput, aOutput, aBlocks);
        return;
    }
    CbcEncryptChain(aKey, aRegister, aInput, aOutput, aBlocks);
}

void SerpentCbcDecrypt(const TSerpentKey& aKey, TUint8* aRegister, const TUint8* aInput,
                       TUint8* aOutput, TInt aBlocks, TBool aWide) noexcept
{
    // The wide code reports how many blocks it took from the front and the loops below continue
    // from there, chaining through aRegister. Without it, 14 blocks go as three groups of four and
    // two single blocks.
    TInt i = aWide ? SerpentCbcDecryptWide(aKey, aRegister, aInput, aOutput, aBlocks) : 0;
    for (; i + TLanes<TVector>::KCount <= aBlocks; i += TLanes<TVector>::KCount)
        CbcDecryptLanes(aKey, aRegister, aInput + 16 * i, aOutput + 16 * i);
    if (i == aBlocks)
        return;
    // For single blocks the chaining value stays in words, so it must be written back to aRegister
    // at the end.
    TUint32 chain[4];
    LoadBlock(aRegister, chain);
    for (; i < aBlocks; ++i)
        CbcDecryptBlock(aKey, chain, aInput + 16 * i, aOutput + 16 * i);
    StoreBlock(chain, aRegister);
}

#if !defined(__x86_64__)
// On other processors the wide entry points still have to exist for the linker, so they fall back
// to the narrow code.
void SerpentCryptWide(const TSerpentKey& aKey, TBool aEncrypt, const TUint8* aInput,
                      TUint8* aOutput, TInt aBlocks) noexcept
{
    if (aEncrypt)
        CryptNarrow<true>(aKey, aInput, aOutput, 0, aBlocks);
    else
        CryptNarrow<false>(aKey, aInput, aOutput, 0, aBlocks);
}

void SerpentCbcEncryptWide(const TSerpentKey& aKey, TUint8* aRegister, const TUint8* aInput,
                           TUint8* aOutput, TInt aBlocks) noexcept
{
    // Passing false for aWide keeps SerpentCbcEncrypt from calling back into this function without
    // end.
    SerpentCbcEncrypt(aKey, aRegister, aInput, aOutput, aBlocks, false);
}

TInt SerpentCbcDecryptWide(const TSerpentKey&, TUint8*, const TUint8*, TUint8*, TInt) noexcept
{
    // Zero blocks handled leaves all the work to the narrow loops of SerpentCbcDecrypt, with the
    // register untouched.
    return 0;
}
#endif
