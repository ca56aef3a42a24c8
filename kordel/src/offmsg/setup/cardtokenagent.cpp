/*
 * Sets up a smart card as the message token, one waiting state after another. StartL hooks the
 * callback to the registered token and looks for the card; the callback keeps the key and posts
 * the card's status, which OnCardStatusL reads in a later dispatch. A stored, given or typed PIN
 * then goes through UnlockL, and once the card is open the agent waits for the server's shared key
 * change, whose handler passes token and key to the message box holder. Until that handover a set
 * iToken means the agent must still detach the token and perhaps release it.
 */
#include "offmsg/setup/cardtokenagent.h"

#include "cryptoapi/securityerrors.h"
#include "kordel/atm.h"
#include "kordel/clientrequests.h"
#include "kordel/envelopeids.h"
#include "kordel/internalmessages.h"
#include "kordel/memmsgbox.h"
#include "kordel/pttmanager.h"
#include "kordel/serviceids.h"
#include "kordel/textconv.h"
#include "kordel/zebmemmsgbox.h"
#include "kordel/zebuser.h"
#include "kvcommon/leave.h"

using namespace NSecuritySetup;

namespace {

// The second number of "user/token": opened with the stored PIN of a PIN
// login, or with a PIN the user gave.
constexpr TUint32 KOpenedWithStoredPin = 2;
constexpr TUint32 KOpenedWithTypedPin = 3;
// Card statuses 1 to 8 are reported as ETokenStatusBase plus the status, so 3 becomes
// ETokenStatusBase + 3.
constexpr TUint32 KHighestStatus = 8;

} // namespace

TInt CZebHwOffMsgCallBack::CallBackL(MKeyObject* aKey, TInt aStatus)
{
    // Takes the key over at once, so it is released on each path out of here, a leave included;
    // KeepKeyL therefore has to make its own copy.
    const NOffMsgCrypto::TReleasedPtr<MKeyObject> key(aKey);
    // Set before anything that can leave: StartL reads it right after FindCardL to tell a card
    // that answered from one that stayed silent.
    iService.iCallBackFired = true;
    if (key)
        iService.KeepKeyL(*key);
    if (iService.iTokenObject != nullptr)
        iService.Manager().PostMsgL(ESetCardPinInd, &iService.Manager(), 0, true,
                                    CSetCardPinInd::NewL(TUint32(aStatus), false));
    return 0;
}

CSMInitHwOffMsgSecurityService::CSMInitHwOffMsgSecurityService(CPttManager& aManager,
                                                               TInt aTimeout) noexcept
    : CMngService(aManager, NServiceId::KInitOffMsgSecurity, aTimeout)
{
}

CSMInitHwOffMsgSecurityService* CSMInitHwOffMsgSecurityService::NewL(CPttManager& aManager,
                                                                     TInt aTimeout,
                                                                     TUint32 aTriggerService,
                                                                     TUint32 aTriggerKind,
                                                                     const TDesC16& aPin)
{
    // The smart pointer owns the agent until the end, because copying the PIN text may leave.
    std::unique_ptr<CSMInitHwOffMsgSecurityService> self(
        new CSMInitHwOffMsgSecurityService(aManager, aTimeout));
    self->iTriggerService = aTriggerService;
    self->iTriggerKind = aTriggerKind;
    self->iPin = NPayload::TextL(aPin);
    self->iPinGiven = aPin.Length() > 0;
    return self.release();
}

CSMInitHwOffMsgSecurityService::~CSMInitHwOffMsgSecurityService()
{
    CancelSetupTimer();
    if (iToken != nullptr) {
        // The token object may outlive the callback: it must not keep it.
        TrapLeave([&] { iToken->SetCallBackL(nullptr); });
        // After a handover iToken is null and this block is skipped. Otherwise the token object is
        // released, unless the holder has this very object and still uses it.
        CZebMemMsgBox* holder = Manager().MemMsgBox();
        if (holder == nullptr || holder->Token() != iTokenObject)
            iTokenObject->Release();
    }
    // Deleted only after the token has let go of it; the other way round the token could call into
    // a freed object.
    iCallBack.reset();
    Manager().GetUser().ClearPassword();
    if (iKey != nullptr)
        iKey->Release();
    // The PIN text is overwritten before its buffer is freed.
    if (iPin)
        iPin->Des().FillZ();
}

void CSMInitHwOffMsgSecurityService::CancelSetupTimer() noexcept
{
    if (MHorlo* timers = Manager().TimerTask())
        timers->CancelTimer(iSetupTimer);
}

void CSMInitHwOffMsgSecurityService::KeepKeyL(const MKeyObject& aKey)
{
    // Duplicated before the old key goes: if the copy leaves, iKey still points to a live key.
    MKeyObject* copy = aKey.DuplicateL(0);
    if (iKey != nullptr)
        iKey->Release();
    iKey = copy;
}

TInt CSMInitHwOffMsgSecurityService::ReportAndEndL(TUint32 aState)
{
    PostTokenStateL(Manager(), aState, KSmartCard);
    return SetState(nullptr, EDispositionFinished);
}

// Each retry comes through here: the client learns why a PIN is wanted and iWaitPin takes the next
// one, so a wrong PIN leads from UnlockL back to OnPinL.
TInt CSMInitHwOffMsgSecurityService::AskForPinL(TUint32 aState)
{
    PostTokenStateL(Manager(), aState, KSmartCard);
    return SetState(&iWaitPin, EDispositionWaiting);
}

TInt CSMInitHwOffMsgSecurityService::StartL(TQelEnvelope& /*aEnvelope*/, TInt /*aDisposition*/)
{
    CPttManager& manager = Manager();
    manager.AcquireWakelockL(ComId());
    iCallBack = std::make_unique<CZebHwOffMsgCallBack>(*this);
    iToken = RegisteredTokenL(manager, iTokenObject);
    if (iToken == nullptr)
        return ReportAndEndL(ETokenMissing);
    if (iToken->HasToken())
        return OnTokenUsableL();

    const std::string address = Utf16ToUtf8String(manager.GetUser().Address());
    iToken->SetUserL(reinterpret_cast<const TUint8*>(address.data()), TInt(address.size()), 0, 0);
    // Must be in place before FindCardL, because the card reports during that call.
    iToken->SetCallBackL(iCallBack.get());
    // Without a card the agent stays only to see a new set-up request or a cancel; this is the one
    // state in which CancelL reports the cancellation.
    if (iToken->FindCardL() != KErrNone) {
        PostTokenStateL(manager, ECardNotFound, KSmartCard);
        return SetState(&iWaitNewRequest, EDispositionWaiting);
    }
    // A card that answered has reported through the callback already.
    if (!iCallBackFired)
        return ReportAndEndL(ECardNotFound);
    // The callback only posted the status, so its envelope is still to come and is read in this
    // state.
    return SetState(&iWaitCardStatus, EDispositionWaiting);
}

TInt CSMInitHwOffMsgSecurityService::OnTokenUsableL()
{
    CPttManager& manager = Manager();
    PostTokenStateL(manager, ETokenReady, KSmartCard);
    CZebMemMsgBox* holder = manager.MemMsgBox();
    // A session request goes on from the latest received id, while a login asks with id 0 and
    // TUint32(-1), which is 4294967295.
    if (iTriggerService == NServiceId::KGetSessions) {
        if (holder != nullptr && holder->Box() != nullptr) {
            manager.PostGetOffMsgReqL(2, holder->Box()->GetLatestReceivedId(),
                                      TUint32(holder->iFurtherValues[0]), false);
            if (MAttachmentTransfers* transfers = manager.AttachmentTransfers())
                transfers->StartPendingTransfersL();
        }
    } else if (iTriggerService == NServiceId::KLogin) {
        manager.PostGetOffMsgReqL(1, 0, TUint32(-1), false);
        if (holder != nullptr) {
            // The holder has the token from here, without a key; clearing iToken keeps the
            // destructor from detaching or releasing it.
            holder->SetTokenL(iTokenObject, TPtrC8(), nullptr);
            iToken = nullptr;
        }
    }
    return SetState(nullptr, EDispositionFinished);
}

TInt CSMInitHwOffMsgSecurityService::OnCardStatusL(TQelEnvelope& aEnvelope, TInt aDisposition)
{
    const auto* report =
        aEnvelope.Id() == ESetCardPinInd ? aEnvelope.Payload<CSetCardPinInd>() : nullptr;
    if (report == nullptr)
        return aDisposition;
    if (report->iValue >= 1 && report->iValue <= KHighestStatus)
        return AskForPinL(ETokenStatusBase + report->iValue);
    // A value outside 1 to 8 that is not ECardTokenReady counts as a failure, yet the user may
    // still try a PIN.
    if (report->iValue != ECardTokenReady)
        return AskForPinL(ETokenFailed);

    CZebUser& user = Manager().GetUser();
    // After a password login the user has to type the card's PIN. A method that is neither
    // password nor PIN leaves the agent waiting in this state.
    if (user.LoginMethod() == KPasswordLogin)
        return AskForPinL(ECardPinNeeded);
    if (user.LoginMethod() != KPinLogin)
        return aDisposition;
    // Once cleared, the stored PIN is no PIN: trying it would cost the card
    // one of its few tries.
    if (user.Pin().Length() == 0) {
        // The given PIN is tried once at most: this state is not entered again, so after a wrong
        // PIN UnlockL asks the user.
        if (!iPinGiven)
            return AskForPinL(ECardPinNeeded);
        // Read in the next state as if the user had typed it.
        Manager().OffMsgInterface().SetTokenPinL(&Manager(), *iPin);
        return SetState(&iWaitPin, EDispositionWaiting);
    }
    return UnlockL(TSecret::FromTextL(user.Pin()), KOpenedWithStoredPin);
}

TInt CSMInitHwOffMsgSecurityService::OnPinL(TQelEnvelope& aEnvelope, TInt aDisposition)
{
    const auto* request = aEnvelope.Id() == EAppExSetCardPinInd
                              ? aEnvelope.Payload<CAppExSetCardPinInd>()
                              : nullptr;
    if (request == nullptr || !request->iPin)
        return aDisposition;
    return UnlockL(TSecret::FromTextL(*request->iPin), KOpenedWithTypedPin);
}

TInt CSMInitHwOffMsgSecurityService::UnlockL(const TSecret& aPin, TUint32 aNotice)
{
    switch (iToken->UnlockL(iKey, aPin.Ptr(), aPin.Length())) {
    case KErrNone:
        // A success code is not enough; the token must also say that it is there, or the set-up
        // ends as failed.
        if (!iToken->HasToken())
            return ReportAndEndL(ETokenFailed);
        UseKeyForCertificatesL(Manager(), iKey);
        SendTokenNoticeL(Manager(), aNotice);
        // Started only after the notice has gone out, so KSharedKeyWait covers the server's answer
        // and none of the time spent on the PIN.
        if (MHorlo* timers = Manager().TimerTask())
            timers->StartTimerL(KSetupTimerId, &Manager(), KSharedKeyWait, iSetupTimer);
        return SetState(&iWaitSharedKey, EDispositionWaiting);
    case KErrSecurityWrongSecret:
        return AskForPinL(ECardWrongPin);
    case KErrSecurityLocked:
        return AskForPinL(ECardLocked);
    default:
        return ReportAndEndL(ETokenFailed);
    }
}

TInt CSMInitHwOffMsgSecurityService::OnSharedKeyChangeL(TQelEnvelope& aEnvelope,
                                                        TInt aDisposition)
{
    TSharedKeyChange change;
    // Any other envelope, or a change whose flag is not 1, leaves the agent waiting in this state
    // until the timer ends it.
    if (!ReadSharedKeyChangeL(aEnvelope, change) || change.iFlag != 1)
        return aDisposition;
    CPttManager& manager = Manager();
    const TSecurityContext context(manager);
    // The key is stored before it is confirmed: if storing fails, the server gets no confirmation
    // and the agent goes on waiting.
    if (!context ||
        context->SetSharedKeyL(reinterpret_cast<const TUint8*>(change.iKey.data()),
                               TInt(change.iKey.size())) != KErrNone)
        return aDisposition;
    ConfirmSharedKeyL(manager, change);
    CZebMemMsgBox* holder = manager.MemMsgBox();
    // Without a holder iToken and iKey stay with the agent, and the destructor releases them.
    if (holder != nullptr) {
        iToken->SetCallBackL(nullptr);
        // The holder owns the key from here.
        MKeyObject* key = iKey;
        // Cleared before the call, so the destructor cannot release a key the holder has taken,
        // even if SetTokenL leaves.
        iKey = nullptr;
        holder->SetTokenL(iTokenObject, TPtrC8(), key);
        iToken = nullptr;
    }
    PostTokenStateL(manager, ETokenReady, KSmartCard);
    context.SetFlagL(1);
    if (holder != nullptr && holder->Box() != nullptr) {
        // The trigger decides which request for messages goes out, if any; pending transfers start
        // for each trigger once there is a box.
        if (iTriggerService == NServiceId::KGetSessions && iTriggerKind == KAfterAutomaticLogin)
            manager.PostGetOffMsgReqL(2, holder->Box()->GetLatestReceivedId(),
                                      TUint32(holder->iFurtherValues[0]), false);
        else if (iTriggerService == NServiceId::KLogin)
            manager.PostGetOffMsgReqL(1, 0, TUint32(-1), false);
        if (MAttachmentTransfers* transfers = manager.AttachmentTransfers())
            transfers->StartPendingTransfersL();
    }
    return SetState(nullptr, EDispositionFinished);
}

TInt CSMInitHwOffMsgSecurityService::OnNewRequestL(TQelEnvelope& aEnvelope, TInt aDisposition)
{
    // The new request's own indication starts a fresh agent.
    return aEnvelope.Id() == EInitOffMsgSecurityInd ? SetState(nullptr, EDispositionFinished)
                                                    : aDisposition;
}

TInt CSMInitHwOffMsgSecurityService::CancelL(TQelEnvelope& /*aEnvelope*/, TInt /*aDisposition*/)
{
    // Only an agent left waiting after a missing card clears the flag and reports the
    // cancellation. In other states a cancel just ends it, and the destructor still clears the
    // password.
    if (State() == &iWaitNewRequest) {
        TSecurityContext(Manager()).SetFlagL(0);
        Manager().GetUser().ClearPassword();
        PostTokenStateL(Manager(), ETokenCancelled, KSmartCard);
        QueueTokenNoticeL(Manager(), KOpenedWithStoredPin);
    }
    return SetState(nullptr, EDispositionFinished);
}

TInt CSMInitHwOffMsgSecurityService::OnTimeoutL(TQelEnvelope& aEnvelope, TInt aDisposition)
{
    // Other timers' expiries reach every agent: they must not end this one
    // while the user types the PIN.
    const auto* expiry = aEnvelope.Payload<CTimerExpiredInd>();
    // Three things must fit: a timer payload, this agent's timer id and the wait for the shared
    // key. An expiry of KSetupTimerId that arrives in another state is passed over too.
    if (expiry == nullptr || expiry->iTimerId != KSetupTimerId || State() != &iWaitSharedKey)
        return aDisposition;
    return SetState(nullptr, EDispositionFinished);
}

TInt CSMInitHwOffMsgSecurityService::EndL(TQelEnvelope& /*aEnvelope*/, TInt /*aDisposition*/)
{
    CancelSetupTimer();
    if (iTriggerService == NServiceId::KLogin)
        ResubscribeIfNeededL(Manager());
    return ReleaseAndEndL(EDispositionFinished);
}
