// The GOST-structured 64-bit block cipher with a 256-bit key: 32 Feistel
// rounds of key addition, four byte tables of the module's own and a left
// rotation by 11, in the standard key-word order.
#pragma once

#include <memory>

#include "cirlen/symcipher.h"
#include "kvcommon/kvbase.h"

// The round engine: holds a copy of the key.
class CGost final : public CKVBase
{
public:
    static CGost* NewL();
    // Zero-fills the key copy.
    ~CGost() override;
    void Release() override;

    // Replaces the key copy with aKey's 32 bytes.
    void SetKeyL(const TUint8* aKey);
    TBool HasKey() const noexcept { return iKey != nullptr; }
    TInt KeySizeBits() const noexcept { return iKeySizeBits; }
    // aBlocks blocks of 8 bytes; aInput and aOutput may be the same.
    void EncryptBlocks(const TUint8* aInput, TUint8* aOutput, TInt aBlocks) const noexcept;
    void DecryptBlocks(const TUint8* aInput, TUint8* aOutput, TInt aBlocks) const noexcept;

private:
    CGost() = default;
    void WipeKeyCopy() noexcept;

    std::unique_ptr<TUint8[]> iKey;
    TInt iKeySizeBits = 256;
};

class CXibGost final : public CBaseSymCipher
{
public:
    // A cipher without engine or key, named "SymCipherGOST".
    static CXibGost* NewL(MCryptoHost* aHost);
    ~CXibGost() override;
    void Release() override;

    TInt MaxKeySizeBits() const override { return 256; }
    // 256 once a key has been set, also after WipeKey.
    TInt KeySizeBits() const override { return iKeySizeBits; }
    TInt BlockSizeBits() const override { return 64; }
    TBool SelfTestL() override;
    // A length other than 32 bytes keeps any earlier key.
    TInt SetKeyL(const TUint8* aKey, TInt aLength) override;
    void WipeKey() override;
    void Reset() override {}
    TInt EncryptBlocksL(const TUint8* aInput, TInt aLength, TUint8* aOutput,
                        TInt* aOutputLength) override;
    TInt DecryptBlocksL(const TUint8* aInput, TInt aLength, TUint8* aOutput,
                        TInt* aOutputLength) override;

private:
    explicit CXibGost(MCryptoHost* aHost) noexcept : CBaseSymCipher(aHost) {}

    THeldPtr<CGost> iEngine;
    TInt iKeySizeBits = 0;
};
