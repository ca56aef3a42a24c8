// The missed-events box: the missed events the server reported, held
// between the services that fetch, mark and clear them.
#pragma once

#include "kordel/missedevent.h"
#include "kordel/payloadbase.h"
#include "tardel/base.h"

class CMissedEventMtS;

class MMissedEventsMemBox
{
public:
    // Sum of the unread counts.
    virtual TUint32 TotalCount() const noexcept = 0;
    virtual void Clear() noexcept = 0;
    // Appends (id, address, count) of every unread event to aList and marks
    // it read.
    virtual void TakeUnreadL(ROwnedArray<CMissedEventMtS>& aList) = 0;
    // Holds copies of aEvents instead; a contact without a display name gets
    // its address as one. On a leave the box keeps what it held.
    virtual void ReplaceL(const RPointerArray<CMissedEventStM>& aEvents) = 0;
    virtual const RPointerArray<CMissedEventStM>& Events() const noexcept = 0;

protected:
    ~MMissedEventsMemBox() = default;
};

class CMissedEventsMemBox final : public CBase, public MMissedEventsMemBox
{
public:
    static CMissedEventsMemBox* NewL() { return new CMissedEventsMemBox; }

    TUint32 TotalCount() const noexcept override;
    void Clear() noexcept override { iEvents.ResetAndDestroy(); }
    void TakeUnreadL(ROwnedArray<CMissedEventMtS>& aList) override;
    void ReplaceL(const RPointerArray<CMissedEventStM>& aEvents) override;
    const RPointerArray<CMissedEventStM>& Events() const noexcept override { return iEvents; }

    // Takes aEvent unless an event with its id is held: true when taken. A
    // refused event stays the caller's.
    TBool AddEventL(CMissedEventStM* aEvent);

private:
    CMissedEventsMemBox() = default;

    ROwnedArray<CMissedEventStM> iEvents;
};
