// The block-cipher interface that AES, the GOST-structured cipher and Serpent
// implement: electronic-codebook blocks, on which the block modes build.
#pragma once

#include "cirlen/errors.h"
#include "kvcommon/cryptoobject.h"

class CBaseSymCipher : public CBaseCryptoObject
{
public:
    virtual TInt MaxKeySizeBits() const = 0;
    // 0 when no key has been set.
    virtual TInt KeySizeBits() const = 0;
    virtual TInt BlockSizeBits() const = 0;
    // Runs the known answers on a fresh object of the same class; this one is
    // not touched.
    virtual TBool SelfTestL() = 0;
    virtual TInt SetKeyL(const TUint8* aKey, TInt aLength) = 0;
    // Zeroes and drops the key material.
    virtual void WipeKey() = 0;
    virtual void Reset() = 0;
    // Whole blocks from aInput to aOutput (which may be the same buffer).
    // *aOutputLength brings the room and receives the bytes produced.
    virtual TInt EncryptBlocksL(const TUint8* aInput, TInt aLength, TUint8* aOutput,
                                TInt* aOutputLength) = 0;
    virtual TInt DecryptBlocksL(const TUint8* aInput, TInt aLength, TUint8* aOutput,
                                TInt* aOutputLength) = 0;

    TBool IsKeySet() const noexcept { return iKeySet; }
    TInt BlockSizeBytes() const { return BlockSizeBits() / 8; }

protected:
    explicit CBaseSymCipher(MCryptoHost* aHost) noexcept : CBaseCryptoObject(aHost)
    {
        SetType(ECryptoTypeSymCipher);
    }

    // The checks every cipher makes before touching a block: no key, a
    // partial block, too little room. 0 when the blocks may be processed.
    TInt CheckBlocks(TInt aLength, TInt aBlockBytes, const TInt* aOutputLength) const noexcept;

    TBool iKeySet = false;
};
