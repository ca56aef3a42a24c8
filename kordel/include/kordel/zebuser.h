// The own user's record: the login and the client's texts, kept between the
// services. The PIN is zero-filled before it is freed.
#pragma once

#include <atomic>

#include "kordel/payloadbase.h"
#include "tardel/base.h"

class CBufData;

class CZebUser final : public CBase
{
public:
    enum TState : TInt
    {
        EOnline = 1,
        EOffline = 2,
    };

    static CZebUser* NewL();
    ~CZebUser() override;

    // Logged-in state: the name is set. Any thread.
    TBool IsNameSet() const noexcept { return iNameSet.load(std::memory_order_acquire); }

    // Each setter replaces the held text with a copy; the address is kept
    // lower-cased. On a leave the old text stays.
    void SetAddressL(const TDesC16& aAddress);
    void SetNameL(const TDesC16& aName);
    void SetPasswordL(const TDesC16& aPassword);
    void SetPinL(const TDesC16& aPin);
    // Wipes the stored PIN, leaving it empty.
    void ClearPassword() noexcept;
    void SetDisplayNameL(const TDesC16& aDisplayName);
    void SetFurtherTextL(const TDesC16& aText);
    // The client's initialisation texts 2 to 6 (aNumber 2 to 6).
    void SetClientTextL(TInt aNumber, const TDesC16& aText);

    TPtrC16 Address() const noexcept { return *iAddress; }
    // Never null.
    const TDesC16* Name() const noexcept { return iName.get(); }
    TPtrC16 Password() const noexcept { return *iPassword; }
    TPtrC16 Pin() const noexcept { return *iPin; }
    TPtrC16 DisplayName() const noexcept { return *iDisplayName; }
    TPtrC16 FurtherText() const noexcept { return *iFurtherText; }
    TPtrC16 ClientText(TInt aNumber) const;

    // A new buffer with client text 4 as UTF-8, the caller's.
    CBufData* ClientText4Utf8L() const;

    TInt State() const noexcept { return iState; }
    void SetState(TInt aState) noexcept { iState = aState; }
    TInt LoginMethod() const noexcept { return iLoginMethod; }
    void SetLoginMethod(TInt aMethod) noexcept { iLoginMethod = aMethod; }
    // Which secret protects the offline-message token: 1 the login
    // password, 2 a token password the user gave, 3 the shared key.
    TInt TokenSecretKind() const noexcept { return iTokenSecretKind; }
    void SetTokenSecretKind(TInt aKind) noexcept { iTokenSecretKind = aKind; }
    // The SSRC of the voice leg.
    TInt NumericId() const noexcept { return iNumericId; }
    void SetNumericId(TInt aId) noexcept { iNumericId = aId; }

    // Forgets the login: name, address, password and PIN (wiped), display
    // name, numeric id, values B and C; state offline.
    void Reset() noexcept;

    TInt32 iValueA = 0;
    // The reconnect value a resumption sends: low half, high half.
    TInt32 iValueB = 0;
    TInt32 iValueC = 0;
    TUint32 iCryptoReadyValue = 0;
    TUint32 iCrlMode = 0;
    // The recent-list item read last.
    TUint64 iLastReadItemId = 0;

private:
    CZebUser() = default;
    void ConstructL();
    static void WipeAndFree(TOwnedText& aText) noexcept;
    TOwnedText& ClientTextField(TInt aNumber);

    TOwnedText iAddress;
    TInt iLoginMethod = 0;
    TInt iTokenSecretKind = 0;
    TOwnedText iName;
    TOwnedText iPassword;
    TOwnedText iPin;
    TInt iNumericId = 0;
    TOwnedText iDisplayName;
    TOwnedText iClientText2;
    TOwnedText iClientText3;
    TInt iState = EOffline;
    TOwnedText iClientText4;
    TOwnedText iFurtherText;
    TOwnedText iClientText5;
    TOwnedText iClientText6;
    std::atomic<TBool> iNameSet{false};
};
