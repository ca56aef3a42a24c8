/*
 * Runs AES behind the common block-cipher interface by holding two expanded key schedules and
 * passing runs of blocks to one of three engines: 256-bit vector code, the 128-bit AES
 * instructions or portable tables. SetKeyL fills both schedules; encryption and counter mode read
 * the encryption schedule, decryption the other one. The engine choice sits in iUseHardware and
 * iUseWide, and wide implies hardware. EncryptBlocksL and DecryptBlocksL go through CheckBlocks
 * first, whereas CbcEncrypt, CbcDecrypt and Ctr check nothing, so a key must be set before they
 * are called.
 */
#include "cirlen/aes.h"

#include <cstring>

#include "aescore.h"
#include "cipherobject.h"
#include "kvcommon/cleanupstack.h"

namespace {

constexpr char KAesName[] = "SymCipherAES";
// One known answer: SelfTestL hands iKeyLength to SetKeyL, so the 16-byte vector uses just the
// first half of iKey.
struct TAesVector
{
    TInt iKeyLength;
    TUint8 iKey[32];
    TUint8 iPlain[16];
    TUint8 iCipher[16];
};

// A macro, because an array member cannot be initialised from another array and the three vectors
// share this key pattern.
#define CIRLEN_AES_KEY                                                                         \
    {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, \
     0x0f, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x1b, 0x1c, 0x1d, \
     0x1e, 0x1f}
#define CIRLEN_AES_PLAIN                                                                       \
    {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, \
     0xff}

// FIPS-197 Appendix C.1 to C.3; key bytes beyond the length are not used.
const TAesVector KAesVectors[3] = {
    {16, CIRLEN_AES_KEY, CIRLEN_AES_PLAIN,
     {0x69, 0xc4, 0xe0, 0xd8, 0x6a, 0x7b, 0x04, 0x30, 0xd8, 0xcd, 0xb7, 0x80, 0x70, 0xb4, 0xc5,
      0x5a}},
    {24, CIRLEN_AES_KEY, CIRLEN_AES_PLAIN,
     {0xdd, 0xa9, 0x7c, 0xa4, 0x86, 0x4c, 0xdf, 0xe0, 0x6e, 0xaf, 0x70, 0xa0, 0xec, 0x0d, 0x71,
      0x91}},
    {32, CIRLEN_AES_KEY, CIRLEN_AES_PLAIN,
     {0x8e, 0xa2, 0xb7, 0xca, 0x51, 0x67, 0x45, 0xbf, 0xea, 0xfc, 0x49, 0x90, 0x4b, 0x49, 0x60,
      0x89}},
};

#undef CIRLEN_AES_KEY
#undef CIRLEN_AES_PLAIN

} // namespace

CAES* CAES::NewL(MCryptoHost* aHost)
{
    // The object sits on the cleanup stack while ConstructL can still leave, and is popped once
    // complete, when ownership passes to the caller.
    CCleanupStack cleanup;
    CAES* self = new CAES(aHost);
    cleanup.PushL(self);
    self->ConstructL();
    cleanup.Pop(self);
    return self;
}

// iUseWide is computed from iUseHardware, so the class must declare iUseHardware first: members
// are initialised in declaration order.
CAES::CAES(MCryptoHost* aHost) noexcept
    : CBaseSymCipher(aHost), iUseHardware(AesHardwareAvailable()),
      iUseWide(iUseHardware && AesWideAvailable())
{
}

void CAES::ConstructL()
{
    // sizeof counts the terminating zero, so the name is passed with length 13, not 12.
    SetNameL(KAesName, TInt(sizeof KAesName), KAesOid, TInt(sizeof KAesOid));
    iEncrypt = std::make_unique<TAesSchedule>();
    iDecrypt = std::make_unique<TAesSchedule>();
    WipeKey();
}

CAES::~CAES()
{
    if (iEncrypt)
        WipeKey();
}

void CAES::Release()
{
    delete this;
}

void CAES::SetHardwareAllowed(TBool aAllowed) noexcept
{
    // The wish itself is not stored, only its combination with what the processor has. iUseWide
    // must be recomputed after it: false switches both off, and a later true brings wide back only
    // if iWideAllowed still holds.
    iUseHardware = aAllowed && AesHardwareAvailable();
    iUseWide = iWideAllowed && iUseHardware && AesWideAvailable();
}

void CAES::SetWideAllowed(TBool aAllowed) noexcept
{
    // Remembered apart from iUseWide so that a later SetHardwareAllowed call still honours it.
    iWideAllowed = aAllowed;
    iUseWide = iWideAllowed && iUseHardware && AesWideAvailable();
}

TInt CAES::SetKeyL(const TUint8* aKey, TInt aLength)
{
    if (aKey == nullptr || (aLength != 16 && aLength != 24 && aLength != 32)) {
        // A bad key also drops the earlier one, unlike in the GOST and Serpent ciphers, which keep
        // theirs.
        WipeKey();
        return KErrCipherKeyLength;
    }
    AesExpandKey(aKey, aLength, *iEncrypt, *iDecrypt);
    iKeySizeBits = aLength * 8;
    iKeySet = true;
    return KErrNone;
}

void CAES::WipeKey()
{
    // Clears the whole structures, round counts included; the cleared iKeySet then makes
    // CheckBlocks refuse further blocks.
    SecureZero(iEncrypt.get(), sizeof(TAesSchedule));
    SecureZero(iDecrypt.get(), sizeof(TAesSchedule));
    iKeySizeBits = 0;
    iKeySet = false;
}

TInt CAES::EncryptBlocksL(const TUint8* aInput, TInt aLength, TUint8* aOutput,
                          TInt* aOutputLength)
{
    // On failure neither the output nor *aOutputLength is written here. On success 32 bytes, for
    // example, run as two blocks and 32 is reported.
    const TInt check = CheckBlocks(aLength, 16, aOutputLength);
    if (check != KErrNone)
        return check;
    if (iUseWide)
        AesEncryptWide(*iEncrypt, aInput, aOutput, aLength / 16);
    else if (iUseHardware)
        AesEncryptHardware(*iEncrypt, aInput, aOutput, aLength / 16);
    else
        AesEncryptPortable(*iEncrypt, aInput, aOutput, aLength / 16);
    *aOutputLength = aLength;
    return KErrNone;
}

TInt CAES::DecryptBlocksL(const TUint8* aInput, TInt aLength, TUint8* aOutput,
                          TInt* aOutputLength)
{
    const TInt check = CheckBlocks(aLength, 16, aOutputLength);
    if (check != KErrNone)
        return check;
    if (iUseWide)
        AesDecryptWide(*iDecrypt, aInput, aOutput, aLength / 16);
    else if (iUseHardware)
        AesDecryptHardware(*iDecrypt, aInput, aOutput, aLength / 16);
    else
        AesDecryptPortable(*iDecrypt, aInput, aOutput, aLength / 16);
    *aOutputLength = aLength;
    return KErrNone;
}

void CAES::CbcEncrypt(TUint8* aRegister, const TUint8* aInput, TUint8* aOutput,
                      TInt aBlocks) const noexcept
{
    // There is no wide variant because each block needs the ciphertext of the one before, so two
    // blocks cannot share an instruction.
    if (iUseHardware)
        AesCbcEncryptHardware(*iEncrypt, aRegister, aInput, aOutput, aBlocks);
    else
        AesCbcEncryptPortable(*iEncrypt, aRegister, aInput, aOutput, aBlocks);
}

TBool CAES::CbcDecrypt(TUint8* aRegister, const TUint8* aInput, TUint8* aOutput,
                       TInt aBlocks) const noexcept
{
    if (iUseWide)
        AesCbcDecryptWide(*iDecrypt, aRegister, aInput, aOutput, aBlocks);
    else if (iUseHardware)
        AesCbcDecryptHardware(*iDecrypt, aRegister, aInput, aOutput, aBlocks);
    else
        return false;
    return true;
}

TBool CAES::Ctr(TUint64 aHigh, TUint64 aLow, TUint64 aFirst, const TUint8* aInput,
                TUint8* aOutput, TInt aBlocks) const noexcept
{
    // Counter mode enciphers counters in both directions, hence the encryption schedule even when
    // data is being decrypted.
    if (iUseWide)
        AesCtrWide(*iEncrypt, aHigh, aLow, aFirst, aInput, aOutput, aBlocks);
    else if (iUseHardware)
        AesCtrHardware(*iEncrypt, aHigh, aLow, aFirst, aInput, aOutput, aBlocks);
    else
        return false;
    return true;
}

TBool CAES::SelfTestL()
{
    // A fresh object leaves this one's key alone; copying both switches makes the test run through
    // the same engine that this object uses.
    THeldPtr<CAES> fresh(CAES::NewL(Host()));
    fresh->SetHardwareAllowed(iUseHardware);
    fresh->SetWideAllowed(iWideAllowed);
    for (const TAesVector& vector : KAesVectors) {
        fresh->SetKeyL(vector.iKey, vector.iKeyLength);
        if (!RunKnownAnswer(*fresh, vector.iPlain, vector.iCipher, 16))
            return false;
        fresh->WipeKey();
    }
    return true;
}
