// The manager's handlers of the set-up request and the token requests.
#include "kordel/clientanswers.h"
#include "kordel/clientrequests.h"
#include "kordel/envelopeids.h"
#include "kordel/internalmessages.h"
#include "kordel/pttmanager.h"
#include "kordel/serviceids.h"
#include "offmsg/setup/initsecurityindservice.h"
#include "offmsg/setup/setupcommon.h"
#include "offmsg/setup/tokenservices.h"

using namespace NSecuritySetup;

namespace {

// Has the same value as the constant in tokenservices.cpp, so a refusal here and a failure there
// reach the client with the same cause.
constexpr TUint32 KRefusedCause = 1;

// Looks at the manager's active service only; agents are asked about separately through
// IsAgentRunning. No active service counts as no match.
TBool IsActive(const CPttManager& aManager, TUint32 aId) noexcept
{
    const CMngService* active = aManager.ActiveService();
    return active != nullptr && active->ComId() == aId;
}

} // namespace

void CPttManager::OnInitOffMsgSecurityIndL(const TQelEnvelope& aEnvelope)
{
    const auto* request = aEnvelope.Payload<CInitOffMsgSecurityInd>();
    if (request == nullptr)
        return;
    CMngService* service = CInitOffMsgSecurityIndService::NewL(
        *this, -1, request->iValueA, request->iValueB, *request->iText);
    AddServiceL(service);
}

// Has three outcomes: refused with an answer and a token state, left to a running set-up agent
// without an answer from here, or queued as a service.
void CPttManager::OnImportTokenL(const TQelEnvelope& aEnvelope)
{
    const auto* request = aEnvelope.Payload<CAppExImportTokenInd>();
    if (request == nullptr)
        return;
    // The set-up counts here only as the active service. As a running agent it is tested further
    // down, where it leads to no refusal.
    if (IsActive(*this, NServiceId::KInitOffMsgSecurity) ||
        IsAgentRunning(NServiceId::KDeleteToken) || IsAgentRunning(NServiceId::KExportToken)) {
        Observer().PostMsgL(EAppExImportTokenRsp, this, 0, true,
                            CAppExImportTokenRsp::NewL(false, KRefusedCause));
        PostTokenStateL(*this, ETokenImportFailed, KSoftwareToken);
        return;
    }
    // A running set-up takes the file itself.
    if (IsAgentRunning(NServiceId::KInitOffMsgSecurity))
        return;
    CMngService* service = CAppExImportTokenService::NewL(*this, -1, *request->iSource);
    AddServiceL(service);
}

void CPttManager::OnExportTokenL(const TQelEnvelope& aEnvelope)
{
    const auto* request = aEnvelope.Payload<CAppExExportTokenInd>();
    if (request == nullptr)
        return;
    // While a service is active only its id decides; the agents are asked only when there is none.
    const TBool refused =
        ActiveService() != nullptr
            ? IsActive(*this, NServiceId::KInitOffMsgSecurity)
            : IsAgentRunning(NServiceId::KInitOffMsgSecurity) ||
                  IsAgentRunning(NServiceId::KImportToken) ||
                  IsAgentRunning(NServiceId::KDeleteToken);
    if (refused) {
        // Unlike the refusals of import and delete, this one posts the answer alone, without a
        // token state.
        Observer().PostMsgL(EAppExExportTokenRsp, this, 0, true,
                            CAppExExportTokenRsp::NewL(false, KRefusedCause));
        return;
    }
    CMngService* service = CAppExExportTokenService::NewL(*this, -1, *request->iTarget);
    AddServiceL(service);
}

// Set-up, import and export work on the same token, so each of them, while running, refuses the
// deletion.
void CPttManager::OnDeleteTokenL()
{
    if (IsActive(*this, NServiceId::KInitOffMsgSecurity) ||
        IsAgentRunning(NServiceId::KInitOffMsgSecurity) ||
        IsAgentRunning(NServiceId::KImportToken) || IsAgentRunning(NServiceId::KExportToken)) {
        Observer().PostMsgL(EAppExDeleteTokenRsp, this, 0, true,
                            CAppExDeleteTokenRsp::NewL(false, KRefusedCause));
        PostTokenStateL(*this, ETokenDeleteFailed, KSoftwareToken);
        return;
    }
    CMngService* service = CAppExDeleteTokenService::NewL(*this, -1);
    AddServiceL(service);
}
