/*
 * Three separate services change the user's secrets. The password change spans two steps: StartL
 * sends the request, and the waiting state stores the password and re-protects the token once the
 * server has agreed. The PIN and shared key changes do their work within StartL, on crypto objects
 * found through the manager by id. Each StartL begins by taking the wakelock, and the secrets held
 * as members are zeroed in the destructors.
 */
#include "services/credentials/credentialservices.h"

#include "cryptoapi/hash.h"
#include "cryptoapi/keyobject.h"
#include "cryptoapi/offmsgtoken.h"
#include "cryptoapi/securitycontext.h"
#include "cryptoapi/securityerrors.h"
#include "cryptoapi/securitysession.h"
#include "kordel/clientanswers.h"
#include "kordel/envelopeids.h"
#include "kordel/permissions.h"
#include "kordel/pttmanager.h"
#include "kordel/serviceids.h"
#include "kordel/sessionmanager.h"
#include "kordel/siprecords.h"
#include "kordel/textconv.h"
#include "kordel/zebmemmsgbox.h"
#include "kordel/zebuser.h"
#include "offmsg/cryptoobjects.h"
#include "services/common/servicesupport.h"
#include "quellin/quellin.h"
#include "services/keepalive/getsessionsservice.h"
#include "services/common/sipanswer.h"

using NOffMsgCrypto::TReleasedPtr;

namespace {

constexpr TInt32 KSha256Id = 3;
constexpr TInt32 KSecuritySessionId = 101;
constexpr TInt32 KSecurityContextId = 113;
constexpr TUint32 KSuccess = 1;
constexpr TUint32 KRefused = 2;
constexpr TUint32 KCauseNotLoggedIn = 1000;
// The login method under which ReprotectTokenL moves the token to the new password.
constexpr TInt KSoftwareToken = 1;
// The PIN change's causes.
constexpr TUint32 KPinCauseFailed = 1;
constexpr TUint32 KPinCauseLocked = 2;
constexpr TUint32 KPinCauseWrongPin = 3;
constexpr TUint32 KPinCauseKeyFailed = 4;
// Sent both while a session is active and when no security session object can be had.
constexpr TUint32 KPinCauseBusy = 5;
constexpr TUint32 KShareKeyChangeAsked = 1;

// Secrets are wiped before their memory goes back.
struct TWipe
{
    // FillZ covers the descriptor's current length, so a secret must not be shortened before it
    // gets here, or its tail would stay in memory.
    void operator()(HBufC8* aBytes) const noexcept
    {
        if (aBytes != nullptr) {
            aBytes->Des().FillZ();
            delete aBytes;
        }
    }
};
using TSecret = std::unique_ptr<HBufC8, TWipe>;

// The length of the result counts UTF-8 bytes, not characters: a four-character PIN with one é
// gives five bytes.
TSecret SecretL(const TDesC16& aText)
{
    return TSecret(Utf16ToUtf8L(aText));
}

// aFirst followed by aSecond.
TSecret JoinL(const TDesC8& aFirst, const TDesC8& aSecond)
{
    // Sized for both parts up front, because a descriptor does not grow on Append: 8 bytes and 12
    // bytes need 20.
    TSecret joined(HBufC8::NewL(aFirst.Length() + aSecond.Length()));
    joined->Des().Copy(aFirst);
    joined->Des().Append(aSecond);
    return joined;
}

TOwnedBytes DigestL(CBaseHash& aHash, const TDesC8& aBytes)
{
    // Lets one hash object serve several digests; without it the second would carry on from the
    // first one's input.
    aHash.Reset();
    aHash.UpdateL(aBytes.Ptr(), aBytes.Length());
    const TReleasedPtr<CKVString> digest(aHash.FinishL());
    if (!digest)
        User::Leave(KErrGeneral);
    // The bytes go into a buffer of their own, since the digest object is released when this
    // function returns.
    return NPayload::BytesL(NOffMsgCrypto::View(*digest));
}

} // namespace

CChangePasswordService::CChangePasswordService(CPttManager& aManager, TInt aTimeout) noexcept
    : CQueuedService(aManager, NServiceId::KChangePassword, aTimeout)
{
}

CChangePasswordService::~CChangePasswordService()
{
    // The UTF-8 forms exist only once StartL has converted the passwords, hence the null tests.
    // The owning members free their buffers after this body, so the zeroing comes first.
    for (TOwnedBytes* bytes : {&iOldUtf8, &iNewUtf8}) {
        if (*bytes)
            (*bytes)->Des().FillZ();
    }
    for (TOwnedText* text : {&iOldPassword, &iNewPassword}) {
        if (*text)
            (*text)->Des().FillZ();
    }
}

CChangePasswordService* CChangePasswordService::NewL(CPttManager& aManager, TInt aTimeout,
                                                     const TDesC16& aOldPassword,
                                                     const TDesC16& aNewPassword)
{
    // Held by a smart pointer so that a leave while copying the passwords frees the half-built
    // service.
    std::unique_ptr<CChangePasswordService> self(new CChangePasswordService(aManager, aTimeout));
    self->iOldPassword = NPayload::TextL(aOldPassword);
    self->iNewPassword = NPayload::TextL(aNewPassword);
    return self.release();
}

void CChangePasswordService::PostAnswerL(TUint32 aResult, TUint32 aCause)
{
    Manager().Observer().PostMsgL(EAppExChangePasswordCnf, &Manager(), 0, true,
                                  CAppExChangePasswordCnf::NewL(aResult, aCause));
}

TInt CChangePasswordService::StartL(TQelEnvelope& /*aEnvelope*/, TInt /*aDisposition*/)
{
    CPttManager& manager = Manager();
    manager.AcquireWakelockL(ComId());
    if (manager.GetUser().Name()->Length() == 0) {
        PostAnswerL(KRefused, KCauseNotLoggedIn);
        return EndDoneL();
    }
    // Kept as members because ReprotectTokenL needs both after the server's answer, when StartL
    // has long returned.
    iOldUtf8.reset(Utf16ToUtf8L(*iOldPassword));
    iNewUtf8.reset(Utf16ToUtf8L(*iNewPassword));
    const TReleasedPtr<CBaseHash> hash(
        NOffMsgCrypto::CreateL<CBaseHash>(manager.CryptoFramework(), KSha256Id, ECryptoTypeHash));
    if (!hash)
        User::Leave(KErrNotSupported);
    const TOwnedBytes oldDigest = DigestL(*hash.get(), *iOldUtf8);
    const TOwnedBytes newDigest = DigestL(*hash.get(), *iNewUtf8);
    // The old password goes out as a digest only, the new one as text and digest. The stored user
    // password stays unchanged until the confirmation arrives.
    manager.SipStack()->ChangePasswordL(&manager, manager.GetUser().Address(), *oldDigest,
                                        *iNewUtf8, *newDigest, -1);
    return SetState(&iWait, EDispositionWaiting);
}

TBool CChangePasswordService::ReprotectTokenL()
{
    CPttManager& manager = Manager();
    CZebMemMsgBox* holder = manager.MemMsgBox();
    auto* token = holder != nullptr ? dynamic_cast<MOffMsgToken*>(holder->Token()) : nullptr;
    // Without permissions the mode is 0, which is not the software token's, so nothing is moved.
    const TInt mode =
        manager.Permissions() != nullptr ? manager.Permissions()->GetLoginMethod() : 0;
    // True here means there was nothing to move, and the client then gets cause 0. The null test
    // has to stand before HasToken.
    if (token == nullptr || !token->HasToken() || mode != KSoftwareToken)
        return true;
    const TPtrC8 text = holder->TokenData() != nullptr ? TPtrC8(*holder->TokenData()) : TPtrC8();
    // The token's secret is the UTF-8 password followed by the holder's token data: 8 bytes and 16
    // bytes make 24. Both secrets end in the same data, so only the password part differs; without
    // data the password stands alone.
    const TSecret oldSecret = JoinL(*iOldUtf8, text);
    const TSecret newSecret = JoinL(*iNewUtf8, text);
    const auto* key = dynamic_cast<const MKeyObject*>(holder->Derived());
    return token->ChangePasswordL(key, oldSecret->Ptr(), oldSecret->Length(), newSecret->Ptr(),
                                  newSecret->Length()) == KErrNone;
}

TInt CChangePasswordService::XWaitSipChangePasswordCnf::HandleL(TQelEnvelope& aEnvelope,
                                                                TInt aDisposition)
{
    // Other envelopes leave the state as it is, and the wait goes on.
    if (aEnvelope.Id() != ESipChangePasswordCnf)
        return aDisposition;
    const TUint32 result = TUint32(NSipAnswer::Number(NSipAnswer::Of(aEnvelope), 0));
    // The user's password is set before the token is tried, so it is the new one even when the
    // token stays behind. ReprotectTokenL runs while the arguments are evaluated, before the
    // answer is posted.
    if (result == KSuccess) {
        iService.Manager().GetUser().SetPasswordL(*iService.iNewPassword);
        // The server already took the new password: a token left under the
        // old one is told apart by its cause, not hidden.
        iService.PostAnswerL(KSuccess, iService.ReprotectTokenL() ? 0 : KCauseTokenNotChanged);
    } else if (result == KRefused) {
        iService.PostAnswerL(KRefused, TUint32(NSipAnswer::Number(NSipAnswer::Of(aEnvelope), 1)));
    } else {
        // A result other than 1 or 2 is passed on as it came, with cause 0; only a refusal carries
        // the server's own cause from field 1.
        iService.PostAnswerL(result, 0);
    }
    return iService.EndDoneL();
}

CChangePinService::CChangePinService(CPttManager& aManager, TInt aTimeout,
                                     TBool aSecondPin) noexcept
    : CMngService(aManager, NServiceId::KChangePin, aTimeout), iSecondPin(aSecondPin)
{
}

CChangePinService::~CChangePinService()
{
    for (TOwnedText* text : {&iOldPin, &iNewPin}) {
        if (*text)
            (*text)->Des().FillZ();
    }
}

CChangePinService* CChangePinService::NewL(CPttManager& aManager, TInt aTimeout,
                                           const TDesC16& aOldPin, const TDesC16& aNewPin,
                                           TBool aSecondPin)
{
    std::unique_ptr<CChangePinService> self(new CChangePinService(aManager, aTimeout, aSecondPin));
    self->iOldPin = NPayload::TextL(aOldPin);
    self->iNewPin = NPayload::TextL(aNewPin);
    return self.release();
}

// Gives 0 for success, 3 for a wrong PIN, 2 for a locked one and 4 for a failed key; whatever else
// the session object returns becomes 1.
TUint32 CChangePinService::CauseOf(TInt aResult) noexcept
{
    switch (aResult) {
    case KErrNone:
        return 0;
    case KErrSecurityWrongSecret:
        return KPinCauseWrongPin;
    case KErrSecurityLocked:
        return KPinCauseLocked;
    case KErrSecurityKeyFailed:
        return KPinCauseKeyFailed;
    default:
        return KPinCauseFailed;
    }
}

void CChangePinService::PostAnswerL(TUint32 aResult, TUint32 aCause)
{
    Manager().Observer().PostMsgL(EAppExChangePinCnf, &Manager(), 0, true,
                                  CAppExChangePinCnf::NewL(aResult, aCause));
}

TInt CChangePinService::StartL(TQelEnvelope& /*aEnvelope*/, TInt aDisposition)
{
    CPttManager& manager = Manager();
    manager.AcquireWakelockL(ComId());
    if (manager.CryptoFramework() == nullptr) {
        PostAnswerL(KRefused, KPinCauseFailed);
        return EndDoneL();
    }
    // Refused before any PIN is converted or handed to the security session.
    if (manager.FindActiveSession() != nullptr) {
        PostAnswerL(KRefused, KPinCauseBusy);
        return EndDoneL();
    }
    // Registered, so that a PIN it keeps stays with the host's session.
    const NServiceSupport::TRegistered<MSessionObject> session(manager, KSecuritySessionId,
                                                               ECryptoTypeSecuritySession);
    if (!session) {
        PostAnswerL(KRefused, KPinCauseBusy);
        return EndDoneL();
    }
    // Read before PrepareL and the change, so the step after the change rests on what the session
    // held when the service started.
    const TBool keepsPin = session->KeepsPin();
    const TSecret oldPin = SecretL(*iOldPin);
    const TSecret newPin = SecretL(*iNewPin);
    // A session that is ready is used as it is; otherwise it must be prepared first, and a failure
    // ends the service before either PIN is tried.
    if (!session->IsReady() && session->PrepareL() != KErrNone) {
        PostAnswerL(KRefused, KPinCauseFailed);
        return EndWithL(aDisposition);
    }
    const TInt result =
        iSecondPin ? session->ChangeSecondPinL(oldPin->Ptr(), oldPin->Length(), newPin->Ptr(),
                                               newPin->Length())
                   : session->ChangePinL(oldPin->Ptr(), oldPin->Length(), newPin->Ptr(),
                                         newPin->Length());
    // After a failed change the session keeps what it had; after a success, one that was keeping a
    // PIN is given the new one.
    if (result == KErrNone && keepsPin)
        session->SetPinL(newPin->Ptr(), newPin->Length());
    // Result and cause come from the same value: KErrSecurityLocked gives result 2 with cause 2,
    // KErrNone gives result 1 with cause 0.
    PostAnswerL(result == KErrNone ? KSuccess : KRefused, CauseOf(result));
    return EndWithL(aDisposition);
}

TInt CChangePinService::EndL(TQelEnvelope& /*aEnvelope*/, TInt aDisposition)
{
    // Pairs with the wakelock StartL took under this ComId.
    Manager().ReleaseWakelockL(ComId());
    return EndWithL(aDisposition);
}

TInt CChangePinService::CancelL(TQelEnvelope& /*aEnvelope*/, TInt aDisposition)
{
    return EndWithL(aDisposition);
}

CChangeSharedKeyService::CChangeSharedKeyService(CPttManager& aManager, TInt aTimeout) noexcept
    : CQueuedService(aManager, NServiceId::KChangeSharedKey, aTimeout)
{
}

CChangeSharedKeyService::~CChangeSharedKeyService()
{
    // The request is absent if its copy in NewL left, and it may come without bytes, so both are
    // tested.
    if (iRequest && iRequest->iBytes)
        iRequest->iBytes->Des().FillZ();
}

CChangeSharedKeyService* CChangeSharedKeyService::NewL(CPttManager& aManager, TInt aTimeout,
                                                       const CSipChangeSharedKeyReq& aRequest)
{
    std::unique_ptr<CChangeSharedKeyService> self(
        new CChangeSharedKeyService(aManager, aTimeout));
    // The service keeps its own copy, because the caller's request is only borrowed for the call;
    // the destructor zeroes the key in that copy.
    self->iRequest.reset(CSipChangeSharedKeyReq::NewL(aRequest));
    return self.release();
}

// There are two ways to false: the base class's own check returns without a wakelock, while the
// conditions below take one first.
TBool CChangeSharedKeyService::MayRun()
{
    if (!CMngService::MayRun())
        return false;
    CPttManager& manager = Manager();
    // Any one of these is enough to refuse: a queued login, a queued or running security start, a
    // user who is not online, or an active automatic login.
    const TBool refused = manager.IsServiceQueued(NServiceId::KLogin) ||
                          manager.IsServiceQueued(NServiceId::KInitOffMsgSecurity) ||
                          manager.IsAgentRunning(NServiceId::KInitOffMsgSecurity) ||
                          manager.GetUser().State() != CZebUser::EOnline ||
                          CGetSessionsService::IsAutomaticLoginActive(manager);
    if (!refused)
        return true;
    // The refusal's EndL gives this reference back.
    Manager().AcquireWakelockL(ComId());
    return false;
}

TInt CChangeSharedKeyService::StartL(TQelEnvelope& /*aEnvelope*/, TInt aDisposition)
{
    CPttManager& manager = Manager();
    manager.AcquireWakelockL(ComId());
    // A value other than 1 ends the service without touching the context or confirming to the
    // server.
    if (iRequest->iValue != KShareKeyChangeAsked)
        return EndWithL(aDisposition);
    const NServiceSupport::TRegistered<MSecurityContext> context(manager, KSecurityContextId,
                                                                 ECryptoTypeSecurityContext);
    // A request without bytes gives an empty descriptor, so the pointer is not followed when null.
    const TPtrC8 key = iRequest->iBytes ? TPtrC8(*iRequest->iBytes) : TPtrC8();
    // The server gets its confirmation only after the context has taken the key; without a
    // context, or on an error, none is sent.
    if (context && context->SetSharedKeyL(key.Ptr(), key.Length()) == KErrNone) {
        // Value and text are taken back from the request unchanged.
        const std::unique_ptr<CSipChangeSharedKeyCnf> answer(
            CSipChangeSharedKeyCnf::NewL(iRequest->iValue, *iRequest->iText));
        manager.SipStack()->ChangeSharedKeyCnfL(&manager, -1, *answer);
    }
    return EndDoneL();
}

TInt CChangeSharedKeyService::OnTimeoutL(TQelEnvelope& /*aEnvelope*/, TInt /*aDisposition*/)
{
    return EndFailedL();
}
