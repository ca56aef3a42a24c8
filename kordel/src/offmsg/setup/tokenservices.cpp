/*
 * Carries out import, export and deletion of the software token, each within a single StartL call
 * that takes a wakelock, works on the token, reports the outcome to the client and ends. Import
 * takes two steps: the queued service only adds and starts an agent, and the agent reads the file.
 * Export and delete use the token the message-box holder keeps, while import creates one of its
 * own if the holder has none. The end, cancel and time-out bodies are shared and post no answer.
 */
#include "offmsg/setup/tokenservices.h"

#include <string>

#include "cryptoapi/offmsgtoken.h"
#include "kordel/clientanswers.h"
#include "kordel/envelopeids.h"
#include "kordel/pttmanager.h"
#include "kordel/serviceids.h"
#include "kordel/textconv.h"
#include "kordel/zebmemmsgbox.h"
#include "kordel/zebuser.h"
#include "kvcommon/leave.h"
#include "offmsg/setup/setupcommon.h"

using namespace NSecuritySetup;

namespace {

constexpr TUint32 KRefusedCause = 1;

// Releases what the token hands it.
class CSMImportTokenServiceCallBack final : public COffMsgCallBack
{
public:
    // The object is gone after this call, so whoever makes it must not use the pointer again.
    void Release() override { delete this; }
    // The import has no use for the key, so its reference is given back at once; a null key is
    // accepted.
    TInt CallBackL(MKeyObject* aKey, TInt /*aStatus*/) override
    {
        if (aKey != nullptr)
            aKey->Release();
        return 0;
    }
};

// TAnswer selects the payload class; the cause is 0 on success and KRefusedCause otherwise. The
// import agent has a member of the same name that hides this one, hence the leading :: in the
// calls.
template <typename TAnswer>
void AnswerL(CPttManager& aManager, TInt aId, TBool aOk)
{
    aManager.Observer().PostMsgL(aId, &aManager, 0, true,
                                 TAnswer::NewL(aOk, aOk ? 0 : KRefusedCause));
}

} // namespace

TInt CTokenService::EndL(TQelEnvelope& /*aEnvelope*/, TInt aDisposition)
{
    return ReleaseAndEndL(aDisposition);
}

TInt CTokenService::CancelL(TQelEnvelope& /*aEnvelope*/, TInt /*aDisposition*/)
{
    return EndDoneL();
}

TInt CTokenService::OnTimeoutL(TQelEnvelope& /*aEnvelope*/, TInt /*aDisposition*/)
{
    return EndFailedL();
}


CAppExImportTokenService* CAppExImportTokenService::NewL(CPttManager& aManager, TInt aTimeout,
                                                         const TDesC16& aPath)
{
    return WithPathL(new CAppExImportTokenService(aManager, aTimeout, NServiceId::KImportToken),
                     aPath);
}

TInt CAppExImportTokenService::StartL(TQelEnvelope& aEnvelope, TInt /*aDisposition*/)
{
    Manager().AcquireWakelockL(ComId());
    // The agent gets its own copy of the path, because this service ends as soon as the agent is
    // started.
    Manager().AddAgentL(CSMImportTokenService::NewL(Manager(), -1, *iPath));
    Manager().StartNewAgentsL(aEnvelope);
    return EndDoneL();
}


CSMImportTokenService* CSMImportTokenService::NewL(CPttManager& aManager, TInt aTimeout,
                                                   const TDesC16& aPath)
{
    return WithPathL(new CSMImportTokenService(aManager, aTimeout, NServiceId::KImportToken), aPath);
}

// The token is released before the callback it was given is deleted. Both pointers are still null
// if StartL never ran, and iOwnToken also when the holder's token was used.
CSMImportTokenService::~CSMImportTokenService()
{
    if (iOwnToken != nullptr)
        iOwnToken->Release();
    delete iCallBack;
}

// Reports to the client, posts the token state and ends the agent, so callers return its result
// straight away.
TInt CSMImportTokenService::AnswerL(TBool aImported)
{
    ::AnswerL<CAppExImportTokenRsp>(Manager(), EAppExImportTokenRsp, aImported);
    PostTokenStateL(Manager(), aImported ? ETokenImported : ETokenImportFailed, KSoftwareToken);
    return EndDoneL();
}

// aToken must be an MOffMsgToken, as the cast of a reference throws otherwise; StartL tests this
// before both calls. A path that cannot be converted gives KErrArgument before the token is
// touched.
TInt CSMImportTokenService::ImportL(CBaseCryptoObject& aToken)
{
    auto& token = dynamic_cast<MOffMsgToken&>(aToken);
    std::string path;
    if (!PathArgument(*iPath, path))
        return KErrArgument;
    token.SetCallBackL(iCallBack);
    // The stored token is replaced only by a file the token takes, so a
    // failed import leaves the one in use as it was.
    TInt imported = KErrGeneral;
    // The leave is caught so that the callback is taken off on this path too.
    const TInt error = TrapLeave([&] { imported = token.ImportL(path.c_str()); });
    // The token outlives this agent: it must not keep its callback.
    token.SetCallBackL(nullptr);
    // Passes on the caught leave now that the token no longer points at the callback.
    User::LeaveIfError(error);
    return imported;
}

TInt CSMImportTokenService::StartL(TQelEnvelope& /*aEnvelope*/, TInt /*aDisposition*/)
{
    CPttManager& manager = Manager();
    manager.AcquireWakelockL(ComId());
    iCallBack = new CSMImportTokenServiceCallBack;
    CZebMemMsgBox* holder = manager.MemMsgBox();
    // A token in the holder is the one to import into. If it is not set up or is of another type
    // the import fails; no second token is created beside it.
    if (holder != nullptr && holder->Token() != nullptr) {
        if (!IsTokenSetUp(manager) || dynamic_cast<MOffMsgToken*>(holder->Token()) == nullptr)
            return AnswerL(false);
        return AnswerL(ImportL(*holder->Token()) == KErrNone);
    }
    if (MCryptoHost* host = manager.CryptoFramework())
        iOwnToken = host->CreateObjectL(KTokenId, ECryptoTypeOffMsgToken);
    // A missing crypto framework, a failed creation and an object of another type all end up as
    // null here, and are reported as ETokenMissing without an import answer.
    auto* token = dynamic_cast<MOffMsgToken*>(iOwnToken);
    if (token == nullptr) {
        PostTokenStateL(manager, ETokenMissing, KSoftwareToken);
        return EndDoneL();
    }
    iOwnToken->Register();
    const std::string address = Utf16ToUtf8String(manager.GetUser().Address());
    // The new object is told whose token it is, by the user's address in UTF-8, before the file is
    // imported.
    token->SetUserL(reinterpret_cast<const TUint8*>(address.data()), TInt(address.size()), 0, 0);
    return AnswerL(ImportL(*iOwnToken) == KErrNone);
}


CAppExExportTokenService* CAppExExportTokenService::NewL(CPttManager& aManager, TInt aTimeout,
                                                         const TDesC16& aPath)
{
    return WithPathL(new CAppExExportTokenService(aManager, aTimeout, NServiceId::KExportToken),
                     aPath);
}

TInt CAppExExportTokenService::StartL(TQelEnvelope& /*aEnvelope*/, TInt /*aDisposition*/)
{
    Manager().AcquireWakelockL(ComId());
    // Checked first because the token is used below without a null test. This failure posts the
    // answer but no token state.
    if (!IsTokenSetUp(Manager())) {
        ::AnswerL<CAppExExportTokenRsp>(Manager(), EAppExExportTokenRsp, false);
        return EndDoneL();
    }
    std::string path;
    // The export is not attempted if the path cannot be converted, and both failures are reported
    // alike.
    const TBool exported =
        PathArgument(*iPath, path) && HeldToken(Manager())->ExportL(path.c_str()) == KErrNone;
    ::AnswerL<CAppExExportTokenRsp>(Manager(), EAppExExportTokenRsp, exported);
    PostTokenStateL(Manager(), exported ? ETokenExported : ETokenExportFailed, KSoftwareToken);
    return EndDoneL();
}


CAppExDeleteTokenService* CAppExDeleteTokenService::NewL(CPttManager& aManager, TInt aTimeout)
{
    return new CAppExDeleteTokenService(aManager, aTimeout, NServiceId::KDeleteToken);
}

// Needs only a token in the holder, not one that is set up. Without one the answer is a failure
// and nothing is deleted.
TInt CAppExDeleteTokenService::StartL(TQelEnvelope& /*aEnvelope*/, TInt /*aDisposition*/)
{
    Manager().AcquireWakelockL(ComId());
    MOffMsgToken* token = HeldToken(Manager());
    if (token != nullptr)
        token->DeleteTokenL();
    ::AnswerL<CAppExDeleteTokenRsp>(Manager(), EAppExDeleteTokenRsp, token != nullptr);
    PostTokenStateL(Manager(), token != nullptr ? ETokenDeleted : ETokenDeleteFailed,
                    KSoftwareToken);
    return EndDoneL();
}
