// The block-mode object: runs one held block cipher in ECB, CBC, CFB, OFB or
// CTR mode, and pads or unpads data in two forms.
#pragma once

#include <memory>

#include "cirlen/symcipher.h"
#include "kvcommon/kvstring.h"

class CAES;
class CXibSerpent;
class RSecretBuffer;

enum TBlockModeCode : TInt32
{
    EModeEcb = 0,
    EModeCbc = 1,
    EModeCfb = 2,
    EModeOfb = 3,
    EModeCtr = 4,
};

enum TPaddingType : TInt32
{
    // p bytes of value p - 1, always at least one (a whole block at most).
    EPadCountMinusOne = 0,
    EPadPkcs7 = 1,
    // Cipher streams only: no padding.
    EPadNone = 255,
};

class CBaseBlockSymCipherMode : public CBaseCryptoObject
{
public:
    // Releases the held cipher. Inline, so that other modules that drive a
    // block mode through this class have its type information.
    ~CBaseBlockSymCipherMode() override = default;

    virtual TInt SetIvL(const TUint8* aIv, TInt aLength) = 0;
    // Back to the state right after InitL: same key, initial IV.
    virtual void Reset() = 0;
    // Wipes the cipher's key and the registers; not initialised afterwards.
    virtual void Clear() = 0;
    // Takes ownership of a non-null aCipher (a null one keeps the held cipher).
    virtual TInt InitL(const TUint8* aKey, TInt aKeyLength, const TUint8* aIv, TInt aIvLength,
                       TInt aMode, CBaseSymCipher* aCipher) = 0;
    // Data in whole blocks (CTR: any length); aInput and aOutput may be the
    // same. *aOutputLength brings the room and receives the bytes produced.
    virtual TInt EncryptUpdateL(const TUint8* aInput, TInt aLength, TUint8* aOutput,
                                TInt* aOutputLength) = 0;
    virtual TInt DecryptUpdateL(const TUint8* aInput, TInt aLength, TUint8* aOutput,
                                TInt* aOutputLength) = 0;
    virtual TInt SetKeyL(const TUint8* aKey, TInt aLength) = 0;
    // The held cipher; ownership stays here.
    virtual CBaseSymCipher* Cipher() const { return iCipher.get(); }
    // New padded or unpadded copies owned by the caller, or null with the
    // reason in *aError (which may be null). The object's state is not used.
    virtual CBufData* PadL(const TUint8* aData, TInt aLength, TInt aPadding, TInt aBlockSize,
                           TInt* aError) = 0;
    virtual CBufData* UnpadL(const TUint8* aData, TInt aLength, TInt aPadding, TInt aBlockSize,
                             TInt* aError) = 0;

    TInt Mode() const noexcept { return iMode; }
    TBool IsInitialised() const noexcept { return iInitialised; }

protected:
    explicit CBaseBlockSymCipherMode(MCryptoHost* aHost) noexcept : CBaseCryptoObject(aHost) {}

    THeldPtr<CBaseSymCipher> iCipher;
    TInt32 iMode = -1;
    TBool iInitialised = false;
};

class CBlockSymCipherMode final : public CBaseBlockSymCipherMode
{
public:
    // Not initialised, no cipher, named "BlockCipherModeObject" (type -1).
    static CBlockSymCipherMode* NewL(MCryptoHost* aHost);
    // Clears, then releases the cipher.
    ~CBlockSymCipherMode() override;
    void Release() override;

    // Replaces the register and restarts the CTR counter; the initial IV
    // stays. With a cipher held, the IV must be one block long.
    TInt SetIvL(const TUint8* aIv, TInt aLength) override;
    void Reset() override;
    void Clear() override;
    // KErrCipherNoCipher also for a cipher whose blocks are not 1 to 16 bytes.
    TInt InitL(const TUint8* aKey, TInt aKeyLength, const TUint8* aIv, TInt aIvLength,
               TInt aMode, CBaseSymCipher* aCipher) override;
    TInt EncryptUpdateL(const TUint8* aInput, TInt aLength, TUint8* aOutput,
                        TInt* aOutputLength) override;
    TInt DecryptUpdateL(const TUint8* aInput, TInt aLength, TUint8* aOutput,
                        TInt* aOutputLength) override;
    TInt SetKeyL(const TUint8* aKey, TInt aLength) override;
    CBufData* PadL(const TUint8* aData, TInt aLength, TInt aPadding, TInt aBlockSize,
                   TInt* aError) override;
    CBufData* UnpadL(const TUint8* aData, TInt aLength, TInt aPadding, TInt aBlockSize,
                     TInt* aError) override;

private:
    explicit CBlockSymCipherMode(MCryptoHost* aHost) noexcept;
    void ConstructL();
    // InitL after the cipher is settled.
    TInt Initialise(const TUint8* aKey, TInt aKeyLength, const TUint8* aIv, TInt aIvLength,
                    TInt aMode);
    // Initialised, and the cipher still holds a key.
    TBool Ready() const;

    TInt CbcEncrypt(const TUint8* aInput, TInt aLength, TUint8* aOutput);
    TInt CbcDecrypt(const TUint8* aInput, TInt aLength, TUint8* aOutput);
    TInt CfbEncrypt(const TUint8* aInput, TInt aLength, TUint8* aOutput);
    TInt CfbDecrypt(const TUint8* aInput, TInt aLength, TUint8* aOutput);
    TInt Ofb(const TUint8* aInput, TInt aLength, TUint8* aOutput);
    TInt Ctr(const TUint8* aInput, TInt aLength, TUint8* aOutput);
    // The cipher on whole blocks in place; its result is not looked at inside
    // a chaining mode (the checks have been made).
    void EncryptInPlace(TUint8* aBlocks, TInt aLength);

    std::unique_ptr<RSecretBuffer> iInitialIv;
    std::unique_ptr<RSecretBuffer> iRegister;
    std::unique_ptr<RSecretBuffer> iWork;
    // The held cipher when it runs CBC chains itself (set with the cipher).
    const CAES* iAes = nullptr;
    const CXibSerpent* iSerpent = nullptr;
    // Blocks of CTR keystream used so far, -1 before the first. 64 bits, so
    // a long stream never reuses a counter value.
    TInt64 iCounter = -1;
};
