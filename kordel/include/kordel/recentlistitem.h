// One entry of the server's recent list (call history), as the SIP stack
// reports it and the client reads it. The manager gives the fields no
// meaning of its own beyond the item id.
#pragma once

#include <string>

#include "kordel/contactitem.h"
#include "kordel/guid.h"
#include "kordel/ivoid.h"
#include "kordel/payloadbase.h"

constexpr TInt KRecentListItemInterfaceId = 0x2900;

class IMOMRecentListItem : public IVoid
{
public:
    virtual TUint64 GetItemId() = 0;
    virtual bool GetFlagA() = 0;
    virtual TUint32 GetValueA() = 0;
    // A new copy; the caller frees it through GetBase.
    virtual IMOMRecentListItem* Clone() = 0;
    // The session GUID in its 36-character text form.
    virtual std::string GetSession() = 0;
    virtual std::string GetText() = 0;
    virtual TUint32 GetValueB() = 0;
    virtual bool GetFlagB() = 0;
    virtual TUint32 GetValueC() = 0;
    virtual TUint32 GetValueD() = 0;
    virtual TUint32 GetValueE() = 0;
    virtual const STimeData& GetTimeA() = 0;
    virtual const STimeData& GetTimeB() = 0;
    virtual std::string GetAddress() = 0;
    virtual std::string GetName() = 0;
    virtual TUint32 GetValueF() = 0;

protected:
    ~IMOMRecentListItem() = default;
};

class CRecentListItem final : public CBase
{
public:
    // Zero GUID and times, empty text and contact.
    static CRecentListItem* NewL();
    // A copy of every field of aOther.
    static CRecentListItem* NewL(const CRecentListItem& aOther);

    TInt QueryInterface(TInt aId, void** aOut) noexcept;

private:
    class XRecentListItem final : public IMOMRecentListItem
    {
    public:
        explicit XRecentListItem(CRecentListItem& aItem) noexcept : iItem(aItem) {}
        TInt QueryInterface(TInt aId, void** aOut) override { return iItem.QueryInterface(aId, aOut); }
        CBase* GetBase() override { return &iItem; }
        TUint64 GetItemId() override { return iItem.iItemId; }
        bool GetFlagA() override { return iItem.iFlagA; }
        TUint32 GetValueA() override { return iItem.iValueA; }
        IMOMRecentListItem* Clone() override;
        std::string GetSession() override;
        std::string GetText() override;
        TUint32 GetValueB() override { return iItem.iValueB; }
        bool GetFlagB() override { return iItem.iFlagB; }
        TUint32 GetValueC() override { return iItem.iValueC; }
        TUint32 GetValueD() override { return iItem.iValueD; }
        TUint32 GetValueE() override { return iItem.iValueE; }
        const STimeData& GetTimeA() override { return iItem.iTimeA; }
        const STimeData& GetTimeB() override { return iItem.iTimeB; }
        std::string GetAddress() override;
        std::string GetName() override;
        TUint32 GetValueF() override { return iItem.iValueF; }

    private:
        CRecentListItem& iItem;
    };

    CRecentListItem() noexcept : iInterface(*this) {}

    XRecentListItem iInterface;

public:
    // The id that the read and delete requests name.
    TUint64 iItemId = 0;
    bool iFlagA = false;
    TUint32 iValueA = 0;
    TGuid iSession;
    TOwnedText iText;
    TUint32 iValueB = 0;
    bool iFlagB = false;
    TUint32 iValueC = 0;
    TUint32 iValueD = 0;
    TUint32 iValueE = 0;
    STimeData iTimeA;
    STimeData iTimeB;
    TContactItemBase iContact;
    TUint32 iValueF = 0;
};
