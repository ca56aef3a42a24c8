/*
 * Withdraws unsent entries by content id, along with their attachments. StartL sorts the
 * attachment ids into two lists, those the server has to delete and those whose uploads have to
 * stop, and both lists live on in the service for the later steps. With nothing for the server it
 * stops the uploads and removes the entries in the same call; otherwise it sends the request and
 * the wait handler finishes the work. RemoveEntriesL is the last step on either path and tells the
 * client of each entry removed.
 */
#include "offmsg/services/deleteunsentservice.h"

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

constexpr TUint32 KDeleted = 1;

} // namespace

CDeleteUnsendOffMsgService::CDeleteUnsendOffMsgService(CPttManager& aManager,
                                                       TInt aTimeout) noexcept
    : CMngService(aManager, NServiceId::KDeleteUnsendOffMsg, aTimeout)
{
}

CDeleteUnsendOffMsgService* CDeleteUnsendOffMsgService::NewL(CPttManager& aManager,
                                                             TInt aTimeout,
                                                             const TIdList& aContentIds)
{
    std::unique_ptr<CDeleteUnsendOffMsgService> self(
        new CDeleteUnsendOffMsgService(aManager, aTimeout));
    self->iContentIds = NPayload::IdListL(aContentIds);
    return self.release();
}

// Keeps the list free of duplicates by a linear scan and holds the order of first appearance:
// adding 7, 9 and 7 leaves 7 and 9.
void CDeleteUnsendOffMsgService::AddUniqueIdL(TIdList& aList, TUint32 aId)
{
    for (TInt i = 0; i < aList.Count(); ++i) {
        if (aList[i] == aId)
            return;
    }
    aList.AppendL(aId);
}

TInt CDeleteUnsendOffMsgService::StartL(TQelEnvelope& /*aEnvelope*/, TInt /*aDisposition*/)
{
    CPttManager& manager = Manager();
    manager.AcquireWakelockL(ComId());
    // Without a user name or a box the service ends with nothing removed and nothing posted.
    const TDesC16* name = manager.GetUser().Name();
    CMemMsgBox* box = BoxOf(manager);
    if (name == nullptr || name->Length() == 0 || box == nullptr)
        return EndDoneL();
    for (TInt i = 0; i < iContentIds->Count(); ++i) {
        const TUint32 content = (*iContentIds)[i];
        // A content id that also has an entry in the received list keeps its attachments. Its
        // unsent entries still go, since RemoveEntriesL walks iContentIds and not iToClean.
        if (!box->HasContentId(CMemMsgBox::KReceivedList, content))
            AddUniqueIdL(iToClean, content);
    }
    for (TInt i = 0; i < iToClean.Count(); ++i) {
        const COffMsg* entry = box->FindUnsentByContentId(iToClean[i]);
        if (entry == nullptr)
            continue;
        for (TInt a = 0; a < entry->GetAttachmentList().Count(); ++a) {
            const CAttachment& attachment = *entry->GetAttachmentList()[a];
            // An upload still in progress counts as the server's too. With 7 uploaded and 8 in a
            // state other than these two, the server list is 7 and the full list is 7 and 8.
            if (attachment.iState == EAttachmentUploading ||
                attachment.iState == EAttachmentUploaded)
                AddUniqueIdL(iServerAttachments, attachment.iId);
            AddUniqueIdL(iAllAttachments, attachment.iId);
        }
    }
    if (iServerAttachments.Count() == 0) {
        StopUploadsL();
        return RemoveEntriesL();
    }
    if (MQuellin* sip = manager.SipStack())
        sip->DeleteAttachmentL(&manager, -1, manager.GetUser().Address(), iServerAttachments);
    return SetState(&iWait, EDispositionWaiting);
}

TInt CDeleteUnsendOffMsgService::EndL(TQelEnvelope& /*aEnvelope*/, TInt aDisposition)
{
    return ReleaseAndEndL(aDisposition);
}

// Nothing is undone or posted; entries not yet removed stay on the unsent list.
TInt CDeleteUnsendOffMsgService::CancelL(TQelEnvelope& /*aEnvelope*/, TInt /*aDisposition*/)
{
    return EndDoneL();
}

void CDeleteUnsendOffMsgService::StopUploadsL()
{
    MAttachmentTransfers* transfers = Manager().AttachmentTransfers();
    if (iAllAttachments.Count() > 0 && transfers != nullptr && transfers->Uploader() != nullptr)
        transfers->Uploader()->RemoveUploadsL(iAllAttachments);
}

// One content id can stand for several entries. Their ids are fetched as a separate list before
// the first removal, so taking entries out does not disturb the loop, and the client gets one
// indication per entry.
TInt CDeleteUnsendOffMsgService::RemoveEntriesL()
{
    CPttManager& manager = Manager();
    CMemMsgBox& box = *BoxOf(manager);
    for (TInt i = 0; i < iContentIds->Count(); ++i) {
        std::unique_ptr<TIdList> ids(
            box.GetMsgIdsByContentIdL(CMemMsgBox::KUnsentList, (*iContentIds)[i]));
        for (TInt e = 0; e < ids->Count(); ++e) {
            box.RemoveUnsentL((*ids)[e]);
            manager.Observer().PostMsgL(EAppExRemoveUnsendOffMsgInd, &manager, 0, true,
                                        CAppExRemoveUnsendOffMsgInd::NewL((*ids)[e]));
        }
    }
    return EndDoneL();
}

TInt CDeleteUnsendOffMsgService::XWaitSipDeleteAttachmentCnf::HandleL(TQelEnvelope& aEnvelope,
                                                                      TInt aDisposition)
{
    const CSipRecord* answer = aEnvelope.Id() == ESipDeleteAttachmentCnf ? RecordOf(aEnvelope)
                                                                          : nullptr;
    if (answer == nullptr)
        return aDisposition;
    // Uploads are stopped only after a confirmed deletion, but the entries leave the unsent list
    // whatever the server answered.
    if (RecordNumberL(*answer, 0) == KDeleted)
        iService.StopUploadsL();
    return iService.RemoveEntriesL();
}
