/*
 * Creates and copies recent-list items and lets clients read them through iInterface, an object
 * that works on the fields of the item it belongs to. QueryInterface hands out that object, its
 * getters return UTF-8 strings, and Clone goes back to the copying NewL, so a clone is a complete
 * item of its own.
 */
#include "kordel/recentlistitem.h"

#include <memory>

#include "kordel/textconv.h"

CRecentListItem* CRecentListItem::NewL()
{
    std::unique_ptr<CRecentListItem> item(new CRecentListItem);
    item->iText = NPayload::TextL(TPtrC16());
    return item.release();
}

CRecentListItem* CRecentListItem::NewL(const CRecentListItem& aOther)
{
    std::unique_ptr<CRecentListItem> item(new CRecentListItem);
    item->iItemId = aOther.iItemId;
    item->iFlagA = aOther.iFlagA;
    item->iValueA = aOther.iValueA;
    item->iSession = aOther.iSession;
    // The text is made anew for the copy instead of sharing the pointer; a source whose iText is
    // null passes an empty descriptor.
    item->iText = NPayload::TextL(aOther.iText ? TPtrC16(*aOther.iText) : TPtrC16());
    item->iValueB = aOther.iValueB;
    item->iFlagB = aOther.iFlagB;
    item->iValueC = aOther.iValueC;
    item->iValueD = aOther.iValueD;
    item->iValueE = aOther.iValueE;
    item->iTimeA = aOther.iTimeA;
    item->iTimeB = aOther.iTimeB;
    item->iContact.Set(aOther.iContact);
    item->iValueF = aOther.iValueF;
    return item.release();
}

TInt CRecentListItem::QueryInterface(TInt aId, void** aOut) noexcept
{
    if (aId != KRecentListItemInterfaceId)
        return KErrNotSupported;
    *aOut = static_cast<IMOMRecentListItem*>(&iInterface);
    return 0;
}

IMOMRecentListItem* CRecentListItem::XRecentListItem::Clone()
{
    // The pointer leads into the new item, which lives on behind it.
    return &CRecentListItem::NewL(iItem)->iInterface;
}

std::string CRecentListItem::XRecentListItem::GetSession()
{
    std::unique_ptr<HBufC16> text(iItem.iSession.TextL());
    return Utf16ToUtf8String(*text);
}

std::string CRecentListItem::XRecentListItem::GetText()
{
    return iItem.iText ? Utf16ToUtf8String(*iItem.iText) : std::string();
}

std::string CRecentListItem::XRecentListItem::GetAddress()
{
    return Utf16ToUtf8String(iItem.iContact.Address());
}

std::string CRecentListItem::XRecentListItem::GetName()
{
    return Utf16ToUtf8String(iItem.iContact.Name());
}
