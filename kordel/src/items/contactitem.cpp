/*
 * Holds a contact's address and name in fixed UTF-16 buffers with separate lengths, and adds
 * status fields in the derived item. Addresses are stored in lower case, while names keep their
 * case. Each item contains interface objects bound to it, which convert between UTF-8 strings and
 * the stored text and forward to the item. Whole items are copied by assignment or Set, and Update
 * takes over just the fields picked by a mask.
 */
#include "kordel/contactitem.h"

#include <algorithm>

#include "kordel/textconv.h"
#include "kordel/timehelp.h"
#include "kvcommon/casefold.h"
#include "kvcommon/leave.h"

namespace {

// Stores at most KContactTextMax units of aText; returns the stored length.
TInt StoreText(TText16* aTarget, const TDesC16& aText) noexcept
{
    // Longer text is cut, not refused: KContactTextMax + 5 units lose the last five. No terminator
    // is written, so the returned length must be stored with the buffer, as it alone marks where
    // the text ends.
    const TInt length = std::min(aText.Length(), KContactTextMax);
    std::copy_n(aText.Ptr(), length, aTarget);
    return length;
}

// Works unit by unit in place, so the length never changes and the stored length stays valid.
void LowerCase(TText16* aText, TInt aLength) noexcept
{
    for (TInt i = 0; i < aLength; ++i)
        aText[i] = LowerCaseUnit(aText[i]);
}

// Exactly KContactTextMax units still pass. Only construction from texts uses this check; the
// setters are noexcept and cut the text instead.
void CheckTextL(const TDesC16& aText)
{
    if (aText.Length() > KContactTextMax)
        User::Leave(KErrOverflow);
}

// The view does not own the text. In the calls below the converted string is a temporary that
// lives until the end of the full expression, so the view holds for that call but must not be
// kept.
TPtrC16 View(const std::u16string& aText) noexcept
{
    return TPtrC16(aText.data(), TInt(aText.size()));
}

} // namespace

// ---- TContactItemBase ----

TContactItemBase::TContactItemBase() noexcept : iBaseInterface(*this) {}

// Both texts are checked before either is stored, so an overlong one leaves with KErrOverflow and
// no item comes into being.
TContactItemBase::TContactItemBase(const TDesC16& aAddress, const TDesC16& aName)
    : iBaseInterface(*this)
{
    CheckTextL(aAddress);
    CheckTextL(aName);
    Set(aAddress, aName);
}

// The interface object is bound to the new item rather than copied; a copied one would still refer
// to aOther.
TContactItemBase::TContactItemBase(const TContactItemBase& aOther) noexcept
    : CBase(), iBaseInterface(*this)
{
    Set(aOther);
}

TContactItemBase& TContactItemBase::operator=(const TContactItemBase& aOther) noexcept
{
    Set(aOther);
    return *this;
}

void TContactItemBase::Set(const TContactItemBase& aOther) noexcept
{
    if (&aOther == this)
        return;
    // The other address was lowered when it was stored and already fits the buffer, so it is
    // neither lowered again nor cut here.
    iAddressLength = StoreText(iAddress, aOther.Address());
    iNameLength = StoreText(iName, aOther.Name());
}

// Lowering is done on the stored copy, which leaves the caller's text alone. Given "Bob@Host" for
// both, the item holds the address "bob@host" and the name "Bob@Host".
void TContactItemBase::Set(const TDesC16& aAddress, const TDesC16& aName) noexcept
{
    iAddressLength = StoreText(iAddress, aAddress);
    LowerCase(iAddress, iAddressLength);
    SetName(aName);
}

void TContactItemBase::SetName(const TDesC16& aName) noexcept
{
    iNameLength = StoreText(iName, aName);
}

TInt TContactItemBase::QueryInterface(TInt aId, void** aOut) noexcept
{
    // On an unknown id *aOut is left as it was, so callers must test the result before using the
    // pointer.
    if (aId != KContactItemBaseInterfaceId)
        return KErrNotSupported;
    *aOut = static_cast<IMOMContactItemBase*>(&iBaseInterface);
    return 0;
}

TInt TContactItemBase::XContactItemBase::QueryInterface(TInt aId, void** aOut)
{
    // Only the identity interface, also when the item is a full contact.
    return iItem->TContactItemBase::QueryInterface(aId, aOut);
}

std::string TContactItemBase::XContactItemBase::GetAddress()
{
    return Utf16ToUtf8String(iItem->Address());
}

std::string TContactItemBase::XContactItemBase::GetName()
{
    return Utf16ToUtf8String(iItem->Name());
}

void TContactItemBase::XContactItemBase::SetName(std::string aName)
{
    iItem->SetName(View(Utf8ToWide(aName)));
}

void TContactItemBase::XContactItemBase::Set(IMOMContactItemBase* aOther)
{
    // A null interface, or one whose object is not a contact item, gives null here and the call
    // changes nothing, without reporting it.
    const auto* other = aOther ? dynamic_cast<TContactItemBase*>(aOther->GetBase()) : nullptr;
    if (other)
        iItem->TContactItemBase::Set(*other);
}

void TContactItemBase::XContactItemBase::Set(std::string aAddress, std::string aName)
{
    iItem->TContactItemBase::Set(View(Utf8ToWide(aAddress)), View(Utf8ToWide(aName)));
}

// ---- TContactItem ----

TContactItem::TContactItem() noexcept : iItemInterface(*this) {}

// The address also serves as the name, with the case it was given in. Contact type 1 is the same
// value that Update sets on a reset.
TContactItem::TContactItem(const TDesC16& aAddress)
    : TContactItemBase(aAddress, aAddress), iItemInterface(*this), iContactType(1)
{
}

TContactItem::TContactItem(const TDesC16& aAddress, const TDesC16& aName,
                           TInt32 aConnectionStatus, TInt32 aPresenceStatus,
                           TInt32 aUserSessionStatus, TInt32 aContactType, TInt32 aClientType,
                           TInt32 aLoginMethod, const STimeData& aStatusTime, TInt32 aInviteType,
                           TUint32 aSourceId)
    : TContactItemBase(aAddress, aName), iItemInterface(*this), iContactType(aContactType),
      iConnectionStatus(aConnectionStatus), iPresenceStatus(aPresenceStatus),
      iUserSessionStatus(aUserSessionStatus), iClientType(aClientType),
      iLoginMethod(aLoginMethod), iStatusTime(aStatusTime), iInviteType(aInviteType),
      iSourceId(aSourceId)
{
}

TContactItem::TContactItem(const TContactItem& aOther) noexcept
    : TContactItemBase(aOther), iItemInterface(*this), iContactType(aOther.iContactType),
      iConnectionStatus(aOther.iConnectionStatus), iPresenceStatus(aOther.iPresenceStatus),
      iUserSessionStatus(aOther.iUserSessionStatus), iClientType(aOther.iClientType),
      iLoginMethod(aOther.iLoginMethod), iStatusTime(aOther.iStatusTime),
      iInviteType(aOther.iInviteType), iSourceId(aOther.iSourceId)
{
}

// iItemInterface is left out on purpose, since it must stay bound to this item. A field added to
// the class has to be added here and in the copy constructor as well.
TContactItem& TContactItem::operator=(const TContactItem& aOther) noexcept
{
    if (&aOther != this) {
        TContactItemBase::operator=(aOther);
        iContactType = aOther.iContactType;
        iConnectionStatus = aOther.iConnectionStatus;
        iPresenceStatus = aOther.iPresenceStatus;
        iUserSessionStatus = aOther.iUserSessionStatus;
        iClientType = aOther.iClientType;
        iLoginMethod = aOther.iLoginMethod;
        iStatusTime = aOther.iStatusTime;
        iInviteType = aOther.iInviteType;
        iSourceId = aOther.iSourceId;
    }
    return *this;
}

void TContactItem::SetStatusTime(const STimeData& aTime) noexcept
{
    CopyTimeDataCapped(iStatusTime, aTime);
}

void TContactItem::Set(const TContactItem& aOther) noexcept
{
    *this = aOther;
    // The assignment copied the time as it stands; this stores it again through
    // CopyTimeDataCapped.
    SetStatusTime(aOther.iStatusTime);
}

// Replaces everything except the source id, which keeps its value. Overlong texts are cut, where
// the constructor with the same texts would leave.
void TContactItem::Set(const TDesC16& aAddress, const TDesC16& aName, TInt32 aConnectionStatus,
                       TInt32 aPresenceStatus, TInt32 aUserSessionStatus, TInt32 aContactType,
                       TInt32 aClientType, TInt32 aLoginMethod, const STimeData* aStatusTime,
                       TInt32 aInviteType) noexcept
{
    TContactItemBase::Set(aAddress, aName);
    iConnectionStatus = aConnectionStatus;
    iPresenceStatus = aPresenceStatus;
    iUserSessionStatus = aUserSessionStatus;
    iContactType = aContactType;
    iClientType = aClientType;
    iLoginMethod = aLoginMethod;
    // A null time means that the old status time is kept.
    if (aStatusTime)
        SetStatusTime(*aStatusTime);
    iInviteType = aInviteType;
}

// Copies only the fields whose bits are set; a mask of 0 or a null item changes nothing. The
// address is replaced only by EUpdateReset. For example, EUpdateReset with EUpdatePresenceStatus,
// from an item "a@h" named "Ann" with presence 3, gives address and name "a@h", contact type 1,
// presence 3 and defaults elsewhere.
void TContactItem::Update(const TContactItem* aOther, TUint32 aMask) noexcept
{
    if (!aOther)
        return;
    // A copy, so that updating an item from itself still sees its fields.
    const TContactItem other(*aOther);
    // The reset has to come first, because it would wipe any field taken over before it.
    if (aMask & EUpdateReset) {
        // As a new item made from the other's address alone; the address is
        // stored already, so it cannot be too long.
        *this = TContactItem();
        TContactItemBase::Set(other.Address(), other.Address());
        iContactType = 1;
    }
    // An empty name is replaced by the address, so the item still has something to show.
    if (aMask & EUpdateName)
        SetName(other.Name().Length() ? other.Name() : other.Address());
    if (aMask & EUpdateContactType)
        iContactType = other.iContactType;
    if (aMask & EUpdateConnectionStatus)
        iConnectionStatus = other.iConnectionStatus;
    if (aMask & EUpdatePresenceStatus)
        iPresenceStatus = other.iPresenceStatus;
    if (aMask & EUpdateUserSessionStatus)
        iUserSessionStatus = other.iUserSessionStatus;
    if (aMask & EUpdateClientType)
        iClientType = other.iClientType;
    if (aMask & EUpdateLoginMethod)
        iLoginMethod = other.iLoginMethod;
    if (aMask & EUpdateStatusTime)
        SetStatusTime(other.iStatusTime);
    if (aMask & EUpdateInviteType)
        iInviteType = other.iInviteType;
    if (aMask & EUpdateSourceId)
        iSourceId = other.iSourceId;
}

TInt TContactItem::QueryInterface(TInt aId, void** aOut) noexcept
{
    if (aId == KContactItemInterfaceId) {
        *aOut = static_cast<IMOMContactItem*>(&iItemInterface);
        return 0;
    }
    // The full contact also answers to the base id, so one query method serves both interfaces.
    return TContactItemBase::QueryInterface(aId, aOut);
}

void TContactItem::Log(const char*, const char*, TInt) const noexcept {}

TInt TContactItem::XMOMContactItem::QueryInterface(TInt aId, void** aOut)
{
    return iItem->QueryInterface(aId, aOut);
}

void TContactItem::XMOMContactItem::Set(std::string aAddress, std::string aName)
{
    // Changes only the two texts; the status fields of the contact stay as they are.
    iItem->TContactItemBase::Set(View(Utf8ToWide(aAddress)), View(Utf8ToWide(aName)));
}

void TContactItem::XMOMContactItem::Set(IMOMContactItem* aOther)
{
    // The other item must be a full contact. One that is only a TContactItemBase fails the cast
    // and is ignored, as is null.
    const auto* other = aOther ? dynamic_cast<TContactItem*>(aOther->GetBase()) : nullptr;
    if (other)
        iItem->Set(*other);
}

void TContactItem::XMOMContactItem::Set(std::string aAddress, std::string aName,
                                        TInt32 aConnectionStatus, TInt32 aPresenceStatus,
                                        TInt32 aUserSessionStatus, TInt32 aContactType,
                                        TInt32 aClientType, TInt32 aLoginMethod,
                                        const STimeData* aStatusTime, TInt32 aInviteType)
{
    iItem->Set(View(Utf8ToWide(aAddress)), View(Utf8ToWide(aName)), aConnectionStatus,
               aPresenceStatus, aUserSessionStatus, aContactType, aClientType, aLoginMethod,
               aStatusTime, aInviteType);
}

std::string TContactItem::XMOMContactItem::GetAddress()
{
    return Utf16ToUtf8String(iItem->Address());
}

std::string TContactItem::XMOMContactItem::GetName()
{
    return Utf16ToUtf8String(iItem->Name());
}

void TContactItem::XMOMContactItem::SetName(std::string aName)
{
    iItem->SetName(View(Utf8ToWide(aName)));
}
