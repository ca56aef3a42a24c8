/*
 * Records one missed event: an id, the contact's address and name, a time and a state. NewL fills
 * the record and CloneL goes through NewL again, while the inner interface object gives outside
 * callers UTF-8 access to the contact.
 */
#include "kordel/missedevent.h"

#include <memory>

#include "kordel/payloadbase.h"
#include "kordel/textconv.h"

CMissedEventStM* CMissedEventStM::NewL(TUint32 aId, const TContactItemBase& aContact,
                                       const STimeData& aTime, TUint32 aState)
{
    std::unique_ptr<CMissedEventStM> event(new CMissedEventStM);
    event->iId = aId;
    event->iContact.Set(aContact);
    event->iTime = NPayload::CappedTime(aTime);
    event->iState = aState;
    return event.release();
}

CMissedEventStM* CMissedEventStM::CloneL() const
{
    return NewL(iId, iContact, iTime, iState);
}

TInt CMissedEventStM::QueryInterface(TInt aId, void** aOut) noexcept
{
    if (aId != KMissedEventInterfaceId)
        return KErrNotSupported;
    *aOut = static_cast<IMOMMissedEventStM*>(&iInterface);
    return 0;
}

IMOMMissedEventStM* CMissedEventStM::XOMMissedEventStM::Clone()
{
    // The new event can be reached only through the returned interface, so the receiver is
    // responsible for it.
    return &iEvent.CloneL()->iInterface;
}

std::string CMissedEventStM::XOMMissedEventStM::GetAddress()
{
    return Utf16ToUtf8String(iEvent.iContact.Address());
}

std::string CMissedEventStM::XOMMissedEventStM::GetName()
{
    return Utf16ToUtf8String(iEvent.iContact.Name());
}

void CMissedEventStM::XOMMissedEventStM::SetAddress(std::string aAddress)
{
    const std::u16string address = Utf8ToWide(aAddress);
    // Set takes both texts, so the current name is passed along with the new address, which is
    // stored in lower case.
    iEvent.iContact.Set(TPtrC16(address.data(), TInt(address.size())), iEvent.iContact.Name());
}
