// The security session on the smart card: the user's chain is read from the
// card, the card checks the PIN and counts wrong ones, and signatures are
// made by the card's user key.
#include "card/cardlink.h"
#include "cryptoapi/errors.h"
#include "cryptoapi/securityerrors.h"
#include "kvcommon/errors.h"
#include "securitysession.h"

namespace {

// The DER DigestInfo of a SHA-256 digest, up to the digest: the card pads
// what it is given (PKCS#1 v1.5) and signs it.
constexpr TUint8 KSha256DigestInfo[] = {0x30, 0x31, 0x30, 0x0D, 0x06, 0x09, 0x60,
                                        0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02,
                                        0x01, 0x05, 0x00, 0x04, 0x20};

} // namespace

TBool CSecuritySession::IsReady()
{
    return !iChain.empty() && !(iCard && iCard->IsBroken());
}

bool CSecuritySession::PrepareCardL()
{
    iCard.reset();
    iPinVerified = false;
    std::shared_ptr<CCardLink> card = CCardLink::OpenL();
    if (!card || !card->IsPersonalisedL())
        return false;
    std::vector<TX509> chain = card->CertificatesL(CardLayout::KUserChain);
    if (chain.empty() || !card->HoldsKeyOfL(CardLayout::KUserKey, chain.front().get()))
        return false;
    iChain = std::move(chain);
    iKey.reset();
    iCard = std::move(card);
    return true;
}

TInt CSecuritySession::SetCardPinL(const TUint8* aPin, TInt aLength)
{
    const TInt result = iCard->VerifyPinL(aPin, aLength);
    iPinVerified = result == KErrNone;
    return result;
}

TInt CSecuritySession::ChangeCardPinL(const TUint8* aOld, TInt aOldLength, const TUint8* aNew,
                                      TInt aNewLength)
{
    const TInt result = iCard->ChangePinL(aOld, aOldLength, aNew, aNewLength);
    // The change checks the old PIN as a verification does.
    if (result == KErrNone)
        iPinVerified = true;
    else if (result != KErrSecurityKeyFailed)
        iPinVerified = false;
    return result;
}

// The card itself tells whether its PIN was verified: the offline-message
// token may have done it on the same connection, after a password login.
CKVString* CSecuritySession::CardSignL(const TUint8* aData, TInt aLength, TInt& aError)
{
    if ((aData == nullptr && aLength != 0) || aLength < 0) {
        aError = KErrCryptoArgument;
        return nullptr;
    }
    TBytes digestInfo(KSha256DigestInfo, KSha256DigestInfo + sizeof KSha256DigestInfo);
    const TBytes digest = Ossl::Sha256L(aData, std::size_t(aLength));
    digestInfo.insert(digestInfo.end(), digest.begin(), digest.end());
    TBytes signature;
    aError = iCard->SignL(CardLayout::KUserKey, digestInfo, signature);
    if (aError == KErrSecurityState)
        iPinVerified = false;
    if (aError != KErrNone)
        return nullptr;
    return CBufData::NewFromDataL(signature.data(), TInt(signature.size()));
}
