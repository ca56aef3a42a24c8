/*
 * Derives a call's packet token and data key from one call key and lets them be replaced while
 * other threads use them. InstallL builds both and swaps them in under the lock; Current and
 * DataKey hand out shared pointers, so an operation already running finishes with the key it began
 * with. CCallRtpToken holds no key itself: each call fetches the current one from the shared state
 * and fails if none is installed.
 */
#include "calltoken.h"

#include "common/names.h"
#include "common/ossl.h"
#include "cryptoapi/errors.h"
#include "cryptoapi/securityerrors.h"
#include "kvcommon/leave.h"
#include "rtptoken.h"

namespace {

// The two labels make the derived keys differ although the call key and context are the same.
// Changing either one breaks agreement with a peer that uses the old text.
constexpr char KPacketKeyInfo[] = "pravik packet key";
constexpr char KDataKeyInfo[] = "pravik session data key";
constexpr TUint8 KDataVersion = 1;

// Lets shared_ptr end a token through Release, as the token type expects, instead of a plain
// delete.
struct TReleaseToken
{
    void operator()(CKvRtpToken* aToken) const noexcept { aToken->Release(); }
};

} // namespace

void TCallKeyState::InstallL(MCryptoHost* aHost, const TSecret& aKey, const TBytes& aContext)
{
    const TSecret packetKey = Ossl::HkdfL(aKey, aContext, KPacketKeyInfo, 32);
    std::shared_ptr<CKvRtpToken> token(
        CAesRtpToken::NewL(aHost, packetKey.data(), TInt(packetKey.size())), TReleaseToken());
    auto dataKey = std::make_shared<TDataKey>();
    dataKey->iKey = Ossl::HkdfL(aKey, aContext, KDataKeyInfo, 32);
    dataKey->iContext = aContext;
    std::shared_ptr<const TDataKey> installed(std::move(dataKey));
    // Taken only once both keys are ready, so readers wait for two swaps and not for the
    // derivation. As the last local it is also destroyed first: the old token and data key, now in
    // token and installed, are let go after the lock is free.
    std::lock_guard lock(iLock);
    iToken.swap(token);
    iDataKey.swap(installed);
}

std::shared_ptr<const TCallKeyState::TDataKey> TCallKeyState::DataKey() const
{
    std::lock_guard lock(iLock);
    return iDataKey;
}

std::shared_ptr<CKvRtpToken> TCallKeyState::Current() const
{
    std::lock_guard lock(iLock);
    return iToken;
}

CCallRtpToken::CCallRtpToken(MCryptoHost* aHost, std::shared_ptr<TCallKeyState> aState) noexcept
    : CKvRtpToken(aHost), iState(std::move(aState))
{
}

CCallRtpToken* CCallRtpToken::NewL(MCryptoHost* aHost, std::shared_ptr<TCallKeyState> aState)
{
    return new CCallRtpToken(aHost, std::move(aState));
}

void CCallRtpToken::Release()
{
    delete this;
}

TBool CCallRtpToken::CheckTag(const TUint8* aData, TInt aLength, const TUint8* aTag,
                              TInt aTagLength)
{
    // The local pointer keeps this token alive even if InstallL replaces it during the check.
    // Without a key the tag counts as wrong.
    const auto token = iState->Current();
    return token && token->CheckTag(aData, aLength, aTag, aTagLength);
}

TInt CCallRtpToken::MakeTag(const TUint8* aData, TInt aLength, TUint8* aTag, TInt aTagLength)
{
    const auto token = iState->Current();
    return token ? token->MakeTag(aData, aLength, aTag, aTagLength) : KNoKey;
}

TInt CCallRtpToken::Encipher(const TUint8* aIv, TInt aIvLength, const TUint8* aInput,
                             TInt aInputLength, TUint8* aOutput, TUint32* aOutputLength)
{
    const auto token = iState->Current();
    return token ? token->Encipher(aIv, aIvLength, aInput, aInputLength, aOutput, aOutputLength)
                 : KNoKey;
}

TInt CCallRtpToken::Decipher(const TUint8* aIv, TInt aIvLength, const TUint8* aInput,
                             TInt aInputLength, TUint8* aOutput, TUint32* aOutputLength)
{
    const auto token = iState->Current();
    return token ? token->Decipher(aIv, aIvLength, aInput, aInputLength, aOutput, aOutputLength)
                 : KNoKey;
}

CKVString* CCallRtpToken::EncipherDataL(const TUint8* aData, TInt aLength, TInt* aError)
{
    return DataL(aData, aLength, aError, true);
}

CKVString* CCallRtpToken::DecipherDataL(const TUint8* aData, TInt aLength, TInt* aError)
{
    return DataL(aData, aLength, aError, false);
}

CKVString* CCallRtpToken::DataL(const TUint8* aData, TInt aLength, TInt* aError, bool aSeal)
{
    // Gives error a target when the caller passes a null aError.
    TInt ignored = 0;
    TInt& error = aError != nullptr ? *aError : ignored;
    error = KErrNone;
    const auto key = iState->DataKey();
    // Tested before the arguments, so without a key even a bad length reports KErrSecurityState.
    if (!key) {
        error = KErrSecurityState;
        return nullptr;
    }
    if (aSeal) {
        // Empty data may be sealed, even with a null pointer; only a null pointer with a non-zero
        // length is an error.
        if (aLength < 0 || (aData == nullptr && aLength != 0)) {
            error = KErrCryptoArgument;
            return nullptr;
        }
        TBytes block{KDataVersion};
        const TBytes sealed = Ossl::SealL(key->iKey, aData, std::size_t(aLength), key->iContext);
        block.insert(block.end(), sealed.begin(), sealed.end());
        return CBufData::NewFromDataL(block.data(), TInt(block.size()));
    }
    // A block starting with 2 is malformed and never reaches OpenL; one starting with 1 goes on
    // without that byte.
    if (aData == nullptr || aLength < 1 || aData[0] != KDataVersion) {
        error = KErrSecurityMalformed;
        return nullptr;
    }
    TSecret plain;
    // The context must equal the one used for sealing, so a block from before a change of key or
    // context fails here.
    if (!Ossl::OpenL(key->iKey, aData + 1, std::size_t(aLength - 1), key->iContext, plain)) {
        error = KErrSecurityBadProof;
        return nullptr;
    }
    return CBufData::NewFromDataL(plain.data(), TInt(plain.size()));
}
