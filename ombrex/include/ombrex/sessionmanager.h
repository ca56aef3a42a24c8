// The register of live sessions and the router of session events to them.
#pragma once

#include "envoq/handler.h"
#include "kordel/criticalsection.h"
#include "ombrex/session.h"

class COmbrex;
class CDornGuiEngine;

class IMOMSessionManager : public IVoid
{
public:
    virtual IMOMSession* QuerySession(TInt aIndex) = 0;
    virtual IMOMSession* QuerySession(const _T_GUID& aGuid) = 0;
    virtual void AddSessionAndInvite(IMOMSession* aSession) = 0;
    virtual TInt AnswerInvite(const _T_GUID& aGuid) = 0;

protected:
    ~IMOMSessionManager() = default;
};

// The session array; it does not own its sessions.
template <typename T>
class RSessionArray : public RPointerArray<T>
{
public:
    RSessionArray() = default;
    virtual ~RSessionArray() = default;
};

class OMBREX_EXPORT CSessionManager : public CBase, public MQelCom
{
public:
    static CSessionManager* NewL(COmbrex* aOwner, CQelUtility* aUtility);
    ~CSessionManager() override;
    // The root's tear-down: the manager forgets its owner and its array and
    // goes once the last session the client still holds is gone, since
    // every session reaches it until its own end.
    static void Orphan(CSessionManager* aManager);
    // Each session counts itself from its construction to its destruction.
    void SessionMade();
    void SessionGone();

    CDornSession* QuerySession(const TGuid& aGuid);
    // Null for an index at or past the end; a negative one leaves.
    CDornSession* QuerySession(TInt aIndex);

    IMOMSessionManager& Interface() noexcept { return iInterface; }
    // Taken before any session's own lock.
    CCriticalSection& Lock() noexcept { return *iLock; }
    COmbrex* Owner() const noexcept { return iOwner; }
    CDornGuiEngine* Engine() const noexcept;

    void AddSessionAndInvite(CDornSession& aSession);
    void RemoveSession(CDornSession* aSession);
    void RequestDetach(const TGuid& aGuid);
    void DetachAll();
    CContactList* ContactList() const noexcept;
    // The own user's address, compared exactly.
    TBool IsOwnAddress(const TDesC16& aAddress) const;

    void CallStateChanged(const TGuid& aGuid, TInt32 aState, TInt32 aFlags, TInt32 aCause);
    void InviteConfirmed(TInt32 aResult, TInt32 aCause, const TGuid& aGuid, const TDesC16& aText,
                         TInt32 aNumber, const TDesC16& aSecondText, CContactBase* aList);
    void ParticipantsListChanged(const TGuid& aGuid, TInt32 aCode, CContactBase& aList);
    void ParticipantUpdated(const TGuid& aGuid, const TContactItem& aItem);
    void UserJoined(const TGuid& aGuid, const TContactItemBase& aItem);
    void UserLeft(const TDesC16& aAddress, TBool aRemove, const TGuid& aGuid, TInt32 aNumber);
    void ReplaceParticipants(const TGuid& aGuid, RPointerArray<TContactItem>& aItems);
    CDornSession* IncomingInvite(const TContactItemBase& aOriginator, const TGuid& aGuid,
                                 const TDesC16& aName, CContactBase& aList, TInt32 aKind,
                                 TBool& aIsNew);
    void OnSessionData(const TGuid& aGuid);
    // The entries of the session indications 2158 to 2161: no effect.
    void SessionItemInd(const TContactItem& aItem, TInt32 aFirst, TInt32 aSecond);
    void SessionValuesInd(TInt32 aFirst, TInt32 aSecond);

private:
    class XSessionManager final : public IMOMSessionManager
    {
    public:
        explicit XSessionManager(CSessionManager& aManager) noexcept : iManager(aManager) {}
        TInt QueryInterface(TInt aId, void** aOut) override;
        CBase* GetBase() override { return &iManager; }
        IMOMSession* QuerySession(TInt aIndex) override;
        IMOMSession* QuerySession(const _T_GUID& aGuid) override;
        void AddSessionAndInvite(IMOMSession* aSession) override;
        TInt AnswerInvite(const _T_GUID& aGuid) override;

    private:
        CSessionManager& iManager;
    };

    CSessionManager(COmbrex* aOwner, CQelUtility* aUtility) noexcept;
    void InsertInOrderL(CDornSession& aSession);

    XSessionManager iInterface;
    RSessionArray<CDornSession> iSessions;
    COmbrex* iOwner;
    CCriticalSection* iLock = nullptr;
    TInt iLiveSessions = 0;
    TBool iOrphaned = false;
};
