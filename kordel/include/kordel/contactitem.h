// Contacts: the identity and the server-reported state of a user, as
// contact-list entries, session participants and message senders carry them.
#pragma once

#include <string>

#include "kordel/ivoid.h"
#include "kvcommon/des.h"
#include "kvcommon/timedata.h"
#include "tardel/base.h"

class TContactItemBase;
class TContactItem;

constexpr TInt KContactItemBaseInterfaceId = 0x2100;
constexpr TInt KContactItemInterfaceId = 0x2200;
// Longest address or name an item holds, in UTF-16 units.
constexpr TInt KContactTextMax = 128;

// The identity of a contact for the client; its texts are UTF-8.
class IMOMContactItemBase : public IVoid
{
public:
    virtual std::string GetAddress() = 0;
    virtual std::string GetName() = 0;
    virtual void SetName(std::string aName) = 0;
    // Copies address and name of the item behind aOther.
    virtual void Set(IMOMContactItemBase* aOther) = 0;
    virtual void Set(std::string aAddress, std::string aName) = 0;

protected:
    ~IMOMContactItemBase() = default;
};

// A contact with its state, for the client.
class IMOMContactItem : public IVoid
{
public:
    virtual TInt32 GetContactType() = 0;
    virtual TInt32 GetConnectionStatus() = 0;
    virtual void SetConnectionStatus(TInt32 aValue) = 0;
    virtual TInt32 GetPresenceStatus() = 0;
    virtual void SetPresenceStatus(TInt32 aValue) = 0;
    virtual TInt32 GetUserSessionStatus() = 0;
    virtual void SetUserSessionStatus(TInt32 aValue) = 0;
    virtual TInt32 GetClientType() = 0;
    virtual void SetClientType(TInt32 aValue) = 0;
    virtual TInt32 GetLoginMethod() = 0;
    virtual void SetLoginMethod(TInt32 aValue) = 0;
    virtual STimeData GetStatusTime() = 0;
    virtual void SetStatusTime(STimeData aTime) = 0;
    virtual TInt32 GetInviteType() = 0;
    virtual void SetInviteType(TInt32 aValue) = 0;
    virtual void Set(std::string aAddress, std::string aName) = 0;
    virtual void Set(IMOMContactItem* aOther) = 0;
    virtual void Set(std::string aAddress, std::string aName, TInt32 aConnectionStatus,
                     TInt32 aPresenceStatus, TInt32 aUserSessionStatus, TInt32 aContactType,
                     TInt32 aClientType, TInt32 aLoginMethod, const STimeData* aStatusTime,
                     TInt32 aInviteType) = 0;
    virtual std::string GetAddress() = 0;
    virtual std::string GetName() = 0;
    virtual void SetName(std::string aName) = 0;

protected:
    ~IMOMContactItem() = default;
};

class TContactItemBase : public CBase
{
public:
    TContactItemBase() noexcept;
    // Leaves KErrOverflow when a text is longer than KContactTextMax.
    TContactItemBase(const TDesC16& aAddress, const TDesC16& aName);
    TContactItemBase(const TContactItemBase& aOther) noexcept;
    TContactItemBase& operator=(const TContactItemBase& aOther) noexcept;

    TPtrC16 Address() const noexcept { return TPtrC16(iAddress, iAddressLength); }
    TPtrC16 Name() const noexcept { return TPtrC16(iName, iNameLength); }

    void Set(const TContactItemBase& aOther) noexcept;
    // Longer texts are cut to KContactTextMax; the address is lower-cased.
    void Set(const TDesC16& aAddress, const TDesC16& aName) noexcept;
    void SetName(const TDesC16& aName) noexcept;

    // Offers only the identity interface.
    TInt QueryInterface(TInt aId, void** aOut) noexcept;

protected:
    class XContactItemBase final : public IMOMContactItemBase
    {
    public:
        explicit XContactItemBase(TContactItemBase& aItem) noexcept : iItem(&aItem) {}
        TInt QueryInterface(TInt aId, void** aOut) override;
        CBase* GetBase() override { return iItem; }
        std::string GetAddress() override;
        std::string GetName() override;
        void SetName(std::string aName) override;
        void Set(IMOMContactItemBase* aOther) override;
        void Set(std::string aAddress, std::string aName) override;

    private:
        TContactItemBase* iItem;
    };

    XContactItemBase iBaseInterface;

private:
    TText16 iAddress[KContactTextMax];
    TInt iAddressLength = 0;
    TText16 iName[KContactTextMax];
    TInt iNameLength = 0;
};

class TContactItem : public TContactItemBase
{
public:
    // Mask bits of Update, applied in this order.
    enum TUpdateBit : TUint32
    {
        EUpdateReset = 0x001,
        EUpdateName = 0x002,
        EUpdateContactType = 0x004,
        EUpdateConnectionStatus = 0x008,
        EUpdatePresenceStatus = 0x010,
        EUpdateUserSessionStatus = 0x020,
        EUpdateClientType = 0x040,
        EUpdateLoginMethod = 0x080,
        EUpdateStatusTime = 0x100,
        EUpdateInviteType = 0x200,
        EUpdateSourceId = 0x400,
        EUpdateAll = 0x7ff,
    };

    TContactItem() noexcept;
    // Address and name from aAddress, contact type 1. Leaves KErrOverflow for
    // a text longer than KContactTextMax.
    explicit TContactItem(const TDesC16& aAddress);
    // Note the order: the contact type comes after the statuses here but
    // first among the fields. The status time is kept as given, uncapped.
    TContactItem(const TDesC16& aAddress, const TDesC16& aName, TInt32 aConnectionStatus,
                 TInt32 aPresenceStatus, TInt32 aUserSessionStatus, TInt32 aContactType,
                 TInt32 aClientType, TInt32 aLoginMethod, const STimeData& aStatusTime,
                 TInt32 aInviteType, TUint32 aSourceId);
    TContactItem(const TContactItem& aOther) noexcept;
    TContactItem& operator=(const TContactItem& aOther) noexcept;

    TInt32 ContactType() const noexcept { return iContactType; }
    TInt32 ConnectionStatus() const noexcept { return iConnectionStatus; }
    TInt32 PresenceStatus() const noexcept { return iPresenceStatus; }
    TInt32 UserSessionStatus() const noexcept { return iUserSessionStatus; }
    TInt32 ClientType() const noexcept { return iClientType; }
    TInt32 LoginMethod() const noexcept { return iLoginMethod; }
    const STimeData& StatusTime() const noexcept { return iStatusTime; }
    TInt32 InviteType() const noexcept { return iInviteType; }
    TUint32 SourceId() const noexcept { return iSourceId; }

    void SetContactType(TInt32 aValue) noexcept { iContactType = aValue; }
    void SetConnectionStatus(TInt32 aValue) noexcept { iConnectionStatus = aValue; }
    void SetPresenceStatus(TInt32 aValue) noexcept { iPresenceStatus = aValue; }
    void SetUserSessionStatus(TInt32 aValue) noexcept { iUserSessionStatus = aValue; }
    void SetClientType(TInt32 aValue) noexcept { iClientType = aValue; }
    void SetLoginMethod(TInt32 aValue) noexcept { iLoginMethod = aValue; }
    void SetInviteType(TInt32 aValue) noexcept { iInviteType = aValue; }
    void SetSourceId(TUint32 aValue) noexcept { iSourceId = aValue; }
    // Stores a capped copy.
    void SetStatusTime(const STimeData& aTime) noexcept;

    // Copies texts and every field; the status time is capped.
    void Set(const TContactItem& aOther) noexcept;
    // Texts as TContactItemBase::Set, then the fields; the status time is
    // capped (a null time leaves it as it is); the source id stays.
    void Set(const TDesC16& aAddress, const TDesC16& aName, TInt32 aConnectionStatus,
             TInt32 aPresenceStatus, TInt32 aUserSessionStatus, TInt32 aContactType,
             TInt32 aClientType, TInt32 aLoginMethod, const STimeData* aStatusTime,
             TInt32 aInviteType) noexcept;
    // Copies the fields that aMask selects (TUpdateBit) from aOther; a null
    // aOther changes nothing. Only EUpdateReset changes the address.
    void Update(const TContactItem* aOther, TUint32 aMask) noexcept;

    // Offers the identity and the contact interfaces.
    TInt QueryInterface(TInt aId, void** aOut) noexcept;
    // Trace hook, silent in this build.
    void Log(const char* aFunction, const char* aFile, TInt aLine) const noexcept;

private:
    class XMOMContactItem final : public IMOMContactItem
    {
    public:
        explicit XMOMContactItem(TContactItem& aItem) noexcept : iItem(&aItem) {}
        TInt QueryInterface(TInt aId, void** aOut) override;
        CBase* GetBase() override { return iItem; }
        TInt32 GetContactType() override { return iItem->iContactType; }
        TInt32 GetConnectionStatus() override { return iItem->iConnectionStatus; }
        void SetConnectionStatus(TInt32 aValue) override { iItem->iConnectionStatus = aValue; }
        TInt32 GetPresenceStatus() override { return iItem->iPresenceStatus; }
        void SetPresenceStatus(TInt32 aValue) override { iItem->iPresenceStatus = aValue; }
        TInt32 GetUserSessionStatus() override { return iItem->iUserSessionStatus; }
        void SetUserSessionStatus(TInt32 aValue) override { iItem->iUserSessionStatus = aValue; }
        TInt32 GetClientType() override { return iItem->iClientType; }
        void SetClientType(TInt32 aValue) override { iItem->iClientType = aValue; }
        TInt32 GetLoginMethod() override { return iItem->iLoginMethod; }
        void SetLoginMethod(TInt32 aValue) override { iItem->iLoginMethod = aValue; }
        STimeData GetStatusTime() override { return iItem->iStatusTime; }
        void SetStatusTime(STimeData aTime) override { iItem->SetStatusTime(aTime); }
        TInt32 GetInviteType() override { return iItem->iInviteType; }
        void SetInviteType(TInt32 aValue) override { iItem->iInviteType = aValue; }
        void Set(std::string aAddress, std::string aName) override;
        void Set(IMOMContactItem* aOther) override;
        void Set(std::string aAddress, std::string aName, TInt32 aConnectionStatus,
                 TInt32 aPresenceStatus, TInt32 aUserSessionStatus, TInt32 aContactType,
                 TInt32 aClientType, TInt32 aLoginMethod, const STimeData* aStatusTime,
                 TInt32 aInviteType) override;
        std::string GetAddress() override;
        std::string GetName() override;
        void SetName(std::string aName) override;

    private:
        TContactItem* iItem;
    };

    XMOMContactItem iItemInterface;
    TInt32 iContactType = 0;
    TInt32 iConnectionStatus = 0;
    TInt32 iPresenceStatus = 0;
    TInt32 iUserSessionStatus = 0;
    TInt32 iClientType = 0;
    TInt32 iLoginMethod = 0;
    STimeData iStatusTime;
    TInt32 iInviteType = 0;
    TUint32 iSourceId = 0;
};
