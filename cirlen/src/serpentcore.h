// The Serpent core in bitslice form: key instances and block functions on
// four little-endian words per block. Byte order conventions are CXibSerpent's.
#pragma once

#include "kvcommon/types.h"

struct TSerpentKey
{
    TInt iDirection; // 0 encrypt, 1 decrypt
    TInt iKeyBits;
    TUint32 iKey[8];         // the key words, padded to 256 bits
    TUint32 iSubkeys[33][4]; // round keys
};

// Fills aKey from aKeyBits bits of aKeyBytes (already in core order: word 0
// from bytes 0 to 3, little-endian). -1 for a direction other than 0 or 1,
// -2 for a key length outside 1 to 256 bits.
TInt SerpentMakeKey(TSerpentKey& aKey, TInt aDirection, TInt aKeyBits,
                    const TUint8* aKeyBytes) noexcept;

// ceil(aBits / 128) blocks of 16 core-order bytes; aInput and aOutput may be
// the same.
void SerpentEncryptBlocks(const TSerpentKey& aKey, const TUint8* aInput, TInt aBits,
                          TUint8* aOutput) noexcept;
void SerpentDecryptBlocks(const TSerpentKey& aKey, const TUint8* aInput, TInt aBits,
                          TUint8* aOutput) noexcept;
