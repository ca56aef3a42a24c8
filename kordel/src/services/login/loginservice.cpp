// The login's construction, its start, the connection and the protocol
// version, and what its three phases share: answers, abort, cancel and
// time-out.
#include "services/login/loginservice.h"

#include "cryptoapi/securitycontext.h"
#include "kordel/clientanswers.h"
#include "kordel/clientrequests.h"
#include "kordel/envelopeids.h"
#include "kordel/inidata.h"
#include "kordel/internalmessages.h"
#include "kordel/itemlist.h"
#include "kordel/memmsgbox.h"
#include "kordel/pttmanager.h"
#include "kordel/serviceids.h"
#include "kordel/sessionmanager.h"
#include "kordel/sipuri.h"
#include "kordel/textconv.h"
#include "kordel/zebmemmsgbox.h"
#include "kordel/zebuser.h"
#include "kvcommon/cryptohost.h"
#include "quellin/quellin.h"
#include "services/common/servicesupport.h"
#include "services/common/sipanswer.h"
#include "services/login/logincom.h"
#include "services/login/loginmaps.h"

using namespace NServiceSupport;
using NPayload::BytesL;
using NPayload::TextL;

namespace {

constexpr TUint32 KFailed = 2;
constexpr TUint32 KCauseAddress = 1004;
// Shared by three failures: no SIP stack at the start, an engine that did not connect, and a
// refused version without a newer one on offer.
constexpr TUint32 KCauseConnection = 1000;
constexpr TUint32 KCauseNewVersion = 15;
constexpr TUint32 KCauseCancelled = 1003;
constexpr TInt KConnectTimeout = 60000;
constexpr TInt KStepTimeout = 30000;
constexpr TUint32 KVersionAccepted = 1;
constexpr char16_t KProtocolVersion[] = u"1.7.1.0";
constexpr TInt KPayloadType = 98;

} // namespace

CLoginServiceProtocol::CLoginServiceProtocol(CPttManager& aManager, TInt aTimeout) noexcept
    : CMngService(aManager, NServiceId::KLogin, aTimeout)
{
}

// The unique_ptr keeps the half-built object until ConstructL is through, so a leave there frees
// it; afterwards the caller owns it.
CLoginServiceProtocol* CLoginServiceProtocol::NewL(CPttManager& aManager, TInt aTimeout,
                                                   const TDesC16& aLoginAddress, TBool aFlag,
                                                   const TDesC16& aPushIds)
{
    std::unique_ptr<CLoginServiceProtocol> self(new CLoginServiceProtocol(aManager, aTimeout));
    self->ConstructL(aLoginAddress, aFlag, aPushIds);
    return self.release();
}

void CLoginServiceProtocol::ConstructL(const TDesC16& aLoginAddress, TBool aFlag,
                                       const TDesC16& aPushIds)
{
    iLoginAddress = TextL(aLoginAddress);
    iRequestFlag = aFlag;
    iPushIds = TextL(aPushIds);
    // Filled up front because later steps dereference these members without a null check, for
    // example iUserName->Length() in OnPermissionsL.
    iUserName = TextL(TPtrC16());
    iPttAddress = TextL(TPtrC16());
    iPassword = TextL(TPtrC16());
    iPin = TextL(TPtrC16());
    iServerHost = TextL(TPtrC16());
    iDisplayName = TextL(TPtrC16());
    iServerCertificate = BytesL(TPtrC8());
}

CLoginServiceProtocol::~CLoginServiceProtocol()
{
    // The callback holds a reference to this service, so its hold is given up here, before the
    // members it could reach are destroyed.
    if (iLoginCom != nullptr)
        iLoginCom->Release();
    WipeText(iPassword);
    WipeText(iPin);
}

// Sends the answer with empty address and user name. The success answer, which carries both, is
// posted by FinishLoginL instead.
void CLoginServiceProtocol::AnswerL(TUint32 aKind, TUint32 aCause)
{
    PostToClientL(Manager(), EAppExLoginProtocolServiceCnf,
                  CAppExLoginProtocolServiceCnf::NewL(aKind, aCause, TPtrC16(), TPtrC16()));
}

void CLoginServiceProtocol::AbortL()
{
    // The stack may be missing, since StartL also refuses through here when it finds none; the
    // reset is posted either way.
    if (MQuellin* sip = Manager().SipStack())
        sip->DisconnectL(&Manager());
    Manager().PostResetIndL(CPttResetInd::EResetAll, false);
}

// Posts the client's answer before the connection is taken down. The null state ends the service,
// so a handler returns this value at once and does no further work.
TInt CLoginServiceProtocol::RefuseL(TUint32 aKind, TUint32 aCause, TBool aFailed)
{
    AnswerL(aKind, aCause);
    AbortL();
    return SetState(nullptr, aFailed ? EDispositionFailed : EDispositionFinished);
}

// The chosen access point wins unless it is 0: chosen 3 and default 5 give 3, chosen 0 and default
// 5 give 5. Without settings the result is 0.
TUint32 CLoginServiceProtocol::AccessPoint() const
{
    const CIniData* settings = Settings(*this);
    if (settings == nullptr)
        return 0;
    return settings->iChosenAccessPoint != 0 ? settings->iChosenAccessPoint
                                             : settings->iDefaultAccessPoint;
}

void CLoginServiceProtocol::ResetForLoginL()
{
    CPttManager& manager = Manager();
    if (MAttachmentTransfers* transfers = manager.AttachmentTransfers())
        transfers->StopTransfers();
    // FinishLoginL compares the requested subscription with this one, so forgetting the confirmed
    // value makes a still requested subscription differ and be asked for again.
    SettingsL(*this).iConfirmedSubscription = CIniData::KNoSubscription;
    ForgetLoginL(manager);
    if (MQuellin* sip = manager.SipStack())
        sip->ResetL(&manager, 1);
    manager.InitServiceIds();
    manager.SetPendingObject(nullptr);
}

// Clears the earlier login first, then splits the address, prepares the message box and asks the
// stack to connect. The connection's outcome arrives later as an envelope for OnConnectEngineL.
TInt CLoginServiceProtocol::StartL(TQelEnvelope& /*aEnvelope*/, TInt /*aDisposition*/)
{
    CPttManager& manager = Manager();
    SettingsL(*this);
    manager.AcquireWakelockL(ComId());
    ResetForLoginL();
    {
        TRegistered<MSecurityContext> context(manager, KSecurityContextId,
                                              ECryptoTypeSecurityContext);
        if (context)
            context->SetFlagL(1);
    }

    // Raw pointers serve only as out parameters; once parsing succeeds the members take ownership
    // through reset.
    HBufC16* address = nullptr;
    HBufC16* host = nullptr;
    TUint16 port = 0;
    if (!ParseSipUriL(*iLoginAddress, address, host, port)) {
        // Only the answer is needed here, without AbortL, because ConnectEngineL has not been
        // called yet. The service ends as finished, not failed.
        AnswerL(KFailed, KCauseAddress);
        return SetState(nullptr, EDispositionFinished);
    }
    iPttAddress.reset(address);
    iServerHost.reset(host);
    iServerPort = port;

    if (CZebMemMsgBox* holder = manager.MemMsgBox(); holder != nullptr && holder->Box()) {
        holder->ResetL(manager, false);
        CMemMsgBox& box = *holder->Box();
        // A box that belongs to the address now logging in loses only its received part. A box of
        // another address is reset to an empty address, and FinishLoginL gives it the new one.
        if (box.IsOwnAddress(*iPttAddress))
            box.ResetReceived();
        else
            box.Reset(TPtrC16());
        holder->Reset();
    }
    MQuellin* sip = manager.SipStack();
    if (sip == nullptr)
        return RefuseL(KFailed, KCauseConnection, true);
    // The access point is set before ConnectEngineL so that it is in place when the connection is
    // made.
    sip->SetAccessPointL(&manager, AccessPoint());
    sip->ConnectEngineL(&manager, *iServerHost, TPtrC16(), iServerPort);
    // Connecting gets 60000, twice the limit of the steps that follow.
    return SetStateWithTimeout(&iWaitConnectEngineCnf, EDispositionWaiting, KConnectTimeout);
}

TInt CLoginServiceProtocol::OnConnectEngineL(TQelEnvelope& aEnvelope, TInt aDisposition)
{
    // An envelope with another id is handed back with its disposition unchanged and the state
    // stays, so the wait goes on. The later handlers do the same.
    if (aEnvelope.Id() != ESipConnectEngineCnf)
        return aDisposition;
    // A 0 in the first field means no connection. Otherwise nothing is sent yet: the server has to
    // speak first, with its connectionEstablished message.
    if (NSipAnswer::Number(NSipAnswer::Of(aEnvelope), 0) == 0)
        return RefuseL(KFailed, KCauseConnection, true);
    return SetStateWithTimeout(&iWaitSynchroSendDataIndStMCnf, EDispositionWaiting, KStepTimeout);
}

TInt CLoginServiceProtocol::OnConnectionEstablishedL(TQelEnvelope& aEnvelope, TInt aDisposition)
{
    const CSipRecord* record = NSipAnswer::Of(aEnvelope);
    // The id alone is not enough, since the server's user/settings message arrives under the same
    // one; the content type tells them apart.
    if (aEnvelope.Id() != ESipSendDataStMInd ||
        !NSipAnswer::IsText(NSipAnswer::Text(record, NSipAnswer::KDataContentType),
                            u"app/connectionEstablished"))
        return aDisposition;
    CPttManager& manager = Manager();
    manager.SipStack()->SetAccessPointL(&manager, AccessPoint());

    const CZebUser& user = manager.GetUser();
    CArrayFixFlat<TInt> payloadTypes(1);
    payloadTypes.AppendL(KPayloadType);
    std::unique_ptr<HBufC16> description(CPttManager::BuildClientDescriptionL(
        TPtrC16(KProtocolVersion), user.ClientText(2), user.ClientText(3), payloadTypes,
        user.ClientText(5), user.ClientText(6)));
    // Kept in a member because OnVersionAnswerL accepts only the confirmation that carries this
    // number.
    iVersionRequestNumber = manager.NextSequenceNumber();
    RSipTextList none;
    manager.SipStack()->SendTextDataMtSL(&manager, -1, TGuid(), TPtrC16(), none,
                                         TPtrC16(u"protocol/version"), 0, *description, 1,
                                         TPtrC16(), TPtrC8(), 0, iVersionRequestNumber);
    return SetStateWithTimeout(&iWaitSendDataIndMtSCnf, EDispositionWaiting, KStepTimeout);
}

TBool CLoginServiceProtocol::StartLoginProtocolL()
{
    // The callback is created once and used again on a later call. The member is set only after
    // NewL returns, so a leave keeps it null for the destructor.
    if (iLoginCom == nullptr)
        iLoginCom = CLoginServiceCom::NewL(*this);
    return iLoginCom->StartLoginL() == KErrNone;
}

// Four outcomes follow from two fields. Accepted with a new version asks the client first;
// accepted alone starts the login; refused with a new version answers cause 15; refused without
// one answers cause 1000.
TInt CLoginServiceProtocol::OnVersionAnswerL(TQelEnvelope& aEnvelope, TInt aDisposition)
{
    const CSipRecord* record = NSipAnswer::Of(aEnvelope);
    if (aEnvelope.Id() != ESipSendDataMtSCnf ||
        !NSipAnswer::IsText(NSipAnswer::Text(record, NSipAnswer::KConfirmContentType),
                            u"protocol/version") ||
        NSipAnswer::Number(record, NSipAnswer::KConfirmRequestNumber) !=
            TInt64(iVersionRequestNumber))
        return aDisposition;
    const TPtrC16 answer = NSipAnswer::Text(record, NSipAnswer::KConfirmText);
    // Until now iPushIds holds the client's whole list; from here on it holds the selected id,
    // which is what the user object and the registration get. A list without the marker stays as
    // it was.
    const std::string pushId =
        NLoginMap::SelectPushId(Utf16ToUtf8String(answer), Utf16ToUtf8String(*iPushIds));
    const std::u16string wide = Utf8ToWide(pushId);
    iPushIds = TextL(TPtrC16(wide.data(), TInt(wide.size())));

    const TInt64 result = NSipAnswer::Number(record, NSipAnswer::KConfirmResult);
    const TBool newVersion = NSipAnswer::Number(record, NSipAnswer::KConfirmNewVersion) == 1;
    if (result == KVersionAccepted && newVersion) {
        PostToClientL(Manager(), EAppExNewAppVersionAvailableInd,
                      CAppExNewAppVersionAvailableInd::NewL(answer));
        // This wait is for the client's decision and not for the server, so the step time-out is
        // not used.
        return SetStateWithTimeout(&iWaitAppExNewAppVersionAvailableRsp, EDispositionWaiting, -1);
    }
    if (result == KVersionAccepted) {
        if (StartLoginProtocolL())
            return SetStateWithTimeout(&iLoginServiceProtocolProcessing, EDispositionWaiting,
                                       KStepTimeout);
        PostToClientL(Manager(), EAppExLoginProtocolServiceCnf,
                      CAppExLoginProtocolServiceCnf::NewL(KFailed, 0, TPtrC16()));
        AbortL();
        return SetState(nullptr, EDispositionFailed);
    }
    if (newVersion) {
        // Written out instead of calling RefuseL because the server's answer text has to go along,
        // and AnswerL sends empty texts only.
        PostToClientL(Manager(), EAppExLoginProtocolServiceCnf,
                      CAppExLoginProtocolServiceCnf::NewL(KFailed, KCauseNewVersion, answer));
        AbortL();
        return SetState(nullptr, EDispositionFailed);
    }
    return RefuseL(KFailed, KCauseConnection, true);
}

TInt CLoginServiceProtocol::OnNewVersionAnswerL(TQelEnvelope& aEnvelope, TInt aDisposition)
{
    // Another id and a missing payload both give null here, and both leave the wait running.
    const auto* answer = aEnvelope.Id() == EAppExNewAppVersionAvailableRsp
                             ? aEnvelope.Payload<CAppExNewAppVersionAvailableRsp>()
                             : nullptr;
    if (answer == nullptr)
        return aDisposition;
    // The order matters: the login object is started only after the client has agreed. A refusal
    // and a failed start then share the abort below.
    if (answer->iContinueLogin && StartLoginProtocolL())
        return SetStateWithTimeout(&iLoginServiceProtocolProcessing, EDispositionWaiting,
                                   KStepTimeout);
    AbortL();
    return SetState(nullptr, EDispositionFailed);
}

TInt CLoginServiceProtocol::CancelL(TQelEnvelope& /*aEnvelope*/, TInt /*aDisposition*/)
{
    return RefuseL(KFailed, KCauseCancelled, true);
}

// Reached from whichever state was waiting, so the answer names no step: kind 2 with cause 0.
TInt CLoginServiceProtocol::OnTimeoutL(TQelEnvelope& /*aEnvelope*/, TInt /*aDisposition*/)
{
    return RefuseL(KFailed, 0, true);
}

TInt CLoginServiceProtocol::EndL(TQelEnvelope& /*aEnvelope*/, TInt aDisposition)
{
    return ReleaseAndEndL(aDisposition);
}
