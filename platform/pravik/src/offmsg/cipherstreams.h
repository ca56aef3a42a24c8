// Attachment streams under a content key: AES-256-GCM over the whole file,
// a version byte and the nonce in front, the tag behind, so the ciphertext is
// 29 bytes longer than the file. The deciphering stream holds back the last
// 16 bytes it gets (the tag) and fails on Close when the tag does not hold;
// it then has its output drop what it was given.
#pragma once

#include <openssl/evp.h>

#include "common/secret.h"
#include "cryptoapi/cipherstream.h"

namespace CipherStreams {

constexpr std::size_t KKeyLength = 32;
constexpr std::size_t KHeaderLength = 13;
constexpr std::size_t KTagLength = 16;

} // namespace CipherStreams

class CGcmStream : public MCipherStream
{
public:
    void Release() override;
    ~CGcmStream() override;
    void SetOutput(IOutputStream* aOutput) override { iOutput = aOutput; }

protected:
    CGcmStream() = default;
    void ConstructL(const TSecret& aKey, bool aEncrypt);
    TInt Emit(const TUint8* aData, std::size_t aLength);

    EVP_CIPHER_CTX* iContext = nullptr;
    TSecret iKey;
    IOutputStream* iOutput = nullptr;
    TInt iFailure = 0;
    bool iClosed = false;
};

class CEncryptStream final : public CGcmStream
{
public:
    static CEncryptStream* NewL(const TSecret& aKey);
    TInt WriteL(const TUint8* aData, TInt aLength) override;
    TInt Close() override;

private:
    TInt StartL();

    bool iStarted = false;
};

class CDecryptStream final : public CGcmStream
{
public:
    static CDecryptStream* NewL(const TSecret& aKey);
    TInt WriteL(const TUint8* aData, TInt aLength) override;
    TInt Close() override;

private:
    TInt Fail();

    TUint8 iHeader[CipherStreams::KHeaderLength] = {};
    std::size_t iHeaderLength = 0;
    TUint8 iTail[CipherStreams::KTagLength] = {};
    std::size_t iTailLength = 0;
    TBytes iPlain;
};
