// One missed event (a call or message the user did not take), as the SIP
// stack reports it and the client reads it.
#pragma once

#include <string>

#include "kordel/contactitem.h"
#include "kordel/ivoid.h"
#include "kvcommon/timedata.h"
#include "tardel/base.h"

constexpr TInt KMissedEventInterfaceId = 0x2700;

class IMOMMissedEventStM : public IVoid
{
public:
    // A new copy; the caller frees it through GetBase.
    virtual IMOMMissedEventStM* Clone() = 0;
    virtual TUint32 GetId() = 0;
    virtual std::string GetAddress() = 0;
    virtual std::string GetName() = 0;
    virtual void SetAddress(std::string aAddress) = 0;
    virtual const STimeData& GetTime() = 0;
    virtual TUint32 GetState() = 0;
    virtual void ClearState() = 0;

protected:
    ~IMOMMissedEventStM() = default;
};

class CMissedEventStM final : public CBase
{
public:
    // Copies the contact and a capped copy of the time.
    static CMissedEventStM* NewL(TUint32 aId, const TContactItemBase& aContact,
                                 const STimeData& aTime, TUint32 aState);
    CMissedEventStM* CloneL() const;

    TInt QueryInterface(TInt aId, void** aOut) noexcept;

private:
    class XOMMissedEventStM final : public IMOMMissedEventStM
    {
    public:
        explicit XOMMissedEventStM(CMissedEventStM& aEvent) noexcept : iEvent(aEvent) {}
        TInt QueryInterface(TInt aId, void** aOut) override { return iEvent.QueryInterface(aId, aOut); }
        CBase* GetBase() override { return &iEvent; }
        IMOMMissedEventStM* Clone() override;
        TUint32 GetId() override { return iEvent.iId; }
        std::string GetAddress() override;
        std::string GetName() override;
        void SetAddress(std::string aAddress) override;
        const STimeData& GetTime() override { return iEvent.iTime; }
        TUint32 GetState() override { return iEvent.iState; }
        void ClearState() override { iEvent.iState = 0; }

    private:
        CMissedEventStM& iEvent;
    };

    CMissedEventStM() noexcept : iInterface(*this) {}

    XOMMissedEventStM iInterface;

public:
    TUint32 iId = 0;
    TContactItemBase iContact;
    STimeData iTime;
    // 0 once the client cleared it.
    TUint32 iState = 0;
};
