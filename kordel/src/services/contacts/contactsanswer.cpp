/*
 * Turns the server's contacts record into TContactItem objects and installs them as the manager's
 * contact list. The record holds parallel lists, one per contact property, which are joined by
 * index, with the address list setting the number of contacts. HandleL replaces the list first,
 * then compares the sessions' participants with it and posts the full confirmation last, so status
 * indications reach the client's queue before it. ReplaceContactListL stops after the replacement.
 */
#include "services/contacts/contactsanswer.h"

#include <memory>

#include "kordel/clientanswers.h"
#include "kordel/contactitem.h"
#include "kordel/envelopeids.h"
#include "kordel/itemlist.h"
#include "kordel/pttmanager.h"
#include "kordel/sessionctrl.h"
#include "kordel/sessionmanager.h"
#include "services/common/servicesupport.h"
#include "services/common/sipanswer.h"

using namespace NServiceSupport;

namespace NContactsAnswer {

namespace {

constexpr TInt64 KSucceeded = 1;
constexpr TInt32 KUserContact = 1;

// The answer's fields: result, cause, text, then one list per contact field.
enum TField : std::size_t
{
    // The values are positions in the record, counted from 0, so their order must match the
    // answer: EAddresses is 3 and EPresences is 7.
    EResult,
    ECause,
    EText,
    EAddresses,
    ENames,
    ETypes,
    EConnections,
    EPresences,
};

// A list may be absent or shorter than the address list; what it lacks reads as 0. Index 2 in a
// list of two numbers gives 0.
TInt64 At(const std::vector<TInt64>* aList, std::size_t aIndex) noexcept
{
    return aList != nullptr && aIndex < aList->size() ? (*aList)[aIndex] : 0;
}

// The contacts of the answer, in order.
void ReadContactsL(const CSipRecord* aRecord, ROwnedArray<TContactItem>& aContacts)
{
    using TTexts = std::vector<std::u16string>;
    using TNumbers = std::vector<TInt64>;
    const TTexts* addresses = NSipAnswer::Field<TTexts>(aRecord, EAddresses);
    const TTexts* names = NSipAnswer::Field<TTexts>(aRecord, ENames);
    const TNumbers* types = NSipAnswer::Field<TNumbers>(aRecord, ETypes);
    const TNumbers* connections = NSipAnswer::Field<TNumbers>(aRecord, EConnections);
    const TNumbers* presences = NSipAnswer::Field<TNumbers>(aRecord, EPresences);
    // Without an address list there is no contact to build and aContacts stays empty; ReplaceL
    // still goes on and installs that empty result.
    if (addresses == nullptr)
        return;
    for (std::size_t i = 0; i < addresses->size(); ++i) {
        const std::u16string& address = (*addresses)[i];
        const std::u16string name =
            names != nullptr && i < names->size() ? (*names)[i] : std::u16string();
        // Connection, presence and type are all TInt32, so swapping two of these arguments would
        // compile without a word.
        auto item = std::make_unique<TContactItem>(
            TPtrC16(address.data(), TInt(address.size())), TPtrC16(name.data(), TInt(name.size())),
            TInt32(At(connections, i)), TInt32(At(presences, i)), 0, TInt32(At(types, i)), 0, 0,
            STimeData(), 0, 0);
        // The item stays owned here until AppendL has returned, so a leave in the append still
        // frees it; release() then hands it to the array.
        aContacts.AppendL(item.get());
        item.release();
    }
}

void UpdateParticipantPresenceL(CPttManager& aManager)
{
    const CPttItemList& contacts = aManager.ItemList();
    CPttSessionManager& sessions = aManager.SessionManager();
    for (TInt s = 0; s < sessions.Count(); ++s) {
        CPttItemList* participants = sessions.At(s)->Participants();
        // A session may have no participants list; the null test in the loop condition skips it.
        for (TInt p = 0; participants != nullptr && p < participants->Count(); ++p) {
            TContactItem* participant = (*participants)[p];
            const TContactItem* contact = contacts.FindByAddress(participant->Address());
            if (contact == nullptr || contact->ContactType() != KUserContact ||
                contact->PresenceStatus() == participant->PresenceStatus())
                continue;
            // Only the presence is taken over. A participant whose presence already matches was
            // skipped above and causes no indication.
            participant->Update(contact, TContactItem::EUpdatePresenceStatus);
            PostToClientL(aManager, EAppExStatusChangedInd,
                          CAppExStatusChangedInd::NewL(
                              contact->Address(), TUint32(contact->ConnectionStatus()),
                              TUint32(contact->PresenceStatus()), TUint32(contact->ClientType()),
                              TUint32(contact->LoginMethod()), contact->StatusTime()));
        }
    }
}

} // namespace

namespace {

// On false the client has already had its short confirmation, so a caller must not post another.
TBool ReplaceL(CPttManager& aManager, const CSipRecord* aRecord,
               ROwnedArray<TContactItem>& aContacts)
{
    const TUint32 result = TUint32(NSipAnswer::Number(aRecord, EResult));
    if (result != KSucceeded) {
        PostToClientL(aManager, EAppExGetContactsServiceCnf,
                      CAppExGetContactsServiceCnf::NewL(
                          result, TUint32(NSipAnswer::Number(aRecord, ECause))));
        return false;
    }
    ReadContactsL(aRecord, aContacts);
    // The list gets its own copy of each item, because aContacts stays with the caller for the
    // client's answer. Filling a temporary list first keeps the manager's list untouched if an
    // allocation leaves in the loop.
    std::unique_ptr<CPttItemList> list(CPttItemList::NewL());
    for (TInt i = 0; i < aContacts.Count(); ++i)
        list->AppendL(new TContactItem(*aContacts[i]));
    aManager.ItemList().CopyL(*list);
    return true;
}

} // namespace

void HandleL(CPttManager& aManager, const CSipRecord* aRecord)
{
    ROwnedArray<TContactItem> contacts;
    if (!ReplaceL(aManager, aRecord, contacts))
        return;
    // Looks contacts up in the manager's list, so it has to follow the replacement.
    UpdateParticipantPresenceL(aManager);
    PostToClientL(aManager, EAppExGetContactsServiceCnf,
                  CAppExGetContactsServiceCnf::NewL(
                      KSucceeded, TUint32(NSipAnswer::Number(aRecord, ECause)),
                      NSipAnswer::Text(aRecord, EText), contacts));
}

// On success nothing is posted and no participant is updated; the items read are dropped on
// return.
TBool ReplaceContactListL(CPttManager& aManager, const CSipRecord* aRecord)
{
    ROwnedArray<TContactItem> contacts;
    return ReplaceL(aManager, aRecord, contacts);
}

} // namespace NContactsAnswer
