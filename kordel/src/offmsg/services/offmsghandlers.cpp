/*
 * Turns a dispatched envelope into a queued offline-message service. QueueOffMsgServiceL picks the
 * handler by envelope id; the handler reads the typed payload, checks what must hold before
 * queueing, builds the service with its NewL and hands it to the manager. A payload of the wrong
 * type is dropped without an answer, while verify and send requests that come at a bad moment are
 * answered at once with a refusal. The services run later from the manager's queue, so the
 * conditions tested here may have changed by then and the services check readiness again in StartL
 * where they need it.
 */
#include "offmsg/services/offmsghandlers.h"

#include "kordel/clientrequests.h"
#include "kordel/memmsgbox.h"
#include "kordel/envelopeids.h"
#include "kordel/pttmanager.h"
#include "kordel/internalmessages.h"
#include "kordel/serviceids.h"
#include "offmsg/services/certificatebymsgid.h"
#include "offmsg/services/certificatebyrid.h"
#include "offmsg/services/deleteoffmsgservice.h"
#include "offmsg/services/deleteunsentservice.h"
#include "offmsg/services/deliveroffmsgservice.h"
#include "offmsg/services/getoffmsgservice.h"
#include "offmsg/services/offmsgcommon.h"
#include "offmsg/services/readmarkservices.h"
#include "offmsg/services/sendoffmsgservice.h"
#include "offmsg/services/sendunsentservice.h"
#include "quellin/siprecord.h"
#include "offmsg/services/updatecrlservice.h"
#include "offmsg/services/verifysignservice.h"
#include "kordel/clientanswers.h"

namespace {

// Passed where the service gets no time limit of its own; the services that wait for the server or
// need a limit bring their own KTimeout.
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
    // The kind decides which field identifies the certificate: the offline-message id or the
    // certificate id. An unknown kind queues nothing and the client gets no answer.
    switch (request->iKind) {
    case CAppExGetCertificateReq::EByMsgId:
        QueueL(aManager, CGetCertificateReqServiceByMsgId::NewL(
                             aManager, KNoTimeout, request->iOffMsgId, request->iFlag));
        break;
    case CAppExGetCertificateReq::EByCertificateId:
        QueueL(aManager, CGetCertificateReqServiceByRID::NewL(
                             aManager, KNoTimeout, request->iCertificateId, request->iFlag));
        break;
    default:
        break;
    }
}

void OnGetOffMsgL(CPttManager& aManager, const TQelEnvelope& aEnvelope)
{
    if (const auto* request = aEnvelope.Payload<CGetOffMsgReq>())
        QueueL(aManager, CGetOffMsgReqService::NewL(aManager, KNoTimeout, request->iValueA,
                                                    request->iValueB, request->iValueC,
                                                    request->iFlag));
}

void OnDeleteOffMsgL(CPttManager& aManager, const TQelEnvelope& aEnvelope)
{
    const auto* request = aEnvelope.Payload<CAppExDeleteOffMsgReq>();
    // NewL takes the id list by reference, so a request without a list must stop here, before the
    // dereference.
    if (request != nullptr && request->iOffMsgIds != nullptr)
        QueueL(aManager, CPttDeleteOffMsgReqService::NewL(aManager, KNoTimeout,
                                                          *request->iOffMsgIds, request->iFlag));
}

// A message pushed while the security set-up runs is not taken; the server
// keeps it for a fetch.
void OnDeliverOffMsgL(CPttManager& aManager, const TQelEnvelope& aEnvelope)
{
    // An envelope without a stack record has nothing to deliver. The test also protects the
    // dereference of record below.
    const CSipRecord* record = RecordOf(aEnvelope);
    if (record == nullptr || aManager.IsAgentRunning(NServiceId::KInitOffMsgSecurity))
        return;
    QueueL(aManager, CPttDeliverOffMsgStMIndService::NewL(
                         aManager, CPttDeliverOffMsgStMIndService::KTimeout, *record));
}

// Refused at once (status 0, not checked) without the box or a ready
// security context: dropped, the client would wait for ever.
void OnVerifySignatureL(CPttManager& aManager, const TQelEnvelope& aEnvelope)
{
    const auto* request = aEnvelope.Payload<CAppExVerifyOffMsgSignatureReq>();
    if (request == nullptr)
        return;
    // The token is not required here: a box with a ready security context is enough to check a
    // signature, unlike the services that ask for readiness with true.
    if (!IsOffMsgReady(aManager, false)) {
        aManager.Observer().PostMsgL(EAppExVerifyOffMsgSignatureCnf, &aManager, 0, true,
                                     CAppExVerifyOffMsgSignatureCnf::NewL(request->iOffMsgId, 0));
        return;
    }
    QueueL(aManager, CVerifySignOffMsgService::NewL(aManager, KNoTimeout, request->iOffMsgId));
}

// While the security set-up runs the request is refused, not dropped: the
// client would wait for ever.
void OnSendOffMsgL(CPttManager& aManager, const TQelEnvelope& aEnvelope)
{
    const auto* request = aEnvelope.Payload<CAppExSendOffMsgReq>();
    if (request == nullptr)
        return;
    // Both states count: a set-up still waiting in the queue blocks sending just as one already
    // running does. A delivery, in contrast, is held back only by a running set-up.
    if (aManager.IsServiceQueued(NServiceId::KInitOffMsgSecurity) ||
        aManager.IsAgentRunning(NServiceId::KInitOffMsgSecurity)) {
        // The two zeros stand where the service's own refusal puts its message id; nothing has
        // been stored yet, so there is no id to name.
        aManager.Observer().PostMsgL(
            EAppExSendOffMsgCnf, &aManager, 0, true,
            CAppExSendOffMsgCnf::NewL(2, CAppExSendOffMsgReqService::KCauseRefused, 0, 0,
                                      TPtrC8()));
        return;
    }
    QueueL(aManager, CAppExSendOffMsgReqService::NewL(aManager, KNoTimeout, *request));
}

void OnSendUnsentL(CPttManager& aManager)
{
    // Several indications collapse into one run: while a sender is already queued, or when the
    // unsent list is empty, another one would have nothing to add. The null test must come first,
    // since UnsentCount is called on the box.
    CMemMsgBox* box = BoxOf(aManager);
    if (box == nullptr || box->UnsentCount() == 0 ||
        aManager.IsServiceQueued(NServiceId::KSendUnsendOffMsg))
        return;
    QueueL(aManager, CSendUnsendOffMsgReqService::NewL(aManager, KNoTimeout));
}

// A report for the mark 'PT63' sends now is that service's answer.
void OnStatusReportL(CPttManager& aManager, const TQelEnvelope& aEnvelope)
{
    const CSipRecord* record = RecordOf(aEnvelope);
    if (record == nullptr)
        return;
    // Leaves before anything is queued when field 0 is missing or is not a number.
    const TUint32 id = RecordNumberL(*record, 0);
    CMngService* active = aManager.ActiveService();
    // Only the active service can be waiting for this report, so queued ones are not looked at.
    // Example: while it waits on message 57, a report for 57 is left to its wait state and a
    // report for 58 gets a service of its own.
    if (active != nullptr && active->ComId() == NServiceId::KOffMsgSendUnsendSetAsRead) {
        // The accessor comes back as void*, so this cast is valid only because GetIdAccessor
        // converts to MGetOffMsgId* before returning. Both sides must name the same type.
        auto* accessor = static_cast<MGetOffMsgId*>(active->GetIdAccessor(KOffMsgIdAccessor));
        if (accessor != nullptr && accessor->GetOffMsgId() == id)
            return;
    }
    // Fields 1 and 2 are the low and high halves of the mark, 3 the status bits and 4 the time.
    // NewL copies the time, so this buffer may go when the handler returns.
    std::unique_ptr<HBufC8> time(RecordBytesL(*record, 4));
    QueueL(aManager, CPttStatusReportOffMsgStMIndService::NewL(
                         aManager, KNoTimeout, id, RecordNumberL(*record, 1),
                         RecordNumberL(*record, 2), RecordNumberL(*record, 3), *time));
}

} // namespace

TInt QueueOffMsgServiceL(CPttManager& aManager, TQelEnvelope& aEnvelope, TInt aState)
{
    // An id without a case falls through to the return untouched, so the function can be called
    // for envelopes that belong to other handlers. A new service needs its case here, and a null
    // check wherever its payload holds pointers.
    switch (aEnvelope.Id()) {
    case EPttUpdateCrlInd:
        QueueL(aManager, CPttUpdateCrlIndService::NewL(aManager,
                                                       CPttUpdateCrlIndService::KTimeout));
        break;
    case EAppExGetCertificateReq:
        OnGetCertificateL(aManager, aEnvelope);
        break;
    case EGetOffMsgReq:
        OnGetOffMsgL(aManager, aEnvelope);
        break;
    case EAppExDeleteOffMsgReq:
        OnDeleteOffMsgL(aManager, aEnvelope);
        break;
    case ESipDeliverOffMsgStMInd:
        OnDeliverOffMsgL(aManager, aEnvelope);
        break;
    case EAppExVerifyOffMsgSignatureReq:
        OnVerifySignatureL(aManager, aEnvelope);
        break;
    case EAppExSendOffMsgReq:
        OnSendOffMsgL(aManager, aEnvelope);
        break;
    case ESendUnsendOffMsgInd:
        OnSendUnsentL(aManager);
        break;
    case EAppExSetOffMsgReadReq:
        if (const auto* request = aEnvelope.Payload<CAppExSetOffMsgReadReq>())
            QueueL(aManager, COffMsgReadService::NewL(aManager, KNoTimeout, request->iOffMsgId));
        break;
    case ESendUnsendSetAsReadInd:
        QueueL(aManager, COffMsgSendUnsendSetAsReadService::NewL(
                             aManager, COffMsgSendUnsendSetAsReadService::KTimeout));
        break;
    case EPttStatusReportOffMsgStMInd:
        OnStatusReportL(aManager, aEnvelope);
        break;
    case EAppExDeleteUnsendOffMsgReq:
        // The list is dereferenced for NewL, so both the payload and its list must be there;
        // otherwise the request is dropped.
        if (const auto* request = aEnvelope.Payload<CAppExDeleteUnsendOffMsgReq>();
            request != nullptr && request->iOffMsgIds != nullptr)
            QueueL(aManager, CDeleteUnsendOffMsgService::NewL(
                                 aManager, CDeleteUnsendOffMsgService::KTimeout,
                                 *request->iOffMsgIds));
        break;
    default:
        break;
    }
    return aState;
}
