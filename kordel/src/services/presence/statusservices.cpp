/*
 * Carries presence in both directions between server and client. A status change from the server
 * is split by address: the user's own is reported as own presence, while another user's is written
 * into the contact and a session participant and reported if one of them took it. A session status
 * is stored in the contact and passed on. A presence set by the client is checked for login, range
 * and permission, sent to the server and held in iWait until the response. The change services end
 * inside StartL, so their members are read in that one call.
 */
#include "services/presence/statusservices.h"

#include <memory>

#include "kordel/clientanswers.h"
#include "kordel/contactitem.h"
#include "kordel/envelopeids.h"
#include "kordel/itemlist.h"
#include "kordel/pttmanager.h"
#include "kordel/serviceids.h"
#include "kordel/sessionctrl.h"
#include "kordel/sessionmanager.h"
#include "kordel/zebuser.h"
#include "quellin/quellin.h"

namespace {

const TText16 KPresencePermission[] = u"application/presencestatus";
constexpr TUint32 KContactTypeUser = 1;
constexpr TUint32 KNotRegistered = 2;
// Presence values the server and the client share.
constexpr TUint32 KHighestPresence = 4;
// Presence 2 needs no permission.
constexpr TUint32 KAlwaysAllowedPresence = 2;
constexpr TInt KPresenceAnswerTimeout = 20000;
// The fields a contact takes from a status change. The change item is built with two empty texts
// and several zeros, so the mask keeps Update to the fields that were really received.
constexpr TUint32 KContactMask = TContactItem::EUpdateConnectionStatus |
                                 TContactItem::EUpdatePresenceStatus |
                                 TContactItem::EUpdateClientType |
                                 TContactItem::EUpdateLoginMethod |
                                 TContactItem::EUpdateStatusTime;
// The contact's mask without the client type, which a participant therefore does not take from the
// change.
constexpr TUint32 KParticipantMask = TContactItem::EUpdateConnectionStatus |
                                     TContactItem::EUpdatePresenceStatus |
                                     TContactItem::EUpdateLoginMethod |
                                     TContactItem::EUpdateStatusTime;

// Takes a non-empty user name as the sign of a login.
TBool IsLoggedIn(CPttManager& aManager)
{
    return aManager.GetUser().Name()->Length() > 0;
}

} // namespace

CStatusChangedIndService::CStatusChangedIndService(CPttManager& aManager, TInt aTimeout) noexcept
    : CQueuedService(aManager, NServiceId::KStatusChanged, aTimeout)
{
}

CStatusChangedIndService* CStatusChangedIndService::NewL(
    CPttManager& aManager, TInt aTimeout, const TDesC16& aAddress, TUint32 aConnectionStatus,
    TUint32 aPresenceStatus, TUint32 aClientType, TUint32 aLoginMethod,
    const STimeData& aStatusTime)
{
    std::unique_ptr<CStatusChangedIndService> self(
        new CStatusChangedIndService(aManager, aTimeout));
    self->iAddress = NPayload::TextL(aAddress);
    self->iConnectionStatus = aConnectionStatus;
    self->iPresenceStatus = aPresenceStatus;
    self->iClientType = aClientType;
    self->iLoginMethod = aLoginMethod;
    self->iStatusTime = NPayload::CappedTime(aStatusTime);
    return self.release();
}

// The length is tested first: while no own address is known, a change counts as another user's.
// The addresses are compared with CompareAddressesL, where 0 means equal.
TBool CStatusChangedIndService::IsOwnAddress() const
{
    const TPtrC16 own = Manager().GetUser().Address();
    return own.Length() > 0 && CompareAddressesL(own, *iAddress) == 0;
}

// Looks in two places for the address: the manager's item list, where the entry must have the user
// type, and the participants of the sessions. A missing contact does not end the search, so
// someone known just from a session is still updated. The search ends at the first participant
// found.
TBool CStatusChangedIndService::UpdateContactStatusL()
{
    TBool updated = false;
    TContactItem* contact = Manager().ItemList().FindByAddress(*iAddress);
    if (contact != nullptr && TUint32(contact->ContactType()) == KContactTypeUser) {
        // A user who is not registered has no login method.
        if (iConnectionStatus == KNotRegistered)
            iLoginMethod = 0;
        // Built after the reset above, so a user with connection status 2 gets login method 0 in
        // the contact. The reset changes the member itself, so the participant's item below and
        // the indication posted by StartL carry the 0 as well.
        const TContactItem change(TPtrC16(), TPtrC16(), TInt32(iConnectionStatus),
                                  TInt32(iPresenceStatus), 0, TInt32(KContactTypeUser),
                                  TInt32(iClientType), TInt32(iLoginMethod), iStatusTime, 0, 0);
        contact->Update(&change, KContactMask);
        updated = true;
    }
    const TContactItem change(TPtrC16(), TPtrC16(), TInt32(iConnectionStatus),
                              TInt32(iPresenceStatus), 0, TInt32(KContactTypeUser),
                              TInt32(iClientType), TInt32(iLoginMethod), iStatusTime, 0, 0);
    CPttSessionManager& sessions = Manager().SessionManager();
    for (TInt i = 0; i < sessions.Count(); ++i) {
        CSessionCtrlObject* session = sessions.At(i);
        // A session slot may be empty and a session may have no participant list; both count as
        // not found, and the loop goes on.
        CPttItemList* participants = session != nullptr ? session->Participants() : nullptr;
        TContactItem* participant =
            participants != nullptr ? participants->FindByAddress(*iAddress) : nullptr;
        if (participant != nullptr) {
            participant->Update(&change, KParticipantMask);
            return true;
        }
    }
    return updated;
}

TInt CStatusChangedIndService::StartL(TQelEnvelope& /*aEnvelope*/, TInt /*aDisposition*/)
{
    Manager().AcquireWakelockL(ComId());
    if (IsOwnAddress()) {
        // Values outside 1 to 4 are reported as 0: a 3 is passed on as 3, while 0 and 5 both
        // become 0.
        const TUint32 presence =
            iPresenceStatus >= 1 && iPresenceStatus <= KHighestPresence ? iPresenceStatus : 0;
        Manager().Observer().PostMsgL(EAppExMyPresenceStatusStMInd, &Manager(), 0, true,
                                      CAppExMyPresenceStatusStMInd::NewL(presence));
    } else if (UpdateContactStatusL()) {
        // Posted after the update, because the update may have set the login method to 0. A user
        // found neither as a contact nor as a participant causes no message.
        Manager().Observer().PostMsgL(
            EAppExStatusChangedInd, &Manager(), 0, true,
            CAppExStatusChangedInd::NewL(*iAddress, iConnectionStatus, iPresenceStatus,
                                         iClientType, iLoginMethod, iStatusTime));
    }
    return EndDoneL();
}

TInt CStatusChangedIndService::OnTimeoutL(TQelEnvelope& /*aEnvelope*/, TInt /*aDisposition*/)
{
    return EndFailedL();
}

CSessionStatusChangedIndService::CSessionStatusChangedIndService(CPttManager& aManager,
                                                                 TInt aTimeout) noexcept
    : CQueuedService(aManager, NServiceId::KSessionStatusChanged, aTimeout)
{
}

CSessionStatusChangedIndService* CSessionStatusChangedIndService::NewL(CPttManager& aManager,
                                                                       TInt aTimeout,
                                                                       const TDesC16& aAddress,
                                                                       TUint32 aStatus)
{
    std::unique_ptr<CSessionStatusChangedIndService> self(
        new CSessionStatusChangedIndService(aManager, aTimeout));
    self->iAddress = NPayload::TextL(aAddress);
    self->iStatus = aStatus;
    return self.release();
}

TInt CSessionStatusChangedIndService::StartL(TQelEnvelope& /*aEnvelope*/, TInt /*aDisposition*/)
{
    Manager().AcquireWakelockL(ComId());
    // Without a login the status is dropped: no contact is changed and the client is not told.
    if (!IsLoggedIn(Manager()))
        return EndDoneL();
    TContactItem* contact = Manager().ItemList().FindByAddress(*iAddress);
    if (contact != nullptr && TUint32(contact->ContactType()) == KContactTypeUser)
        contact->SetUserSessionStatus(TInt32(iStatus));
    // Posted even when no contact was found, unlike the status change, which stays silent for an
    // address that nothing holds.
    Manager().Observer().PostMsgL(EAppExSessionStatusChangedInd, &Manager(), 0, true,
                                  CAppExSessionStatusChangedInd::NewL(*iAddress, iStatus));
    return EndDoneL();
}

TInt CSessionStatusChangedIndService::OnTimeoutL(TQelEnvelope& /*aEnvelope*/,
                                                 TInt /*aDisposition*/)
{
    return EndFailedL();
}

CSetPresenceStatusService::CSetPresenceStatusService(CPttManager& aManager,
                                                     TInt aTimeout) noexcept
    : CQueuedService(aManager, NServiceId::KSetPresenceStatus, aTimeout)
{
}

CSetPresenceStatusService* CSetPresenceStatusService::NewL(CPttManager& aManager, TInt aTimeout,
                                                           const TDesC16& aText, TUint32 aStatus)
{
    std::unique_ptr<CSetPresenceStatusService> self(
        new CSetPresenceStatusService(aManager, aTimeout));
    self->iText = NPayload::TextL(aText);
    self->iStatus = aStatus;
    return self.release();
}

// Searches the values of the presence permission for iStatus. If they are 1 and 3, then 1, 2 and 3
// are allowed and 4 is refused. A null list without an error allows just 2.
TBool CSetPresenceStatusService::IsAllowedL() const
{
    TInt error = KErrNone;
    // The array is owned here, so it is freed on each of the returns below.
    std::unique_ptr<CArrayFixFlat<TInt>> allowed(
        Manager().FindPermissionL(TPtrC16(KPresencePermission), error));
    // Tested before the status, so a failed lookup refuses 2 as well.
    if (error != KErrNone)
        return false;
    if (iStatus == KAlwaysAllowedPresence)
        return true;
    for (TInt i = 0; allowed != nullptr && i < allowed->Count(); ++i) {
        if (TUint32((*allowed)[i]) == iStatus)
            return true;
    }
    return false;
}

TInt CSetPresenceStatusService::StartL(TQelEnvelope& /*aEnvelope*/, TInt /*aDisposition*/)
{
    Manager().AcquireWakelockL(ComId());
    if (!IsLoggedIn(Manager()))
        return EndDoneL();
    // An empty text stands for the user's own address. It is filled in here and not in NewL, so
    // the address is the one valid when the service runs, and after the login check.
    if (iText->Length() == 0)
        iText = NPayload::TextL(Manager().GetUser().Address());
    // The range is tested first, so a 5 is dropped without a permission lookup. A 0 passes the
    // range and then depends on the permission list. A refused status ends the service as done,
    // with nothing sent to the server or the client.
    if (iStatus > KHighestPresence || !IsAllowedL())
        return EndDoneL();
    Manager().SipStack()->SetPresenceStatusL(&Manager(), -1, *iText, iStatus);
    // The wait has a limit of 20000 of its own, whatever time-out the service was created with.
    return SetStateWithTimeout(&iWait, EDispositionWaiting, KPresenceAnswerTimeout);
}

TInt CSetPresenceStatusService::XWaitSipStatusChangedRsp::HandleL(TQelEnvelope& aEnvelope,
                                                                  TInt aDisposition)
{
    // Other envelopes go back with their disposition untouched. The matching response ends the
    // service by its arrival alone; its contents are not read.
    if (aEnvelope.Id() != ESipStatusChangedRsp)
        return aDisposition;
    return iService.EndDoneL();
}

