// The software-token set-up agent: opening the token when the token object
// reports it, the new partial password and the token built from the new
// key, and the server's change of the shared key at the end.
#include "cryptoapi/certstorage.h"
#include "kordel/atm.h"
#include "kordel/envelopeids.h"
#include "kordel/internalmessages.h"
#include "kordel/pttmanager.h"
#include "kordel/serviceids.h"
#include "kordel/zebmemmsgbox.h"
#include "kordel/zebuser.h"
#include "offmsg/setup/swtokenagent.h"

using namespace NSecuritySetup;

namespace {

// The second number of "user/token": the token is in place.
constexpr TUint32 KTokenInPlace = 2;
// Statuses 1 to 8 each have a report of their own, found by adding the status to ETokenStatusBase;
// a higher one is reported as ETokenFailed.
constexpr TUint32 KHighestStatus = 8;

} // namespace

// Tries the secrets the login can give and posts the outcome as ESetPwdTokenInd instead of acting
// on it here; OnSetPwdTokenIndL takes it from there. The message carries whether the token opened,
// the status passed in, and the kind of secret.
void CSMInitOffMsgSecurityService::TryOpenL(MKeyObject* aKey, TInt aStatus)
{
    const CZebUser& user = Manager().GetUser();
    const TPtrC8 partial = NOffMsgCrypto::View(iPartialPassword);
    TSecret text;
    TInt kind = 0;
    if (user.LoginMethod() == KPasswordLogin) {
        text = TSecret::FromTextL(user.Password());
        kind = KSecretLoginPassword;
    } else if (user.LoginMethod() == KPinLogin) {
        text = TSecret::FromBytes(NOffMsgCrypto::View(iTokenPassword));
        kind = KSecretTokenPassword;
    }
    const TSecret sharedKey = TSecurityContext(Manager()).SharedKeyL();
    // The partial password is appended to whichever secret is tried. The order, secret first and
    // partial second, must be the one OnPartialPasswordL and OnSharedKeyChangeL use when they
    // protect the token, or it will not open.
    const auto unlock = [&](const TSecret& aSecret) {
        const TSecret secret = aSecret.FollowedBy(partial);
        return iToken->UnlockL(aKey, secret.Ptr(), secret.Length());
    };
    TInt opened = KErrNone;
    // A login method other than password or PIN leaves text empty, so the shared key is then the
    // only candidate, as it is after an automatic login.
    if (iTriggerKind == KAfterAutomaticLogin || text.IsEmpty()) {
        opened = unlock(sharedKey);
        kind = KSecretSharedKey;
    } else {
        // If both tries fail, the error of this first one stays in opened and kind still names the
        // login's secret.
        opened = unlock(text);
        // The end of a set-up puts the token under the shared key, so the
        // next login opens it with that key.
        if (opened != KErrNone && !sharedKey.IsEmpty() && unlock(sharedKey) == KErrNone) {
            opened = KErrNone;
            kind = KSecretSharedKey;
        }
    }
    Manager().PostMsgL(ESetPwdTokenInd, &Manager(), 0, true,
                       CSetPwdTokenInd::NewL(opened == KErrNone, TUint32(aStatus), TUint32(kind)));
}

// Sorts the result TryOpenL posted. Other messages pass through with their disposition unchanged,
// and the timer is stopped only once the message is known to be the awaited one.
TInt CSMInitOffMsgSecurityService::OnSetPwdTokenIndL(TQelEnvelope& aEnvelope, TInt aDisposition)
{
    const auto* result = aEnvelope.Id() == ESetPwdTokenInd ? aEnvelope.Payload<CSetPwdTokenInd>()
                                                           : nullptr;
    if (result == nullptr)
        return aDisposition;
    CancelSetupTimer();
    // Without a token, a reported opening ends the set-up, while a failed one leaves the choice to
    // the user: status 0 counts as a wrong password, another status as ETokenStatusOther.
    if (!iToken->HasToken()) {
        if (result->iFlag)
            return ReportAndEndL(ETokenFailed);
        return WaitForChoiceL(result->iValueA == 0 ? ETokenWrongPassword : ETokenStatusOther);
    }
    // The kind has to be recorded before the shared key changes: OnSharedKeyChangeL reads it to
    // decide how the token moves to the new key.
    Manager().GetUser().SetTokenSecretKind(TInt(result->iValueB));
    UseKeyForCertificatesL(Manager(), iKey);
    // Status 3 gives ETokenStatusBase + 3, status 9 falls through to ETokenFailed, and only 0 goes
    // on to the notice and the wait for the key.
    if (result->iValueA >= 1 && result->iValueA <= KHighestStatus)
        return WaitForChoiceL(ETokenStatusBase + result->iValueA);
    if (result->iValueA != 0)
        return WaitForChoiceL(ETokenFailed);
    SendTokenNoticeL(Manager(), KTokenInPlace);
    // The server's answer is awaited for a while only: no call can be made
    // while the set-up runs.
    if (iTriggerService == NServiceId::KLogin)
        return WaitL(iWaitSharedKeyAfterLogin, KSharedKeyWait);
    if (iTriggerService == NServiceId::KGetSessions)
        return WaitL(iWaitSharedKeyAfterKeeper, KSharedKeyWait);
    // With another trigger no key change is awaited, and the timer stopped above is not started
    // again here.
    return KeepStateL(aDisposition);
}

// Replaces the token by one built from the generator's key and protected with the new partial
// password. Until the old token is deleted, a failure leaves iToken untouched.
TInt CSMInitOffMsgSecurityService::OnPartialPasswordL(TQelEnvelope& aEnvelope, TInt aDisposition)
{
    TDataConfirmation answer;
    const TPartialPasswordAnswer match = ReadPartialPasswordL(aEnvelope, iRequestNumber, answer);
    // An envelope that is no such answer goes on to others; an answer that is not the one to
    // iRequestNumber is dropped by keeping the state.
    if (match != ETheAnswer)
        return match == ENotAnAnswer ? aDisposition : KeepStateL(aDisposition);
    if (answer.iResult != 1)
        return ReportAndEndL(ETokenFailed);
    CancelSetupTimer();
    const TSecret partial = TSecret::FromBytes(
        TPtrC8(reinterpret_cast<const TUint8*>(answer.iData.data()), TInt(answer.iData.size())));
    // The copy is made first, so a failed allocation leaves the old partial password whole. The
    // old bytes are then overwritten before their buffer is given up; iPartialPassword must
    // therefore hold a buffer already.
    TOwnedBytes copy = NPayload::BytesL(partial.Des());
    iPartialPassword->Des().FillZ();
    iPartialPassword = std::move(copy);
    const TSecret secret = GenerationSecretL();
    const TSecret tokenSecret = secret.FollowedBy(partial.Des());
    if (iGenerator->SetPartialSecretL(secret.Ptr(), secret.Length(), tokenSecret.Ptr(),
                                      tokenSecret.Length()) != KErrNone)
        return ReportAndEndL(ETokenFailed);
    // Deleted only after the generator has taken both secrets, since the new token is created from
    // that generator.
    iToken->DeleteTokenL();
    if (iToken->CreateFromKeyL(*iGenerator) != KErrNone)
        return ReportAndEndL(ETokenFailed);
    return WaitL(iWaitSetPwdTokenInd, KOpenWait);
}

// Makes the server's key the current one in the security context. An envelope that is no key
// change, a flag other than 1 and an absent context give KErrNotFound; the caller lets the
// envelope pass on after any error. aChange stays filled for the confirmation.
TInt CSMInitOffMsgSecurityService::InstallSharedKeyL(const TQelEnvelope& aEnvelope,
                                                     TSharedKeyChange& aChange)
{
    if (!ReadSharedKeyChangeL(aEnvelope, aChange) || aChange.iFlag != 1)
        return KErrNotFound;
    const TSecurityContext context(Manager());
    if (!context)
        return KErrNotFound;
    const TPtrC8 key(reinterpret_cast<const TUint8*>(aChange.iKey.data()),
                     TInt(aChange.iKey.size()));
    return context->SetSharedKeyL(key.Ptr(), key.Length());
}

// Sets the token's secret without needing the old one. If the preparation fails, its error is
// returned and no secret is set.
TInt CSMInitOffMsgSecurityService::SetTokenSecretL(const TSecret& aSecret)
{
    const TInt prepared = iToken->PrepareSetPasswordL();
    return prepared != KErrNone ? prepared
                                : iToken->SetPasswordL(iKey, aSecret.Ptr(), aSecret.Length());
}

TInt CSMInitOffMsgSecurityService::OnSharedKeyAfterLoginL(TQelEnvelope& aEnvelope,
                                                          TInt aDisposition)
{
    return OnSharedKeyChangeL(aEnvelope, aDisposition, true);
}

TInt CSMInitOffMsgSecurityService::OnSharedKeyAfterKeeperL(TQelEnvelope& aEnvelope,
                                                           TInt aDisposition)
{
    return OnSharedKeyChangeL(aEnvelope, aDisposition, false);
}

// Installs the key, moves the token to it and only then confirms to the server. The order matters:
// the secrets below are read from the context, which must already hold the new key, and the
// confirmation must not precede a change that can still fail.
TInt CSMInitOffMsgSecurityService::OnSharedKeyChangeL(TQelEnvelope& aEnvelope, TInt aDisposition,
                                                      TBool aAfterLogin)
{
    TSharedKeyChange change;
    if (InstallSharedKeyL(aEnvelope, change) != KErrNone)
        return aDisposition;
    CancelSetupTimer();
    const TSecurityContext context(Manager());
    const TPtrC8 partial = NOffMsgCrypto::View(iPartialPassword);
    const TSecret secret = context.SharedKeyL().FollowedBy(partial);
    // After a login the token always goes under the new key; after the
    // keeper a token under the shared key follows it from the previous one.
    const TInt kind = Manager().GetUser().TokenSecretKind();
    TInt reprotected = KErrNone;
    // A token under a login or token password is set anew without its old secret. For a kind that
    // matches neither branch the token is left alone and reprotected stays KErrNone, so the change
    // is still confirmed.
    if (aAfterLogin || kind == KSecretLoginPassword || kind == KSecretTokenPassword) {
        reprotected = SetTokenSecretL(secret);
    } else if (kind == KSecretSharedKey) {
        // InstallSharedKeyL has already replaced the key, so the secret the token is under now has
        // to be built from the previous one, with the same partial password.
        const TSecret old = context.PreviousSharedKeyL().FollowedBy(partial);
        reprotected = iToken->ChangePasswordL(iKey, old.Ptr(), old.Length(), secret.Ptr(),
                                              secret.Length());
    }
    if (reprotected != KErrNone) {
        // The token is still under the old secret: so is the context, and
        // the server is not told of a change that did not happen.
        const TSecret previous = context.PreviousSharedKeyL();
        context->SetSharedKeyL(previous.Ptr(), previous.Length());
        return ReportAndEndL(ETokenFailed);
    }
    ConfirmSharedKeyL(Manager(), change);
    if (aAfterLogin)
        Manager().PostGetOffMsgReqL(1, 0, TUint32(-1), false);
    HandOverTokenL();
    ReportL(ETokenReady);
    context.SetFlagL(1);
    const CZebMemMsgBox* holder = Manager().MemMsgBox();
    // After a login the messages were already requested above, whatever the box; here they are
    // requested only if there is a box to take them, and pending transfers start after that.
    if (!aAfterLogin && holder != nullptr && holder->Box() != nullptr) {
        Manager().PostGetOffMsgReqL(1, 0, TUint32(-1), false);
        if (MAttachmentTransfers* transfers = Manager().AttachmentTransfers())
            transfers->StartPendingTransfersL();
    }
    return SetState(nullptr, EDispositionFinished);
}
