// Cipher streams: output streams that encipher or decipher what is written
// to them with a block-mode object and write the result, block by block, to
// another output stream.
#pragma once

#include <memory>

#include "cirlen/blockmode.h"
#include "kvcommon/stream.h"

class RSecretBuffer;

class CBlockCipherStream : public CBaseCryptoObject, public IOutputStream
{
public:
    // Releases the mode object if one is still held.
    ~CBlockCipherStream() override;

    // Keeps aStream (not owned), replacing an earlier one, which is not closed.
    virtual TBool SetOutputStream(IOutputStream* aStream);
    // Takes ownership of a non-null aMode, which must be initialised already
    // in the direction wanted.
    virtual TInt InitL(CBaseBlockSymCipherMode* aMode, TBool aEncrypt, TInt aPadding) = 0;
    virtual TInt BufferedCount() const = 0;

protected:
    explicit CBlockCipherStream(MCryptoHost* aHost) noexcept : CBaseCryptoObject(aHost) {}

    THeldPtr<CBaseBlockSymCipherMode> iMode;
    TBool iEncrypt = true;
    IOutputStream* iOutput = nullptr;
};

class CSymCipherStream final : public CBlockCipherStream
{
public:
    // No mode, no output stream, no buffers; named "CipherStream", type 51.
    static CSymCipherStream* NewL(MCryptoHost* aHost);
    // Closes the stream first, as Close does.
    ~CSymCipherStream() override;
    void Release() override;

    // aPadding is EPadCountMinusOne, EPadPkcs7 or EPadNone.
    TInt InitL(CBaseBlockSymCipherMode* aMode, TBool aEncrypt, TInt aPadding) override;
    TInt BufferedCount() const override { return iBuffered; }
    // True from a successful InitL to Close.
    TBool IsReady() const noexcept;

    // Processes every complete block (decrypting with a padding, one block is
    // held back for Close) and writes it on. 0, or the first failure of the
    // mode object or the output stream.
    TInt WriteL(const TUint8* aData, TInt aLength) override;
    // Pads and flushes (encrypting) or flushes and strips the padding
    // (decrypting), wipes the buffers, releases the mode object and closes
    // the output stream. Returns 0, or the first failure: a truncated or
    // badly padded ciphertext, bytes left over without padding, or a failure
    // of the output stream. The buffers are wiped and the output stream
    // closed in every case.
    TInt Close() override;

private:
    explicit CSymCipherStream(MCryptoHost* aHost) noexcept;
    void ConstructL();
    void FreeBuffers() noexcept;
    TInt ProcessBlock(const TUint8* aBlock);
    TInt Finish();

    std::unique_ptr<RSecretBuffer> iInput;
    std::unique_ptr<RSecretBuffer> iOutputBlock;
    TInt iBuffered = 0;
    TInt iBlockSize = 0;
    TInt iPadding = EPadNone;
};
