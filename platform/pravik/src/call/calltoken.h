// The packet-protection token of a call: the AES token of the current call
// key, swapped whole when the key changes, so the voice threads never see a
// half-changed key; and the sealing of the call's data blocks under a key
// drawn from the same call key.
#pragma once

#include <memory>
#include <mutex>

#include "common/secret.h"
#include "cryptoapi/rtptoken.h"
#include "cryptoapi/sessiondatacipher.h"

class CAesRtpToken;

// What the session crypto and its tokens share.
class TCallKeyState
{
public:
    // Derives the packet keys of aKey's generation aEpoch of call aCallId.
    void InstallL(MCryptoHost* aHost, const TSecret& aKey, const TBytes& aContext);
    std::shared_ptr<CKvRtpToken> Current() const;

    // The data key and the context it is bound to.
    struct TDataKey
    {
        TSecret iKey;
        TBytes iContext;
    };
    std::shared_ptr<const TDataKey> DataKey() const;

private:
    mutable std::mutex iLock;
    std::shared_ptr<CKvRtpToken> iToken;
    std::shared_ptr<const TDataKey> iDataKey;
};

class CCallRtpToken final : public CKvRtpToken, public MSessionDataCipher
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

    // AES-256-GCM under the call's data key, bound to the call and key
    // generation: a version byte, the nonce, the ciphertext and the tag.
    // KErrSecurityState without a key; a block that does not open under the
    // current key gives KErrSecurityBadProof or KErrSecurityMalformed.
    CKVString* EncipherDataL(const TUint8* aData, TInt aLength, TInt* aError) override;
    CKVString* DecipherDataL(const TUint8* aData, TInt aLength, TInt* aError) override;

private:
    // The failure code of every operation while the call has no key.
    static constexpr TInt KNoKey = 3;

    CCallRtpToken(MCryptoHost* aHost, std::shared_ptr<TCallKeyState> aState) noexcept;
    CKVString* DataL(const TUint8* aData, TInt aLength, TInt* aError, bool aSeal);

    std::shared_ptr<TCallKeyState> iState;
};
