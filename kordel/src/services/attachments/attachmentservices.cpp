/*
 * Services that upload, download and delete message attachments. Those that need the server send a
 * request from StartL and enter a waiting state; HandleAnswerL then takes the reply, passes its
 * numbers to the transfers object or continues the deletion, and ends the run. While waiting, an
 * envelope that is not the expected one gets its disposition back unchanged. The plain download
 * only queues its work and finishes within StartL.
 */
#include "services/attachments/attachmentservices.h"

#include <memory>

#include "kordel/atm.h"
#include "kordel/clientanswers.h"
#include "kordel/envelopeids.h"
#include "kordel/internalmessages.h"
#include "kordel/pttmanager.h"
#include "kordel/serviceids.h"
#include "kordel/zebmemmsgbox.h"
#include "kordel/zebuser.h"
#include "kvcommon/cryptoobject.h"
#include "quellin/quellin.h"
#include "quellin/siprecord.h"

namespace {

// The login state is read from the user name: none or an empty one means not logged in.
TBool IsLoggedIn(CPttManager& aManager)
{
    const TDesC16* name = aManager.GetUser().Name();
    return name != nullptr && name->Length() > 0;
}

// Leaves when there is no stack, so callers can use the reference without a test.
MQuellin& SipL(CPttManager& aManager)
{
    MQuellin* sip = aManager.SipStack();
    if (sip == nullptr)
        User::Leave(KErrNotFound);
    return *sip;
}

// Narrows to 32 bits, so it does not suit fields that may be larger.
TUint32 Number(const CSipRecord& aRecord, std::size_t aIndex)
{
    return TUint32(aRecord.NumberL(aIndex));
}

} // namespace

TInt CAttachmentService::EndL(TQelEnvelope& /*aEnvelope*/, TInt aDisposition)
{
    return ReleaseAndEndL(aDisposition);
}

TInt CAttachmentService::CancelL(TQelEnvelope& /*aEnvelope*/, TInt aDisposition)
{
    return EndWithL(aDisposition);
}

CUploadAttachmentService::CUploadAttachmentService(CPttManager& aManager, TInt aTimeout,
                                                   TUint32 aId, TUint64 aSize) noexcept
    : CAttachmentService(aManager, NServiceId::KUploadAttachment, aTimeout), iId(aId),
      iSize(aSize)
{
}

CUploadAttachmentService* CUploadAttachmentService::NewL(CPttManager& aManager, TInt aTimeout,
                                                         const TDesC16& aAddress, TUint32 aId,
                                                         TUint64 aSize)
{
    std::unique_ptr<CUploadAttachmentService> self(
        new CUploadAttachmentService(aManager, aTimeout, aId, aSize));
    // Done here because the constructor is noexcept while this call may leave; self then frees the
    // half-built service.
    self->iAddress = NPayload::TextL(aAddress);
    return self.release();
}

TInt CUploadAttachmentService::StartL(TQelEnvelope& /*aEnvelope*/, TInt /*aDisposition*/)
{
    Manager().AcquireWakelockL(ComId());
    // Without a login the service ends as done and sends nothing.
    if (!IsLoggedIn(Manager()))
        return EndDoneL();
    // The size travels as two 32-bit halves, low one first: 5368709120 (0x140000000) is sent as
    // 0x40000000 and 1.
    SipL(Manager()).UploadAttachmentL(&Manager(), -1, *iAddress, iId, TUint32(iSize),
                                      TUint32(iSize >> 32));
    return SetState(&iWaitUploadCnf, EDispositionWaiting);
}

TInt CUploadAttachmentService::HandleAnswerL(TQelEnvelope& aEnvelope, TInt aDisposition)
{
    if (aEnvelope.Id() != ESipUploadAttachmentCnf)
        return aDisposition;
    // A confirmation without a record, or without a transfers object to receive it, still ends the
    // service; nothing else would arrive to wait for.
    if (const auto* answer = aEnvelope.Payload<CSipRecord>()) {
        if (MAttachmentTransfers* transfers = Manager().AttachmentTransfers())
            transfers->HandleUploadAnnounceCnfL(Number(*answer, 0), Number(*answer, 1),
                                                Number(*answer, 2), Number(*answer, 3));
    }
    return EndDoneL();
}

CDownloadAttachmentService::CDownloadAttachmentService(CPttManager& aManager, TInt aTimeout,
                                                       TUint32 aId) noexcept
    : CAttachmentService(aManager, NServiceId::KDownloadAttachment, aTimeout), iId(aId)
{
}

CDownloadAttachmentService* CDownloadAttachmentService::NewL(CPttManager& aManager,
                                                             TInt aTimeout, TUint32 aId,
                                                             const TDesC16& aPath)
{
    std::unique_ptr<CDownloadAttachmentService> self(
        new CDownloadAttachmentService(aManager, aTimeout, aId));
    self->iPath = NPayload::TextL(aPath);
    return self.release();
}

TInt CDownloadAttachmentService::StartL(TQelEnvelope& /*aEnvelope*/, TInt /*aDisposition*/)
{
    CPttManager& manager = Manager();
    manager.AcquireWakelockL(ComId());
    CZebMemMsgBox* holder = manager.MemMsgBox();
    TBool hasToken = false;
    if (holder != nullptr) {
        // The lock covers only the look at the token. Just the fact that one exists is kept, not
        // the pointer, so nothing of the token is used after the lock is released.
        std::lock_guard lock(holder->Lock());
        hasToken = holder->Token() != nullptr;
    }
    if (!IsLoggedIn(manager) || !hasToken)
        return EndDoneL();
    // hasToken is true only if there is a holder, so holder needs no second test below.
    std::unique_ptr<COffMsgAttachment> download(
        COffMsgAttachment::NewL(iId, RPointerArray<HBufC16>(), *iPath, false));
    download->iSize = holder->GetAttachmentSize(iId);
    // The object is passed by reference and destroyed when StartL returns, so the queue must not
    // hold on to this instance.
    if (MAttachmentTransfers* transfers = manager.AttachmentTransfers())
        transfers->QueueDownloadL(*download);
    // Confirms the request, not the transfer: it is posted without waiting for the download, and a
    // leave while queueing skips it.
    manager.Observer().PostMsgL(EAppExDownloadAttachmentCnf, &manager, 0, true,
                                CAppExDownloadAttachmentCnf::NewL());
    return EndDoneL();
}

TInt CDownloadAttachmentService::OnTimeoutL(TQelEnvelope& /*aEnvelope*/, TInt /*aDisposition*/)
{
    return EndFailedL();
}

CDeleteAttachmentService::CDeleteAttachmentService(CPttManager& aManager, TInt aTimeout,
                                                   TUint32 aId) noexcept
    : CAttachmentService(aManager, NServiceId::KDeleteAttachment, aTimeout), iId(aId)
{
}

CDeleteAttachmentService* CDeleteAttachmentService::NewL(CPttManager& aManager, TInt aTimeout,
                                                         TUint32 aId)
{
    return new CDeleteAttachmentService(aManager, aTimeout, aId);
}

void* CDeleteAttachmentService::GetIdAccessor(TInt /*aKind*/)
{
    return nullptr;
}

// The last step of a deletion, reached from StartL and from both waiting states. A missing
// transfers object or uploader is passed over, and the service ends as done either way.
TInt CDeleteAttachmentService::StopUploadL()
{
    if (MAttachmentTransfers* transfers = Manager().AttachmentTransfers()) {
        if (CUATMObserver* uploader = transfers->Uploader())
            uploader->StopUploadL(iId);
    }
    return EndDoneL();
}

// Chooses the way to delete by where the attachment is. A queued download is stopped locally, and
// so is an upload that is queued but not current. Only the current upload needs a request to the
// server first. An id in neither queue ends the service with nothing to do.
TInt CDeleteAttachmentService::StartL(TQelEnvelope& /*aEnvelope*/, TInt /*aDisposition*/)
{
    CPttManager& manager = Manager();
    manager.AcquireWakelockL(ComId());
    MAttachmentTransfers* transfers = manager.AttachmentTransfers();
    if (!IsLoggedIn(manager) || transfers == nullptr)
        return EndDoneL();
    if (transfers->IsDownloadQueued(iId)) {
        if (CDATMObserver* downloader = transfers->Downloader())
            downloader->StopDownloadL(iId);
        return EndDoneL();
    }
    if (!transfers->IsUploadQueued(iId))
        return EndDoneL();
    CUATMObserver* uploader = transfers->Uploader();
    // Without an uploader, or when another attachment is being uploaded, the server is not asked.
    if (uploader == nullptr || !uploader->IsCurrentUpload(iId))
        return StopUploadL();
    TSipIdList ids(1);
    ids.AppendL(iId);
    SipL(manager).DeleteAttachmentL(&manager, -1, manager.GetUser().Address(), ids);
    // This wait has its own time limit instead of the one given to the constructor.
    return SetStateWithTimeout(&iWaitDeleteCnf, EDispositionWaiting, KDeleteCnfTimeout);
}

// Serves two waiting states in turn. In the first it expects the server's delete confirmation; in
// the second, the notice that the attachment's envelope has been created. State() tells which half
// applies.
TInt CDeleteAttachmentService::HandleAnswerL(TQelEnvelope& aEnvelope, TInt aDisposition)
{
    if (State() == &iWaitDeleteCnf) {
        if (aEnvelope.Id() != ESipDeleteAttachmentCnf)
            return aDisposition;
        MAttachmentTransfers* transfers = Manager().AttachmentTransfers();
        CUATMObserver* uploader = transfers != nullptr ? transfers->Uploader() : nullptr;
        // With no envelope request outstanding there is nothing to wait for, so the upload is
        // stopped at once.
        if (uploader == nullptr || !uploader->IsEnvelopeRequestPending())
            return StopUploadL();
        // The worker still uses the key: stop once its envelope is in.
        uploader->SetEnvelopeNotifyPending();
        // From now on envelopes go to the second half of this method, and the upload is stopped
        // only when the notice for iId arrives.
        return SetStateWithTimeout(&iWaitEnvelope, EDispositionWaiting, KEnvelopeTimeout);
    }
    // The payload is read as this type only once the envelope id has matched; any other envelope
    // leaves created null.
    const auto* created = aEnvelope.Id() == EAttachmentEnvelopeCreatedInd
                              ? aEnvelope.Payload<CAttachmentEnvelopeCreatedInd>()
                              : nullptr;
    // A notice for another attachment does not end the wait.
    if (created == nullptr || created->iAttachmentId != iId)
        return aDisposition;
    return StopUploadL();
}

CPttDownloadAttachmentService::CPttDownloadAttachmentService(CPttManager& aManager,
                                                             TInt aTimeout, TUint32 aId,
                                                             TUint32 aBlockSize) noexcept
    : CAttachmentService(aManager, NServiceId::KPttDownloadAttachment, aTimeout), iId(aId),
      iBlockSize(aBlockSize)
{
}

CPttDownloadAttachmentService* CPttDownloadAttachmentService::NewL(CPttManager& aManager,
                                                                   TInt aTimeout, TUint32 aId,
                                                                   TUint32 aBlockSize)
{
    return new CPttDownloadAttachmentService(aManager, aTimeout, aId, aBlockSize);
}

// Asks the server to start the download under the user's own address and waits for the
// confirmation.
TInt CPttDownloadAttachmentService::StartL(TQelEnvelope& /*aEnvelope*/, TInt /*aDisposition*/)
{
    Manager().AcquireWakelockL(ComId());
    SipL(Manager()).DownloadAttachmentL(&Manager(), -1, Manager().GetUser().Address(), iId);
    return SetState(&iWaitDownloadCnf, EDispositionWaiting);
}

TInt CPttDownloadAttachmentService::HandleAnswerL(TQelEnvelope& aEnvelope, TInt aDisposition)
{
    if (aEnvelope.Id() != ESipDownloadAttachmentCnf)
        return aDisposition;
    if (const auto* answer = aEnvelope.Payload<CSipRecord>()) {
        // The second number is taken in 64 bits, because Number would cut it: 0x140000000 would
        // arrive as 0x40000000.
        if (MAttachmentTransfers* transfers = Manager().AttachmentTransfers())
            transfers->HandleDownloadStartCnfL(Number(*answer, 0), TUint64(answer->NumberL(1)),
                                               Number(*answer, 2), Number(*answer, 3));
    }
    // The service ends with the start confirmation, even if it carried no record; what follows is
    // up to the transfers object.
    return EndDoneL();
}
