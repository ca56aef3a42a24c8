// The manager's rows for staying connected and the periphery: the envelopes
// that queue the keep-alive, presence, recent-list, preference, missed-event
// and secret-change services, the connection state the stack reports, and
// the pings.
#include <memory>

#include "kordel/clientanswers.h"
#include "kordel/clientrequests.h"
#include "kordel/envelopeids.h"
#include "kordel/inidata.h"
#include "kordel/internalmessages.h"
#include "kordel/missedevent.h"
#include "kordel/pttmanager.h"
#include "kordel/recentlistitem.h"
#include "kordel/serviceids.h"
#include "kordel/sessionmanager.h"
#include "kordel/siprecords.h"
#include "kordel/zebuser.h"
#include "quellin/quellin.h"
#include "services/calls/hangups.h"
#include "services/credentials/credentialservices.h"
#include "services/keepalive/getsessionsservice.h"
#include "services/missed/missedservices.h"
#include "services/preferences/preferenceservices.h"
#include "services/presence/statusservices.h"
#include "services/recent/recentservices.h"
#include "services/common/sipanswer.h"

namespace {

// The keep-alive's number in the form that EnableServiceId and DisableServiceId take; the
// phone-call methods below use it to block and unblock that service.
constexpr TInt KKeepAliveNumber = TInt(NServiceId::Number(NServiceId::KGetSessions));

constexpr TUint32 KConnectionClosed = 7;
// The fields of one event of 2167 and of one item of 4100.
constexpr std::size_t KMissedEventFields = 5;
constexpr std::size_t KRecentItemFields = 15;

// Lets a row pass the result of any service's NewL straight on, as the base pointer that
// AddServiceL takes. If NewL leaves, nothing has been queued.
template <typename T>
void QueueL(CPttManager& aManager, T* aService)
{
    CMngService* service = aService;
    aManager.AddServiceL(service);
}

// A user counts as logged in while the user record has a name, whatever its online state;
// OnSendPingL tests that state separately.
TBool IsLoggedIn(const CPttManager& aManager)
{
    // GetUser is not callable on a const manager, hence the cast; the record is only read here.
    return const_cast<CPttManager&>(aManager).GetUser().Name()->Length() > 0;
}

// Chooses between the two endings in OnConnectionStateL: these states keep the login and try to
// resume, while any other non-zero state resets everything and reports the connection closed.
TBool IsReconnectable(TInt64 aState) noexcept
{
    return aState == 2 || aState == 6 || aState == 8;
}

TGuid GuidOf(const TDesC8& aBytes) noexcept
{
    TGuid guid;
    // Only a field of exactly the GUID's size is copied. A shorter or longer one leaves the GUID
    // as constructed, so it is never partly filled and the copy cannot run past the array.
    if (aBytes.Length() == TInt(sizeof(guid.iBytes)))
        std::copy(aBytes.Ptr(), aBytes.Ptr() + aBytes.Length(), guid.iBytes);
    return guid;
}

} // namespace

// Most rows only queue a service and hand aState back unchanged, so the work is done later by that
// service. A client request for which Payload gives null is dropped without an answer. Ids without
// a row here also return aState.
TInt CPttManager::OnConnectionRowL(TQelEnvelope& aEnvelope, TInt aState)
{
    using namespace NSipAnswer;
    switch (aEnvelope.Id()) {
    case EPttGetSessionsReq:
        if (const auto* request = aEnvelope.Payload<CPttGetSessionsReq>())
            QueueL(*this, CGetSessionsService::NewL(*this, NServiceTimeout::KNone,
                                                    request->iReconnect));
        break;
    case EAppExChangePasswordReq:
        if (const auto* request = aEnvelope.Payload<CAppExChangePasswordReq>())
            QueueL(*this, CChangePasswordService::NewL(*this, NServiceTimeout::KChangePassword,
                                                       *request->iOldPassword,
                                                       *request->iNewPassword));
        break;
    case EAppExSetPresenceStatusInd:
        if (const auto* request = aEnvelope.Payload<CAppExSetPresenceStatusInd>())
            QueueL(*this, CSetPresenceStatusService::NewL(*this, NServiceTimeout::KNone,
                                                          *request->iOwnAddress,
                                                          request->iPresence));
        break;
    case EAppExChangePinReq:
        if (const auto* request = aEnvelope.Payload<CAppExChangePinReq>())
            QueueL(*this, CChangePinService::NewL(*this, NServiceTimeout::KNone,
                                                  *request->iOldPin, *request->iNewPin,
                                                  request->iFlag));
        break;
    case EChangeSharedKeyInd:
        OnChangeSharedKeyL(aEnvelope);
        break;
    case EAppExUserPreferencesMtSReq:
        if (const auto* request = aEnvelope.Payload<CAppExUserPreferencesMtSReq>())
            QueueL(*this,
                   CUserPreferencesMtSReqService::NewL(*this, NServiceTimeout::KNone, *request));
        break;
    case EAppExRegisterPushIdReq:
        if (const auto* request = aEnvelope.Payload<CAppExRegisterPushIdReq>())
            QueueL(*this, CRegisterPushIdService::NewL(
                              *this, CRegisterPushIdService::KAnswerTimeout, *request->iPushIds));
        break;
    case ESipPttManagerStatusChangedInd:
        // Status changes are dropped while nobody is logged in. The fields are a text, four
        // numbers and a time; a missing number reads as 0 and a missing time as the zero time.
        if (IsLoggedIn(*this))
            QueueL(*this, CStatusChangedIndService::NewL(
                              *this, NServiceTimeout::KNone, Text(Of(aEnvelope), 0),
                              TUint32(Number(Of(aEnvelope), 1)), TUint32(Number(Of(aEnvelope), 2)),
                              TUint32(Number(Of(aEnvelope), 3)), TUint32(Number(Of(aEnvelope), 4)),
                              Time(Of(aEnvelope), 5)));
        break;
    case ESipSessionStatusChangedInd:
        // Unlike the status row above, this one does not ask for a logged-in user.
        QueueL(*this, CSessionStatusChangedIndService::NewL(*this, NServiceTimeout::KNone,
                                                            Text(Of(aEnvelope), 0),
                                                            TUint32(Number(Of(aEnvelope), 1))));
        break;
    case EMissedEventStMInd:
        OnMissedEventsL(aEnvelope);
        break;
    case EAppExGetMissedEventsReq:
        QueueL(*this, CGetMissedEventsService::NewL(*this, NServiceTimeout::KGetMissedEvents));
        break;
    case EAppExSetReadMissedEventsInd:
        QueueL(*this,
               CSetReadMissedEventsService::NewL(*this, NServiceTimeout::KSetReadMissedEvents));
        break;
    case EAppExClearMissedEventsInd:
        QueueL(*this, CClearMissedEventsService::NewL(*this, NServiceTimeout::KClearMissedEvents));
        break;
    case EAppExRecentListReadInd:
        if (const auto* request = aEnvelope.Payload<CAppExRecentListReadInd>())
            QueueL(*this, CRecentListReadIndService::NewL(*this, NServiceTimeout::KNone,
                                                          request->iItemId));
        break;
    case EAppExDeleteRecentItemReq:
        if (const auto* request = aEnvelope.Payload<CAppExDeleteRecentItemReq>())
            QueueL(*this, CDeleteRecentItemService::NewL(*this, NServiceTimeout::KDeleteRecentItem,
                                                         *request->iItemIds));
        break;
    case ESipRecentListReq:
        OnRecentListL(aEnvelope);
        break;
    case ESipConnectionStateInd:
        // The one row that may answer with a disposition other than aState, because a lost
        // connection deletes the queued services.
        return OnConnectionStateL(aEnvelope, aState);
    case EAppExSendPingToServerInd:
        OnSendPingL();
        break;
    case ESipSendPingToServerRsp:
        OnPingAnswerL();
        break;
    default:
        break;
    }
    return aState;
}

void CPttManager::OnChangeSharedKeyL(const TQelEnvelope& aEnvelope)
{
    using namespace NSipAnswer;
    // The request is dropped, not postponed, while a login or the security set-up is under way.
    // The set-up can be waiting in the queue or running as an agent, so both are asked; an
    // automatic login is known only to the keep-alive service. A missing record is dropped as
    // well, since its fields would otherwise read as an empty key change.
    if (IsServiceQueued(NServiceId::KLogin) || IsServiceQueued(NServiceId::KInitOffMsgSecurity) ||
        IsAgentRunning(NServiceId::KInitOffMsgSecurity) ||
        CGetSessionsService::IsAutomaticLoginActive(*this) ||
        aEnvelope.Payload<CSipRecord>() == nullptr)
        return;
    // The request is freed when this method returns, so the service must take what it needs from
    // it in NewL and keep no reference.
    const std::unique_ptr<CSipChangeSharedKeyReq> request(CSipChangeSharedKeyReq::NewL(
        TUint32(Number(Of(aEnvelope), 0)), Text(Of(aEnvelope), 1), Bytes(Of(aEnvelope), 2)));
    QueueL(*this, CChangeSharedKeyService::NewL(*this, NServiceTimeout::KNone, *request));
}

void CPttManager::OnMissedEventsL(const TQelEnvelope& aEnvelope)
{
    using namespace NSipAnswer;
    const CSipRecord* record = aEnvelope.Payload<CSipRecord>();
    // Only a missing record stops here. A record without fields still queues the service, with an
    // empty list.
    if (record == nullptr)
        return;
    // Each event: id, address, display name, time, count.
    ROwnedArray<CMissedEventStM> events;
    // Only whole events are read: with 12 fields, events start at 0 and 5, and the last two fields
    // are ignored because 10 + 5 exceeds 12.
    for (std::size_t at = 0; at + KMissedEventFields <= record->iFields.size();
         at += KMissedEventFields) {
        TContactItemBase contact;
        contact.Set(Text(Of(aEnvelope), at + 1), Text(Of(aEnvelope), at + 2));
        events.AppendOwnedL(CMissedEventStM::NewL(TUint32(Number(Of(aEnvelope), at)), contact,
                                                  Time(Of(aEnvelope), at + 3),
                                                  TUint32(Number(Of(aEnvelope), at + 4))));
    }
    QueueL(*this, CMissedEventServiceStM::NewL(*this, NServiceTimeout::KMissedEventStM, events));
}

void CPttManager::OnRecentListL(const TQelEnvelope& aEnvelope)
{
    using namespace NSipAnswer;
    const CSipRecord* record = aEnvelope.Payload<CSipRecord>();
    if (record == nullptr)
        return;
    // The list's GUID, then each item's fields in the record's order.
    ROwnedArray<CRecentListItem> items;
    // Field 0 is the GUID, so items start at 1: a record of 31 fields holds two, at 1 and 16. An
    // incomplete item at the end is ignored, and a record with fewer than 16 fields gives an empty
    // list that is still queued.
    for (std::size_t at = 1; at + KRecentItemFields <= record->iFields.size();
         at += KRecentItemFields) {
        // The item is held here while it is filled, because copying its text can leave; release()
        // gives it up only when it is complete.
        std::unique_ptr<CRecentListItem> item(CRecentListItem::NewL());
        item->iItemId = TUint64(Number(Of(aEnvelope), at));
        item->iFlagA = Number(Of(aEnvelope), at + 1) != 0;
        item->iValueA = TUint32(Number(Of(aEnvelope), at + 2));
        // Bytes of the wrong length give a default GUID here, and the item is still added.
        item->iSession = GuidOf(Bytes(Of(aEnvelope), at + 3));
        item->iText = NPayload::TextL(Text(Of(aEnvelope), at + 4));
        item->iValueB = TUint32(Number(Of(aEnvelope), at + 5));
        item->iFlagB = Number(Of(aEnvelope), at + 6) != 0;
        item->iValueC = TUint32(Number(Of(aEnvelope), at + 7));
        item->iValueD = TUint32(Number(Of(aEnvelope), at + 8));
        item->iValueE = TUint32(Number(Of(aEnvelope), at + 9));
        item->iTimeA = NPayload::CappedTime(Time(Of(aEnvelope), at + 10));
        item->iTimeB = NPayload::CappedTime(Time(Of(aEnvelope), at + 11));
        item->iContact.Set(Text(Of(aEnvelope), at + 12), Text(Of(aEnvelope), at + 13));
        item->iValueF = TUint32(Number(Of(aEnvelope), at + 14));
        items.AppendOwnedL(item.release());
    }
    // As with the shared-key request, the list lives only until this method returns.
    const std::unique_ptr<CSipRecentListReq> list(
        CSipRecentListReq::NewL(GuidOf(Bytes(Of(aEnvelope), 0)), items));
    QueueL(*this, CSipRecentListReqService::NewL(*this, NServiceTimeout::KNone, *list));
}

// Acts only on a change between the normal and the phone-call mode, so repeated reports have no
// effect: of the values 1, 2, 0, the first enters the phone-call mode, the second does nothing and
// the third leaves it.
void CPttManager::OnPhoneCallStateL(TInt aValue)
{
    if (iDeviceCallState == KConnectionModeNormal && aValue != 0) {
        iDeviceCallState = KConnectionModePhoneCall;
    } else if (iDeviceCallState == KConnectionModePhoneCall && aValue == 0) {
        // The call is over: the keep-alive may run again, and the
        // connection may not have survived it.
        EnableServiceId(KKeepAliveNumber);
        // The mode must be normal before the connection is checked: OnConnectionStateL ignores the
        // stack's network reports during a phone call, and would ignore what the check brings up.
        iDeviceCallState = KConnectionModeNormal;
        PttManagerInterface().CheckConnectionL(this);
    }
}

// Blocks the keep-alive for the rest of a phone call; OnPhoneCallStateL unblocks it when the call
// ends. Outside a phone call nothing would unblock it that way, so the report is ignored.
void CPttManager::OnKeeperOff(TInt aValue) noexcept
{
    if (iDeviceCallState == KConnectionModePhoneCall && aValue == 1)
        DisableServiceId(KKeepAliveNumber);
}

// Decides what a changed connection does to the running work. Reports it ignores return aState and
// touch nothing; for the others all services are deleted first, and then the state, the login and
// a phone call decide between waiting, resuming and a full reset.
TInt CPttManager::OnConnectionStateL(const TQelEnvelope& aEnvelope, TInt aState)
{
    // The reporter's code, the state, a second value.
    const TInt64 reporter = NSipAnswer::Number(NSipAnswer::Of(aEnvelope), 0);
    const TInt64 state = NSipAnswer::Number(NSipAnswer::Of(aEnvelope), 1);
    // During a phone call the stack's own reports of the network are
    // expected and left alone.
    if (iDeviceCallState == KConnectionModePhoneCall && reporter >= FourCC("SS30") &&
        reporter <= FourCC("SS35"))
        return aState;
    const CMngService* active = ActiveService();
    // State 0 needs no action, and a missing or mistyped field reads as 0 too. While the
    // keep-alive is the active service the report is left to it, since going on would delete that
    // very service.
    if (state == 0 || (active != nullptr && active->ComId() == NServiceId::KGetSessions))
        return aState;
    // The pointer in active must not be used after this. Anything to be queued for the recovery
    // has to come later, or it would be deleted here as well.
    DeleteAllServices();
    // Both conditions are needed: state 6 with a logged-in user resumes, but the same state
    // without one takes the full reset below, as there is no login to resume.
    if (IsReconnectable(state) && IsLoggedIn(*this)) {
        SuspendTransfers();
        if (iDeviceCallState == KConnectionModePhoneCall) {
            // No reset is posted during a phone call. The keep-alive stays blocked until
            // OnPhoneCallStateL sees the end of the call and checks the connection again.
            DisableServiceId(KKeepAliveNumber);
            return EDispatchDone;
        }
        iSessionManager->StopVoiceLeg(*this);
        iSessionManager->StopTone();
        // A call in progress ends through the voice-loss service, which
        // resets the connection once the user heard the end.
        if (FindActiveSession() != nullptr) {
            // Returning from this branch keeps the reset below from being posted while the call is
            // still being ended.
            QueueL(*this, CRtpConnectionLostService::NewL(*this,
                                                          NServiceTimeout::KRtpConnectionLost,
                                                          CRtpConnectionLostService::EServerLost));
            return EDispositionFinished;
        }
        // A new keep-alive run after the reset resumes what it can.
        PostResetIndL(CPttResetInd::EResetConnection, true);
        return EDispatchDone;
    }
    // The login cannot be resumed here, so everything is reset before the client hears that the
    // connection is closed. The settings may be missing at this point, and the port is then
    // reported as 0.
    iSessionManager->StopVoiceLeg(*this);
    ResetAllL();
    const CIniData* settings = Settings();
    Observer().PostMsgL(EAppExConnectionStateChangedInd, this, 0, true,
                        CAppExConnectionStateChangedInd::NewL(
                            KConnectionClosed, TUint32(iUser->LoginMethod()), iUser->Address(),
                            settings != nullptr ? settings->iPort : 0, *iUser->Name()));
    return EDispatchDone;
}

void CPttManager::OnSendPingL()
{
    // Without a logged-in, online user or a SIP stack the request is dropped before the wakelock
    // is taken, so there is nothing to give back.
    if (!IsLoggedIn(*this) || iSip == nullptr || iUser->State() != CZebUser::EOnline)
        return;
    // Each ping takes one wakelock reference and adds one to the count; OnPingAnswerL undoes both.
    // The two must change together, or a reference would be kept or given back once too often.
    AcquireWakelockL(NServiceId::KManager);
    ++iPendingPings;
    iSip->SendPingToServerL(this, -1);
}

void CPttManager::OnPingAnswerL()
{
    // The keep-alive's own pings are answered the same way: only the
    // manager's give a reference back.
    if (iPendingPings == 0)
        return;
    --iPendingPings;
    ReleaseWakelockL(NServiceId::KManager);
}
