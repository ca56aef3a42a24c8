#include "offmsg/services/offmsghandlers.h"

#include "kordel/clientrequests.h"
#include "kordel/envelopeids.h"
#include "kordel/pttmanager.h"
#include "offmsg/services/certificatebyrid.h"
#include "offmsg/services/updatecrlservice.h"

namespace {

constexpr TInt KNoTimeout = -1;

void QueueL(CPttManager& aManager, CMngService* aService)
{
    aManager.AddServiceL(aService);
}

void OnGetCertificateL(CPttManager& aManager, const TQelEnvelope& aEnvelope)
{
    const auto* request = aEnvelope.Payload<CAppExGetCertificateReq>();
    if (request == nullptr)
        return;
    switch (request->iKind) {
    case CAppExGetCertificateReq::EByCertificateId:
        QueueL(aManager, CGetCertificateReqServiceByRID::NewL(
                             aManager, KNoTimeout, request->iCertificateId, request->iFlag));
        break;
    default:
        break;
    }
}

} // namespace

TInt QueueOffMsgServiceL(CPttManager& aManager, TQelEnvelope& aEnvelope, TInt aState)
{
    switch (aEnvelope.Id()) {
    case EPttUpdateCrlInd:
        QueueL(aManager, CPttUpdateCrlIndService::NewL(aManager,
                                                       CPttUpdateCrlIndService::KTimeout));
        break;
    case EAppExGetCertificateReq:
        OnGetCertificateL(aManager, aEnvelope);
        break;
    default:
        break;
    }
    return aState;
}
