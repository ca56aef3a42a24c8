// The packet-protection token of a call: the AES token of the current call
// key, swapped whole when the key changes, so the voice threads never see a
// half-changed key.
#pragma once

#include <memory>
#include <mutex>

#include "common/secret.h"
#include "cryptoapi/rtptoken.h"

class CAesRtpToken;

// What the session crypto and its tokens share.
class TCallKeyState
{
public:
    // Derives the packet keys of aKey's generation aEpoch of call aCallId.
    void InstallL(MCryptoHost* aHost, const TSecret& aKey, const TBytes& aContext);
    std::shared_ptr<CKvRtpToken> Current() const;

private:
    mutable std::mutex iLock;
    std::shared_ptr<CKvRtpToken> iToken;
};

class CCallRtpToken final : public CKvRtpToken
{
public:
    static CCallRtpToken* NewL(MCryptoHost* aHost, std::shared_ptr<TCallKeyState> aState);
    void Release() override;

    TBool CheckTag(const TUint8* aData, TInt aLength, const TUint8* aTag,
                   TInt aTagLength) override;
    TInt MakeTag(const TUint8* aData, TInt aLength, TUint8* aTag, TInt aTagLength) override;
    TInt Encipher(const TUint8* aIv, TInt aIvLength, const TUint8* aInput, TInt aInputLength,
                  TUint8* aOutput, TUint32* aOutputLength) override;
    TInt Decipher(const TUint8* aIv, TInt aIvLength, const TUint8* aInput, TInt aInputLength,
                  TUint8* aOutput, TUint32* aOutputLength) override;
    TUint32 BlockSize() override { return 16; }

private:
    // The failure code of every operation while the call has no key.
    static constexpr TInt KNoKey = 3;

    CCallRtpToken(MCryptoHost* aHost, std::shared_ptr<TCallKeyState> aState) noexcept;

    std::shared_ptr<TCallKeyState> iState;
};
