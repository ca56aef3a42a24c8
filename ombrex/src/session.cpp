/*
 * Implements a call session for the object model's clients: participants, invite list, name, call
 * state and the one observer told of changes. Events arrive from the session manager through the
 * Apply, Notify and User methods, while client calls come in through the nested XDornSession and
 * go on to the engine or back to the manager. Observer callbacks run with iLock held. Code that
 * needs both locks takes the manager's first, and nested calls take both again, so the locks have
 * to be re-entrant.
 */
#include "ombrex/session.h"

#include <memory>
#include <mutex>

#include "engine.h"
#include "guidtext.h"
#include "kordel/timehelp.h"
#include "ombrex/ombrex.h"
#include "ombrex/sessionmanager.h"
#include "textutil.h"

namespace {

constexpr TInt32 KStateIdle = 8;
constexpr TInt32 KStateInCall = 6;
constexpr TInt32 KFlagKept = 0x10;
constexpr TInt32 KMarked = 0x10;
constexpr TInt32 KNewCall = 2;
constexpr TInt32 KJoinCall = 3;
constexpr TInt32 KToCall = 4;

// A client copy of an item, made as CreateContactItem makes it.
IMOMContactItem* ClientCopy(const TContactItem& aItem)
{
    // QueryInterface is not const, hence the cast; the item only serves as the source for
    // CreateContactItem. The copy has to go back through DeleteContactItem.
    void* out = nullptr;
    const_cast<TContactItem&>(aItem).QueryInterface(KContactItemInterfaceId, &out);
    return static_cast<IMOMContactItem*>(CreateContactItem(static_cast<IMOMContactItem*>(out)));
}

} // namespace

// Counts the session with the manager before anything can fail. The destructor's SessionGone
// balances the count, even when ConstructL throws in NewL, and the count keeps an orphaned manager
// alive while sessions still point to it.
CDornSession::CDornSession(IMOMSessionObserver* aObserver, CSessionManager& aManager) noexcept
    : iInterface(*this), iObserver(aObserver), iManager(&aManager)
{
    aManager.SessionMade();
}

// A GUID that the manager already lists gives the existing session, and aObserver is then not
// used. A new session is not yet in the manager's array; AddSessionAndInvite or IncomingInvite
// inserts it later.
CDornSession* CDornSession::NewL(IMOMSessionObserver* aObserver, CSessionManager& aManager,
                                 const TGuid& aGuid)
{
    if (CDornSession* known = aManager.QuerySession(aGuid))
        return known;
    auto self = std::unique_ptr<CDornSession>(new CDornSession(aObserver, aManager));
    self->ConstructL(aGuid);
    return self.release();
}

// A throw part way leaves the later members unset, and the destructor copes with that: deleting
// null does nothing, and a null iLock skips the step that needs the lock.
void CDornSession::ConstructL(const TGuid& aGuid)
{
    iParticipants = CContactList::NewL();
    iInviteList = CContactList::NewL();
    iLastInvited = CContactList::NewL();
    iLock = new CCriticalSection;
    iName = HBufC16::NewL(0);
    iGuid = aGuid;
}

CDornSession::~CDornSession()
{
    // RemoveSession reads the GUID under iLock, so it has to run while the lock still exists. Both
    // guards end with this block, because iLock itself is deleted below.
    if (iLock) {
        // The manager's lock before the session's, as everywhere.
        std::lock_guard managerGuard(iManager->Lock());
        std::lock_guard guard(*iLock);
        iObserver = nullptr;
        iManager->RemoveSession(this);
    }
    delete iParticipants;
    delete iInviteList;
    delete iName;
    delete iLastInvited;
    delete iLock;
    // Has to be the last step: it may delete an orphaned manager, so iManager must not be used
    // after it.
    iManager->SessionGone();
}

TGuid CDornSession::Guid()
{
    std::lock_guard guard(*iLock);
    return iGuid;
}

void CDornSession::SetGuid(const TGuid& aGuid)
{
    std::lock_guard guard(*iLock);
    iGuid = aGuid;
}

// Only the first non-empty name sticks; later calls are ignored. The copy is made before the old
// buffer is deleted, so a failed allocation leaves iName intact.
void CDornSession::SetName(const TDesC16& aName)
{
    std::lock_guard guard(*iLock);
    if (iName->Length() != 0)
        return;
    HBufC16* name = CopyTextL(aName);
    delete iName;
    iName = name;
}

// The caller owns the returned buffer. It is a copy because SetName may replace iName once the
// lock is released.
HBufC16* CDornSession::NameL()
{
    std::lock_guard guard(*iLock);
    return CopyTextL(*iName);
}

void CDornSession::SetOriginator(const TContactItemBase& aOriginator)
{
    std::lock_guard guard(*iLock);
    iOriginator.Set(aOriginator);
}

TInt32 CDornSession::InviteKind()
{
    std::lock_guard guard(*iLock);
    return iInviteKind;
}

void CDornSession::SetInviteKind(TInt32 aKind)
{
    std::lock_guard guard(*iLock);
    iInviteKind = aKind;
}

TBool CDornSession::IsActive()
{
    std::lock_guard guard(*iLock);
    return iActive;
}

void CDornSession::ApplyCallState(TInt32 aState, TInt32 aFlags, TInt32 aCause)
{
    std::lock_guard guard(*iLock);
    // Has to look at iState before it is overwritten below. Flags are stored only on the change
    // into state 8 and only with bit 0x10 set: going from 6 to 8 with flags 0x12 stores 0x12,
    // while with 0x02 iStateFlags keeps its earlier value.
    if (iState != KStateIdle && aState == KStateIdle && (aFlags & KFlagKept))
        iStateFlags = aFlags;
    // Only the entry into state 6 sets the start time; a repeated report of 6 leaves it as it was.
    if (aState == KStateInCall && iState != KStateInCall)
        SetUniversalTime(iStartTime);
    iState = aState;
    iStateCause = aCause;
    if (iObserver)
        iObserver->StateChanged(aState, aFlags, aCause);
}

// Result 1 with a list merges its items into iParticipants, leaving out the user's own address;
// result 2 with cause 4 ends the session. The manager's lock is taken up front because Deactivate
// needs it while iLock is held.
void CDornSession::ApplyInviteConfirmation(TInt32 aResult, TInt32 aCause, TInt32 aNumber,
                                           const TDesC16& aText, CContactBase* aList)
{
    std::lock_guard managerGuard(iManager->Lock());
    std::lock_guard guard(*iLock);
    if (aResult == 1 && aList) {
        TContactItem item;
        for (TInt found = aList->GetFirst(item); found == KErrNone; found = aList->GetNext(item)) {
            if (iManager->IsOwnAddress(item.Address()))
                continue;
            TContactItem* known = iParticipants->FindByAddress(item.Address());
            if (!known) {
                iParticipants->AddItem(item);
                continue;
            }
            // For an address already listed only these six fields are taken over; the rest of the
            // known item, such as its name, stays.
            known->SetConnectionStatus(item.ConnectionStatus());
            known->SetPresenceStatus(item.PresenceStatus());
            known->SetUserSessionStatus(item.UserSessionStatus());
            known->SetClientType(item.ClientType());
            known->SetLoginMethod(item.LoginMethod());
            known->SetStatusTime(item.StatusTime());
        }
    }
    const bool ended = aResult == 2 && aCause == 4;
    if (ended)
        Deactivate();
    if (!iObserver)
        return;
    iObserver->InviteConfirmed(aResult, aCause, aNumber, NOmText::Utf8(aText));
    // NotifyParticipants tests iObserver again, which matters because the callback just made may
    // have cleared it through SetObserver. Passing iParticipants itself skips the merge there.
    NotifyParticipants(1, *iParticipants);
    // The observer is dropped only after both callbacks, so that it still hears of the ending.
    if (ended)
        iObserver = nullptr;
}

// Needs a non-null iObserver, which both callers check under iLock. The guard object deletes the
// copies even when the observer throws.
void CDornSession::Call(TInt32 aCode, std::vector<IMOMContactItem*>& aItems)
{
    // The copies are the observer's for the call only.
    struct TRelease
    {
        std::vector<IMOMContactItem*>& iItems;
        ~TRelease()
        {
            for (IMOMContactItem* item : iItems)
                DeleteContactItem(item);
        }
    } release{aItems};
    iObserver->ParticipantsChanged(aCode, aItems);
}

// Sends a client copy of each item in one callback with aCode. Without an observer it returns at
// once, and the merge into iParticipants is skipped as well.
void CDornSession::NotifyParticipants(TInt32 aCode, CContactBase& aList)
{
    std::lock_guard guard(*iLock);
    if (!iObserver)
        return;
    std::vector<IMOMContactItem*> items;
    try {
        TContactItem item;
        for (TInt found = aList.GetFirst(item); found == KErrNone; found = aList.GetNext(item)) {
            // Another list brings newer session status and source id for participants already
            // known; unknown addresses are not added here.
            if (&aList != iParticipants) {
                if (TContactItem* known = iParticipants->FindByAddress(item.Address()))
                    known->Update(&item, TContactItem::EUpdateUserSessionStatus |
                                             TContactItem::EUpdateSourceId);
            }
            // Room is made before the copy exists, so push_back cannot throw and lose a copy that
            // items does not hold yet.
            items.reserve(items.size() + 1);
            items.push_back(ClientCopy(item));
        }
    } catch (...) {
        for (IMOMContactItem* copy : items)
            DeleteContactItem(copy);
        throw;
    }
    // Stands outside the try because Call deletes the copies itself; a throwing observer would
    // otherwise have them deleted twice.
    Call(aCode, items);
}

// Carries only the session status over to the listed participant. An address that is not listed is
// still reported to the observer.
void CDornSession::NotifyParticipant(TInt32 aCode, const TContactItem* aItem)
{
    std::lock_guard guard(*iLock);
    if (!iObserver || !aItem)
        return;
    if (TContactItem* known = iParticipants->FindByAddress(aItem->Address()))
        known->SetUserSessionStatus(aItem->UserSessionStatus());
    std::vector<IMOMContactItem*> items;
    items.reserve(1);
    items.push_back(ClientCopy(*aItem));
    Call(aCode, items);
}

void CDornSession::UserJoined(const TContactItem& aItem, const TContactItem* aContact)
{
    std::lock_guard guard(*iLock);
    if (iManager->IsOwnAddress(aItem.Address()))
        return;
    // The contact's own name wins over the one that came with the event. If ProcessUserJoined
    // returns an item, the observer gets code 4; otherwise a new participant is added and reported
    // with code 2.
    const TPtrC16 name = aContact ? aContact->Name() : aItem.Name();
    if (TContactItem* joined = iParticipants->ProcessUserJoined(aItem.Address(), name)) {
        const TContactItem copy(*joined);
        NotifyParticipant(4, &copy);
        return;
    }
    TContactItem added;
    if (aContact) {
        added = *aContact;
    } else {
        added = TContactItem(aItem.Address(), aItem.Name(), 0, 0, 0, 0, 0, 0, STimeData(), 0, 0);
    }
    added.SetUserSessionStatus(1);
    iParticipants->AddItem(added);
    NotifyParticipant(2, &added);
}

void CDornSession::UserLeft(const TDesC16& aAddress, TBool aRemove)
{
    std::lock_guard managerGuard(iManager->Lock());
    std::lock_guard guard(*iLock);
    if (const TContactItem* gone = iParticipants->FindByAddress(aAddress)) {
        // The found item lives in the list, so it is copied before DeleteItem removes it; the
        // observer gets the copy with code 3.
        const TContactItem copy(*gone);
        iParticipants->DeleteItem(aAddress);
        NotifyParticipant(3, &copy);
    }
    if (aRemove)
        iManager->RemoveSession(this);
}

// Also takes the session out of the manager's array, which DetachAll relies on to end its loop.
// With iActive false, SendInvite and Mute do nothing.
void CDornSession::Deactivate()
{
    std::lock_guard managerGuard(iManager->Lock());
    std::lock_guard guard(*iLock);
    iActive = false;
    iManager->RemoveSession(this);
}

void CDornSession::AddToInviteList(const TDesC16& aAddress)
{
    std::lock_guard guard(*iLock);
    CContactList* contacts = iManager->ContactList();
    const TContactItem* contact = contacts ? contacts->FindByAddress(aAddress) : nullptr;
    if (contact) {
        TContactItem entry(*contact);
        // The entry starts with session status 0, whatever the contact list holds; the contact
        // itself is not changed.
        entry.SetUserSessionStatus(0);
        iInviteList->AddItem(entry);
    } else {
        iInviteList->AddItem(TContactItem(aAddress));
    }
}

void CDornSession::SendInvite(TInt32 aKind)
{
    // The insertion into the manager's array needs the manager's lock, and
    // that lock comes before the session's.
    std::lock_guard managerGuard(iManager->Lock());
    std::lock_guard guard(*iLock);
    if (!iActive)
        return;
    iInviteKind = aKind;
    // Kind 2 with a null GUID makes a new GUID and invites the list as it stands; with a GUID
    // already set the list is emptied first, so the invitation goes out with no entries. Kinds 3
    // and 4 send the list under the present GUID. Any other kind just empties the list.
    if (aKind == KNewCall) {
        if (iGuid.IsNull(0))
            iGuid = NewGuid();
        else
            iInviteList->ClearList();
    } else if (aKind != KJoinCall && aKind != KToCall) {
        iInviteList->ClearList();
        return;
    }
    // The GUID has to be final here, because the place in the manager's array is found from it.
    // The list is cleared only after the engine has been given it.
    iManager->AddSessionAndInvite(*this);
    iInviteList->ClearList();
}

// Cause 1 repeats the invitation under the present GUID with an empty list; cause 2 starts a new
// session with the addresses last invited. Other causes do nothing.
void CDornSession::Redial()
{
    std::lock_guard managerGuard(iManager->Lock());
    std::lock_guard guard(*iLock);
    if (iStateCause == 1) {
        iInviteList->ClearList();
        SendInvite(KNewCall);
    } else if (iStateCause == 2) {
        iInviteList->Copy(*iLastInvited);
        // Detaching and removal go by the old GUID, so both come before the reset. The null GUID
        // then makes SendInvite create a new one and keep the restored list.
        iManager->RequestDetach(iGuid);
        iManager->RemoveSession(this);
        iGuid = TGuid();
        SendInvite(KNewCall);
    }
}

TInt CDornSession::XDornSession::QueryInterface(TInt aId, void** aOut)
{
    if (aId != KOMSessionInterfaceId)
        return KErrNotSupported;
    *aOut = static_cast<IMOMSession*>(this);
    return KErrNone;
}

void CDornSession::XDornSession::SetId(const std::string& aGuidText)
{
    iSession.SetGuid(ParseGuidText(NOmText::TWide(aGuidText)));
}

std::string CDornSession::XDornSession::GetId()
{
    const auto text = std::unique_ptr<HBufC16>(iSession.Guid().TextL());
    return NOmText::Utf8(*text);
}

// Gives the session's live list, not a copy, so the pointer must not be used after the session is
// deleted.
IMOMContactList* CDornSession::XDornSession::GetParticipants()
{
    return &iSession.iParticipants->Interface();
}

IMOMContactList* CDornSession::XDornSession::GetInviteList()
{
    return &iSession.iInviteList->Interface();
}

std::string CDornSession::XDornSession::GetName()
{
    std::lock_guard guard(*iSession.iLock);
    return NOmText::Utf8(*iSession.iName);
}

void CDornSession::XDornSession::SetName(const std::string& aName)
{
    iSession.SetName(NOmText::TWide(aName));
}

TInt CDornSession::XDornSession::GetMarkedParticipantCount()
{
    std::lock_guard guard(*iSession.iLock);
    TInt count = 0;
    TContactItem item;
    CContactList& participants = *iSession.iParticipants;
    for (TInt found = participants.GetFirst(item); found == KErrNone;
         found = participants.GetNext(item)) {
        // Tests a single bit: a status of 0x11 counts, 0x01 does not.
        if (item.UserSessionStatus() & KMarked)
            ++count;
    }
    return count;
}

TInt CDornSession::XDornSession::GetParticipantCount()
{
    std::lock_guard guard(*iSession.iLock);
    return TInt(iSession.iParticipants->ItemCount());
}

STimeData CDornSession::XDornSession::GetStartTime()
{
    std::lock_guard guard(*iSession.iLock);
    return iSession.iStartTime;
}

TInt32 CDornSession::XDornSession::GetState()
{
    std::lock_guard guard(*iSession.iLock);
    return iSession.iState;
}

TInt32 CDornSession::XDornSession::GetStateFlags()
{
    std::lock_guard guard(*iSession.iLock);
    return iSession.iStateFlags;
}

TInt32 CDornSession::XDornSession::GetStateCause()
{
    std::lock_guard guard(*iSession.iLock);
    return iSession.iStateCause;
}

IMOMContactItemBase* CDornSession::XDornSession::GetOriginator()
{
    std::lock_guard guard(*iSession.iLock);
    // An originator without an address is filled in with the owner's own address and nick; if the
    // owner has gone, it stays empty.
    if (iSession.iOriginator.Address().Length() == 0) {
        if (COmbrex* owner = iSession.iManager->Owner())
            iSession.iOriginator.Set(owner->GetMyPttAddr(), owner->GetMyNick());
    }
    void* out = nullptr;
    iSession.iOriginator.QueryInterface(KContactItemBaseInterfaceId, &out);
    return static_cast<IMOMContactItemBase*>(out);
}

void CDornSession::XDornSession::Invite(TInt32 aKind)
{
    std::lock_guard managerGuard(iSession.iManager->Lock());
    std::lock_guard guard(*iSession.iLock);
    // Saved before SendInvite empties iInviteList; Redial restores the addresses from this copy.
    iSession.iLastInvited->Copy(*iSession.iInviteList);
    iSession.SendInvite(aKind);
}

TInt CDornSession::XDornSession::Answer()
{
    CDornGuiEngine* engine = iSession.iManager->Engine();
    return engine ? engine->ServerInviteRspL(iSession.Guid(), true) : KErrGeneral;
}

TInt CDornSession::XDornSession::HangUp()
{
    CDornGuiEngine* engine = iSession.iManager->Engine();
    return engine ? engine->CallHangUpC2SL(iSession.Guid()) : KErrGeneral;
}

void CDornSession::XDornSession::Leave()
{
    {
        // The observer is cleared first, so it hears nothing of the leaving. The inner block
        // releases iLock before the engine is called.
        std::lock_guard guard(*iSession.iLock);
        iSession.iObserver = nullptr;
    }
    if (CDornGuiEngine* engine = iSession.iManager->Engine())
        engine->LeaveSessionL(iSession.Guid());
}

TInt CDornSession::XDornSession::AddToInviteList(const std::string& aAddress)
{
    iSession.AddToInviteList(NOmText::TWide(aAddress));
    return KErrNone;
}

void CDornSession::XDornSession::Mute(bool aMute)
{
    std::lock_guard guard(*iSession.iLock);
    if (!iSession.iActive)
        return;
    if (CDornGuiEngine* engine = iSession.iManager->Engine())
        engine->MuteAudioL(0, aMute);
}

void CDornSession::XDornSession::ClearInviteList()
{
    std::lock_guard guard(*iSession.iLock);
    iSession.iInviteList->ClearList();
}

// Since callbacks run under iLock, a call from another thread waits for a running callback, and
// the previous observer is not called after this returns.
void CDornSession::XDornSession::SetObserver(IMOMSessionObserver* aObserver)
{
    std::lock_guard guard(*iSession.iLock);
    iSession.iObserver = aObserver;
}

namespace {

IVoid* NewSessionL(IMOMSessionObserver* aObserver, IMOMSessionManager& aManager,
                   const TGuid& aGuid)
{
    // The manager has to be a CSessionManager; the reference cast throws std::bad_cast for any
    // other class.
    auto& manager = dynamic_cast<CSessionManager&>(*aManager.GetBase());
    return &CDornSession::NewL(aObserver, manager, aGuid)->Interface();
}

} // namespace

IVoid* CreateSession(IMOMSessionObserver* aObserver, IMOMSessionManager& aManager,
                     const _T_GUID& aGuid)
{
    return NewSessionL(aObserver, aManager, GuidFromWindows(aGuid));
}

IVoid* CreateSession(IMOMSessionObserver* aObserver, IMOMSessionManager& aManager,
                     const std::string& aGuidText)
{
    // A text that is not valid UTF-8 reaches ParseGuidText empty, because TWide clears it.
    return NewSessionL(aObserver, aManager, ParseGuidText(NOmText::TWide(aGuidText)));
}

IVoid* CreateSession(IMOMSessionObserver* aObserver, IMOMSessionManager& aManager,
                     const std::u16string& aGuidText)
{
    return NewSessionL(aObserver, aManager, ParseGuidText(NOmText::Des(aGuidText)));
}

void DeleteSession(IVoid* aSession)
{
    if (!aSession)
        return;
    // Deletion goes through the base object, as the interface is only a part of the session.
    delete aSession->GetBase();
}

void DeleteSessionAsync(IVoid* aSession)
{
    if (!aSession)
        return;
    auto& session = dynamic_cast<CDornSession&>(*aSession->GetBase());
    // With an engine the deletion waits for a later scheduler turn; without one it happens at
    // once. In both cases the caller must give up the pointer.
    CDornGuiEngine* engine = session.Manager().Engine();
    if (engine)
        engine->DeleteSessionAsyncL(&session.Interface());
    else
        delete &session;
}
