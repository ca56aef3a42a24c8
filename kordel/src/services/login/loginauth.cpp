// The login's authentication: the "sec/lm" relay, the server's certificate
// shown to the user, the password or PIN, and the PTT address.
#include <cstring>
#include <memory>

#include "cryptoapi/certstorage.h"
#include "cryptoapi/hash.h"
#include "cryptoapi/securityerrors.h"
#include "kordel/clientanswers.h"
#include "kordel/clientrequests.h"
#include "kordel/envelopeids.h"
#include "kordel/inidata.h"
#include "kordel/internalmessages.h"
#include "kordel/pttmanager.h"
#include "kordel/textconv.h"
#include "kordel/timehelp.h"
#include "kordel/zebmemmsgbox.h"
#include "kordel/zebuser.h"
#include "kvcommon/cryptohost.h"
#include "quellin/quellin.h"
#include "services/common/servicesupport.h"
#include "services/common/sipanswer.h"
#include "services/login/logincom.h"
#include "services/login/loginmaps.h"
#include "services/login/loginservice.h"

using namespace NServiceSupport;
using NPayload::BytesL;
using NPayload::TextL;

namespace {

constexpr TUint32 KFailed = 2;
constexpr TUint32 KCauseCancelled = 1003;
constexpr TUint32 KCausePinKeyFailed = 3001;
constexpr TUint32 KCausePinLocked = 3000;
constexpr TInt KRelayTimeout = 120000;
constexpr TInt KAddressTimeout = 10000;
constexpr TInt KSecurityProtocolTimeout = 10000;
// AskForPasswordL reads entries 1 and 2 without checking the count, so the chain must hold at
// least three.
constexpr TInt KChainEntries = 3;
constexpr TUint32 KMethodPassword = 1;
constexpr TUint32 KMethodPin = 2;
// Tells the client whether it asks for the PIN for the first time. Every repeat sends 2, so a
// third try looks the same as a second.
constexpr TUint32 KFirstAttempt = 1;
constexpr TUint32 KNextAttempt = 2;
constexpr TUint32 KLoggedIn = 1;

// Crypto objects are given back with Release instead of delete. unique_ptr does not call this for
// null, so a failed creation needs no check here.
template <typename T>
struct TReleased
{
    void operator()(T* aObject) const noexcept { aObject->Release(); }
};
template <typename T>
using TOwned = std::unique_ptr<T, TReleased<T>>;

// The result is a view without a copy; the string must outlive its use.
TPtrC8 Bytes(const CKVString& aString) noexcept
{
    return TPtrC8(aString.Ptr(), aString.Length());
}

} // namespace

// The centre of the login: bytes from the login object go out as "sec/lm", and "sec/lm" bytes from
// the server go back into it, until it picks a method or finishes. Each relayed message starts a
// new wait of 120000 ms. An unknown envelope or a missing payload returns the disposition
// unchanged and leaves the state alone.
TInt CLoginServiceProtocol::OnLoginProcessingL(TQelEnvelope& aEnvelope, TInt aDisposition)
{
    CPttManager& manager = Manager();
    switch (aEnvelope.Id()) {
    case ELoginProcessSendDataInd: {
        const auto* data = aEnvelope.Payload<CLoginProcessSendDataInd>();
        if (data == nullptr)
            return aDisposition;
        RSipTextList none;
        manager.SipStack()->SendDataMtSL(&manager, -1, TGuid(), TPtrC16(), none,
                                         TPtrC16(u"sec/lm"), 0, TPtrC16(), 0, TPtrC16(),
                                         data->iData ? TPtrC8(*data->iData) : TPtrC8(), 0);
        return SetStateWithTimeout(&iLoginServiceProtocolProcessing, EDispositionWaiting,
                                   KRelayTimeout);
    }
    case ELoginSelectedMethodInd: {
        const auto* selected = aEnvelope.Payload<CLoginSelectedMethodInd>();
        if (selected == nullptr)
            return aDisposition;
        // Kept beyond this step: the chain, the digest, the stored accepted certificate and a
        // repeated PIN request all read it later.
        iServerCertificate = BytesL(*selected->iBytes);
        iLoginMethod = selected->iMethod;
        // CLoginServiceCom posts methods 1 and 2 alone, so whatever is not the password here is
        // the PIN.
        if (selected->iMethod == KMethodPassword) {
            AskForPasswordL();
            return SetStateWithTimeout(&iWaitUserNamePasswordAccept, EDispositionWaiting, -1);
        }
        PostToClientL(manager, EAppExUserAcceptCertWithPinInd,
                      CAppExUserAcceptCertWithPinInd::NewL(
                          *iServerCertificate,
                          selected->iText ? TPtrC16(*selected->iText) : TPtrC16(),
                          KFirstAttempt));
        return SetStateWithTimeout(&iLoginWaitPin, EDispositionWaiting, -1);
    }
    case ELoginFinishInd: {
        const auto* finish = aEnvelope.Payload<CLoginFinishInd>();
        if (finish == nullptr)
            return aDisposition;
        // Finish code 1 is not yet the end: the stack must first take over the negotiated
        // protocol, within 10000 ms. Any other code is mapped to a kind and a cause for the
        // client.
        if (finish->iValueA == KLoggedIn) {
            manager.SipStack()->SetSecurityProtocolL(&manager, -1, finish->iValueB);
            return SetStateWithTimeout(&iWaitSetSecurityProtocolCnf, EDispositionWaiting,
                                       KSecurityProtocolTimeout);
        }
        return RefuseL(NLoginMap::FinishResultToKind(finish->iValueA),
                       NLoginMap::FinishResultToCause(finish->iValueA), false);
    }
    case ESipSendDataStMInd: {
        const CSipRecord* record = NSipAnswer::Of(aEnvelope);
        // Data of another content type is not given to the login object, but it still renews the
        // wait below.
        if (NSipAnswer::IsText(NSipAnswer::Text(record, NSipAnswer::KDataContentType),
                               u"sec/lm")) {
            const TPtrC8 bytes = NSipAnswer::Bytes(record, NSipAnswer::KDataBytes);
            if (iLoginCom->LoginObject()->ProcessDataL(bytes.Ptr(), bytes.Length()) != 0)
                return RefuseL(KFailed, 0, false);
        }
        return SetStateWithTimeout(&iLoginServiceProtocolProcessing, EDispositionWaiting,
                                   KRelayTimeout);
    }
    default:
        return aDisposition;
    }
}

// Leaves at least three entries whatever fails on the way. Without storage, or with a certificate
// that can't be parsed, all three are empty; a chain of two gets one empty entry, and a longer one
// keeps its full length.
void CLoginServiceProtocol::BuildCertificateChainL()
{
    iCertificateChain.ResetAndDestroy();
    CZebMemMsgBox* holder = Manager().MemMsgBox();
    auto* storage =
        holder != nullptr ? dynamic_cast<MCertStorage*>(holder->CertificateStorage()) : nullptr;
    TOwned<CBaseCertificate> certificate(dynamic_cast<CBaseCertificate*>(
        CreateObjectL(Manager(), KCertificateId, ECryptoTypeCertificate)));
    if (storage != nullptr && certificate &&
        certificate->ParseDerL(iServerCertificate->Ptr(), iServerCertificate->Length()) ==
            KErrNone) {
        STimeData now;
        SetUniversalTime(now);
        TInt error = 0;
        TOwned<MCertChain> chain(storage->BuildChainL(*certificate, now, &error));
        for (TInt i = 0; chain && error == 0 && i < chain->Count(); ++i) {
            // A missing entry or encoding is appended as empty bytes instead of being skipped, so
            // later certificates keep their index in the chain.
            const CBaseCertificate* entry = chain->At(i);
            TInt encodeError = 0;
            TOwned<CKVString> der(entry != nullptr ? entry->EncodingL(&encodeError) : nullptr);
            iCertificateChain.AppendL(BytesL(der ? Bytes(*der) : TPtrC8()).release());
        }
    }
    while (iCertificateChain.Count() < KChainEntries)
        iCertificateChain.AppendL(BytesL(TPtrC8()).release());
}

// The chain must be built first, as entries 1 and 2 are read from it. Entry 0 is not used: the
// certificate received from the login object is sent in that place.
void CLoginServiceProtocol::AskForPasswordL()
{
    BuildCertificateChainL();
    TOwned<CBaseHash> hash(
        dynamic_cast<CBaseHash*>(CreateObjectL(Manager(), KSha256Id, ECryptoTypeHash)));
    // Without a hash object the digest stays empty and the user is still asked.
    TOwned<CKVString> digest(
        hash ? hash->DigestL(iServerCertificate->Ptr(), iServerCertificate->Length()) : nullptr);
    PostToClientL(Manager(), EAppExUserAcceptCertWithNamePasswInd,
                  CAppExUserAcceptCertWithNamePasswInd::NewL(
                      *iServerCertificate, *iCertificateChain[1], *iCertificateChain[2],
                      digest ? Bytes(*digest) : TPtrC8(), Manager().CryptoFramework()));
}

// The id is checked before the payload is read as this type, so other envelopes leave the wait
// untouched. A declined certificate ends the login with cause 1003.
TInt CLoginServiceProtocol::OnPasswordAnswerL(TQelEnvelope& aEnvelope, TInt aDisposition)
{
    const auto* answer = aEnvelope.Id() == EAppExUserAcceptCertWithNamePasswRsp
                             ? aEnvelope.Payload<CAppExUserAcceptCertWithNamePasswRsp>()
                             : nullptr;
    if (answer == nullptr)
        return aDisposition;
    if (!answer->iAccept)
        return RefuseL(KFailed, KCauseCancelled, false);
    // The password is just kept here. It reaches the login object in OnPttAddressSetL, once the
    // stack has confirmed the address.
    iPassword = TextL(*answer->iPassword);
    SettingsL(*this).SetAcceptedServerCertificateL(
        iServerCertificate ? TPtrC8(*iServerCertificate) : TPtrC8());
    Manager().SipStack()->SetPttAddressL(&Manager(), -1, *iPttAddress);
    return SetStateWithTimeout(&iWaitSetPttAddressCnf, EDispositionWaiting, KAddressTimeout);
}

// Each PIN answer sets the address anew, so a repeated PIN takes the same way through
// OnPttAddressSetL as the first.
TInt CLoginServiceProtocol::OnPinAnswerL(TQelEnvelope& aEnvelope, TInt aDisposition)
{
    const auto* answer = aEnvelope.Id() == EAppExUserAcceptCertWithPinRsp
                             ? aEnvelope.Payload<CAppExUserAcceptCertWithPinRsp>()
                             : nullptr;
    if (answer == nullptr)
        return aDisposition;
    Manager().SipStack()->SetPttAddressL(&Manager(), -1, *iPttAddress);
    TOwnedText pin = TextL(*answer->iPin);
    // The old PIN must be wiped before the assignment, which frees its buffer without clearing it.
    // The new text is made beforehand, so a failure there leaves the old PIN in place.
    WipeText(iPin);
    iPin = std::move(pin);
    return SetStateWithTimeout(&iWaitSetPttAddressCnf, EDispositionWaiting, KAddressTimeout);
}

// Password and PIN meet here: the stored secret goes to the login object after the address is set,
// and the relay then resumes with its 120000 ms wait.
TInt CLoginServiceProtocol::OnPttAddressSetL(TQelEnvelope& aEnvelope, TInt aDisposition)
{
    if (aEnvelope.Id() != ESipSetPttAddressCnf)
        return aDisposition;
    // In this answer zero means failure, the reverse of the login object's calls below, where zero
    // is KErrNone.
    if (NSipAnswer::Number(NSipAnswer::Of(aEnvelope), 0) == 0)
        return RefuseL(KFailed, 0, false);
    MLoginObject& login = *iLoginCom->LoginObject();
    if (iLoginMethod == KMethodPassword) {
        std::unique_ptr<HBufC8> name(Utf16ToUtf8L(*iPttAddress));
        std::unique_ptr<HBufC8> password(Utf16ToUtf8L(*iPassword));
        Manager().GetUser().SetAddressL(*iPttAddress);
        const TInt answer = login.SetCredentialsL(name->Ptr(), name->Length(), password->Ptr(),
                                                  password->Length(), 1);
        // The clearing stands before the check of the answer, so acceptance and refusal both pass
        // through it.
        std::memset(const_cast<TUint8*>(password->Ptr()), 0, std::size_t(password->Length()));
        if (answer != KErrNone)
            return RefuseL(KFailed, KCauseCancelled, false);
        return SetStateWithTimeout(&iLoginServiceProtocolProcessing, EDispositionWaiting,
                                   KRelayTimeout);
    }
    if (iLoginMethod != KMethodPin)
        return aDisposition;
    std::unique_ptr<HBufC8> pin(Utf16ToUtf8L(*iPin));
    const TInt answer = login.SetPinL(pin->Ptr(), pin->Length());
    std::memset(const_cast<TUint8*>(pin->Ptr()), 0, std::size_t(pin->Length()));
    // Just a wrong PIN gives the user another try. A failed key ends the login with cause 3001, a
    // locked one with 3000, and anything else with 1003, the same cause as a declined certificate.
    switch (answer) {
    case KErrNone:
        return SetStateWithTimeout(&iLoginServiceProtocolProcessing, EDispositionWaiting,
                                   KRelayTimeout);
    case KErrSecurityWrongSecret:
        // The repeat carries the PTT address as its text, where the first request carried the text
        // the login object supplied.
        PostToClientL(Manager(), EAppExUserAcceptCertWithPinInd,
                      CAppExUserAcceptCertWithPinInd::NewL(*iServerCertificate, *iPttAddress,
                                                           KNextAttempt));
        return SetState(&iLoginWaitPin, EDispositionWaiting);
    case KErrSecurityKeyFailed:
        return RefuseL(KFailed, KCausePinKeyFailed, false);
    case KErrSecurityLocked:
        return RefuseL(KFailed, KCausePinLocked, false);
    default:
        return RefuseL(KFailed, KCauseCancelled, false);
    }
}
