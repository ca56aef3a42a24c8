// The keep-alive's resumption road: the socket is reconnected and the server
// asked to resume the old session; a refusal leads, 2000 ms later, to the
// automatic login.
#include "services/keepalive/getsessionsservice.h"

#include <memory>

#include "kordel/clientanswers.h"
#include "kordel/contactitem.h"
#include "kordel/envelopeids.h"
#include "kordel/inidata.h"
#include "kordel/itemlist.h"
#include "kordel/memmsgbox.h"
#include "kordel/permissions.h"
#include "kordel/pttmanager.h"
#include "kordel/serviceids.h"
#include "kordel/sessionctrl.h"
#include "kordel/sessionmanager.h"
#include "kordel/zebmemmsgbox.h"
#include "kordel/zebuser.h"
#include "quellin/quellin.h"
#include "kordel/kvcalculate.h"
#include "services/common/servicesupport.h"
#include "services/common/sipanswer.h"

namespace {

const TText16 KConnectionEstablished[] = u"app/connectionEstablished";
const TText16 KProtocolVersion[] = u"protocol/version";
const TText16 KProtocolVersionNumber[] = u"1.7.1.0";
constexpr TInt KReconnectTimeout = 60000;
constexpr TInt KStepTimeout = 30000;
constexpr TInt KDisconnectTimeout = 60000;
constexpr TInt KVoicePayloadType = 98;
// The version, reconnect and contacts answers share this value: their first number must be exactly
// 1 to count as a yes.
constexpr TUint32 KAccepted = 1;
constexpr TUint32 KCauseOffline = 1;
constexpr TUint32 KSecuritySetUpAfterResumption = 3;

} // namespace

// Starts the resumption and leaves it waiting up to 60000 ms for the socket. The stack is reset
// before the reconnect is asked for, so the new socket starts from a reset stack.
TInt CGetSessionsService::StartResumptionL()
{
    CPttManager& manager = Manager();
    // The box is fetched after the holder's reset, so the pointer is the one valid from then on.
    // It is emptied just when it belongs to another address; a box of the current user keeps its
    // contents across the resumption.
    if (CZebMemMsgBox* holder = manager.MemMsgBox()) {
        holder->ResetL(manager, false);
        if (CMemMsgBox* box = holder->Box();
            box != nullptr && !box->IsOwnAddress(manager.GetUser().Address()))
            box->Reset(TPtrC16());
    }
    ReportL(EStateResuming);
    manager.SipStack()->ResetL(&manager, 1);
    const CIniData& settings = SettingsL();
    // A missing host goes to the stack as empty text; the port comes from the settings either way.
    manager.SipStack()->ReconnectSocketL(
        &manager, settings.Host() != nullptr ? TPtrC16(*settings.Host()) : TPtrC16(),
        settings.iPort, -1);
    return SetStateWithTimeout(&iWaitSocketEngineNotification, EDispositionWaiting,
                               KReconnectTimeout);
}

// The first number tells whether the socket is up, the second why not. For example (1, 0) waits
// 30000 ms for the connection message, (0, 1) disconnects with the offline cause, and (0, 5) takes
// the ordinary disconnection.
TInt CGetSessionsService::OnSocketReconnectedL(TQelEnvelope& aEnvelope, TInt /*aDisposition*/)
{
    if (NSipAnswer::Number(NSipAnswer::Of(aEnvelope), 0) != 0)
        return SetStateWithTimeout(&iWaitSynchroSendDataIndStMCnf, EDispositionWaiting,
                                   KStepTimeout);
    if (TUint32(NSipAnswer::Number(NSipAnswer::Of(aEnvelope), 1)) == KCauseOffline) {
        Manager().SipStack()->DisconnectL(&Manager());
        return SetStateWithTimeout(&iWaitSipDisconnectRspCauseOffline, EDispositionWaiting,
                                   KDisconnectTimeout);
    }
    return DisconnectL();
}

// Sends the client's description as a "protocol/version" message. It sets no state although it
// returns the waiting disposition, so the caller must set the wait for the answer itself.
TInt CGetSessionsService::SendVersionL(TInt aKind)
{
    CPttManager& manager = Manager();
    const CZebUser& user = manager.GetUser();
    CArrayFixFlat<TInt> payloadTypes(1);
    payloadTypes.AppendL(KVoicePayloadType);
    const std::unique_ptr<HBufC16> description(CPttManager::BuildClientDescriptionL(
        TPtrC16(KProtocolVersionNumber), user.ClientText(2), user.ClientText(3), payloadTypes,
        user.ClientText(5), user.ClientText(6)));
    // The number is stored before the send, because OnVersionAnswerL compares the answer with it.
    // A second call overwrites it, so from then on just the newer request can be matched.
    iRequestNumber = manager.NextSequenceNumber();
    const RSipTextList noRecipients;
    manager.SipStack()->SendTextDataMtSL(&manager, -1, TGuid(), TPtrC16(), noRecipients,
                                         TPtrC16(KProtocolVersion), 0, *description, aKind,
                                         TPtrC16(), TPtrC8(), 0, iRequestNumber);
    return EDispositionWaiting;
}

TInt CGetSessionsService::OnConnectionEstablishedL(TQelEnvelope& aEnvelope, TInt aDisposition)
{
    // Any other text message leaves the state as it is, and the run goes on waiting for the
    // connection message.
    if (!NSipAnswer::IsText(NSipAnswer::Text(NSipAnswer::Of(aEnvelope), 0), KConnectionEstablished))
        return aDisposition;
    SendVersionL(3);
    return SetStateWithTimeout(&iWaitSendDataIndMtSCnf, EDispositionWaiting, KStepTimeout);
}

// Both the result and the request number must fit. With request 41 outstanding, an answer of 1 for
// request 40 is not skipped but takes the refusal below, just like a result other than 1.
TInt CGetSessionsService::OnVersionAnswerL(TQelEnvelope& aEnvelope, TInt /*aDisposition*/)
{
    CPttManager& manager = Manager();
    // The answer carries the request number last.
    if (TUint32(NSipAnswer::Number(NSipAnswer::Of(aEnvelope), 0)) == KAccepted &&
        TUint32(NSipAnswer::Number(NSipAnswer::Of(aEnvelope), 6)) == iRequestNumber) {
        const CZebUser& user = manager.GetUser();
        manager.SipStack()->SendReconnectL(&manager, -1, user.DisplayName(),
                                           TUint32(user.iValueB), TUint32(user.iValueC));
        return SetStateWithTimeout(&iWaitSendReconnectCnf, EDispositionWaiting, KStepTimeout);
    }
    // A refused version does not lead to the automatic login: the client hears state 8, the user
    // is deregistered and the run ends here.
    ReportL(EStateRefused);
    manager.PttManagerInterface().DeregisterL(&manager);
    return EndDoneL();
}

// An accepted reconnect goes on to synchronise security. A refusal clears what belonged to the old
// session, then disconnects, which leads to the automatic login.
TInt CGetSessionsService::OnReconnectAnswerL(TQelEnvelope& aEnvelope, TInt /*aDisposition*/)
{
    CPttManager& manager = Manager();
    if (TUint32(NSipAnswer::Number(NSipAnswer::Of(aEnvelope), 0)) == KAccepted) {
        manager.SipStack()->SecuritySynchronisationL(&manager, -1);
        return SetStateWithTimeout(&iWaitSecuritySynchronisationCnf, EDispositionWaiting,
                                   KStepTimeout);
    }
    // The server does not resume: every session ends for the client.
    ReportL(EStateConnecting);
    CZebUser& user = manager.GetUser();
    // OnVersionAnswerL sends this name with the reconnect request, so it is dropped together with
    // the session the server refused.
    user.SetDisplayNameL(TPtrC16());
    CPttSessionManager& sessions = manager.SessionManager();
    // The notices must be posted before ResetSessionsL, since they take their session ids from the
    // list it resets. Each carries the user's own address: two sessions give two notices, and
    // empty slots give none.
    for (TInt i = 0; i < sessions.Count(); ++i) {
        const CSessionCtrlObject* session = sessions.At(i);
        if (session == nullptr)
            continue;
        manager.Observer().PostMsgL(
            EAppExUserLeavedInd, &manager, 0, true,
            CAppExUserLeavedInd::NewL(user.Address(), session->SessionId(), 0, true));
    }
    sessions.ResetSessionsL(manager);
    manager.SipStack()->DisconnectL(&manager);
    return SetStateWithTimeout(&iWaitSipDisconnectRspAR, EDispositionWaiting, KDisconnectTimeout);
}

// Zero means the synchronisation failed and is answered with a disconnection on the way to the
// automatic login. With any other number the client hears state 6 before the contacts are there;
// the run itself ends in OnContactsL.
TInt CGetSessionsService::OnSecuritySynchronisedL(TQelEnvelope& aEnvelope, TInt /*aDisposition*/)
{
    CPttManager& manager = Manager();
    if (NSipAnswer::Number(NSipAnswer::Of(aEnvelope), 0) == 0) {
        manager.SipStack()->DisconnectL(&manager);
        return SetStateWithTimeout(&iWaitSipDisconnectRspAR, EDispositionWaiting,
                                   KDisconnectTimeout);
    }
    ReportL(EStateAuthenticated);
    manager.SipStack()->StartCryptoL(&manager, -1, 1);
    manager.SipStack()->GetContactsL(&manager, manager.GetUser().Address(), -1);
    return SetStateWithTimeout(&iWaitGetContactsCnf, EDispositionWaiting, KStepTimeout);
}

// Last step of a successful resumption: the contact list is rebuilt from the answer, sent to the
// client and handed to the manager, and then the user goes online.
TInt CGetSessionsService::OnContactsL(TQelEnvelope& aEnvelope, TInt /*aDisposition*/)
{
    CPttManager& manager = Manager();
    const TUint32 result = TUint32(NSipAnswer::Number(NSipAnswer::Of(aEnvelope), 0));
    // A failed answer returns before anything is replaced, so the manager keeps its present list.
    if (result != KAccepted)
        return DisconnectL();
    // The contacts: addresses, names, kinds, connection and presence.
    const auto addresses = NSipAnswer::Texts(NSipAnswer::Of(aEnvelope), 3);
    const auto names = NSipAnswer::Texts(NSipAnswer::Of(aEnvelope), 4);
    const auto kinds = NSipAnswer::Numbers(NSipAnswer::Of(aEnvelope), 5);
    const auto connections = NSipAnswer::Numbers(NSipAnswer::Of(aEnvelope), 6);
    const auto presences = NSipAnswer::Numbers(NSipAnswer::Of(aEnvelope), 7);
    std::unique_ptr<CPttItemList> contacts(CPttItemList::NewL());
    // The addresses set the count, and the parallel lists may be shorter. With three addresses,
    // two names and no presences, the third contact is named by its address and all three get
    // presence 0.
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        const auto at = [&](const std::vector<TInt64>& aList) {
            return i < aList.size() ? TInt32(aList[i]) : 0;
        };
        const std::u16string& name = i < names.size() ? names[i] : addresses[i];
        const TContactItem item(TPtrC16(addresses[i].data(), TInt(addresses[i].size())),
                                TPtrC16(name.data(), TInt(name.size())),
                                at(connections), at(presences), 0, at(kinds), 0, 0, STimeData(),
                                0, 0);
        contacts->AddOrUpdateL(item, TContactItem::EUpdateAll);
    }
    // Despite its name, this array gathers pointers to entries the list owns. The Reset below
    // drops the pointers without destroying the entries, which the manager still needs.
    RPointerArray<TContactItem> copies;
    for (TInt i = 0; i < contacts->Count(); ++i)
        copies.AppendL((*contacts)[i]);
    manager.Observer().PostMsgL(
        EAppExGetContactsServiceCnf, &manager, 0, true,
        CAppExGetContactsServiceCnf::NewL(result, TUint32(NSipAnswer::Number(NSipAnswer::Of(aEnvelope), 1)),
                                          NSipAnswer::Text(NSipAnswer::Of(aEnvelope), 2),
                                          copies));
    copies.Reset();
    // Ownership passes to the manager here and the local pointer becomes null, so the client's
    // message has to be built from the list before this line.
    manager.SetItemList(contacts.release());
    manager.GetUser().SetState(CZebUser::EOnline);
    // Without permissions or with login method 0 this set-up is skipped. A missing worker does not
    // stop it: there is then nothing to cancel and the indication is still posted.
    if (manager.Permissions() != nullptr && manager.Permissions()->GetLoginMethod() != 0) {
        if (MCryptoWorker* worker = NServiceSupport::CryptoWorker(manager))
            worker->CancelNextProcessingL(false);
        manager.PostInitOffMsgSecurityIndL(ComId(), KSecuritySetUpAfterResumption, TPtrC16());
    }
    const CIniData& settings = SettingsL();
    // Subscribes again just when the wish and the confirmed state differ; equal values send
    // nothing. The run ends without waiting for the answer.
    if (settings.iRequestedSubscription != settings.iConfirmedSubscription)
        manager.PttManagerInterface().SubscribeToNotificationsL(
            &manager, TUint32(settings.iRequestedSubscription), nullptr, false);
    return EndDoneL();
}

// Puts a pause of 2000 ms between the disconnection and the automatic login. The envelope's
// contents are not looked at, so the result of the disconnection makes no difference.
TInt CGetSessionsService::OnDisconnectedBeforeLoginL(TQelEnvelope& /*aEnvelope*/,
                                                     TInt /*aDisposition*/)
{
    if (MHorlo* timers = Manager().TimerTask())
        timers->StartTimerL(KReloginTimerId, &Manager(), KReloginPause, iReloginTimer);
    // The disconnection's time-out keeps running.
    return SetState(&iWaitTimerExpiredIndAR, EDispositionWaiting);
}
