// Sessions: one call or group conversation as the client sees it.
#pragma once

#include <string>
#include <vector>

#include "kordel/contactitem.h"
#include "kordel/criticalsection.h"
#include "kordel/guid.h"
#include "ombrex/contactlist.h"
#include "ombrex/export.h"

// Named only, because the session manager's header includes this one; here the manager can be used
// through pointers and references but not by its members.
class CSessionManager;
class IMOMSessionManager;

// A session identifier in the client's field layout.
struct _T_GUID
{
    // The fields are 4, 2, 2 and 8 bytes wide, 16 in all with no padding between them, and a
    // default-made value is all zeros.
    TUint32 Data1 = 0;
    TUint16 Data2 = 0;
    TUint16 Data3 = 0;
    TUint8 Data4[8] = {};
};

class IMOMSessionObserver
{
public:
    virtual void InviteConfirmed(TInt32 aResult, TInt32 aCause, TInt32 aNumber,
                                 const std::string& aText) = 0;
    virtual void StateChanged(TInt32 aState, TInt32 aFlags, TInt32 aCause) = 0;
    // 1 the whole list, 2 added, 3 removed, 4 changed; the items are valid
    // during the call only.
    virtual void ParticipantsChanged(TInt32 aCode, std::vector<IMOMContactItem*> aItems) = 0;

protected:
    // Protected and not virtual, so nobody can delete an observer through this interface: a
    // session only borrows the pointer, and the implementer decides when the object goes.
    ~IMOMSessionObserver() = default;
};

class IMOMSession : public IVoid
{
public:
    virtual void SetId(const std::string& aGuidText) = 0;
    virtual std::string GetId() = 0;
    virtual IMOMContactList* GetParticipants() = 0;
    virtual IMOMContactList* GetInviteList() = 0;
    virtual std::string GetName() = 0;
    virtual void SetName(const std::string& aName) = 0;
    virtual TInt GetMarkedParticipantCount() = 0;
    virtual TInt GetParticipantCount() = 0;
    virtual STimeData GetStartTime() = 0;
    virtual TInt32 GetState() = 0;
    virtual TInt32 GetStateFlags() = 0;
    virtual TInt32 GetStateCause() = 0;
    virtual IMOMContactItemBase* GetOriginator() = 0;
    virtual void Invite(TInt32 aKind) = 0;
    virtual TInt Answer() = 0;
    virtual TInt HangUp() = 0;
    virtual void Reserved() = 0;
    virtual void Leave() = 0;
    virtual TInt AddToInviteList(const std::string& aAddress) = 0;
    virtual void Mute(bool aMute) = 0;
    virtual void ClearInviteList() = 0;
    virtual void Detach() = 0;
    virtual void Redial() = 0;
    virtual void SetObserver(IMOMSessionObserver* aObserver) = 0;

protected:
    // Not public, so the client cannot delete a session through this pointer; it hands the session
    // to DeleteSession or DeleteSessionAsync instead.
    ~IMOMSession() = default;
};

// The engine's session object, of which the client sees only the IMOMSession inside it. It is made
// in two steps, constructor and then ConstructL; both are private, so NewL is the way in. The lock
// and the lists start as null pointers, so a session is ready for use only once NewL has returned
// it.
class OMBREX_EXPORT CDornSession : public CBase
{
public:
    // The session that aManager already holds for aGuid, unchanged, or a new
    // one (not yet in the manager's array).
    static CDornSession* NewL(IMOMSessionObserver* aObserver, CSessionManager& aManager,
                              const TGuid& aGuid);
    ~CDornSession() override;

    // The interface is a member of the session, so the reference is good for as long as the
    // session lives and is not released separately.
    IMOMSession& Interface() noexcept { return iInterface; }

    TGuid Guid();
    void SetGuid(const TGuid& aGuid);
    void SetName(const TDesC16& aName);
    void SetOriginator(const TContactItemBase& aOriginator);
    // Dereferences the pointer without a test, so it may be called only when the list exists.
    // InviteList has the same precondition.
    CContactList& Participants() noexcept { return *iParticipants; }
    CSessionManager& Manager() const noexcept { return *iManager; }
    CContactList& InviteList() noexcept { return *iInviteList; }
    // A copy of the name; the caller's.
    HBufC16* NameL();
    TInt32 InviteKind();
    void SetInviteKind(TInt32 aKind);
    TBool IsActive();

    void ApplyCallState(TInt32 aState, TInt32 aFlags, TInt32 aCause);
    void ApplyInviteConfirmation(TInt32 aResult, TInt32 aCause, TInt32 aNumber,
                                 const TDesC16& aText, CContactBase* aList);
    void NotifyParticipants(TInt32 aCode, CContactBase& aList);
    void NotifyParticipant(TInt32 aCode, const TContactItem* aItem);
    void UserJoined(const TContactItem& aItem, const TContactItem* aContact);
    void UserLeft(const TDesC16& aAddress, TBool aRemove);
    void Deactivate();
    void AddToInviteList(const TDesC16& aAddress);
    void SendInvite(TInt32 aKind);
    void Redial();

private:
    // The adapter between the client's interface and the session. It holds a reference, not a
    // pointer, so it is tied to one session for life and needs no null test; GetBase leads from
    // the interface back to the object that can be deleted.
    class XDornSession final : public IMOMSession
    {
    public:
        explicit XDornSession(CDornSession& aSession) noexcept : iSession(aSession) {}
        TInt QueryInterface(TInt aId, void** aOut) override;
        CBase* GetBase() override { return &iSession; }
        void SetId(const std::string& aGuidText) override;
        std::string GetId() override;
        IMOMContactList* GetParticipants() override;
        IMOMContactList* GetInviteList() override;
        std::string GetName() override;
        void SetName(const std::string& aName) override;
        TInt GetMarkedParticipantCount() override;
        TInt GetParticipantCount() override;
        STimeData GetStartTime() override;
        TInt32 GetState() override;
        TInt32 GetStateFlags() override;
        TInt32 GetStateCause() override;
        IMOMContactItemBase* GetOriginator() override;
        void Invite(TInt32 aKind) override;
        TInt Answer() override;
        TInt HangUp() override;
        // Has no effect, but must keep its place: removing it would shift the virtual methods
        // declared after it for a client built against this interface.
        void Reserved() override {}
        void Leave() override;
        TInt AddToInviteList(const std::string& aAddress) override;
        void Mute(bool aMute) override;
        void ClearInviteList() override;
        void Detach() override { iSession.Deactivate(); }
        void Redial() override { iSession.Redial(); }
        void SetObserver(IMOMSessionObserver* aObserver) override;

    private:
        CDornSession& iSession;
    };

    CDornSession(IMOMSessionObserver* aObserver, CSessionManager& aManager) noexcept;
    void ConstructL(const TGuid& aGuid);
    void Call(TInt32 aCode, std::vector<IMOMContactItem*>& aItems);

    // Initialised before the members below it, so its constructor may store the reference to the
    // session but not use the session yet.
    XDornSession iInterface;
    // The manager's lock comes first in the order. Code that holds this one must not go on to take
    // the manager's, or two threads could wait for each other.
    CCriticalSection* iLock = nullptr;
    IMOMSessionObserver* iObserver;
    CSessionManager* iManager;
    TBool iActive = true;
    TGuid iGuid;
    CContactList* iParticipants = nullptr;
    HBufC16* iName = nullptr;
    // A new session starts in state 8, not 0, so zero must not be read as the starting state.
    TInt32 iState = 8;
    TInt32 iStateFlags = 0;
    TInt32 iStateCause = 0;
    TContactItemBase iOriginator;
    CContactList* iInviteList = nullptr;
    CContactList* iLastInvited = nullptr;
    TInt32 iInviteKind = 0;
    STimeData iStartTime;
};

// The overloads differ only in the form of the id: binary, narrow text or UTF-16 text. Each
// returns a bare pointer, which the client later gives back through one of the delete functions
// below.
OMBREX_EXPORT IVoid* CreateSession(IMOMSessionObserver* aObserver, IMOMSessionManager& aManager,
                                   const _T_GUID& aGuid);
OMBREX_EXPORT IVoid* CreateSession(IMOMSessionObserver* aObserver, IMOMSessionManager& aManager,
                                   const std::string& aGuidText);
OMBREX_EXPORT IVoid* CreateSession(IMOMSessionObserver* aObserver, IMOMSessionManager& aManager,
                                   const std::u16string& aGuidText);
OMBREX_EXPORT void DeleteSession(IVoid* aSession);
// Deletes the session in a later turn of the engine's scheduler.
OMBREX_EXPORT void DeleteSessionAsync(IVoid* aSession);
