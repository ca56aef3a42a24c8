/*
 * Wraps the Serpent core as a cipher object with 16-byte blocks and keys of 16, 24 or 32 bytes.
 * SetKeyL builds two key schedules, one per direction, and the block and CBC methods pass the
 * matching one to the core. iUseWide, fixed from the processor and adjustable by the caller,
 * selects the 256-bit vector code in all of them. A key must be set before data is processed,
 * since WipeKey clears both schedules.
 */
#include "cirlen/serpent.h"

#include <algorithm>
#include <cstring>

#include "cipherobject.h"
#include "kvcommon/cleanupstack.h"
#include "serpentcore.h"

namespace {

constexpr char KSerpentName[] = "SymCipherSerpent";

struct TSerpentVector
{
    // Number of bytes of iKey in use; the array has room for the longest key.
    TInt iKeyLength;
    TUint8 iKey[32];
    TUint8 iPlain[16];
    TUint8 iCipher[16];
};

// The first variable-key known answers of the cipher's submission: only the
// most significant key bit set, a zero plaintext.
const TSerpentVector KSerpentVectors[3] = {
    {16, {0x80}, {},
     {0x49, 0xAF, 0xBF, 0xAD, 0x9D, 0x5A, 0x34, 0x05, 0x2C, 0xD8, 0xFF, 0xA5, 0x98, 0x6B, 0xD2,
      0xDD}},
    {24, {0x80}, {},
     {0xE7, 0x8E, 0x54, 0x02, 0xC7, 0x19, 0x55, 0x68, 0xAC, 0x36, 0x78, 0xF7, 0xA3, 0xF6, 0x0C,
      0x66}},
    {32, {0x80}, {},
     {0xAB, 0xED, 0x96, 0xE7, 0x66, 0xBF, 0x28, 0xCB, 0xC0, 0xEB, 0xD2, 0x1A, 0x82, 0xEF, 0x08,
      0x19}},
};

} // namespace

CXibSerpent* CXibSerpent::NewL(MCryptoHost* aHost)
{
    CCleanupStack cleanup;
    CXibSerpent* self = new CXibSerpent(aHost);
    cleanup.PushL(self);
    self->ConstructL();
    cleanup.Pop(self);
    return self;
}

CXibSerpent::CXibSerpent(MCryptoHost* aHost) noexcept
    : CBaseSymCipher(aHost), iUseWide(SerpentWideAvailable())
{
}

void CXibSerpent::SetWideVectorsAllowed(TBool aAllowed) noexcept
{
    // A caller can turn the wide code off, but can turn it on only where the processor supports
    // it.
    iUseWide = aAllowed && SerpentWideAvailable();
}

void CXibSerpent::ConstructL()
{
    SetNameL(KSerpentName, TInt(sizeof KSerpentName), nullptr, 0);
    iEncryptKey = std::make_unique<TSerpentKey>();
    iDecryptKey = std::make_unique<TSerpentKey>();
    WipeKey();
}

CXibSerpent::~CXibSerpent()
{
    if (iEncryptKey)
        WipeKey();
}

void CXibSerpent::Release()
{
    delete this;
}

TInt CXibSerpent::SetKeyL(const TUint8* aKey, TInt aLength)
{
    if (aKey == nullptr || (aLength != 16 && aLength != 24 && aLength != 32))
        return KErrCipherKeyLength;
    TUint8 reversed[32];
    // The core takes its first key byte as the least significant, so the key is reversed to act as
    // one big-endian number. In the 16-byte test key the leading 0x80 moves to byte 15, the top of
    // the core's word 3.
    std::reverse_copy(aKey, aKey + aLength, reversed);
    // The schedules differ because each has its own direction's box complements folded in. The
    // return values can be ignored: the direction is 0 or 1 and the bit count 128, 192 or 256.
    SerpentMakeKey(*iEncryptKey, 0, aLength * 8, reversed);
    SerpentMakeKey(*iDecryptKey, 1, aLength * 8, reversed);
    SecureZero(reversed, sizeof reversed);
    iKeySizeBits = aLength * 8;
    iKeySet = true;
    return KErrNone;
}

void CXibSerpent::WipeKey()
{
    SecureZero(iEncryptKey.get(), sizeof(TSerpentKey));
    SecureZero(iDecryptKey.get(), sizeof(TSerpentKey));
    iKeySizeBits = 0;
    iKeySet = false;
}

TInt CXibSerpent::CryptBlocks(const TSerpentKey& aKey, const TUint8* aInput, TInt aLength,
                              TUint8* aOutput, TInt* aOutputLength) const
{
    const TInt check = CheckBlocks(aLength, 16, aOutputLength);
    if (check != KErrNone)
        return check;
    // The schedule itself carries the direction given to SerpentMakeKey. WipeKey zeroes that field
    // too, so it is meaningful only while a key is set.
    if (aKey.iDirection == 0)
        SerpentEncryptBlocks(aKey, aInput, aOutput, aLength / 16, iUseWide);
    else
        SerpentDecryptBlocks(aKey, aInput, aOutput, aLength / 16, iUseWide);
    *aOutputLength = aLength;
    return KErrNone;
}

TInt CXibSerpent::EncryptBlocksL(const TUint8* aInput, TInt aLength, TUint8* aOutput,
                                 TInt* aOutputLength)
{
    return CryptBlocks(*iEncryptKey, aInput, aLength, aOutput, aOutputLength);
}

TInt CXibSerpent::DecryptBlocksL(const TUint8* aInput, TInt aLength, TUint8* aOutput,
                                 TInt* aOutputLength)
{
    return CryptBlocks(*iDecryptKey, aInput, aLength, aOutput, aOutputLength);
}

void CXibSerpent::CbcEncrypt(TUint8* aRegister, const TUint8* aInput, TUint8* aOutput,
                             TInt aBlocks) const noexcept
{
    // Neither the key state nor the length is checked here, unlike in CryptBlocks, so the caller
    // must ensure both. aBlocks counts 16-byte blocks.
    SerpentCbcEncrypt(*iEncryptKey, aRegister, aInput, aOutput, aBlocks, iUseWide);
}

void CXibSerpent::CbcDecrypt(TUint8* aRegister, const TUint8* aInput, TUint8* aOutput,
                             TInt aBlocks) const noexcept
{
    SerpentCbcDecrypt(*iDecryptKey, aRegister, aInput, aOutput, aBlocks, iUseWide);
}

TBool CXibSerpent::SelfTestL()
{
    THeldPtr<CXibSerpent> fresh(CXibSerpent::NewL(Host()));
    // Makes the test object use the same code path, wide or narrow, as this one.
    fresh->SetWideVectorsAllowed(iUseWide);
    for (const TSerpentVector& vector : KSerpentVectors) {
        fresh->SetKeyL(vector.iKey, vector.iKeyLength);
        if (!RunKnownAnswer(*fresh, vector.iPlain, vector.iCipher, 16))
            return false;
        fresh->WipeKey();
    }
    return true;
}
