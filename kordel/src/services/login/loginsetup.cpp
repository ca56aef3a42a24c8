// The login's last phase: security protocol, crypto, the server's settings
// and permissions, the registration, and what a finished login starts.
#include <memory>

#include "cryptoapi/securitycontext.h"
#include "kordel/clientanswers.h"
#include "kordel/clientrequests.h"
#include "kordel/envelopeids.h"
#include "kordel/inidata.h"
#include "kordel/kvcalculate.h"
#include "kordel/memmsgbox.h"
#include "kordel/permissions.h"
#include "kordel/pttmanager.h"
#include "kordel/serviceids.h"
#include "kordel/sessionmanager.h"
#include "kordel/textconv.h"
#include "kordel/zebmemmsgbox.h"
#include "kordel/zebuser.h"
#include "kvcommon/cryptohost.h"
#include "kvcommon/kvstring.h"
#include "quellin/quellin.h"
#include "services/common/servicesupport.h"
#include "services/common/sipanswer.h"
#include "services/login/loginmaps.h"
#include "services/login/loginservice.h"

using namespace NServiceSupport;
using NPayload::BytesL;
using NPayload::TextL;

namespace {

constexpr TUint32 KFailed = 2;
constexpr TUint32 KSucceeded = 1;
constexpr TInt KStepTimeout = 30000;
constexpr TInt KStatusTimeout = 60000;
constexpr TInt KRegisterTimeout = 20000;
constexpr TInt64 KCryptoReady = 1;
constexpr TInt64 KRegistered = 1;
constexpr TUint32 KConnectionRegistered = 2;
constexpr TUint32 KMethodPassword = 1;
constexpr TUint32 KMethodPin = 2;
constexpr TUint32 KTokenStateKind = 2;
constexpr TUint32 KSecuritySetUpAfterLogin = 1;
// Session manager flags after a login: bit 0 cleared, bits 1 and 2 set.
constexpr TUint32 KFlagsCleared = 0x1;
constexpr TUint32 KFlagsSet = 0x6;

} // namespace

TInt CLoginServiceProtocol::OnSecurityProtocolSetL(TQelEnvelope& aEnvelope, TInt aDisposition)
{
    if (aEnvelope.Id() != ESipSetSecurityProtocolCnf)
        return aDisposition;
    // Both values are zeroed before StartCryptoL, so that crypto does not start with those already
    // in the user object.
    CZebUser& user = Manager().GetUser();
    user.iValueB = 0;
    user.iValueC = 0;
    Manager().SipStack()->StartCryptoL(&Manager(), -1, 0);
    return SetStateWithTimeout(&iWaitPttCryptReadyIndStM, EDispositionWaiting, KStepTimeout);
}

TInt CLoginServiceProtocol::OnCryptReadyL(TQelEnvelope& aEnvelope, TInt aDisposition)
{
    const CSipRecord* record = NSipAnswer::Of(aEnvelope);
    // The server may drop the client while crypto is being set up. Its reason number and text are
    // passed on in place of a login answer, and the service ends as finished.
    if (aEnvelope.Id() == ESipDeregisterByServerInd) {
        PostToClientL(Manager(), EAppExDeregisterByServerInd,
                      CAppExDeregisterByServerInd::NewL(TUint32(NSipAnswer::Number(record, 0)),
                                                        NSipAnswer::Text(record, 1)));
        AbortL();
        return SetState(nullptr, EDispositionFinished);
    }
    if (aEnvelope.Id() != EPttCryptReadyIndStM)
        return aDisposition;
    const TInt64 result = NSipAnswer::Number(record, 0);
    // The server's own numbers become the answer: result 2 with 14 in the next field gives kind 2
    // and cause 14.
    if (result != KCryptoReady)
        return RefuseL(TUint32(result), TUint32(NSipAnswer::Number(record, 1)), false);
    // Kept in members for now; the user object is filled only when the permissions have been
    // accepted.
    iCryptoReadyValue = TUint32(NSipAnswer::Number(record, 2));
    iUserName = TextL(NSipAnswer::Text(record, 3));
    iDisplayName = TextL(NSipAnswer::Text(record, 4));
    return SetStateWithTimeout(&iWaitSendDataStMInd, EDispositionWaiting, KStepTimeout);
}

TInt CLoginServiceProtocol::OnUserSettingsL(TQelEnvelope& aEnvelope, TInt aDisposition)
{
    const CSipRecord* record = NSipAnswer::Of(aEnvelope);
    // The connectionEstablished message uses this id too, so the content type decides. Other data
    // messages are passed by without ending the wait.
    if (aEnvelope.Id() != ESipSendDataStMInd ||
        !NSipAnswer::IsText(NSipAnswer::Text(record, NSipAnswer::KDataContentType),
                            u"user/settings"))
        return aDisposition;
    const TPtrC16 mode = NSipAnswer::Text(record, NSipAnswer::KDataText);
    // The text must match one of the two settings in full. Anything else is refused with kind 2
    // and cause 0 instead of falling back to a default mode.
    if (NSipAnswer::IsText(mode, u"PathVerifyAlgorithm/ActualCRL"))
        iCrlMode = 0;
    else if (NSipAnswer::IsText(mode, u"PathVerifyAlgorithm/ConfirmedCRL"))
        iCrlMode = 1;
    else
        return RefuseL(KFailed, 0, false);
    return SetStateWithTimeout(&iWaitCPermissionsInd, EDispositionWaiting, KStepTimeout);
}

// The point where the login's data moves into the user object and the settings. Refusals in the
// setup steps before this leave the user's address, password and online state unwritten.
TInt CLoginServiceProtocol::OnPermissionsL(TQelEnvelope& aEnvelope, TInt aDisposition)
{
    if (aEnvelope.Id() != ESipPermissionsInd)
        return aDisposition;
    CPttManager& manager = Manager();
    // A login without permissions cannot be used: refused as any other
    // failed step, so the client hears of it and the connection goes.
    if (manager.SetPermissionsL(NSipAnswer::Text(NSipAnswer::Of(aEnvelope), 0), TPtrC16(u";")) !=
        KErrNone)
        return RefuseL(KFailed, 0, false);
    // Works on the permissions that SetPermissionsL has just stored, so it must follow the check
    // above, as must the read of the login method.
    manager.ProcessPermissionsL(*manager.Permissions());
    iOffMsgPermitted = manager.Permissions()->GetLoginMethod() != 0;

    CZebUser& user = manager.GetUser();
    user.SetAddressL(*iPttAddress);
    // A PIN login leaves the stored password alone here; its PIN follows in FinishLoginL.
    if (iLoginMethod == KMethodPassword)
        user.SetPasswordL(*iPassword);
    // Only 2 is kept as the PIN method; 0, 1 or any other value is stored as 1.
    user.SetLoginMethod(TInt(iLoginMethod == KMethodPin ? KMethodPin : KMethodPassword));
    // An empty user name from the crypto report is replaced by the address, so the user object
    // gets a name to show either way.
    user.SetNameL(iUserName->Length() > 0 ? TPtrC16(*iUserName) : TPtrC16(*iPttAddress));
    user.iValueA = TInt32(iCryptoReadyValue);
    user.SetDisplayNameL(*iDisplayName);
    user.SetFurtherTextL(*iPushIds);
    user.SetState(CZebUser::EOnline);

    CIniData& settings = SettingsL(*this);
    settings.SetTextL(*iServerHost);
    settings.iPort = iServerPort;
    {
        TRegistered<MSecurityContext> context(manager, KSecurityContextId,
                                              ECryptoTypeSecurityContext);
        // Without a registered context the port is simply not set and the login goes on.
        if (context)
            context->SetLoginPortL(iServerPort);
    }
    // Must come after the user and the settings are filled, because the message is built from
    // their address, port and name.
    PostToClientL(manager, EAppExConnectionStateChangedInd,
                  CAppExConnectionStateChangedInd::NewL(KConnectionRegistered, iLoginKind,
                                                        user.Address(), settings.iPort,
                                                        *user.Name()));
    return SetStateWithTimeout(&iWaitPttManagerStatusChangedIndId, EDispositionWaiting,
                               KStatusTimeout);
}

TInt CLoginServiceProtocol::OnStatusChangedL(TQelEnvelope& aEnvelope, TInt aDisposition)
{
    // Only the id is checked: the status itself is not read, and its arrival is the signal to
    // register.
    if (aEnvelope.Id() != ESipPttManagerStatusChangedInd)
        return aDisposition;
    CPttManager& manager = Manager();
    // The buffer is reference counted, so the deleter calls Release and not delete. The descriptor
    // passed to PttManagerRegisterL only points into it, so the holder has to outlive that call.
    std::unique_ptr<CBufData, void (*)(CBufData*)> text(
        manager.GetUser().ClientText4Utf8L(), [](CBufData* aText) { aText->Release(); });
    // The server gets UTF-8, made from the id that the version answer selected.
    std::unique_ptr<HBufC8> pushId(Utf16ToUtf8L(*iPushIds));
    manager.SipStack()->PttManagerRegisterL(&manager, TPtrC8(text->Ptr(), text->Length()),
                                            *pushId, -1);
    return SetStateWithTimeout(&iWaitePttManagerRegisterCnf, EDispositionWaiting,
                               KRegisterTimeout);
}

TInt CLoginServiceProtocol::OnRegisterAnswerL(TQelEnvelope& aEnvelope, TInt aDisposition)
{
    if (aEnvelope.Id() != ESipPttManagerRegisterCnf)
        return aDisposition;
    const CSipRecord* record = NSipAnswer::Of(aEnvelope);
    const TInt64 result = NSipAnswer::Number(record, 0);
    // The result becomes the kind and the second field is mapped to the cause: result 2 with code
    // 1 gives kind 2 and cause 14, while code 5 gives cause 13.
    if (result != KRegistered)
        return RefuseL(TUint32(result),
                       NLoginMap::RegisterCodeToCause(TUint32(NSipAnswer::Number(record, 1))),
                       false);
    FinishLoginL();
    return SetState(nullptr, EDispositionFinished);
}

// Fetches the contacts, then branches on whether offline messages are permitted. If they are but
// there is no message box, neither branch runs. The session flags and the success answer follow in
// every case.
void CLoginServiceProtocol::FinishLoginL()
{
    CPttManager& manager = Manager();
    CZebUser& user = manager.GetUser();
    const TPtrC16 address = user.Address();
    manager.PttManagerInterface().GetContactsL(&manager, address);

    const CIniData& settings = SettingsL(*this);
    // ResetForLoginL cleared the confirmed value at the start, so a subscription requested earlier
    // differs here and is asked for again; equal values post nothing.
    const TBool subscribe = settings.iRequestedSubscription != settings.iConfirmedSubscription;
    CZebMemMsgBox* holder = manager.MemMsgBox();
    if (!iOffMsgPermitted) {
        RAddressList none;
        const TGuid outsideSessions;
        // The token message goes to the user's own address, with an empty address list and a
        // default GUID.
        manager.PttManagerInterface().SendDataMtSL(&manager, &outsideSessions, address, none,
                                                   TPtrC16(u"user/token"), 1, 0, TPtrC16(),
                                                   KTokenStateKind, TPtrC16(), TPtrC8());
        if (subscribe)
            PostToManagerL(manager, EAppExSubscribeToNotificationsInd,
                           CAppExSubscribeToNotificationsInd::NewL(
                               TUint32(settings.iRequestedSubscription), true));
    } else if (holder != nullptr && holder->Box() != nullptr) {
        if (subscribe)
            PostToManagerL(manager, EAppExSubscribeToNotificationsInd,
                           CAppExSubscribeToNotificationsInd::NewL(
                               TUint32(settings.iRequestedSubscription), true));
        holder->ResetL(manager, false);
        // StartL gave a box of another address an empty one, so it takes the new address here. A
        // box that already belongs to this address is not reset again.
        if (!holder->Box()->IsOwnAddress(*iPttAddress))
            holder->Box()->Reset(*iPttAddress);
        if (iLoginMethod == KMethodPin)
            user.SetPinL(*iPin);
        // The cancel comes before the post below, so it cannot hit work which that message sets
        // off. Without a worker there is nothing to cancel.
        if (CKVCalculate* worker = CryptoWorker(manager))
            worker->CancelNextProcessingL(false);
        manager.PostInitOffMsgSecurityIndL(NServiceId::KLogin, KSecuritySetUpAfterLogin,
                                           TPtrC16());
    }
    CPttSessionManager& sessions = manager.SessionManager();
    // Other bits survive: flags 0x9 lose bit 0 to become 0x8, and then gain bits 1 and 2 to become
    // 0xE.
    sessions.SetBusyFlags((sessions.BusyFlags() & ~KFlagsCleared) | KFlagsSet);
    // Posted last, so the client hears of success only after the follow-up work above has been
    // handed out.
    PostToClientL(manager, EAppExLoginProtocolServiceCnf,
                  CAppExLoginProtocolServiceCnf::NewL(KSucceeded, 0, *iPttAddress, *iUserName));
}
