/*
 * Sees a server's call invite through from arrival to reply. A short dispatch service copies the
 * invite and either refuses it, when nobody is logged in, or hands it to an agent for a new or a
 * running call. A deferred invite makes the agent fetch the contacts first; then it offers the
 * call to the client, prepares the session and waits for an answer, a hangup, a leave or its
 * timer. One timer serves both waits, so each path out of a wait cancels it. EndL releases the
 * wakelock and runs the steps a deferred invite had put off.
 */
#include "services/calls/serverinvite.h"

#include "cryptoapi/sessioncrypto.h"
#include "kordel/callrecords.h"
#include "kordel/clientanswers.h"
#include "kordel/clientrequests.h"
#include "kordel/envelopeids.h"
#include "kordel/inidata.h"
#include "kordel/itemlist.h"
#include "kordel/kvcalculate.h"
#include "kordel/permissions.h"
#include "kordel/pttmanager.h"
#include "kordel/serviceids.h"
#include "kordel/sessionctrl.h"
#include "kordel/sessionmanager.h"
#include "kordel/siprecords.h"
#include "kordel/zebmemmsgbox.h"
#include "kordel/zebuser.h"
#include "quellin/quellin.h"
#include "quellin/siprecord.h"
#include "services/calls/hangups.h"
#include "services/contacts/contactsanswer.h"

namespace {

constexpr TInt32 KUserContactType = 1;
constexpr TInt KCallStateOffered = CSessionCtrlObject::ECallServerInvite;
constexpr TInt KCallStateAccepted = 5;
// An ended call goes back to the state of a session just created; there is no separate ended state
// in use here.
constexpr TInt KEnded = CSessionCtrlObject::ECallCreated;
// Given to the session's own state change. The server is told NInviteCause::KDeclined instead, so
// the two are not interchangeable.
constexpr TUint32 KDeclinedCause = 16;
constexpr TUint32 KKeepAliveService = NServiceId::KGetSessions;
constexpr TUint32 KResumeTrigger = 2;

} // namespace

// Makes deep copies of the texts, the key block and the participant list, so the invite may go
// away afterwards. The text, item and byte pointers are followed without a test and must not be
// null.
void TServerInvite::CopyL(const CPttServerInviteReq& aInvite)
{
    iCaller.Set(aInvite.iContact);
    iSession = aInvite.iSession;
    iSessionText = NPayload::TextL(*aInvite.iTextA);
    iMediaAddress = NPayload::TextL(*aInvite.iTextB);
    iMediaPort = aInvite.iValueC;
    iKind = aInvite.iValueD;
    iParticipants.reset(CPttItemList::CloneL(*aInvite.iItems));
    iKeyBlock = NPayload::BytesL(*aInvite.iBytesE);
    // Any non-zero value defers the invite: 0 gives false, 1 or 7 gives true.
    iDeferred = aInvite.iReserved != 0;
}

// Gives the agent its own copy, as the dispatch service that holds aOther ends right after
// starting it. A field added to the invite has to be copied here as well as in the overload above.
void TServerInvite::CopyL(const TServerInvite& aOther)
{
    iCaller.Set(aOther.iCaller);
    iSession = aOther.iSession;
    iSessionText = NPayload::TextL(*aOther.iSessionText);
    iMediaAddress = NPayload::TextL(*aOther.iMediaAddress);
    iMediaPort = aOther.iMediaPort;
    iKind = aOther.iKind;
    iParticipants.reset(CPttItemList::CloneL(*aOther.iParticipants));
    iKeyBlock = NPayload::BytesL(*aOther.iKeyBlock);
    iDeferred = aOther.iDeferred;
}

// ---- the dispatch ----

CServerInitService::CServerInitService(CPttManager& aManager, TInt aTimeout) noexcept
    : CMngService(aManager, NServiceId::KServerInit, aTimeout)
{
}

CServerInitService* CServerInitService::NewL(CPttManager& aManager, TInt aTimeout,
                                             const CPttServerInviteReq& aInvite)
{
    std::unique_ptr<CServerInitService> self(new CServerInitService(aManager, aTimeout));
    self->iInvite.CopyL(aInvite);
    return self.release();
}

TInt CServerInitService::StartL(TQelEnvelope& aEnvelope, TInt aDisposition)
{
    CPttManager& manager = Manager();
    manager.AcquireWakelockL(ComId());
    if (!NCallSteps::IsLoggedIn(manager)) {
        // Written out here because RefuseL belongs to the agent, and no agent has been made yet.
        manager.SipStack()->ServerInviteRspL(&manager, 2, NInviteCause::KCannotTake,
                                             manager.GetUser().Address(), iInvite.iSession,
                                             iInvite.iCaller.Address(), TPtrC8(), TPtrC8(),
                                             iInvite.iKind);
        return EndDoneL();
    }
    CMngService* agent = nullptr;
    if (iInvite.iKind == ENewCall)
        agent = CSMServerInviteNewCall::NewL(manager, iInvite);
    else if (iInvite.iKind == ERunningCall)
        agent = CSMServerInviteToCall::NewL(manager, iInvite);
    else
        return aDisposition;
    // The manager gets the agent together with the envelope that started this service. The agent
    // carries the call from here on, so the dispatch is done.
    manager.AddAndStartAgentL(agent, aEnvelope);
    return EndDoneL();
}

TInt CServerInitService::EndL(TQelEnvelope& /*aEnvelope*/, TInt aDisposition)
{
    Manager().ReleaseWakelockL(ComId());
    return aDisposition;
}

TInt CServerInitService::CancelL(TQelEnvelope& /*aEnvelope*/, TInt /*aDisposition*/)
{
    return EndDoneL();
}

// True only for the own user's leave from the invited session; another member leaving, or the own
// user leaving another session, gives false. The const_cast serves to reach GetUser() from a const
// method, and the address is just read.
TBool CServerInitService::IsOwnLeaveInd(const TGuid& aSession, const TDesC16& aAddress) const
{
    return aSession == iInvite.iSession &&
           SameAddress(aAddress, const_cast<CServerInitService*>(this)->Manager().GetUser().Address());
}

// ---- the agents ----

CSMServerInvite::CSMServerInvite(CPttManager& aManager, TBool aNewCall) noexcept
    : CMngService(aManager, NServiceId::KServerInit, NServiceTimeout::KNone), iNewCall(aNewCall)
{
}

CSMServerInvite::~CSMServerInvite()
{
    // Covers an agent deleted without passing through EndL, so that its timer does not outlive it.
    CancelAnswerTimer();
}

void CSMServerInvite::ConstructL(const TServerInvite& aInvite)
{
    // iTimerMade remembers that iTimer holds a real timer. With no timer task it stays false, and
    // CancelAnswerTimer returns at once.
    if (MHorlo* timers = Manager().TimerTask()) {
        timers->CreateTimerL(TimerId(), &Manager(), -1, iTimer);
        iTimerMade = true;
    }
    iInvite.CopyL(aInvite);
}

CSMServerInviteNewCall::CSMServerInviteNewCall(CPttManager& aManager) noexcept
    : CSMServerInvite(aManager, true)
{
}

CSMServerInviteNewCall* CSMServerInviteNewCall::NewL(CPttManager& aManager,
                                                     const TServerInvite& aInvite)
{
    // ConstructL can throw, so the smart pointer holds the agent until its timer and invite copy
    // are in place.
    std::unique_ptr<CSMServerInviteNewCall> self(new CSMServerInviteNewCall(aManager));
    self->ConstructL(aInvite);
    return self.release();
}

CSMServerInviteToCall::CSMServerInviteToCall(CPttManager& aManager) noexcept
    : CSMServerInvite(aManager, false)
{
}

CSMServerInviteToCall* CSMServerInviteToCall::NewL(CPttManager& aManager,
                                                   const TServerInvite& aInvite)
{
    std::unique_ptr<CSMServerInviteToCall> self(new CSMServerInviteToCall(aManager));
    self->ConstructL(aInvite);
    return self.release();
}

// Falls back to the built-in default when there are no settings to read.
TInt CSMServerInvite::AnsweringTimeout() const
{
    const CIniData* settings = NCallSteps::Settings(Manager());
    return settings != nullptr ? TInt(settings->iAnsweringTimeout)
                               : TInt(CIniData::KDefaultAnsweringTimeout);
}

// Used once for the contacts and again for the user's answer. With a timeout of 30000 a deferred
// invite can thus wait nearly 60000 ms in all.
void CSMServerInvite::StartAnswerTimerL(TInt aMilliseconds)
{
    if (MHorlo* timers = Manager().TimerTask())
        timers->StartTimerL(TimerId(), &Manager(), aMilliseconds, iTimer);
}

void CSMServerInvite::CancelAnswerTimer() noexcept
{
    if (!iTimerMade)
        return;
    if (MHorlo* timers = Manager().TimerTask())
        timers->CancelTimer(iTimer);
}

void CSMServerInvite::RefuseL(TUint32 aCause)
{
    CPttManager& manager = Manager();
    // The 2 marks a refusal, where OnAnswerL sends 1 to accept. Both key blocks are left empty,
    // and aCause tells the server why.
    manager.SipStack()->ServerInviteRspL(&manager, 2, aCause, manager.GetUser().Address(),
                                         iInvite.iSession, iInvite.iCaller.Address(), TPtrC8(),
                                         TPtrC8(), iInvite.iKind);
}

TInt CSMServerInvite::StartL(TQelEnvelope& /*aEnvelope*/, TInt /*aDisposition*/)
{
    CPttManager& manager = Manager();
    // Held while the user is asked, and given back by EndL.
    manager.AcquireWakelockL(ComId());
    // A new call must list the own user among its participants. An invite to a running call is not
    // held to this, so its list may lack the own address.
    if (!NCallSteps::IsLoggedIn(manager) ||
        (iNewCall && iInvite.iParticipants->FindByAddress(manager.GetUser().Address()) == nullptr)) {
        RefuseL(NInviteCause::KCannotTake);
        return EndDoneL();
    }
    if (iInvite.iDeferred) {
        manager.SipStack()->GetContactsL(&manager, manager.GetUser().Address(), -1);
        // The contacts are waited for no longer than the user would be.
        StartAnswerTimerL(AnsweringTimeout());
        return SetState(&iWaitContacts, EDispositionWaiting);
    }
    return OfferL();
}

// Fills the invite's participants from the contact list. Update overwrites the whole item, so the
// status and source id the server sent are saved first and put back after: a participant invited
// with status 0x04 keeps 0x04 whatever the contact holds. An address not among the contacts just
// gets the user contact type.
void CSMServerInvite::EnrichParticipants() noexcept
{
    const CPttItemList& contacts = Manager().ItemList();
    CPttItemList& participants = *iInvite.iParticipants;
    for (TInt i = 0; i < participants.Count(); ++i) {
        TContactItem& participant = *participants[i];
        const TInt32 status = participant.UserSessionStatus();
        const TUint32 source = participant.SourceId();
        if (const TContactItem* contact = contacts.FindByAddress(participant.Address())) {
            participant.Update(contact, TContactItem::EUpdateAll);
            participant.SetUserSessionStatus(status);
            participant.SetSourceId(source);
        } else {
            participant.SetContactType(KUserContactType);
        }
    }
}

// Makes sure the invited session exists and stands as offered. A session already known under this
// id is reused with its participants untouched, so a repeated invite makes no second one.
void CSMServerInvite::PrepareSessionL()
{
    CPttManager& manager = Manager();
    CPttSessionManager& sessions = manager.SessionManager();
    if (CSessionCtrlObject* session = sessions.FindSession(iInvite.iSession)) {
        session->SetCallStateL(KCallStateOffered, 0, true);
        return;
    }
    const CPttItemList& participants = *iInvite.iParticipants;
    std::unique_ptr<CSessionCtrlObject> session(CSessionCtrlObject::NewL(
        manager, iInvite.iSession, *iInvite.iSessionText, iInvite.iCaller.Address(),
        TInt(iInvite.iKind), participants.Count(), NServiceId::KServerInit));
    session->SetMediaHostL(NCallSteps::MediaAddressOr(manager, *iInvite.iMediaAddress));
    session->SetMediaPort(iInvite.iMediaPort);
    const CPttItemList& contacts = manager.ItemList();
    for (TInt i = 0; i < participants.Count(); ++i) {
        const TContactItem& participant = *participants[i];
        // A known contact is copied, so the manager's list is not shared with the session. An
        // unknown one is built from the invite, with its name only for a new call; for a running
        // call the name stays empty.
        std::unique_ptr<TContactItem> item;
        if (const TContactItem* contact = contacts.FindByAddress(participant.Address()))
            item = std::make_unique<TContactItem>(*contact);
        else
            item = std::make_unique<TContactItem>(
                participant.Address(), iNewCall ? participant.Name() : TPtrC16(), 0, 0,
                participant.UserSessionStatus(), KUserContactType, 0, 0, STimeData(), 0,
                participant.SourceId());
        // Needed for the copied contact, which brings its own status and source id; the server's
        // values are the ones that count for this call.
        item->SetUserSessionStatus(participant.UserSessionStatus());
        item->SetSourceId(participant.SourceId());
        // AppendL receives the released item. AddOrUpdateL works from a reference, so there the
        // local pointer still owns the item and frees it at the end of the round.
        if (iNewCall)
            session->Participants()->AppendL(item.release());
        else
            session->Participants()->AddOrUpdateL(*item, TContactItem::EUpdateAll);
    }
    // The plain pointer stays usable after release(). If AddSessionL returns false, the smart
    // pointer keeps the session until this method returns, so the state change below still has a
    // live object.
    CSessionCtrlObject* held = session.get();
    if (sessions.AddSessionL(held))
        session.release();
    held->SetCallStateL(KCallStateOffered, 0, true);
}

// Enriching comes first, so that the client is shown the contacts' details and the session is
// prepared from the same list. Setting the waiting state comes last, when the session and the
// timer it counts on are ready.
TInt CSMServerInvite::OfferL()
{
    CPttManager& manager = Manager();
    EnrichParticipants();
    manager.Observer().PostMsgL(
        EAppExServerInviteInd, &manager, 0, true,
        CAppExServerInviteInd::NewL(iInvite.iCaller, iInvite.iSession, *iInvite.iSessionText,
                                    *iInvite.iMediaAddress, iInvite.iMediaPort,
                                    *iInvite.iParticipants, iInvite.iKind));
    PrepareSessionL();
    StartAnswerTimerL(AnsweringTimeout());
    return SetState(&iWaitAnswer, EDispositionWaiting);
}

// Carries out the user's choice. Accepting runs in a fixed order: make the crypto object, take the
// invite's key, draw the join key, then reply. A failure at one of these steps removes the session
// and refuses the invite, so the server gets an answer either way.
TInt CSMServerInvite::OnAnswerL(TBool aAccept)
{
    CPttManager& manager = Manager();
    CPttSessionManager& sessions = manager.SessionManager();
    CancelAnswerTimer();
    CSessionCtrlObject* session = sessions.FindSession(iInvite.iSession);
    if (session != nullptr) {
        if (aAccept) {
            // Fills the session's crypto slot. If the slot is still empty afterwards, the session
            // is removed and the pointer cleared, which leads to the refusal below instead of a
            // use of a removed session.
            CPttManager::CreateRtpTokenL(manager.CryptoFramework(), manager.GetUser().Address(),
                                         session->SessionCryptoSlot());
            session->SetCallStateL(KCallStateAccepted, 0, false);
            if (session->SessionCrypto() == nullptr) {
                sessions.RemoveSessionL(manager, iInvite.iSession);
                session = nullptr;
            }
        } else {
            session->SetCallStateL(KEnded, KDeclinedCause, false);
        }
    }
    // Sent even when the session is already gone, as the server still waits for a reply.
    if (!aAccept) {
        RefuseL(NInviteCause::KDeclined);
        return EndDoneL();
    }
    // Ended, not failed, so that a deferred invite's postponed steps run.
    if (session == nullptr) {
        RefuseL(NInviteCause::KCannotTake);
        return EndDoneL();
    }
    MSessionCrypto& crypto = *session->SessionCrypto();
    if (crypto.TakeInviteKeyL(iInvite.iKeyBlock->Ptr(), iInvite.iKeyBlock->Length()) != KErrNone) {
        // The state is set while the session can still be reached; after RemoveSessionL the
        // pointer must not be used.
        session->SetCallStateL(KEnded, NInviteCause::KKeyRefused, false);
        sessions.RemoveSessionL(manager, iInvite.iSession);
        RefuseL(NInviteCause::KKeyRefused);
        return EndDoneL();
    }
    TInt error = KErrNone;
    TKvStringPtr join(crypto.JoinKeyL(&error));
    // An error and an empty result count alike: without a join key there is nothing to accept
    // with.
    if (error != KErrNone || !join) {
        sessions.RemoveSessionL(manager, iInvite.iSession);
        RefuseL(NInviteCause::KCannotTake);
        return EndDoneL();
    }
    sessions.PlayToneL(manager, EToneSecuring);
    TKvStringPtr sessionKey(crypto.SessionKeyL());
    // The 1 accepts, with cause 0. Both key strings are held in locals so that their bytes last
    // through the call.
    manager.SipStack()->ServerInviteRspL(&manager, 1, 0, manager.GetUser().Address(),
                                         iInvite.iSession, iInvite.iCaller.Address(),
                                         BlockOf(sessionKey.get()), BlockOf(join.get()),
                                         iInvite.iKind);
    return EndDoneL();
}

// Tells whether an envelope ends the invite, and does the cleanup that goes with it. Both waiting
// states ask it: aOffering is true while the user is being asked and false while the contacts are
// fetched. On true the timer is already cancelled and the caller has just to end the agent.
TBool CSMServerInvite::IsEndingL(const TQelEnvelope& aEnvelope, TBool aOffering)
{
    CPttManager& manager = Manager();
    switch (aEnvelope.Id()) {
    case EUserLeavedInd: {
        const auto* left = aEnvelope.Payload<CSipUserLeavedInd>();
        // Only the own user's leave from this session counts. When another participant leaves, the
        // invite stays open.
        if (left == nullptr || !(left->iSession == iInvite.iSession) ||
            !SameAddress(left->iContact.Address(), manager.GetUser().Address()))
            return false;
        CancelAnswerTimer();
        manager.Observer().PostMsgL(EAppExUserLeavedInd, &manager, 0, true,
                                    CAppExUserLeavedInd::NewL(iInvite.iCaller.Address(),
                                                              iInvite.iSession, left->iReason,
                                                              true));
        return true;
    }
    case ESipHangUpS2CInd: {
        // A hangup without the KSessionEnds bit does not end the invite, even when it names this
        // session.
        const auto* hangup = aEnvelope.Payload<CSipHangUpS2CInd>();
        if (hangup == nullptr || !(hangup->iSession == iInvite.iSession) ||
            (hangup->iCauseBits & NHangupCause::KSessionEnds) == 0)
            return false;
        // By the time of the offer PrepareSessionL has put the session into the offered state, and
        // that has to be undone. During the contacts wait this agent has not prepared one yet.
        if (aOffering) {
            if (CSessionCtrlObject* session = manager.SessionManager().FindSession(iInvite.iSession))
                session->SetCallStateL(KEnded, 0, false);
        }
        CancelAnswerTimer();
        return true;
    }
    case EAppExUserLeftSessionReq: {
        const auto* leave = aEnvelope.Payload<CAppExUserLeftSessionReq>();
        // While offering, the client's leave ends either kind of invite. While the contacts are
        // fetched it ends a new call only; an invite to a running call goes on waiting.
        if (leave == nullptr || !(leave->iSession == iInvite.iSession) || (!aOffering && !iNewCall))
            return false;
        CancelAnswerTimer();
        return true;
    }
    default:
        return false;
    }
}

TInt CSMServerInvite::XWaitAppExServerInviteRsp::HandleL(TQelEnvelope& aEnvelope,
                                                         TInt aDisposition)
{
    if (aEnvelope.Id() == EAppExServerInviteRsp) {
        const auto* answer = aEnvelope.Payload<CAppExServerInviteRsp>();
        // An answer for another session must not settle this invite, so the agent stays in its
        // present state.
        if (answer == nullptr || !(answer->iSession == iAgent.iInvite.iSession))
            return iAgent.KeepStateL(aDisposition);
        return iAgent.OnAnswerL(answer->iAccept);
    }
    return iAgent.IsEndingL(aEnvelope, true) ? iAgent.EndDoneL() : aDisposition;
}

TInt CSMServerInvite::XWaitsipGetContactsReqRsp::HandleL(TQelEnvelope& aEnvelope,
                                                         TInt aDisposition)
{
    // Before the contacts arrive the wait can still be ended from outside, so other envelopes are
    // tried against IsEndingL.
    if (aEnvelope.Id() != ESipGetContactsCnf)
        return iAgent.IsEndingL(aEnvelope, false) ? iAgent.EndDoneL() : aDisposition;
    CPttManager& manager = iAgent.Manager();
    iAgent.CancelAnswerTimer();
    // The replacement stands first in the test so that it runs for both kinds; with iNewCall in
    // front, a running call would skip it. It also has to come before OfferL, which reads the
    // contact list. If it fails, a running call is still offered with the contacts at hand.
    if (!NContactsAnswer::ReplaceContactListL(manager, aEnvelope.Payload<CSipRecord>()) &&
        iAgent.iNewCall)
        return iAgent.EndDoneL();
    return iAgent.OfferL();
}

TInt CSMServerInvite::OnTimeoutL(TQelEnvelope& aEnvelope, TInt aDisposition)
{
    const auto* expiry = aEnvelope.Payload<CTimerExpiredInd>();
    // Other timers' expiries can reach this method too, and an expiry with a different id is
    // passed over.
    if (expiry == nullptr || expiry->iTimerId != TimerId())
        return aDisposition;
    CancelAnswerTimer();
    // The state tells which wait ran out. Only after an offer is there a session to put back to
    // ended; the server is told KNoAnswer in both cases.
    if (State() == &iWaitAnswer) {
        if (CSessionCtrlObject* session = Manager().SessionManager().FindSession(iInvite.iSession))
            session->SetCallStateL(KEnded, 0, false);
        RefuseL(NInviteCause::KNoAnswer);
    } else if (State() == &iWaitContacts) {
        // The user could not be asked in time.
        RefuseL(NInviteCause::KNoAnswer);
    }
    return EndDoneL();
}

TInt CSMServerInvite::CancelL(TQelEnvelope& /*aEnvelope*/, TInt /*aDisposition*/)
{
    // Outside the answer wait no offer is open, so there is no session to take down here.
    if (State() != &iWaitAnswer)
        return EndDoneL();
    CPttManager& manager = Manager();
    CPttSessionManager& sessions = manager.SessionManager();
    CancelAnswerTimer();
    // The voice connection is closed only if it serves this session or no other session remains.
    // With two sessions and the voice leg on the other one, it stays up. Both questions are
    // settled before the session is removed, since removing it would change the count; the count
    // test also guards At(0).
    const TBool ownsVoice = sessions.HasVoiceLeg() && sessions.VoiceLegSession() == iInvite.iSession;
    const TBool onlySession = sessions.Count() == 1 && sessions.At(0)->SessionId() == iInvite.iSession;
    if (ownsVoice || onlySession)
        sessions.DisconnectL(manager, ComId());
    sessions.RemoveSessionL(manager, iInvite.iSession);
    RefuseL(NInviteCause::KCannotTake);
    return EndDoneL();
}

TInt CSMServerInvite::EndL(TQelEnvelope& /*aEnvelope*/, TInt /*aDisposition*/)
{
    CPttManager& manager = Manager();
    CancelAnswerTimer();
    // Catches up on what was put off for a deferred invite, whatever the outcome of the call: the
    // contacts, the offline message security and the notification subscription.
    if (iInvite.iDeferred) {
        manager.PttManagerInterface().GetContactsL(&manager, manager.GetUser().Address());
        const CPermissions* permissions = manager.Permissions();
        // Skipped when the permissions are missing or the login method is ENoOffMsg.
        if (permissions != nullptr && permissions->GetLoginMethod() != CPermissions::ENoOffMsg) {
            if (CZebMemMsgBox* holder = manager.MemMsgBox()) {
                // The cast gives null for a worker of another type, and then there is nothing to
                // cancel. The cancelling comes before the new start is posted below.
                if (auto* worker = dynamic_cast<CKVCalculate*>(holder->CryptoWorker()))
                    worker->CancelNextProcessingL(false);
            }
            manager.PostInitOffMsgSecurityIndL(KKeepAliveService, KResumeTrigger, TPtrC16());
        }
        if (const CIniData* settings = NCallSteps::Settings(manager)) {
            // Asks again only when the two differ: requested 3 and confirmed 1 sends 3, while 3
            // and 3 sends nothing.
            if (settings->iRequestedSubscription != settings->iConfirmedSubscription)
                manager.PttManagerInterface().SubscribeToNotificationsL(
                    &manager, TUint32(settings->iRequestedSubscription), nullptr, false);
        }
    }
    // Stands outside the deferred block because StartL took the wakelock for each kind of invite.
    manager.ReleaseWakelockL(ComId());
    return EndDoneL();
}
