// The Serpent core: key instances, and block functions on 16-byte blocks
// taken as big-endian numbers (the first byte most significant).
#pragma once

#include "kvcommon/types.h"

struct TSerpentKey
{
    TInt iDirection; // 0 encrypt, 1 decrypt
    TInt iKeyBits;
    TUint32 iKey[8];         // the key words, padded to 256 bits
    // Round keys with the boxes' complements folded in; rounds 1 to 31 in the
    // form the transforms mix them (TransformKeyForm).
    TUint32 iSubkeys[33][4];
};

// Fills aKey from aKeyBits bits of aKeyBytes (in core order: word 0 from
// bytes 0 to 3, little-endian). -1 for a direction other than 0 or 1, -2 for
// a key length outside 1 to 256 bits.
TInt SerpentMakeKey(TSerpentKey& aKey, TInt aDirection, TInt aKeyBits,
                    const TUint8* aKeyBytes) noexcept;

// True when the processor has 256-bit integer vectors (AVX2); asked once.
TBool SerpentWideAvailable() noexcept;

// aBlocks blocks; aInput and aOutput may be the same. aWide allows the
// 256-bit vector code (only where SerpentWideAvailable()).
void SerpentEncryptBlocks(const TSerpentKey& aKey, const TUint8* aInput, TUint8* aOutput,
                          TInt aBlocks, TBool aWide) noexcept;
void SerpentDecryptBlocks(const TSerpentKey& aKey, const TUint8* aInput, TUint8* aOutput,
                          TInt aBlocks, TBool aWide) noexcept;

// Cipher-block chaining from the 16-byte register aRegister, which receives
// the last ciphertext block; aInput and aOutput may be the same.
void SerpentCbcEncrypt(const TSerpentKey& aKey, TUint8* aRegister, const TUint8* aInput,
                       TUint8* aOutput, TInt aBlocks, TBool aWide) noexcept;
void SerpentCbcDecrypt(const TSerpentKey& aKey, TUint8* aRegister, const TUint8* aInput,
                       TUint8* aOutput, TInt aBlocks, TBool aWide) noexcept;

// The 256-bit vector code, eight or sixteen blocks at a time, the rest
// built for the same processors (VEX forms, BMI); CBC decryption handles
// the largest multiple of eight blocks at the front, or all when fewer than
// four are left, and returns how many it handled.
void SerpentCryptWide(const TSerpentKey& aKey, TBool aEncrypt, const TUint8* aInput,
                      TUint8* aOutput, TInt aBlocks) noexcept;
// The serial chain on the same processors, built for their BMI instructions.
void SerpentCbcEncryptWide(const TSerpentKey& aKey, TUint8* aRegister, const TUint8* aInput,
                           TUint8* aOutput, TInt aBlocks) noexcept;
TInt SerpentCbcDecryptWide(const TSerpentKey& aKey, TUint8* aRegister, const TUint8* aInput,
                           TUint8* aOutput, TInt aBlocks) noexcept;
