// The box itself: creation, resets, the client's reads and the move of a
// deleted message.
#include "kordel/memmsgbox.h"

#include <memory>

#include "kordel/itemlist.h"
#include "kordel/timehelp.h"
#include "kvcommon/casefold.h"

// iMomOffMsgBox gets a reference to the box being built. Its client-facing methods later come back
// through that reference to the box's own locked reads.
CMemMsgBox::CMemMsgBox(CQelUtility* aUtility) noexcept
    : CQelSyncHandler(KComId, aUtility), iMomOffMsgBox(*this)
{
}

CMemMsgBox* CMemMsgBox::NewL(CQelUtility* aUtility)
{
    // The unique_ptr owns the box until release(), so a leave in BaseConstructL destroys it
    // instead of leaking it.
    std::unique_ptr<CMemMsgBox> self(new CMemMsgBox(aUtility));
    self->BaseConstructL();
    return self.release();
}

CMemMsgBox::~CMemMsgBox()
{
    Reset(TPtrC16());
}

// Puts the box back to its starting state for the given user: all lists emptied, all counters at
// zero, local ids from 1 again. Everything happens under one lock hold, so a locked read sees
// either the old contents or the new, never a mixture. The destructor calls it with an empty
// address to free the messages.
void CMemMsgBox::Reset(const TDesC16& aOwnAddress) noexcept
{
    TLockHold hold(*this);
    iNextLocalId = 1;
    iUnreadCount = 0;
    iIncomingCount = 0;
    iSentCount = 0;
    iUnsent.ResetAndDestroy();
    iSentEnvelopes.clear();
    iDeleted.ResetAndDestroy();
    iReceived.ResetAndDestroy();
    // The address is cut to KContactTextMax units before the copy loop, which would otherwise run
    // past that limit for a longer one. The units are stored in lower case.
    iOwnAddressLength = aOwnAddress.Length() < KContactTextMax ? aOwnAddress.Length()
                                                               : KContactTextMax;
    for (TInt i = 0; i < iOwnAddressLength; ++i)
        iOwnAddress[i] = LowerCaseUnit(aOwnAddress.Ptr()[i]);
}

// Empties only the received list; unsent and deleted messages, the own address and the next local
// id stay. All three counters go to zero, the sent one too, because they follow the messages in
// iReceived: DeleteMsgL counts out whatever type it takes from there.
void CMemMsgBox::ResetReceived() noexcept
{
    TLockHold hold(*this);
    iReceived.ResetAndDestroy();
    iUnreadCount = 0;
    iIncomingCount = 0;
    iSentCount = 0;
}

STimeData CMemMsgBox::ParseServerTimeL(const TDesC8& aText)
{
    // The shared reader also refuses non-digits and misplaced separators,
    // which would otherwise become nonsense dates.
    STimeData time;
    ParseServerTime(aText, time);
    return time;
}

TInt CMemMsgBox::ProcessMsgL(TQelEnvelope& /*aEnvelope*/)
{
    return 0;
}

// Linear search that takes no lock itself; the reads and DeleteMsgL call it while holding theirs.
// An index is valid only until the list changes, so it must be used under the same hold.
TInt CMemMsgBox::IndexOfId(const RMsgList& aList, TUint32 aId) noexcept
{
    for (TInt i = 0; i < aList.Count(); ++i) {
        if (aList[i]->GetId() == aId)
            return i;
    }
    return KErrNotFound;
}

TInt CMemMsgBox::IndexOfIdL(const RMsgList& aList, TUint32 aId)
{
    const TInt index = IndexOfId(aList, aId);
    if (index < 0)
        User::Leave(KErrNotFound);
    return index;
}

// Keeps a list with the newest id first. The message goes before the first entry with an older id,
// or to the end if there is none; an equal id stays ahead of the new one.
void CMemMsgBox::InsertById(RMsgList& aList, COffMsg* aMessage, TUint32 aId)
{
    TInt position = aList.Count();
    for (TInt i = 0; i < aList.Count(); ++i) {
        // The signed difference keeps the order right when ids wrap round. With 9, 5, 2 in the
        // list, id 7 gives 2, then -2, and lands at position 1. Id 1 against 0xFFFFFFFE gives -3,
        // so 1 counts as the newer.
        if (TInt32(aList[i]->GetId() - aId) < 0) {
            position = i;
            break;
        }
    }
    aList.InsertL(aMessage, position);
}

// The range test also catches the negative result of IndexOfId, so callers pass it on unchecked
// and an unknown id becomes nullptr. The caller gets a copy, which stays usable after the lock is
// released and the list changes.
COffMsg* CMemMsgBox::CopyAtL(const RMsgList& aList, TInt aIndex)
{
    if (aIndex < 0 || aIndex >= aList.Count())
        return nullptr;
    return aList[aIndex]->AllocL();
}

void CMemMsgBox::CountIn(const COffMsg& aMessage) noexcept
{
    switch (aMessage.GetType()) {
    case COffMsg::ETypeReceived:
        ++iIncomingCount;
        if (!aMessage.IsReadTimeSet())
            ++iUnreadCount;
        break;
    case COffMsg::ETypeSentWithCert:
    case COffMsg::ETypeSentWithoutCert:
        ++iSentCount;
        break;
    default:
        break;
    }
}

// Must mirror CountIn exactly. A message counted in as unread has to be counted out while still
// unread, or iUnreadCount has to be adjusted when its read time is set; otherwise the counter
// drifts by one.
void CMemMsgBox::CountOut(const COffMsg& aMessage) noexcept
{
    switch (aMessage.GetType()) {
    case COffMsg::ETypeReceived:
        --iIncomingCount;
        if (!aMessage.IsReadTimeSet())
            --iUnreadCount;
        break;
    case COffMsg::ETypeSentWithCert:
    case COffMsg::ETypeSentWithoutCert:
        --iSentCount;
        break;
    default:
        break;
    }
}

// Search and copy share one lock hold, so the index cannot go stale between them.
COffMsg* CMemMsgBox::GetReceivedMsgL(TUint32 aId)
{
    TLockHold hold(*this);
    return CopyAtL(iReceived, IndexOfId(iReceived, aId));
}

TInt CMemMsgBox::ReceivedMsgCount()
{
    TLockHold hold(*this);
    return iReceived.Count();
}

COffMsg* CMemMsgBox::GetReceivedMsgAtL(TInt aIndex)
{
    TLockHold hold(*this);
    return CopyAtL(iReceived, aIndex);
}

TInt CMemMsgBox::UnsentCount()
{
    TLockHold hold(*this);
    return iUnsent.Count();
}

TUint32 CMemMsgBox::IncomingCount()
{
    TLockHold hold(*this);
    return iIncomingCount;
}

TUint32 CMemMsgBox::SentMsgCount()
{
    TLockHold hold(*this);
    return iSentCount;
}

TUint32 CMemMsgBox::UnreadCount()
{
    TLockHold hold(*this);
    return iUnreadCount;
}

TInt CMemMsgBox::DeletedCount()
{
    TLockHold hold(*this);
    return iDeleted.Count();
}

TBool CMemMsgBox::IsOwnAddress(const TDesC16& aAddress)
{
    // Under the lock as well: the client may ask while a login resets.
    TLockHold hold(*this);
    // Cut to the same limit as in Reset, so that an own address longer than KContactTextMax is
    // still compared over the same stretch.
    const TInt length = aAddress.Length() < KContactTextMax ? aAddress.Length() : KContactTextMax;
    return SameAddress(TPtrC16(aAddress.Ptr(), length),
                       TPtrC16(iOwnAddress, iOwnAddressLength));
}

COffMsg* CMemMsgBox::GetUnsentMsgAtL(TInt aIndex)
{
    TLockHold hold(*this);
    return CopyAtL(iUnsent, aIndex);
}

COffMsg* CMemMsgBox::GetUnsentMsgL(TUint32 aId)
{
    TLockHold hold(*this);
    return CopyAtL(iUnsent, IndexOfId(iUnsent, aId));
}

COffMsg* CMemMsgBox::GetDeletedMsgL(TUint32 aId)
{
    TLockHold hold(*this);
    return CopyAtL(iDeleted, IndexOfId(iDeleted, aId));
}

// Moves a message from the received to the deleted list. An id found only among the unsent
// messages gives 0 with nothing moved; an id in neither list gives KErrNotFound.
TInt CMemMsgBox::DeleteMsgL(TUint32 aId)
{
    TLockHold hold(*this);
    const TInt index = IndexOfId(iReceived, aId);
    if (index < 0)
        return IndexOfId(iUnsent, aId) < 0 ? KErrNotFound : 0;
    COffMsg* message = iReceived[index];
    // Into the deleted list first: a failed insertion leaves it received.
    InsertById(iDeleted, message, aId);
    // iDeleted holds the message from here on, so the pointer remains usable for CountOut after it
    // has left iReceived.
    iReceived.Remove(index);
    CountOut(*message);
    return 0;
}

// *aOut is written only for the matching interface id; on KErrNotSupported the caller's pointer
// keeps its old value.
TInt CMemMsgBox::XOMOffMsgBox::QueryInterface(TInt aId, void** aOut)
{
    if (aId != KInterfaceId)
        return KErrNotSupported;
    *aOut = static_cast<IMomOffMsgBox*>(this);
    return 0;
}

namespace {

// The client's reads do not leave: a copy that runs out of memory is none.
template <typename F>
IMOMOffMsg* CopyForClient(F aCopyL) noexcept
{
    // Stays null both when the message does not exist and when the trapped copy leaves, so the
    // client sees the same nullptr for either.
    COffMsg* copy = nullptr;
    TrapLeave([&] { copy = aCopyL(); });
    return copy != nullptr ? &copy->Interface() : nullptr;
}

} // namespace

IMOMOffMsg* CMemMsgBox::XOMOffMsgBox::GetReceivedMsg(TUint32 aId)
{
    return CopyForClient([&] { return iBox.GetReceivedMsgL(aId); });
}

IMOMOffMsg* CMemMsgBox::XOMOffMsgBox::GetReceivedMsgAt(TInt aIndex)
{
    return CopyForClient([&] { return iBox.GetReceivedMsgAtL(aIndex); });
}

IMOMOffMsg* CMemMsgBox::XOMOffMsgBox::GetUnsentMsgAt(TInt aIndex)
{
    return CopyForClient([&] { return iBox.GetUnsentMsgAtL(aIndex); });
}

IMOMOffMsg* CMemMsgBox::XOMOffMsgBox::GetUnsentMsg(TUint32 aId)
{
    return CopyForClient([&] { return iBox.GetUnsentMsgL(aId); });
}
