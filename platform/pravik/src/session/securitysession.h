// The user's security session: on the smart card when one with the user's
// key and chain answers (card/cardlink.h has the card's layout), else over a
// software key: the certificate chain in "identity.crt" (PEM, the user's
// certificate first, its authorities after) and the private key in
// "identity.key" (PKCS#8 sealed with the PIN by PBES2), both in the security
// directory.
#pragma once

#include <memory>
#include <vector>

#include "common/ossl.h"
#include "cryptoapi/securitysession.h"

class CCardLink;

class CSecuritySession final : public MSessionObject
{
public:
    // Wrong PINs in a row after which the key stays locked for this object.
    static constexpr TInt KMaxPinTries = 3;

    static CBaseCryptoObject* NewL(MCryptoHost* aHost);
    void Release() override;

    TInt PrepareL() override;
    // Not while on a card that went away, so PrepareL looks again.
    TBool IsReady() override;
    CBaseCertificate* CertificateL(TInt aIndex, TInt aFlags) override;
    TBool KeepsPin() override { return iKey != nullptr || iPinVerified; }
    TInt ChangePinL(const TUint8* aOld, TInt aOldLength, const TUint8* aNew,
                    TInt aNewLength) override;
    TInt ChangeSecondPinL(const TUint8* aOld, TInt aOldLength, const TUint8* aNew,
                          TInt aNewLength) override;
    TInt SetPinL(const TUint8* aPin, TInt aLength) override;
    CKVString* SignerCertificateL(TInt aIndex) override;
    CKVString* SignL(const TUint8* aData, TInt aLength, TInt* aError) override;
    // After a password login the server accepted: opens a software key
    // sealed with that password. A key sealed with anything else stays shut,
    // and no wrong PIN is counted for it.
    TInt OpenWithPasswordL(const TUint8* aPassword, TInt aLength);

private:
    explicit CSecuritySession(MCryptoHost* aHost) noexcept : MSessionObject(aHost) {}
    // The key the PIN opens, or the code why not (counting a wrong PIN
    // when aCount).
    TInt OpenKeyL(const TUint8* aPin, TInt aLength, TPkey& aKey, bool aCount = true);
    // Takes the card when it holds the user's key and chain (cardsession.cpp).
    bool PrepareCardL();
    TInt SetCardPinL(const TUint8* aPin, TInt aLength);
    TInt ChangeCardPinL(const TUint8* aOld, TInt aOldLength, const TUint8* aNew,
                        TInt aNewLength);
    CKVString* CardSignL(const TUint8* aData, TInt aLength, TInt& aError);

    std::vector<TX509> iChain;
    TPkey iKey;
    TInt iWrongPins = 0;
    // Set while the session works on the card; the card counts its own
    // wrong PINs.
    std::shared_ptr<CCardLink> iCard;
    bool iPinVerified = false;
};
