// The own user's record, as far as the manager's spine reads it.
#pragma once

#include <atomic>

#include "kordel/payloadbase.h"
#include "tardel/base.h"

class CZebUser final : public CBase
{
public:
    enum TState : TInt
    {
        EOnline = 1,
        EOffline = 2,
    };

    // Logged-in state: the name is set. Any thread.
    TBool IsNameSet() const noexcept { return iNameSet.load(std::memory_order_acquire); }
    void SetNameL(const TDesC16& aName);
    const TDesC16* Name() const noexcept { return iName.get(); }

    // Stored lower-cased.
    void SetAddressL(const TDesC16& aAddress);
    TPtrC16 Address() const noexcept;
    TInt LoginMethod() const noexcept { return iLoginMethod; }
    void SetLoginMethod(TInt aMethod) noexcept { iLoginMethod = aMethod; }
    // The SSRC of the voice leg.
    TInt NumericId() const noexcept { return iNumericId; }
    void SetNumericId(TInt aId) noexcept { iNumericId = aId; }

    TInt State() const noexcept { return iState; }
    void SetState(TInt aState) noexcept { iState = aState; }

    // Forgets the login.
    void Reset() noexcept;

private:
    TOwnedText iAddress;
    TInt iLoginMethod = 0;
    TOwnedText iName;
    TInt iNumericId = 0;
    std::atomic<TBool> iNameSet{false};
    TInt iState = EOffline;
};
