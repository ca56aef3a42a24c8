// The AES block functions behind CAES: the portable table-driven code and the
// processor's AES instructions, both over the same key schedules.
#pragma once

#include "kvcommon/types.h"

// Round keys as 32-bit words holding four state bytes each, the first byte in
// the low bits, so the array in memory is the round keys in byte order.
struct TAesSchedule
{
    TUint32 iWords[64];
    TInt iRounds;
};

// Fills the encryption schedule and the decryption schedule of the
// equivalent inverse cipher from a 16-, 24- or 32-byte key.
void AesExpandKey(const TUint8* aKey, TInt aLength, TAesSchedule& aEncrypt,
                  TAesSchedule& aDecrypt) noexcept;

void AesEncryptPortable(const TAesSchedule& aSchedule, const TUint8* aInput, TUint8* aOutput,
                        TInt aBlocks) noexcept;
void AesDecryptPortable(const TAesSchedule& aSchedule, const TUint8* aInput, TUint8* aOutput,
                        TInt aBlocks) noexcept;
// Cipher-block chaining from the 16-byte register aRegister, which receives
// the last ciphertext block; aInput and aOutput may be the same.
void AesCbcEncryptPortable(const TAesSchedule& aSchedule, TUint8* aRegister,
                           const TUint8* aInput, TUint8* aOutput, TInt aBlocks) noexcept;

// True when the processor has the AES instructions; asked once.
TBool AesHardwareAvailable() noexcept;
// Only to be called when AesHardwareAvailable().
void AesEncryptHardware(const TAesSchedule& aSchedule, const TUint8* aInput, TUint8* aOutput,
                        TInt aBlocks) noexcept;
void AesDecryptHardware(const TAesSchedule& aSchedule, const TUint8* aInput, TUint8* aOutput,
                        TInt aBlocks) noexcept;
void AesCbcEncryptHardware(const TAesSchedule& aSchedule, TUint8* aRegister,
                           const TUint8* aInput, TUint8* aOutput, TInt aBlocks) noexcept;
// CBC decryption with the decryption schedule; aRegister as above.
void AesCbcDecryptHardware(const TAesSchedule& aSchedule, TUint8* aRegister,
                           const TUint8* aInput, TUint8* aOutput, TInt aBlocks) noexcept;
// Counter mode: block i of the key stream enciphers the 128-bit big-endian
// number (aHigh, aLow) + aFirst + i, a carry out of its top dropped.
void AesCtrHardware(const TAesSchedule& aSchedule, TUint64 aHigh, TUint64 aLow, TUint64 aFirst,
                    const TUint8* aInput, TUint8* aOutput, TInt aBlocks) noexcept;

// True when the processor also has the AES instructions on 256-bit
// registers (two blocks per instruction); asked once. The wide functions
// below are only to be called when it is; they do what their 128-bit
// counterparts above do.
TBool AesWideAvailable() noexcept;
void AesEncryptWide(const TAesSchedule& aSchedule, const TUint8* aInput, TUint8* aOutput,
                    TInt aBlocks) noexcept;
void AesDecryptWide(const TAesSchedule& aSchedule, const TUint8* aInput, TUint8* aOutput,
                    TInt aBlocks) noexcept;
void AesCbcDecryptWide(const TAesSchedule& aSchedule, TUint8* aRegister, const TUint8* aInput,
                       TUint8* aOutput, TInt aBlocks) noexcept;
void AesCtrWide(const TAesSchedule& aSchedule, TUint64 aHigh, TUint64 aLow, TUint64 aFirst,
                const TUint8* aInput, TUint8* aOutput, TInt aBlocks) noexcept;
