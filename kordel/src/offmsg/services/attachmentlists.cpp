/*
 * Builds the attachments of an outgoing message from file paths and forwarded ids, and picks the
 * uploaded ones out as plain records. The output arrays own their entries: a unique_ptr keeps each
 * new object until AppendL has succeeded and only then lets go, so a leave neither leaks nor
 * deletes twice.
 */
#include "offmsg/services/attachmentlists.h"

#include <memory>

#include "kordel/memmsgbox.h"
#include "kordel/pttmanager.h"
#include "offmsg/services/offmsgcommon.h"

void BuildOutgoingAttachmentsL(CPttManager& aManager, const RPointerArray<HBufC16>& aRecipients,
                               const RPointerArray<HBufC16>& aPaths, const TIdList& aForwarded,
                               RPointerArray<CAttachment>& aAttachments)
{
    aAttachments.ResetAndDestroy();
    for (TInt i = 0; i < aPaths.Count(); ++i) {
        std::unique_ptr<CAttachment> attachment(COffMsgAttachment::NewL(
            aManager.NextSequenceNumber(), aRecipients, *aPaths[i], false));
        aAttachments.AppendL(attachment.get());
        attachment.release();
    }
    CMemMsgBox* box = BoxOf(aManager);
    // Without a box the new files still stand in the list; only the forwarded attachments are
    // missing.
    if (box == nullptr)
        return;
    for (TInt i = 0; i < aForwarded.Count(); ++i) {
        std::unique_ptr<CAttachment> found(box->CloneAttachmentL(aForwarded[i]));
        // An id the box does not know is skipped, so the result can be shorter than both inputs
        // together.
        if (found == nullptr)
            continue;
        // A forwarded attachment keeps its id from the box instead of drawing a fresh one. Path
        // and key data are set separately after AssignL.
        std::unique_ptr<COffMsgAttachment> attachment(
            COffMsgAttachment::NewL(aForwarded[i], aRecipients, TPtrC16(), true));
        attachment->AssignL(*found);
        attachment->SetFilePathL(found->GetFilePath());
        attachment->SetKeyDataL(box->GetAttachmentData(aForwarded[i]));
        aAttachments.AppendL(attachment.get());
        attachment.release();
    }
}

void BuildUploadedAttachmentBasesL(const RPointerArray<CAttachment>& aAttachments,
                                   RPointerArray<CAttachmentBase>& aRecords)
{
    aRecords.ResetAndDestroy();
    for (TInt i = 0; i < aAttachments.Count(); ++i) {
        const CAttachment& attachment = *aAttachments[i];
        // With states uploaded, failed, uploaded, the first and third give records.
        if (attachment.iState != EAttachmentUploaded)
            continue;
        std::unique_ptr<CAttachmentBase> record(CAttachmentBase::NewL(
            attachment.iId, attachment.GetFilePath(), attachment.iSize, attachment.KeyData()));
        aRecords.AppendL(record.get());
        record.release();
    }
}
