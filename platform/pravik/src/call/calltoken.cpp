#include "calltoken.h"

#include "common/names.h"
#include "common/ossl.h"
#include "rtptoken.h"

namespace {

constexpr char KPacketKeyInfo[] = "pravik packet key";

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
    std::lock_guard lock(iLock);
    iToken.swap(token);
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
