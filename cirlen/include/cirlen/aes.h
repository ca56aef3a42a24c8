// AES (FIPS-197): 128-bit blocks, keys of 128, 192 or 256 bits. Uses the
// processor's AES instructions where it has them (on 256-bit registers where
// it has those), else portable tables.
#pragma once

#include "cirlen/symcipher.h"

struct TAesSchedule;

// The OID 2.16.840.1.101.3.4.1 as DER content octets.
inline constexpr TUint8 KAesOid[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x01};

class CAES final : public CBaseSymCipher
{
public:
    // A cipher without key, named "SymCipherAES" with its OID.
    static CAES* NewL(MCryptoHost* aHost);
    // Zero-fills both schedules.
    ~CAES() override;
    void Release() override;

    TInt MaxKeySizeBits() const override { return 256; }
    TInt KeySizeBits() const override { return iKeySizeBits; }
    TInt BlockSizeBits() const override { return 128; }
    TBool SelfTestL() override;
    // A length other than 16, 24 or 32 bytes wipes any earlier key.
    TInt SetKeyL(const TUint8* aKey, TInt aLength) override;
    void WipeKey() override;
    void Reset() override {}
    TInt EncryptBlocksL(const TUint8* aInput, TInt aLength, TUint8* aOutput,
                        TInt* aOutputLength) override;
    TInt DecryptBlocksL(const TUint8* aInput, TInt aLength, TUint8* aOutput,
                        TInt* aOutputLength) override;

    // False keeps this object on the portable code even where the processor
    // has AES instructions (for tests and comparisons); true, the default,
    // uses them when present.
    void SetHardwareAllowed(TBool aAllowed) noexcept;
    TBool UsesHardware() const noexcept { return iUseHardware; }
    // False keeps this object on the 128-bit form of the instructions where
    // the processor also has their 256-bit form (for tests and comparisons);
    // true, the default, uses the wide form when the instructions are in use
    // and the processor has it.
    void SetWideAllowed(TBool aAllowed) noexcept;
    TBool UsesWide() const noexcept { return iUseWide; }
    // Cipher-block chaining on aBlocks whole blocks with the key set, for the
    // block modes: aRegister (16 bytes) brings the chaining value and
    // receives the last ciphertext block; aInput and aOutput may be the same.
    void CbcEncrypt(TUint8* aRegister, const TUint8* aInput, TUint8* aOutput,
                    TInt aBlocks) const noexcept;
    // CBC decryption and counter mode on whole blocks through the AES
    // instructions, several blocks in flight; false, and nothing done, when
    // they are not in use. The counter blocks are the 128-bit big-endian
    // (aHigh, aLow) + aFirst + i.
    TBool CbcDecrypt(TUint8* aRegister, const TUint8* aInput, TUint8* aOutput,
                     TInt aBlocks) const noexcept;
    TBool Ctr(TUint64 aHigh, TUint64 aLow, TUint64 aFirst, const TUint8* aInput,
              TUint8* aOutput, TInt aBlocks) const noexcept;

private:
    // Reads the key state in the key-wiping test.
    friend class TCipherKeyInspector;

    explicit CAES(MCryptoHost* aHost) noexcept;
    void ConstructL();

    std::unique_ptr<TAesSchedule> iEncrypt;
    std::unique_ptr<TAesSchedule> iDecrypt;
    TInt iKeySizeBits = 0;
    TBool iUseHardware;
    TBool iWideAllowed = true;
    TBool iUseWide;
};
