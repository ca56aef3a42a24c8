/*
 * Takes in one pushed message: NewL copies the record's fields into the service, StartL hands the
 * ciphered content to the crypto worker, and the wait handler stores the result. The delivery
 * report is what releases the message on the server, so it goes out only when the box holds the
 * message, either from this run or from an earlier one. The sequence number kept in iSequence ties
 * the worker's answer to this run.
 */
#include "offmsg/services/deliveroffmsgservice.h"

#include <memory>

#include "kordel/clientanswers.h"
#include "kordel/envelopeids.h"
#include "kordel/internalmessages.h"
#include "kordel/memmsgbox.h"
#include "kordel/pttmanager.h"
#include "kordel/serviceids.h"
#include "kordel/zebmemmsgbox.h"
#include "kordel/zebuser.h"
#include "offmsg/services/offmsgcommon.h"
#include "offmsg/services/receivedmessage.h"
#include "quellin/quellin.h"

namespace {

constexpr TUint32 KReceivedType = 1;
constexpr TUint32 KReportDelivered = 1;

} // namespace

CPttDeliverOffMsgStMIndService::CPttDeliverOffMsgStMIndService(CPttManager& aManager,
                                                               TInt aTimeout) noexcept
    : CMngService(aManager, NServiceId::KDeliverOffMsg, aTimeout)
{
}

CPttDeliverOffMsgStMIndService* CPttDeliverOffMsgStMIndService::NewL(CPttManager& aManager,
                                                                     TInt aTimeout,
                                                                     const CSipRecord& aRecord)
{
    std::unique_ptr<CPttDeliverOffMsgStMIndService> self(
        new CPttDeliverOffMsgStMIndService(aManager, aTimeout));
    self->ConstructL(aRecord);
    return self.release();
}

// Reads fields 1 to 8 in record order; field 0 is not used here. A leave passes through NewL,
// whose unique_ptr frees the service.
void CPttDeliverOffMsgStMIndService::ConstructL(const CSipRecord& aRecord)
{
    iId = RecordNumberL(aRecord, 1);
    iSender.reset(RecordTextL(aRecord, 2));
    iRecipient.reset(RecordTextL(aRecord, 3));
    iStatus = RecordNumberL(aRecord, 4);
    iSent.reset(RecordBytesL(aRecord, 5));
    iDelivered.reset(RecordBytesL(aRecord, 6));
    iContent.reset(RecordBytesL(aRecord, 7));
    iExpires.reset(RecordBytesL(aRecord, 8));
}

TInt CPttDeliverOffMsgStMIndService::StartL(TQelEnvelope& /*aEnvelope*/, TInt /*aDisposition*/)
{
    CPttManager& manager = Manager();
    manager.AcquireWakelockL(ComId());
    if (!IsOffMsgReady(manager, true))
        return EndDoneL();
    CZebMemMsgBox& holder = *manager.MemMsgBox();
    std::unique_ptr<COffMsg> held(holder.Box()->GetReceivedMsgL(iId));
    if (held != nullptr) {
        // A fetch took it first: the server only needs to hear it arrived.
        ReportDeliveredL();
        return EndDoneL();
    }
    // Without a worker the content cannot be deciphered, so the run ends as failed and no report
    // is sent.
    if (holder.CryptoWorker() == nullptr)
        return EndFailedL();
    // The number is stored before the request goes out, so the handler can compare it with the one
    // in the answer.
    iSequence = manager.NextSequenceNumber();
    holder.CryptoWorker()->DecryptOffMsgL(iSequence, true, *iContent);
    return SetState(&iWaitDecryptOffMsgCnf, EDispositionWaiting);
}

TInt CPttDeliverOffMsgStMIndService::EndL(TQelEnvelope& /*aEnvelope*/, TInt aDisposition)
{
    return ReleaseAndEndL(aDisposition);
}

TInt CPttDeliverOffMsgStMIndService::CancelL(TQelEnvelope& /*aEnvelope*/, TInt /*aDisposition*/)
{
    return EndDoneL();
}

// The report names the message by iId and goes to iSender. Without a SIP stack nothing is sent.
void CPttDeliverOffMsgStMIndService::ReportDeliveredL()
{
    CPttManager& manager = Manager();
    if (MQuellin* sip = manager.SipStack())
        sip->StatusReportOffMsgMtSL(&manager, -1, manager.GetUser().Address(), *iSender, iId,
                                    KReportDelivered);
}

TInt CPttDeliverOffMsgStMIndService::XWaitDecryptOffMsgCnf::HandleL(TQelEnvelope& aEnvelope,
                                                                    TInt aDisposition)
{
    const auto* decrypted = aEnvelope.Id() == EDecryptOffMsgCnf
                                ? aEnvelope.Payload<CDecryptOffMsgCnf>()
                                : nullptr;
    // Decryption answers with another sequence number belong to other requests; they are passed by
    // and this run keeps waiting.
    if (decrypted == nullptr || decrypted->iSequence != iService.iSequence)
        return aDisposition;
    CPttManager& manager = iService.Manager();
    // Looked up again because other envelopes may have been handled during the wait, and the token
    // or the box may have gone since StartL.
    CZebMemMsgBox* holder = manager.MemMsgBox();
    // Not taken: without the report the server keeps it for a later fetch.
    if (holder == nullptr || holder->Token() == nullptr || holder->Box() == nullptr ||
        decrypted->iResult != 0)
        return iService.EndDoneL();
    // The trap turns a leave while storing into a code, so the run ends in order and without a
    // report.
    const TInt stored = TrapLeave([&] {
        // The pushed record has no read field, so an empty descriptor fills the place where the
        // fetch service passes its own.
        StoreReceivedL(manager, *holder->Box(), iService.iId, KReceivedType, *iService.iSender,
                       *iService.iRecipient, iService.iStatus, *iService.iSent,
                       *iService.iDelivered, TPtrC8(), *iService.iExpires, *decrypted);
    });
    if (stored != KErrNone)
        return iService.EndDoneL();
    // The client is told after the message is in the box, so it can be looked up by this id. A
    // leave here also skips the report below.
    manager.Observer().PostMsgL(EAppExDeliverOffMsgInd, &manager, 0, true,
                                CAppExDeliverOffMsgInd::NewL(iService.iId));
    iService.ReportDeliveredL();
    return iService.EndDoneL();
}
