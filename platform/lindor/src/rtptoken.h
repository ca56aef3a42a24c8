// The packet-protection token over AES in CBC mode and a truncated
// HMAC-SHA256 tag, under keys derived from the session key.
#pragma once

#include <memory>

#include "cryptoapi/rtptoken.h"

class CAesRtpToken final : public CKvRtpToken
{
public:
    // Results greater than 0: the failures of the token's operations.
    enum TFailure : TInt
    {
        EBadArgument = 1,
        ECryptoFailure = 2,
    };

    static constexpr TInt KIvLength = 16;
    static constexpr TInt KMaxTagLength = 32;

    // A token under a session key of 16, 24 or 32 bytes (AES-128, -192 or
    // -256); two tokens made from one key protect the two ends of a session.
    // Leaves KErrCryptoArgument for another length, KErrCryptoLibrary when
    // the library refuses.
    static CAesRtpToken* NewL(MCryptoHost* aHost, const TUint8* aKey, TInt aKeyLength);
    ~CAesRtpToken() override;
    void Release() override;

    TBool CheckTag(const TUint8* aData, TInt aLength, const TUint8* aTag,
                   TInt aTagLength) override;
    TInt MakeTag(const TUint8* aData, TInt aLength, TUint8* aTag, TInt aTagLength) override;
    TInt Encipher(const TUint8* aIv, TInt aIvLength, const TUint8* aInput, TInt aInputLength,
                  TUint8* aOutput, TUint32* aOutputLength) override;
    TInt Decipher(const TUint8* aIv, TInt aIvLength, const TUint8* aInput, TInt aInputLength,
                  TUint8* aOutput, TUint32* aOutputLength) override;
    TUint32 BlockSize() override { return KIvLength; }

private:
    class XCipher;
    class XTagger;

    explicit CAesRtpToken(MCryptoHost* aHost) noexcept;
    void ConstructL(const TUint8* aKey, TInt aKeyLength);
    TInt Cipher(XCipher& aCipher, const TUint8* aIv, TInt aIvLength, const TUint8* aInput,
                TInt aInputLength, TUint8* aOutput, TUint32* aOutputLength);

    // One context and lock per operation, so that the sending and the
    // receiving thread never wait for each other.
    std::unique_ptr<XCipher> iEncipher;
    std::unique_ptr<XCipher> iDecipher;
    std::unique_ptr<XTagger> iMakeTag;
    std::unique_ptr<XTagger> iCheckTag;
};
