/*
 * Keeps the list of missed events, where iState of an event is its number of unread occurrences.
 * ReplaceL and AddEventL fill the list, TotalCount sums the unread numbers, and TakeUnreadL copies
 * them out and sets them to zero while the events stay in the list.
 */
#include "kordel/missedeventsbox.h"

#include <utility>

#include "kordel/siprecords.h"

// Adds up occurrences, not list entries: events with iState 2, 0 and 3 give 5.
TUint32 CMissedEventsMemBox::TotalCount() const noexcept
{
    TUint32 total = 0;
    for (TInt i = 0; i < iEvents.Count(); ++i)
        total += iEvents[i]->iState;
    return total;
}

// Appends to aList without emptying it first. Events with iState 2, 0 and 3 give two records with
// the values 2 and 3, after which TotalCount returns 0.
void CMissedEventsMemBox::TakeUnreadL(ROwnedArray<CMissedEventMtS>& aList)
{
    for (TInt i = 0; i < iEvents.Count(); ++i) {
        CMissedEventStM& event = *iEvents[i];
        if (event.iState == 0)
            continue;
        aList.AppendOwnedL(
            CMissedEventMtS::NewL(event.iId, event.iContact.Address(), event.iState));
        // Cleared only after the record is in the list. If the append leaves, this event still
        // counts as unread.
        event.iState = 0;
    }
}

// Works on copies and swaps them in at the end, so a null entry or a failed copy leaves the
// present list untouched.
void CMissedEventsMemBox::ReplaceL(const RPointerArray<CMissedEventStM>& aEvents)
{
    ROwnedArray<CMissedEventStM> copies;
    for (TInt i = 0; i < aEvents.Count(); ++i) {
        if (aEvents[i] == nullptr)
            User::Leave(KErrArgument);
        CMissedEventStM* copy = aEvents[i]->CloneL();
        // The array owns the copy before the name is set, so a leave in SetName doesn't leak it.
        copies.AppendOwnedL(copy);
        if (copy->iContact.Name().Length() == 0)
            copy->iContact.SetName(copy->iContact.Address());
    }
    // The old events go with the copies' array.
    std::swap(static_cast<RPointerArray<CMissedEventStM>&>(iEvents),
              static_cast<RPointerArray<CMissedEventStM>&>(copies));
}

// Takes ownership of aEvent only when it returns true. For an id already in the list it returns
// false, and the caller still has to free the event.
TBool CMissedEventsMemBox::AddEventL(CMissedEventStM* aEvent)
{
    if (aEvent == nullptr)
        User::Leave(KErrArgument);
    for (TInt i = 0; i < iEvents.Count(); ++i) {
        if (iEvents[i]->iId == aEvent->iId)
            return false;
    }
    iEvents.AppendL(aEvent);
    return true;
}
