// The exported factories and deleters of the objects the client holds.
#include <memory>

#include "ombrex/ombrex.h"
#include "textutil.h"

namespace {

// The query writes an untyped pointer, so the cast must name IMOMContactItem before the result
// converts to IVoid. Because out starts as null, a refused query yields null.
IVoid* InterfaceOf(TContactItem* aItem)
{
    void* out = nullptr;
    aItem->QueryInterface(KContactItemInterfaceId, &out);
    return static_cast<IMOMContactItem*>(out);
}

// Deletes the object behind a client interface.
void DeleteBehind(IVoid* aInterface)
{
    // A null interface is accepted and ignored; without this test GetBase would be called on a
    // null pointer.
    if (!aInterface)
        return;
    // GetBase leads to the CBase, whose virtual destructor takes down the whole object whatever
    // its class.
    delete aInterface->GetBase();
}

} // namespace

IVoid* CreateContactItem(const std::u16string& aAddress, const std::u16string& aName,
                         TInt32 aConnection, TInt32 aPresence, TInt32 aUserSessionStatus,
                         TInt32 aContactType, TInt32 aClientType, TInt32 aLoginMethod,
                         const STimeData& aTime, TInt32 aInviteType)
{
    // The last constructor argument is fixed at 0 and is not open to the client.
    return InterfaceOf(new TContactItem(NOmText::Des(aAddress), NOmText::Des(aName), aConnection,
                                        aPresence, aUserSessionStatus, aContactType, aClientType,
                                        aLoginMethod, aTime, aInviteType, 0));
}

IVoid* CreateContactItem(const std::u16string& aAddress)
{
    return InterfaceOf(new TContactItem(NOmText::Des(aAddress)));
}

IVoid* CreateContactItem(IMOMContactItem* aItem)
{
    // The getters return UTF-8 and the factory takes UTF-16, so both texts are converted first.
    // The copy reads through the interface alone and so does not depend on the class behind it;
    // aItem must not be null.
    const std::u16string address = Utf8ToWide(aItem->GetAddress());
    const std::u16string name = Utf8ToWide(aItem->GetName());
    return CreateContactItem(address, name, aItem->GetConnectionStatus(),
                             aItem->GetPresenceStatus(), aItem->GetUserSessionStatus(),
                             aItem->GetContactType(), aItem->GetClientType(),
                             aItem->GetLoginMethod(), aItem->GetStatusTime(),
                             aItem->GetInviteType());
}

IVoid* CreateContactItem()
{
    return InterfaceOf(new TContactItem);
}

void DeleteContactItem(IMOMContactItem* aItem)
{
    DeleteBehind(aItem);
}

void DestroyOffMsgOM(IMOMOffMsg* aMessage)
{
    // Offline messages have their own destroy function and do not go through DeleteBehind.
    DestroyOffMsg(aMessage);
}

void DeleteAttachment(IVoid* aAttachment)
{
    DeleteBehind(aAttachment);
}

void DeleteMissedEventStM(IVoid* aEvent)
{
    DeleteBehind(aEvent);
}

void DeleteRecentListItem(IMOMRecentListItem* aItem)
{
    DeleteBehind(aItem);
}
