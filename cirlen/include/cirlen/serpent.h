// Serpent: 128-bit blocks, 32 rounds, keys of 128, 192 or 256 bits, with keys
// and blocks taken as big-endian numbers (the first byte most significant).
#pragma once

#include <memory>

#include "cirlen/symcipher.h"

struct TSerpentKey;

class CXibSerpent final : public CBaseSymCipher
{
public:
    // A cipher without key, named "SymCipherSerpent".
    static CXibSerpent* NewL(MCryptoHost* aHost);
    // Zero-fills both key instances.
    ~CXibSerpent() override;
    void Release() override;

    TInt MaxKeySizeBits() const override { return 256; }
    TInt KeySizeBits() const override { return iKeySizeBits; }
    TInt BlockSizeBits() const override { return 128; }
    TBool SelfTestL() override;
    // A length other than 16, 24 or 32 bytes keeps any earlier key.
    TInt SetKeyL(const TUint8* aKey, TInt aLength) override;
    void WipeKey() override;
    void Reset() override {}
    TInt EncryptBlocksL(const TUint8* aInput, TInt aLength, TUint8* aOutput,
                        TInt* aOutputLength) override;
    TInt DecryptBlocksL(const TUint8* aInput, TInt aLength, TUint8* aOutput,
                        TInt* aOutputLength) override;

    // False keeps this object on the 128-bit vector and plain code even where
    // the processor has 256-bit vectors (for tests and comparisons); true,
    // the default, uses them when present.
    void SetWideVectorsAllowed(TBool aAllowed) noexcept;
    TBool UsesWideVectors() const noexcept { return iUseWide; }
    // Cipher-block chaining on aBlocks whole blocks with the key set, for the
    // block modes: aRegister (16 bytes) brings the chaining value and
    // receives the last ciphertext block; aInput and aOutput may be the same.
    void CbcEncrypt(TUint8* aRegister, const TUint8* aInput, TUint8* aOutput,
                    TInt aBlocks) const noexcept;
    void CbcDecrypt(TUint8* aRegister, const TUint8* aInput, TUint8* aOutput,
                    TInt aBlocks) const noexcept;

private:
    // Reads the key state in the key-wiping test.
    friend class TCipherKeyInspector;

    explicit CXibSerpent(MCryptoHost* aHost) noexcept;
    void ConstructL();
    TInt CryptBlocks(const TSerpentKey& aKey, const TUint8* aInput, TInt aLength,
                     TUint8* aOutput, TInt* aOutputLength) const;

    std::unique_ptr<TSerpentKey> iEncryptKey;
    std::unique_ptr<TSerpentKey> iDecryptKey;
    TInt iKeySizeBits = 0;
    TBool iUseWide;
};
