// The software-token set-up agent: its life, its start, the choice the
// client makes, cancel and time-out.
#include "offmsg/setup/swtokenagent.h"

#include <string>

#include "cryptoapi/certstorage.h"
#include "kordel/clientrequests.h"
#include "kordel/envelopeids.h"
#include "kordel/inidata.h"
#include "kordel/pttmanager.h"
#include "kordel/rsakeygen.h"
#include "kordel/serviceids.h"
#include "kordel/textconv.h"
#include "kordel/zebmemmsgbox.h"
#include "kordel/zebuser.h"
#include "kvcommon/leave.h"

using namespace NSecuritySetup;

namespace {

// Runs the set-up as a chain of waiting states: StartL loads the registered token, and each later
// envelope goes to the handler of the state set last. A step either reports a state code and ends,
// restarts the one set-up timer and waits, or falls back to the choice state, which has no
// deadline. The key callback can fire inside LoadL or ImportL, so iCallBackFired is read straight
// after those calls. The agent owns the token until HandOverTokenL clears iToken; after that the
// destructor leaves the token alone.
constexpr TUint32 KSettingsComId = FourCC("KD00");
constexpr TInt KFirstTimerPeriod = 30000;

// Zeroes the bytes before freeing them, so that no password stays behind in released memory. A
// null buffer is accepted.
void WipeAndFree(TOwnedBytes& aBytes) noexcept
{
    if (aBytes)
        aBytes->Des().FillZ();
    aBytes.reset();
}

} // namespace

CZebTokenCallBack* CZebTokenCallBack::NewL(CSMInitOffMsgSecurityService& aAgent)
{
    return new CZebTokenCallBack(aAgent);
}

TInt CZebTokenCallBack::CallBackL(MKeyObject* aKey, TInt aStatus)
{
    // Owns aKey from the first line on, so it is released even when a call below leaves.
    // SetKeyObjectL keeps a duplicate, which is why the agent's key outlives this one.
    const NOffMsgCrypto::TReleasedPtr<MKeyObject> key(aKey);
    // Set before anything that can leave, and also for a null key: StartL and OnImportChoiceL only
    // ask whether the callback came at all.
    iAgent.iCallBackFired = true;
    if (key)
        iAgent.SetKeyObjectL(*key);
    // After a hand-over iToken is null, and a late callback then no longer tries to open the
    // token.
    if (iAgent.iToken != nullptr)
        iAgent.TryOpenL(key.get(), aStatus);
    return 0;
}

CSMInitOffMsgSecurityService::CSMInitOffMsgSecurityService(CPttManager& aManager,
                                                           TInt aTimeout) noexcept
    : CMngService(aManager, NServiceId::KInitOffMsgSecurity, aTimeout)
{
}

CSMInitOffMsgSecurityService* CSMInitOffMsgSecurityService::NewL(
    CPttManager& aManager, TInt aTimeout, const TDesC8& aPartialPassword,
    TUint32 aTriggerService, TUint32 aTriggerKind)
{
    // The unique_ptr owns the half-built agent while ConstructL can still leave; release() passes
    // it to the caller.
    std::unique_ptr<CSMInitOffMsgSecurityService> self(
        new CSMInitOffMsgSecurityService(aManager, aTimeout));
    self->ConstructL(aPartialPassword, aTriggerService, aTriggerKind);
    return self.release();
}

void CSMInitOffMsgSecurityService::ConstructL(const TDesC8& aPartialPassword,
                                              TUint32 aTriggerService, TUint32 aTriggerKind)
{
    iPartialPassword = NPayload::BytesL(aPartialPassword);
    iTriggerService = aTriggerService;
    iTriggerKind = aTriggerKind;
    // Starts as an empty buffer, not a null one, so GenerationSecretL can view it before a token
    // password was given.
    iTokenPassword = NPayload::BytesL(TPtrC8());
    if (MHorlo* timers = Manager().TimerTask())
        timers->CreateTimerL(KSetupTimerId, &Manager(), KFirstTimerPeriod, iSetupTimer);
}

// Undoes whatever the agent still owns, at any stage of the set-up. The token is told to forget
// the callback before the callback is deleted; the other order would leave it with a dangling
// pointer.
CSMInitOffMsgSecurityService::~CSMInitOffMsgSecurityService()
{
    if (iKey != nullptr)
        iKey->Release();
    DropGeneration();
    WipeAndFree(iPartialPassword);
    WipeAndFree(iTokenPassword);
    if (iToken != nullptr) {
        // The token may outlive the callback: it must not keep it.
        TrapLeave([&] { iToken->SetCallBackL(nullptr); });
        // A holder that already has this same object owns it, for instance when SetTokenL took it
        // but iToken was not yet cleared. Releasing it here as well would be one release too many.
        CZebMemMsgBox* holder = Manager().MemMsgBox();
        if (holder == nullptr || holder->Token() != iTokenObject)
            iTokenObject->Release();
    }
    delete iCallBack;
    CancelSetupTimer();
}

void CSMInitOffMsgSecurityService::SetKeyObjectL(const MKeyObject& aKey)
{
    // Duplicates first and releases afterwards: if DuplicateL leaves, the former key is still in
    // place, and aKey may even be the key held now.
    MKeyObject* copy = aKey.DuplicateL(0);
    if (iKey != nullptr)
        iKey->Release();
    iKey = copy;
}

void CSMInitOffMsgSecurityService::SetTokenPasswordTextL(const TDesC8& aPassword)
{
    // Copied before the old bytes are wiped, so a failed allocation keeps the old password and
    // aPassword may point into it.
    TOwnedBytes copy = NPayload::BytesL(aPassword);
    WipeAndFree(iTokenPassword);
    iTokenPassword = std::move(copy);
}

void CSMInitOffMsgSecurityService::StartSetupTimerL(TInt aMilliseconds)
{
    // One timer serves all waits, so the earlier deadline has to go before the next one starts.
    // Without a timer task nothing is started and the wait has no time limit.
    CancelSetupTimer();
    if (MHorlo* timers = Manager().TimerTask())
        timers->StartTimerL(KSetupTimerId, &Manager(), aMilliseconds, iSetupTimer);
}

void CSMInitOffMsgSecurityService::CancelSetupTimer() noexcept
{
    if (MHorlo* timers = Manager().TimerTask())
        timers->CancelTimer(iSetupTimer);
}

void CSMInitOffMsgSecurityService::DropGeneration() noexcept
{
    // The key generation object works on iGenerator, so it is deleted before the generator is
    // released. Both pointers are cleared, which makes a second call harmless.
    delete iKeyGen;
    iKeyGen = nullptr;
    if (iGenerator != nullptr)
        iGenerator->Release();
    iGenerator = nullptr;
}

TInt CSMInitOffMsgSecurityService::ReportL(TUint32 aState)
{
    PostTokenStateL(Manager(), aState, KSoftwareToken);
    return EDispositionWaiting;
}

TInt CSMInitOffMsgSecurityService::ReportAndEndL(TUint32 aState)
{
    ReportL(aState);
    return SetState(nullptr, EDispositionFinished);
}

TInt CSMInitOffMsgSecurityService::WaitL(CMngServiceMethod& aState, TInt aMilliseconds)
{
    StartSetupTimerL(aMilliseconds);
    return SetState(&aState, EDispositionWaiting);
}

TInt CSMInitOffMsgSecurityService::WaitForChoiceL(TUint32 aState)
{
    // The client may take as long as it likes to choose; a deadline left over from the step before
    // would end the agent with ETokenTimedOut.
    CancelSetupTimer();
    ReportL(aState);
    return SetState(&iWaitChoice, EDispositionWaiting);
}

// Passes the token, the partial password and a duplicate of the key to the holder. Without a
// holder it returns early and the agent stays the owner. Everything that still needs iToken, such
// as re-protecting it, must come before this call.
void CSMInitOffMsgSecurityService::HandOverTokenL()
{
    CZebMemMsgBox* holder = Manager().MemMsgBox();
    if (holder == nullptr || iTokenObject == nullptr)
        return;
    // Made before the token is touched, so a leave in DuplicateL changes nothing. The smart
    // pointer keeps the copy until SetTokenL is called.
    NOffMsgCrypto::TReleasedPtr<MKeyObject> copy(iKey != nullptr ? iKey->DuplicateL(0)
                                                                 : nullptr);
    // The callback goes with this agent.
    iToken->SetCallBackL(nullptr);
    holder->SetTokenL(iTokenObject, NOffMsgCrypto::View(iPartialPassword), copy.release());
    iToken = nullptr;
}

TInt CSMInitOffMsgSecurityService::StartL(TQelEnvelope& /*aEnvelope*/, TInt /*aDisposition*/)
{
    CPttManager& manager = Manager();
    const auto* settings = static_cast<CIniData*>(Utility()->GetHandler(KSettingsComId));
    manager.AcquireWakelockL(ComId());
    iCallBack = CZebTokenCallBack::NewL(*this);
    // Must be set before LoadL, because the callback opens the token only when iToken is not null.
    iToken = RegisteredTokenL(manager, iTokenObject);
    if (iToken == nullptr)
        return ReportAndEndL(ETokenMissing);

    const std::string address = Utf16ToUtf8String(manager.GetUser().Address());
    iToken->SetUserL(reinterpret_cast<const TUint8*>(address.data()), TInt(address.size()), 0, 0);
    iToken->SetCallBackL(iCallBack);
    const std::string text =
        settings != nullptr && settings->InitText() != nullptr
            ? Utf16ToUtf8String(*settings->InitText())
            : std::string();
    const TInt loaded = iToken->LoadL(text.c_str());

    // Tested before the load result on purpose: both cases report ETokenMissing (1), but without a
    // partial password the agent stays and lets the client choose, while a failed load with one
    // ends it.
    if (iPartialPassword->Length() == 0)
        return WaitForChoiceL(ETokenMissing);
    if (loaded != KErrNone)
        return ReportAndEndL(ETokenMissing);
    // The load succeeded but delivered no key, so there is nothing to wait for. Otherwise the
    // result of the opening attempt is awaited for KOpenWait, 10 seconds.
    if (!iCallBackFired)
        return WaitForChoiceL(ETokenNotOpened);
    return WaitL(iWaitSetPwdTokenInd, KOpenWait);
}

TInt CSMInitOffMsgSecurityService::OnChoiceL(TQelEnvelope& aEnvelope, TInt aDisposition)
{
    switch (aEnvelope.Id()) {
    case EAppExSetTokenPwdInd:
        if (const auto* request = aEnvelope.Payload<CAppExSetTokenPwdInd>())
            return OnPasswordChoiceL(*request->iPassword, aDisposition);
        break;
    case EAppExGenerateNewTokenInd:
        return OnNewTokenChoiceL(aDisposition);
    case EAppExImportTokenInd:
        if (const auto* request = aEnvelope.Payload<CAppExImportTokenInd>())
            return OnImportChoiceL(*request->iSource, aDisposition);
        break;
    default:
        break;
    }
    // Unknown envelopes and requests without a payload change neither the state nor the
    // disposition.
    return aDisposition;
}

// Returns KErrNone without touching the token when neither trigger applies, which the caller takes
// as success. After a login the new secret is the login password followed by the partial password:
// 8 and 16 bytes would give 24.
TInt CSMInitOffMsgSecurityService::ReprotectAfterPasswordL(const TSecret& aOpenedWith)
{
    const TPtrC8 partial = NOffMsgCrypto::View(iPartialPassword);
    if (iTriggerService == NServiceId::KLogin) {
        const TSecret secret =
            TSecret::FromTextL(Manager().GetUser().Password()).FollowedBy(partial);
        return iToken->ChangePasswordL(iKey, aOpenedWith.Ptr(), aOpenedWith.Length(),
                                       secret.Ptr(), secret.Length());
    }
    if (iTriggerService == NServiceId::KGetSessions) {
        return SetTokenSecretL(TSecurityContext(Manager()).SharedKeyL().FollowedBy(partial));
    }
    return KErrNone;
}

TInt CSMInitOffMsgSecurityService::OnPasswordChoiceL(const TDesC16& aPassword,
                                                     TInt aDisposition)
{
    CZebUser& user = Manager().GetUser();
    const TInt login = user.LoginMethod();
    if (login != 0 && login != KPasswordLogin && login != KPinLogin)
        return aDisposition;
    CancelSetupTimer();
    const TSecret secret =
        TSecret::FromTextL(aPassword).FollowedBy(NOffMsgCrypto::View(iPartialPassword));
    // A wrong password is not final: the agent returns to the choice state, so the client can send
    // another one.
    if (iToken->UnlockL(iKey, secret.Ptr(), secret.Length()) != KErrNone)
        return WaitForChoiceL(ETokenWrongPassword);
    if (!iToken->HasToken())
        return ReportAndEndL(ETokenFailed);

    const TSecurityContext context(Manager());
    if (login == KPinLogin) {
        // With a PIN login the token stays under the typed password, and the user record keeps
        // that password and its kind.
        user.SetTokenSecretKind(KSecretTokenPassword);
        user.SetPasswordL(aPassword);
    } else {
        // The token stays under the secret just typed until it is safely
        // under the new one: the user can still open it then.
        if (ReprotectAfterPasswordL(secret) != KErrNone)
            return WaitForChoiceL(ETokenFailed);
        // Reached only once the token is under its new secret, so a failed change leaves the user
        // record as it was.
        user.SetTokenSecretKind(KSecretLoginPassword);
        UseKeyForCertificatesL(Manager(), iKey);
    }
    // Last use of iToken in this method; the ready report and the request for offline messages
    // follow only when the holder has been given the token.
    HandOverTokenL();
    ReportL(ETokenReady);
    context.SetFlagL(1);
    Manager().PostGetOffMsgReqL(1, 0, TUint32(-1), false);
    return SetState(nullptr, EDispositionFinished);
}

// A PIN login is tested first and, whatever the trigger, asks the client for a token password,
// which OnTokenPasswordL turns into a generation. Otherwise the login trigger generates under the
// login password at once, and the sessions trigger deregisters and ends.
TInt CSMInitOffMsgSecurityService::OnNewTokenChoiceL(TInt aDisposition)
{
    CancelSetupTimer();
    const TInt login = Manager().GetUser().LoginMethod();
    if (login == KPinLogin) {
        ReportL(ETokenPasswordNeeded);
        return SetState(&iWaitTokenPassword, EDispositionWaiting);
    }
    if (login != 0 && login != KPasswordLogin)
        return aDisposition;
    if (iTriggerService == NServiceId::KLogin) {
        return StartGenerationL(TSecret::FromTextL(Manager().GetUser().Password()));
    }
    if (iTriggerService == NServiceId::KGetSessions) {
        Manager().PttManagerInterface().DeregisterL(&Manager());
        return SetState(nullptr, EDispositionFinished);
    }
    return aDisposition;
}

TInt CSMInitOffMsgSecurityService::OnImportChoiceL(const TDesC16& aPath, TInt /*aDisposition*/)
{
    // Cleared so that only a callback from this import counts, not the one from StartL.
    iCallBackFired = false;
    std::string path;
    // The token in use is replaced only by a file it takes: a failed import
    // leaves it as it was.
    const TInt imported =
        PathArgument(aPath, path) ? iToken->ImportL(path.c_str()) : KErrArgument;
    CancelSetupTimer();
    // An import that returns KErrNone but brings no key counts as failed too. A path PathArgument
    // rejects takes the same way with KErrArgument.
    if (imported != KErrNone || !iCallBackFired)
        return WaitForChoiceL(ETokenImportFailed);
    return WaitL(iWaitSetPwdTokenInd, KOpenWait);
}

TInt CSMInitOffMsgSecurityService::CancelL(TQelEnvelope& /*aEnvelope*/, TInt /*aDisposition*/)
{
    CancelSetupTimer();
    CMngServiceMethod* state = State();
    // Cancelling here only goes one step back, without a report. A first cancel while the token is
    // being opened leads to the choice state; a second one there ends the agent with
    // ETokenCancelled (15).
    if (state == &iWaitSetPwdTokenInd || state == &iWaitPartialPassword)
        return SetState(&iWaitChoice, EDispositionWaiting);
    if (state == &iWaitKeyPairReady) {
        DropGeneration();
        return SetState(&iWaitChoice, EDispositionWaiting);
    }
    // Reached from the choice state and from the waits for the certificate, the token password and
    // the shared key. Only a cancel in the choice state also sends the token notice.
    TSecurityContext(Manager()).SetFlagL(0);
    ReportL(ETokenCancelled);
    if (state == &iWaitChoice)
        QueueTokenNoticeL(Manager(), 1);
    return SetState(nullptr, EDispositionFinished);
}

TInt CSMInitOffMsgSecurityService::OnTimeoutL(TQelEnvelope& aEnvelope, TInt aDisposition)
{
    const auto* expiry = aEnvelope.Payload<CTimerExpiredInd>();
    // Expiries of other timers are passed on untouched.
    if (expiry == nullptr || expiry->iTimerId != KSetupTimerId)
        return aDisposition;
    return ReportAndEndL(ETokenTimedOut);
}

TInt CSMInitOffMsgSecurityService::EndL(TQelEnvelope& /*aEnvelope*/, TInt /*aDisposition*/)
{
    CancelSetupTimer();
    // Done on every way out, successful or not, but only when a login triggered the set-up.
    if (iTriggerService == NServiceId::KLogin)
        ResubscribeIfNeededL(Manager());
    return ReleaseAndEndL(EDispositionFinished);
}
