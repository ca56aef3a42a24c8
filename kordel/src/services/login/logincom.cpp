/*
 * Ties the login service to the login object of the crypto host. StartLoginL has to run first: it
 * gets a security session, then the login object, attaches this callback and starts the login. The
 * login object later reports the chosen method through MethodSelectedL, which turns it into a
 * message for the manager, where the service picks it up. Session and login object are kept as
 * members between these calls, and the destructor gives them back in a fixed order.
 */
#include "services/login/logincom.h"

#include <memory>

#include "cryptoapi/securityerrors.h"
#include "kordel/envelopeids.h"
#include "kordel/internalmessages.h"
#include "kordel/pttmanager.h"
#include "kordel/textconv.h"
#include "kordel/zebuser.h"
#include "kvcommon/cryptohost.h"
#include "services/common/servicesupport.h"
#include "services/login/loginservice.h"

using namespace NServiceSupport;

namespace {

constexpr TUint32 KLoginWithSession = 2;
constexpr TUint32 KLoginWithoutSession = 1;

struct TReleaseString
{
    void operator()(CKVString* aString) const noexcept { aString->Release(); }
};
using TOwnedString = std::unique_ptr<CKVString, TReleaseString>;

} // namespace

CLoginServiceCom::CLoginServiceCom(CLoginServiceProtocol& aService) noexcept
    : CManagerLoginCom(aService.Manager()), iService(aService)
{
}

CLoginServiceCom* CLoginServiceCom::NewL(CLoginServiceProtocol& aService)
{
    return new CLoginServiceCom(aService);
}

CLoginServiceCom::~CLoginServiceCom()
{
    // The login may use the session to its end: it goes first, also out of
    // the host's register, since it holds this callback.
    if (iLogin != nullptr)
        iLogin->Release();
    // A registered session is left alone; one whose registration failed still belongs to this
    // object and is released.
    if (iSession != nullptr && !iSessionRegistered)
        iSession->Release();
}

// A login object already held is kept and not registered again.
TInt CLoginServiceCom::TakeLoginObjectL()
{
    if (iLogin != nullptr)
        return KErrNone;
    CBaseCryptoObject* object =
        CreateObjectL(iService.Manager(), KLoginObjectId, ECryptoTypeLogin);
    // The uncast pointer is kept beside this one so that an object of the wrong type can still be
    // released.
    iLogin = dynamic_cast<MLoginObject*>(object);
    if (iLogin == nullptr) {
        if (object != nullptr)
            object->Release();
        return KErrSecurityObjectMissing;
    }
    return iLogin->Register();
}

TInt CLoginServiceCom::StartLoginL()
{
    CPttManager& manager = iService.Manager();
    if (iSession == nullptr) {
        CBaseCryptoObject* object =
            CreateObjectL(manager, KSecuritySessionId, ECryptoTypeSecuritySession);
        iSession = dynamic_cast<MSessionObject*>(object);
        if (iSession == nullptr) {
            if (object != nullptr)
                object->Release();
            return KErrSecurityObjectMissing;
        }
        // A failed registration does not stop the login; the flag just decides whether the
        // destructor releases the session.
        iSessionRegistered = iSession->Register() == KErrNone;
    }
    std::unique_ptr<HBufC8> text(Utf16ToUtf8L(manager.GetUser().ClientText(4)));
    TOwnedString clientText(CBufData::NewFromDataL(text->Ptr(), text->Length()));

    // PrepareL runs just for a session that is not ready. If it fails, the login goes on without
    // the session and is recorded as kind 1 instead of 2.
    const TBool withSession = iSession->IsReady() || iSession->PrepareL() == KErrNone;
    TInt error = TakeLoginObjectL();
    // Each step runs only if the one before succeeded, and the first error is returned. If
    // attaching fails, the login is not started and its kind stays unset.
    if (error == KErrNone)
        error = withSession ? iLogin->AttachSessionL(this, iSession, 0, 0)
                            : iLogin->AttachL(this, 0);
    if (error == KErrNone)
        error = iLogin->StartLoginL(clientText.get(), iService.RequestFlag());
    if (error == KErrNone)
        iService.SetLoginKind(withSession ? KLoginWithSession : KLoginWithoutSession);
    return error;
}

// Methods other than 1 and 2 are passed over with 0. The text is used for method 2 alone, and a
// missing certificate or text travels as empty bytes.
TInt CLoginServiceCom::MethodSelectedL(TInt aMethod, CBaseCertificate* aCertificate,
                                       const CKVString* aText)
{
    if (aMethod != 1 && aMethod != 2)
        return 0;
    TInt error = 0;
    TOwnedString encoded(aCertificate != nullptr ? aCertificate->EncodingL(&error) : nullptr);
    const TPtrC8 certificate = encoded ? TPtrC8(encoded->Ptr(), encoded->Length()) : TPtrC8();
    CLoginSelectedMethodInd* selected = nullptr;
    if (aMethod == 1) {
        selected = CLoginSelectedMethodInd::NewL(1, certificate);
    } else {
        const TPtrC8 bytes = aText != nullptr ? TPtrC8(aText->Ptr(), aText->Length()) : TPtrC8();
        std::unique_ptr<HBufC16> text(Utf8ToUtf16L(bytes));
        selected = CLoginSelectedMethodInd::NewL(2, certificate, *text);
    }
    PostToManagerL(iService.Manager(), ELoginSelectedMethodInd, selected);
    return 0;
}
