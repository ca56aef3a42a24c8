/*
 * Holds the state of one call session: its participants, its type, its call state and its timer.
 * ConstructL fills these in according to the service that creates the session. Later state changes
 * pass through SetCallStateL, which stores the state and reports it to the client together with
 * the session type. The object also observes its participant list, so a two-party session that
 * grows becomes a group and is reported again.
 */
#include "kordel/sessionctrl.h"

#include "cryptoapi/sessioncrypto.h"
#include "kordel/clientanswers.h"
#include "kordel/envelopeids.h"
#include "kordel/pttmanager.h"
#include "kordel/serviceids.h"
#include "kordel/sessionmanager.h"
#include "kordel/timehelp.h"
#include "kordel/zebuser.h"

namespace {

// The own user is a plain contact in its sessions.
constexpr TInt32 KOwnContactType = 1;
// The call state that, like in call, starts the call's clock on the way to
// connecting.
constexpr TInt KCallStateBeforeConnecting = 5;

// These services start a session from this side, so ConstructL puts the own user in the list and
// begins in the outgoing state.
TBool IsInviteService(TUint32 aServiceId) noexcept
{
    return aServiceId == NServiceId::KInviteNewCall || aServiceId == NServiceId::KInviteJoinCall ||
           aServiceId == NServiceId::KInviteToCall || aServiceId == NServiceId::FromNumber(69);
}

// Two-party while fewer than three take part.
TInt SessionTypeFor(TInt aCount) noexcept
{
    // A count of 2 gives a two-party session and 3 gives a group; the count must include the own
    // user.
    return aCount < 3 ? CSessionCtrlObject::ESessionTwoParty : CSessionCtrlObject::ESessionGroup;
}

} // namespace

CSessionCtrlObject* CSessionCtrlObject::NewL(CPttManager& aManager, const TGuid& aSession,
                                             const TDesC16& aName, const TDesC16& aSecondText,
                                             TInt aValue, TInt aParticipantCount,
                                             TUint32 aServiceId)
{
    // If ConstructL fails, the unique_ptr deletes the half-built session; the caller owns it only
    // after release.
    std::unique_ptr<CSessionCtrlObject> self(new CSessionCtrlObject(aManager));
    self->ConstructL(aSession, aName, aSecondText, aValue, aParticipantCount, aServiceId);
    return self.release();
}

void CSessionCtrlObject::ConstructL(const TGuid& aSession, const TDesC16& aName,
                                    const TDesC16& aSecondText, TInt aValue,
                                    TInt aParticipantCount, TUint32 aServiceId)
{
    iSession = aSession;
    iName = NPayload::TextL(aName);
    iSecondText = NPayload::TextL(aSecondText);
    // Created here but not armed; StartTimer does that. Without a timer task the session simply
    // has no timer.
    if (MHorlo* timers = iManager.TimerTask())
        timers->CreateTimerL(TimerId(), &iManager, iManager.SessionManager().SessionTimeout(),
                             iTimer);

    if (IsInviteService(aServiceId)) {
        std::unique_ptr<TContactItem> own = OwnItemL();
        iCallState = ECallOutgoing;
        iParticipants.reset(CPttItemList::NewL());
        // Added before the observer is set, so the own entry does not call ItemListChanged on a
        // session still being built.
        iParticipants->AddOrUpdateL(*own, TContactItem::EUpdateAll);
        iParticipants->SetObserver(this);
        iValue = aValue;
        // The list already holds the own user, so one invited participant gives 1 + 1 = 2, a
        // two-party session, and two give 1 + 2 = 3, a group. Without a count the type keeps its
        // initial value.
        if (aParticipantCount != KNoParticipantCount)
            iSessionType = SessionTypeFor(iParticipants->Count() + aParticipantCount);
    } else if (aServiceId == NServiceId::KServerInit) {
        iCallState = ECallServerInvite;
        // The list starts empty here, and the count is used as given, without adding the own user.
        iParticipants.reset(CPttItemList::NewL());
        iParticipants->SetObserver(this);
        iValue = aValue;
        if (aParticipantCount != KNoParticipantCount)
            iSessionType = SessionTypeFor(aParticipantCount);
    }
}

std::unique_ptr<TContactItem> CSessionCtrlObject::OwnItemL() const
{
    const CZebUser& user = iManager.GetUser();
    const TPtrC16 address = user.Address();
    const TDesC16* name = user.Name();
    // A user without a name is shown by the address, so the entry does not carry an empty name.
    const TPtrC16 shown = name != nullptr && name->Length() > 0 ? TPtrC16(*name) : address;
    auto own = std::make_unique<TContactItem>(address, shown, user.State(), 0, 0,
                                              KOwnContactType, 0, user.LoginMethod(),
                                              STimeData(), 0, TUint32(user.NumericId()));
    return own;
}

CSessionCtrlObject::~CSessionCtrlObject()
{
    // Detached first, so the list cannot call back into a session that is being destroyed.
    if (iParticipants)
        iParticipants->SetObserver(nullptr);
    if (iSessionCrypto != nullptr)
        iSessionCrypto->Release();
}

TPtrC16 CSessionCtrlObject::MediaHost() const noexcept
{
    // Returns a view and not a copy; it must not be used after SetMediaHostL has replaced the text
    // or the session is gone.
    return iMediaHost ? TPtrC16(*iMediaHost) : TPtrC16();
}

void CSessionCtrlObject::SetMediaHostL(const TDesC16& aHost)
{
    iMediaHost = NPayload::TextL(aHost);
}

void CSessionCtrlObject::SetCallStateL(TInt aState, TUint32 aReason, TBool aForce)
{
    const TBool changed = aForce || aState != iCallState;
    // Runs before the check for a change, so a repeated ended, created or in-call state still
    // cancels the timer.
    if (aState == ECallEnded || aState == ECallCreated || aState == ECallInCall)
        CancelTimer();
    if (!changed)
        return;
    // Pausing the attachment transfers while a call runs, and resuming them
    // with the unsent offline messages once the last call ended, come with
    // the transfer object and the message-box holder.
    iCallState = aState;
    // Posted after iCallState is stored, so the message carries the new state and the current
    // session type.
    iManager.Observer().PostMsgL(
        EAppExCallStateChangedInd, &iManager, 0, true,
        CAppExCallStateChangedInd::NewL(iSession, TUint32(iCallState), aReason,
                                        TUint32(iSessionType)));
}

void CSessionCtrlObject::SetCallStateExL(TInt aState, TBool aForce)
{
    // The call's start.
    if (aState == ECallConnecting &&
        (iCallState == ECallInCall || iCallState == KCallStateBeforeConnecting))
        SetUniversalTime(iStartTime);
    SetCallStateL(aState, 0, aForce);
}

void CSessionCtrlObject::StartTimer()
{
    if (MHorlo* timers = iManager.TimerTask())
        timers->ArmTimer(iTimer);
}

void CSessionCtrlObject::CancelTimer() noexcept
{
    if (MHorlo* timers = iManager.TimerTask())
        timers->CancelTimer(iTimer);
}

void CSessionCtrlObject::ItemListChanged()
{
    // Works in one direction only: the third participant turns the session into a group, but a
    // list that shrinks back to two does not undo it here.
    if (!iParticipants || iSessionType != ESessionTwoParty || iParticipants->Count() <= 2)
        return;
    // Set before the report, which reads iSessionType. The report must be forced, because the call
    // state itself has not changed and would otherwise be dropped.
    iSessionType = ESessionGroup;
    // Tells the client the new type; a client that misses it still sees the
    // list itself.
    TrapLeave([&] { SetCallStateExL(iCallState, true); });
}
