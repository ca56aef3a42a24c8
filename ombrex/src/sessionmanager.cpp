/*
 * Keeps the sessions in an array, finds them by GUID and passes call events on to them. Forwarding
 * methods look up and call the session under one hold of iLock, so it cannot be destroyed in
 * between; events for an unknown GUID are dropped, except that IncomingInvite creates a session.
 * Nested calls take the lock again, so it has to be re-entrant, and it comes before a session's
 * own lock. The array does not own the sessions: each removes itself when destroyed.
 */
#include "ombrex/sessionmanager.h"

#include <memory>
#include <mutex>

#include "engine.h"
#include "guidtext.h"
#include "ombrex/ombrex.h"

namespace {

constexpr TUint32 KComId = 0x5345534d; // 'SESM'

// 1 when some byte of b is greater than a's at the same place, 0 when all
// are equal, else -1.
TInt CompareGuids(const TGuid& aA, const TGuid& aB) noexcept
{
    // The scan goes on after a byte where b is smaller: with a starting 2,5 and b starting 1,9 the
    // first place only clears equal, and 9 over 5 at the second gives 1. So -1 needs a to be at
    // least b at every place.
    TBool equal = true;
    for (TInt i = 0; i < 16; ++i) {
        if (aB.iBytes[i] > aA.iBytes[i])
            return 1;
        if (aB.iBytes[i] != aA.iBytes[i])
            equal = false;
    }
    return equal ? 0 : -1;
}

} // namespace

CSessionManager::CSessionManager(COmbrex* aOwner, CQelUtility* aUtility) noexcept
    : MQelCom(KComId, aUtility), iInterface(*this), iOwner(aOwner)
{
}

CSessionManager* CSessionManager::NewL(COmbrex* aOwner, CQelUtility* aUtility)
{
    auto self = std::unique_ptr<CSessionManager>(new CSessionManager(aOwner, aUtility));
    self->iLock = new CCriticalSection;
    return self.release();
}

CSessionManager::~CSessionManager()
{
    // iLock is null when NewL could not create it. Reset empties the array and leaves the sessions
    // themselves alone.
    if (iLock) {
        std::lock_guard guard(*iLock);
        iSessions.Reset();
    }
    delete iLock;
}

// Called in place of delete when the owner goes. Sessions still alive keep the manager: with two
// left, the second SessionGone deletes it. With iOwner null, Engine and ContactList give null and
// IsOwnAddress gives false.
void CSessionManager::Orphan(CSessionManager* aManager)
{
    if (!aManager)
        return;
    TBool last = false;
    {
        std::lock_guard guard(*aManager->iLock);
        aManager->iOwner = nullptr;
        aManager->iSessions.Reset();
        aManager->iOrphaned = true;
        last = aManager->iLiveSessions == 0;
    }
    // Deleted only after the guard has released iLock, because the destructor takes that lock and
    // then frees it.
    if (last)
        delete aManager;
}

void CSessionManager::SessionMade()
{
    std::lock_guard guard(*iLock);
    ++iLiveSessions;
}

void CSessionManager::SessionGone()
{
    TBool last = false;
    {
        std::lock_guard guard(*iLock);
        // Decided under the lock, so that only the call that brings the count to 0 deletes. A
        // manager that is not orphaned stays, even with no sessions.
        last = --iLiveSessions == 0 && iOrphaned;
    }
    if (last)
        delete this;
}

CDornGuiEngine* CSessionManager::Engine() const noexcept
{
    return iOwner ? iOwner->Engine() : nullptr;
}

CContactList* CSessionManager::ContactList() const noexcept
{
    return iOwner ? &iOwner->GetContactList() : nullptr;
}

TBool CSessionManager::IsOwnAddress(const TDesC16& aAddress) const
{
    return iOwner && iOwner->GetMyPttAddr().Compare(aAddress) == 0;
}

// A caller that goes on to use the session should hold Lock() across both steps, since a session's
// destructor waits for that lock.
CDornSession* CSessionManager::QuerySession(const TGuid& aGuid)
{
    std::lock_guard guard(*iLock);
    for (TInt i = 0; i < iSessions.Count(); ++i) {
        if (iSessions[i]->Guid() == aGuid)
            return iSessions[i];
    }
    return nullptr;
}

CDornSession* CSessionManager::QuerySession(TInt aIndex)
{
    std::lock_guard guard(*iLock);
    // An index at or past the count gives null, so a client can walk from 0 until null comes back.
    if (aIndex >= iSessions.Count())
        return nullptr;
    return iSessions[aIndex];
}

// The caller holds iLock. The new session goes before the first entry for which CompareGuids gives
// -1: if the GUIDs differ in one byte only, a 4 put into 5,3 passes the 5 and lands before the 3,
// giving 5,4,3. An empty array gives position 0.
void CSessionManager::InsertInOrderL(CDornSession& aSession)
{
    const TGuid guid = aSession.Guid();
    TInt position = 0;
    while (position < iSessions.Count() &&
           CompareGuids(guid, iSessions[position]->Guid()) != -1)
        ++position;
    iSessions.InsertL(&aSession, position);
}

void CSessionManager::AddSessionAndInvite(CDornSession& aSession)
{
    // Look-up and insertion under one hold of the manager's lock, so that
    // no other thread walks the array while it grows.
    std::lock_guard guard(*iLock);
    // A session already listed, as on a further invitation, is not inserted again. Without an
    // engine it is still listed, but nothing is sent.
    if (QuerySession(aSession.Guid()) != &aSession)
        InsertInOrderL(aSession);
    if (CDornGuiEngine* engine = Engine()) {
        const std::unique_ptr<HBufC16> name(aSession.NameL());
        engine->ClientInviteL(aSession.Guid(), aSession.InviteList(), aSession.InviteKind(),
                              *name);
    }
}

// Matches by GUID, not by pointer, and detaches only when an entry was found. So the destructor's
// call after Deactivate finds nothing and requests no second detach.
void CSessionManager::RemoveSession(CDornSession* aSession)
{
    if (!aSession)
        return;
    std::lock_guard guard(*iLock);
    const TGuid guid = aSession->Guid();
    for (TInt i = 0; i < iSessions.Count(); ++i) {
        if (iSessions[i]->Guid() == guid) {
            iSessions.Remove(i);
            RequestDetach(guid);
            return;
        }
    }
}

void CSessionManager::RequestDetach(const TGuid& aGuid)
{
    if (CDornGuiEngine* engine = Engine())
        engine->DetachSessionL(aGuid);
}

void CSessionManager::DetachAll()
{
    std::lock_guard guard(*iLock);
    // Deactivate removes the entry from iSessions, so the first one is taken each time; a counting
    // index would skip entries.
    while (iSessions.Count() != 0)
        iSessions[0]->Deactivate();
}

void CSessionManager::CallStateChanged(const TGuid& aGuid, TInt32 aState, TInt32 aFlags,
                                       TInt32 aCause)
{
    std::lock_guard guard(*iLock);
    if (CDornSession* session = QuerySession(aGuid))
        session->ApplyCallState(aState, aFlags, aCause);
}

void CSessionManager::InviteConfirmed(TInt32 aResult, TInt32 aCause, const TGuid& aGuid,
                                      const TDesC16& /*aText*/, TInt32 aNumber,
                                      const TDesC16& aSecondText, CContactBase* aList)
{
    std::lock_guard guard(*iLock);
    if (CDornSession* session = QuerySession(aGuid))
        session->ApplyInviteConfirmation(aResult, aCause, aNumber, aSecondText, aList);
}

void CSessionManager::ParticipantsListChanged(const TGuid& aGuid, TInt32 aCode,
                                              CContactBase& aList)
{
    std::lock_guard guard(*iLock);
    if (CDornSession* session = QuerySession(aGuid))
        session->NotifyParticipants(aCode, aList);
}

void CSessionManager::ParticipantUpdated(const TGuid& aGuid, const TContactItem& aItem)
{
    std::lock_guard guard(*iLock);
    // The user's own address is not reported as a participant.
    if (IsOwnAddress(aItem.Address()))
        return;
    if (CDornSession* session = QuerySession(aGuid))
        session->NotifyParticipant(4, &aItem);
}

void CSessionManager::UserJoined(const TGuid& aGuid, const TContactItemBase& aItem)
{
    std::lock_guard guard(*iLock);
    CDornSession* session = QuerySession(aGuid);
    if (!session)
        return;
    CContactList* contacts = ContactList();
    // The contact is null for an address outside the contact list or when there is no owner; the
    // session then uses the item built from the event.
    const TContactItem* contact = contacts ? contacts->FindByAddress(aItem.Address()) : nullptr;
    const TContactItem item(aItem.Address(), aItem.Name(), 0, 0, 0, 0, 0, 0, STimeData(), 0, 0);
    session->UserJoined(item, contact);
}

void CSessionManager::UserLeft(const TDesC16& aAddress, TBool aRemove, const TGuid& aGuid,
                               TInt32 /*aNumber*/)
{
    std::lock_guard guard(*iLock);
    if (CDornSession* session = QuerySession(aGuid))
        session->UserLeft(aAddress, aRemove);
}

// Replaces the whole list without telling the observer.
void CSessionManager::ReplaceParticipants(const TGuid& aGuid, RPointerArray<TContactItem>& aItems)
{
    std::lock_guard guard(*iLock);
    if (CDornSession* session = QuerySession(aGuid))
        session->Participants().Copy(aItems);
}

// For a known GUID only the participants are replaced; name, kind and originator stay as they
// were. aIsNew tells the caller which case applied.
CDornSession* CSessionManager::IncomingInvite(const TContactItemBase& aOriginator,
                                              const TGuid& aGuid, const TDesC16& aName,
                                              CContactBase& aList, TInt32 aKind, TBool& aIsNew)
{
    std::lock_guard guard(*iLock);
    CDornSession* session = QuerySession(aGuid);
    if (session) {
        session->Participants().Copy(aList);
        aIsNew = false;
    } else {
        aIsNew = true;
        // NewL looks the GUID up again, but under the same hold of iLock it finds none, so the
        // session is new and the unique_ptr may own it. A throw before release destroys it.
        auto created = std::unique_ptr<CDornSession>(CDornSession::NewL(nullptr, *this, aGuid));
        created->SetName(aName);
        created->SetGuid(aGuid);
        created->SetInviteKind(aKind);
        created->Participants().Copy(aList);
        created->SetOriginator(aOriginator);
        InsertInOrderL(*created);
        session = created.release();
    }
    // A session created just above has no observer yet, so for it this call does nothing.
    session->NotifyParticipants(1, aList);
    return session;
}

void CSessionManager::OnSessionData(const TGuid& aGuid)
{
    std::lock_guard guard(*iLock);
    (void)QuerySession(aGuid);
}

void CSessionManager::SessionItemInd(const TContactItem&, TInt32, TInt32) {}

void CSessionManager::SessionValuesInd(TInt32, TInt32) {}

TInt CSessionManager::XSessionManager::QueryInterface(TInt aId, void** aOut)
{
    if (aId != KOMSessionManagerInterfaceId)
        return KErrNotSupported;
    *aOut = static_cast<IMOMSessionManager*>(this);
    return KErrNone;
}

IMOMSession* CSessionManager::XSessionManager::QuerySession(TInt aIndex)
{
    CDornSession* session = iManager.QuerySession(aIndex);
    return session ? &session->Interface() : nullptr;
}

IMOMSession* CSessionManager::XSessionManager::QuerySession(const _T_GUID& aGuid)
{
    CDornSession* session = iManager.QuerySession(GuidFromWindows(aGuid));
    return session ? &session->Interface() : nullptr;
}

void CSessionManager::XSessionManager::AddSessionAndInvite(IMOMSession* aSession)
{
    // Needs a non-null session made by this module, as the cast throws for another class. Unlike
    // CDornSession::SendInvite, this path leaves the invite list filled and does not look at
    // iActive.
    auto& session = dynamic_cast<CDornSession&>(*aSession->GetBase());
    // The manager's lock first, then the session's.
    std::lock_guard guard(iManager.Lock());
    iManager.AddSessionAndInvite(session);
}

TInt CSessionManager::XSessionManager::AnswerInvite(const _T_GUID& aGuid)
{
    CDornGuiEngine* engine = iManager.Engine();
    // Works from the GUID alone, so the session need not be listed; without an engine the result
    // is KErrGeneral.
    return engine ? engine->ServerInviteRspL(GuidFromWindows(aGuid), true) : KErrGeneral;
}
