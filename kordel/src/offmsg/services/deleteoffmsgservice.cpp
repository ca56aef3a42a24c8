/*
 * Runs one deletion request over iIds, the list NewL fills. StartL finishes at once when the box
 * is not ready, when only a local deletion is wanted or when none of the ids is on the deletion
 * list; otherwise it asks the server and waits. The wait handler then clears the box through
 * DeleteLocallyL if the server confirms, or passes the refusal on to the client. Outcomes reach
 * the client through PostAnswerL, and one run can post two of them.
 */
#include "offmsg/services/deleteoffmsgservice.h"

#include "kordel/atm.h"
#include "kordel/clientanswers.h"
#include "kordel/envelopeids.h"
#include "kordel/memmsgbox.h"
#include "kordel/pttmanager.h"
#include "kordel/serviceids.h"
#include "kordel/zebuser.h"
#include "offmsg/services/offmsgcommon.h"
#include "quellin/quellin.h"
#include "quellin/siprecord.h"

namespace {

// Serves both as the success value in field 0 of the server's confirmation and as the result
// posted to the client.
constexpr TUint32 KDeleted = 1;
constexpr TUint32 KFailed = 2;
constexpr TUint32 KDeletedLocally = 3;
constexpr TUint32 KCauseNotReady = 1000;

TBool Holds(const TIdList& aIds, TUint32 aId) noexcept
{
    for (TInt i = 0; i < aIds.Count(); ++i) {
        if (aIds[i] == aId)
            return true;
    }
    return false;
}

} // namespace

CPttDeleteOffMsgReqService::CPttDeleteOffMsgReqService(CPttManager& aManager, TInt aTimeout,
                                                       TBool aLocalOnly) noexcept
    : CMngService(aManager, NServiceId::KDeleteOffMsg, aTimeout), iLocalOnly(aLocalOnly)
{
}

CPttDeleteOffMsgReqService* CPttDeleteOffMsgReqService::NewL(CPttManager& aManager,
                                                             TInt aTimeout, const TIdList& aIds,
                                                             TBool aLocalOnly)
{
    std::unique_ptr<CPttDeleteOffMsgReqService> self(
        new CPttDeleteOffMsgReqService(aManager, aTimeout, aLocalOnly));
    // The run spans several envelopes, so it works on its own copy of the ids. If an append
    // leaves, self frees the half-built service.
    self->iIds = std::make_unique<TIdList>(8);
    for (TInt i = 0; i < aIds.Count(); ++i)
        self->iIds->AppendL(aIds[i]);
    return self.release();
}

void CPttDeleteOffMsgReqService::PostAnswerL(const TIdList& aIds, TUint32 aResult,
                                             TUint32 aCause)
{
    Manager().Observer().PostMsgL(EAppExDeleteOffMsgCnf, &Manager(), 0, true,
                                  CAppExDeleteOffMsgCnf::NewL(aIds, aResult, aCause));
}

TInt CPttDeleteOffMsgReqService::StartL(TQelEnvelope& /*aEnvelope*/, TInt /*aDisposition*/)
{
    CPttManager& manager = Manager();
    manager.AcquireWakelockL(ComId());
    if (!IsOffMsgReady(manager, false)) {
        PostAnswerL(*iIds, KFailed, KCauseNotReady);
        return EndDoneL();
    }
    if (iLocalOnly) {
        DeleteLocallyL();
        return EndDoneL();
    }
    // Only messages the server gave us carry the server's ids; an unsent
    // entry's local id would name another message there.
    CMemMsgBox& box = *BoxOf(manager);
    TSipIdList onServer(8);
    for (TInt i = 0; i < iIds->Count(); ++i) {
        std::unique_ptr<COffMsg> message(box.GetDeletedMsgL((*iIds)[i]));
        if (message != nullptr)
            onServer.AppendL((*iIds)[i]);
    }
    // The server has nothing to delete, so the round trip is skipped. The client still gets
    // KDeleted here, because DeleteLocallyL picks KDeletedLocally by iLocalOnly alone.
    if (onServer.Count() == 0) {
        DeleteLocallyL();
        return EndDoneL();
    }
    if (MQuellin* sip = manager.SipStack())
        sip->DeleteOffMsgMtSL(&manager, -1, manager.GetUser().Address(), onServer);
    return SetStateWithTimeout(&iWaitSipDeleteOffMsgCnf, EDispositionWaiting, KServerTimeout);
}

TInt CPttDeleteOffMsgReqService::EndL(TQelEnvelope& /*aEnvelope*/, TInt aDisposition)
{
    return ReleaseAndEndL(aDisposition);
}

// Reports the whole list as failed with cause 0 and leaves the box as it is.
TInt CPttDeleteOffMsgReqService::CancelL(TQelEnvelope& /*aEnvelope*/, TInt /*aDisposition*/)
{
    PostAnswerL(*iIds, KFailed, 0);
    return EndDoneL();
}

TInt CPttDeleteOffMsgReqService::XWaitSipDeleteOffMsgCnf::HandleL(TQelEnvelope& aEnvelope,
                                                                  TInt aDisposition)
{
    // For an envelope other than the confirmation the disposition goes back unchanged and the
    // state is not touched, so the wait goes on.
    const CSipRecord* record = aEnvelope.Id() == ESipDeleteOffMsgCnf ? RecordOf(aEnvelope)
                                                                      : nullptr;
    if (record == nullptr)
        return aDisposition;
    const TUint32 result = RecordNumberL(*record, 0);
    // Any value but 1 is a refusal. Fields of 2 and 7 are posted as result 2 with cause 7 for the
    // whole list, and the entries stay in the box.
    if (result != KDeleted) {
        iService.PostAnswerL(*iService.iIds, result, RecordNumberL(*record, 1));
        return iService.EndDoneL();
    }
    iService.DeleteLocallyL();
    return iService.EndDoneL();
}

// The order of the passes matters: attachment ids can only be gathered while the entries still
// exist, so the removal comes last. With ids 4, 5 and 6, where removing 5 leaves, the client gets
// one answer for 4 and 6 and a KFailed answer for 5.
void CPttDeleteOffMsgReqService::DeleteLocallyL()
{
    CPttManager& manager = Manager();
    CMemMsgBox& box = *BoxOf(manager);
    TIdList attachments(8);
    for (TInt i = 0; i < iIds->Count(); ++i) {
        std::unique_ptr<COffMsg> message(box.GetDeletedMsgL((*iIds)[i]));
        if (message == nullptr)
            continue;
        for (TInt a = 0; a < message->GetAttachmentList().Count(); ++a) {
            const TUint32 id = message->GetAttachmentList()[a]->iId;
            // An attachment id met in two messages is handed to the downloader once.
            if (!Holds(attachments, id))
                attachments.AppendL(id);
        }
    }
    MAttachmentTransfers* transfers = manager.AttachmentTransfers();
    if (transfers != nullptr && transfers->Downloader() != nullptr && attachments.Count() > 0)
        transfers->Downloader()->RemoveDownloadsL(attachments);
    TIdList removed(8);
    TIdList failed(8);
    for (TInt i = 0; i < iIds->Count(); ++i) {
        const TUint32 id = (*iIds)[i];
        // Each removal is trapped on its own, so one that leaves does not keep the later ids in
        // the box.
        if (TrapLeave([&] { box.RemoveDeletedMsgL(id); }) == KErrNone)
            removed.AppendL(id);
        else
            failed.AppendL(id);
    }
    if (removed.Count() > 0)
        PostAnswerL(removed, iLocalOnly ? KDeletedLocally : KDeleted, 0);
    if (failed.Count() > 0)
        PostAnswerL(failed, KFailed, 0);
}
