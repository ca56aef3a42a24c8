/*
 * Support for block ciphers: a check of key, length and output room, a round trip against a known
 * ciphertext, and a heap buffer for secrets that is zeroed before it is freed.
 */
#include "cirlen/symcipher.h"

#include "cipherobject.h"

// The first failed check decides the error. With 16-byte blocks, lengths 0 and 32 pass and 20 does
// not.
TInt CBaseSymCipher::CheckBlocks(TInt aLength, TInt aBlockBytes,
                                 const TInt* aOutputLength) const noexcept
{
    if (!iKeySet)
        return KErrCipherNoKey;
    if (aLength < 0 || aLength % aBlockBytes != 0)
        return KErrCipherBlockLength;
    if (aOutputLength == nullptr || *aOutputLength < aLength)
        return KErrCipherOutputTooSmall;
    return KErrNone;
}

TBool RunKnownAnswer(CBaseSymCipher& aCipher, const TUint8* aPlain, const TUint8* aExpected,
                     TInt aLength)
{
    // Sets the limit for aLength: at most 32 bytes.
    TUint8 work[32];
    TInt produced = TInt(sizeof work);
    if (aCipher.EncryptBlocksL(aPlain, aLength, work, &produced) != KErrNone ||
        std::memcmp(work, aExpected, std::size_t(aLength)) != 0)
        return false;
    aCipher.Reset();
    produced = TInt(sizeof work);
    if (aCipher.DecryptBlocksL(work, aLength, work, &produced) != KErrNone)
        return false;
    return std::memcmp(work, aPlain, std::size_t(aLength)) == 0;
}

void RSecretBuffer::AssignL(const TUint8* aData, TInt aLength)
{
    std::unique_ptr<TUint8[]> data;
    const TInt length = aLength > 0 ? aLength : 0;
    if (length > 0) {
        data.reset(new TUint8[std::size_t(length)]);
        if (aData != nullptr)
            std::memcpy(data.get(), aData, std::size_t(length));
        else
            std::memset(data.get(), 0, std::size_t(length));
    }
    // The new copy is complete before the old one goes, so a throwing allocation keeps the old
    // contents and aData may point into them.
    Close();
    iData = std::move(data);
    iLength = length;
}

void RSecretBuffer::Close() noexcept
{
    SecureZero(iData.get(), std::size_t(iLength));
    iData.reset();
    iLength = 0;
}
