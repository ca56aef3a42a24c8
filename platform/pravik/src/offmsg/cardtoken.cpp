// The offline-message token on the smart card: its certificate is read
// from the card, the card's PIN opens it, and envelopes are opened by the
// card's offline-message key.
#include "card/cardkey.h"
#include "card/cardlink.h"
#include "cryptoapi/securityerrors.h"
#include "kvcommon/errors.h"
#include "kvcommon/leave.h"
#include "offmsgtoken.h"

TInt COffMsgToken::CardStatusL(CCardLink& aCard, TX509& aCert) const
{
    if (!aCard.IsPersonalisedL())
        return ECardNotPersonalised;
    std::vector<TX509> certificates = aCard.CertificatesL(CardLayout::KOffMsgCertificate);
    if (certificates.empty() ||
        !aCard.HoldsKeyOfL(CardLayout::KOffMsgKey, certificates.front().get()))
        return ECardNoToken;
    // Someone else's card opens no messages of this user.
    if (iAddress.empty() || !Ossl::NamesAddress(certificates.front().get(), iAddress))
        return ECardOtherUser;
    aCert = std::move(certificates.front());
    return ECardTokenReady;
}

TInt COffMsgToken::FindCardL()
{
    std::shared_ptr<CCardLink> card = CCardLink::OpenL();
    if (!card)
        return KErrSecurityKeyFailed;
    TX509 cert;
    const TInt status = CardStatusL(*card, cert);
    THeldPtr<CTokenKey> key;
    if (status == ECardTokenReady) {
        auto state = std::make_shared<TTokenState>();
        state->iCard = std::move(card);
        state->iCert = std::move(cert);
        key.reset(CTokenKey::NewL(state));
        SetCurrent(std::move(state));
        iMaySetPassword = false;
    }
    if (iCallBack != nullptr)
        iCallBack->CallBackL(key.release(), status);
    return KErrNone;
}

TInt COffMsgToken::UnlockCardL(TTokenState& aState, const TUint8* aPin, TInt aLength)
{
    const TInt verified = aState.iCard->VerifyPinL(aPin, aLength);
    if (verified != KErrNone) {
        // The card forgets an earlier verification on a failed one.
        aState.iKey.reset();
        return verified;
    }
    if (!aState.iKey)
        aState.iKey = CardKey::NewL(aState.iCard, CardLayout::KOffMsgKey, aState.iCert.get());
    return KErrNone;
}

TInt COffMsgToken::ChangeCardPinL(TTokenState& aState, const TUint8* aOld, TInt aOldLength,
                                  const TUint8* aNew, TInt aNewLength)
{
    const TInt changed = aState.iCard->ChangePinL(aOld, aOldLength, aNew, aNewLength);
    if (changed != KErrNone) {
        if (changed != KErrSecurityKeyFailed)
            aState.iKey.reset();
        return changed;
    }
    // The change verified the old PIN: the token is open.
    if (!aState.iKey)
        aState.iKey = CardKey::NewL(aState.iCard, CardLayout::KOffMsgKey, aState.iCert.get());
    return KErrNone;
}
