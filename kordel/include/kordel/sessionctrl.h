// One PTT session of the manager: its participants, its media address, its
// session crypto object, its call state and its own timer.
#pragma once

#include <memory>

#include "horlo/horlo.h"
#include "kordel/guid.h"
#include "kordel/itemlist.h"
#include "kordel/payloadbase.h"
#include "kvcommon/timedata.h"
#include "tardel/base.h"

class CPttManager;
class MSessionCrypto;

// The participant list tells its session of every change: the session's
// MSessionTypeCbck.
using MSessionTypeCbck = MPttItemListObserver;

class CSessionCtrlObject final : public CBase, public MSessionTypeCbck
{
public:
    // Call states as stored; the services set the ones between.
    enum TCallState : TInt
    {
        ECallEnded = 0,
        ECallOutgoing = 1,
        ECallInCall = 3,
        ECallServerInvite = 4,
        ECallConnecting = 6,
        ECallCreated = 8,
    };
    enum TSessionType : TInt
    {
        ESessionUnknown = 0,
        ESessionGroup = 1,
        ESessionTwoParty = 2,
    };
    // The participant count that gives no session type.
    static constexpr TInt KNoParticipantCount = -1;

    // aServiceId is the creating service: the invites ('PT69' to 'PT72')
    // start with the own user as participant, a server invite ('PT13') with
    // none; other services make a session without participants.
    static CSessionCtrlObject* NewL(CPttManager& aManager, const TGuid& aSession,
                                    const TDesC16& aName, const TDesC16& aSecondText, TInt aValue,
                                    TInt aParticipantCount, TUint32 aServiceId);
    // Releases the session crypto object; the timer record goes with the
    // session, its timer with it.
    ~CSessionCtrlObject() override;

    const TGuid& SessionId() const noexcept { return iSession; }
    TPtrC16 Name() const noexcept { return *iName; }
    TPtrC16 SecondText() const noexcept { return *iSecondText; }
    // Null for the sessions that keep none.
    CPttItemList* Participants() const noexcept { return iParticipants.get(); }
    TInt Value() const noexcept { return iValue; }
    // The invite kind, changed by a join.
    void SetValue(TInt aValue) noexcept { iValue = aValue; }
    TInt CallState() const noexcept { return iCallState; }
    TInt SessionType() const noexcept { return iSessionType; }
    // When the call last went from 3 or 5 to 6; zero before.
    const STimeData& StartTime() const noexcept { return iStartTime; }
    TBool IsActive() const noexcept
    {
        return iCallState != ECallEnded && iCallState != ECallCreated;
    }

    TPtrC16 MediaHost() const noexcept;
    void SetMediaHostL(const TDesC16& aHost);
    TUint32 MediaPort() const noexcept { return iMediaPort; }
    void SetMediaPort(TUint32 aPort) noexcept { iMediaPort = aPort; }

    // The slot that CPttManager::CreateRtpTokenL fills; the session owns what
    // it holds and releases it.
    MSessionCrypto*& SessionCryptoSlot() noexcept { return iSessionCrypto; }
    MSessionCrypto* SessionCrypto() const noexcept { return iSessionCrypto; }

    // Stores aState and tells the client (2198) when it changed or aForce is
    // set; 0, 3 and 8 stop the session's timer.
    void SetCallStateL(TInt aState, TUint32 aReason, TBool aForce);
    void SetCallStateExL(TInt aState, TBool aForce);

    // Arm / cancel the session's own timer (the session manager's session
    // time-out); nothing before the timer task exists.
    void StartTimer();
    void CancelTimer() noexcept;
    // The id the session's timer expires with: the session object itself.
    TTimerId TimerId() const noexcept { return reinterpret_cast<TTimerId>(this); }

private:
    CSessionCtrlObject(CPttManager& aManager) noexcept : iManager(aManager) {}
    void ConstructL(const TGuid& aSession, const TDesC16& aName, const TDesC16& aSecondText,
                    TInt aValue, TInt aParticipantCount, TUint32 aServiceId);
    std::unique_ptr<TContactItem> OwnItemL() const;

    // MSessionTypeCbck: a two-party session that grows past two is a group.
    void ItemListChanged() override;

    TGuid iSession;
    TOwnedText iName;
    TOwnedText iSecondText;
    std::unique_ptr<CPttItemList> iParticipants;
    TOwnedText iMediaHost;
    TUint32 iMediaPort = 0;
    MSessionCrypto* iSessionCrypto = nullptr;
    TInt iValue = 0;
    TInt iCallState = ECallCreated;
    TInt iSessionType = ESessionUnknown;
    CPttManager& iManager;
    TUserTimer iTimer;
    STimeData iStartTime;
};
