/*
 * Takes a client's send request and turns it into stored unsent messages, one for each recipient;
 * sending itself is left to the manager. The request is copied at creation, because the service
 * starts later from the queue. StartL checks everything that can refuse the request, builds the
 * attachments, stores the messages, queues the uploads, tells the client the new ids and only then
 * starts the next unsent entry. That order lets the later steps rely on entries already in the
 * box.
 */
#include "offmsg/services/sendoffmsgservice.h"

#include "kordel/atm.h"
#include "kordel/clientanswers.h"
#include "kordel/clientrequests.h"
#include "kordel/envelopeids.h"
#include "kordel/memmsgbox.h"
#include "kordel/pttmanager.h"
#include "kordel/serviceids.h"
#include "kordel/zebuser.h"
#include "offmsg/services/attachmentlists.h"
#include "offmsg/services/offmsgcommon.h"

namespace {

constexpr TText16 KFileTransferPermission[] = u"application/offmsg-file-transfer";
constexpr TUint32 KRefused = 2;
constexpr TUint32 KSecurityNone = 0;

} // namespace

CAppExSendOffMsgReqService::CAppExSendOffMsgReqService(CPttManager& aManager,
                                                       TInt aTimeout) noexcept
    : CMngService(aManager, NServiceId::KSendOffMsg, aTimeout)
{
}

CAppExSendOffMsgReqService* CAppExSendOffMsgReqService::NewL(CPttManager& aManager,
                                                             TInt aTimeout,
                                                             const CAppExSendOffMsgReq& aRequest)
{
    std::unique_ptr<CAppExSendOffMsgReqService> self(
        new CAppExSendOffMsgReqService(aManager, aTimeout));
    self->ConstructL(aRequest);
    return self.release();
}

void CAppExSendOffMsgReqService::ConstructL(const CAppExSendOffMsgReq& aRequest)
{
    NPayload::CopyTextListL(iRecipients, aRequest.iRecipients);
    // A request without a body gives an empty text, so StartL may dereference iText.
    iText.reset(HBufC16::NewL(aRequest.iBody ? aRequest.iBody->Length() : 0));
    if (aRequest.iBody)
        iText->Des().Copy(*aRequest.iBody);
    iStatus = aRequest.iStatus;
    NPayload::CopyTextListL(iPaths, aRequest.iSecondList);
    // Without forwarded ids an empty list is made, not null, because StartL dereferences it; the 1
    // is no entry in it.
    iForwarded = aRequest.iIds ? NPayload::IdListL(*aRequest.iIds) : std::make_unique<TIdList>(1);
    iExpiration = aRequest.iSendTime;
}

TInt CAppExSendOffMsgReqService::RefuseL(TUint32 aCause)
{
    Manager().Observer().PostMsgL(EAppExSendOffMsgCnf, &Manager(), 0, true,
                                  CAppExSendOffMsgCnf::NewL(KRefused, aCause, iId, iId,
                                                            TPtrC8()));
    return EndDoneL();
}

TInt CAppExSendOffMsgReqService::StartL(TQelEnvelope& /*aEnvelope*/, TInt /*aDisposition*/)
{
    CPttManager& manager = Manager();
    manager.AcquireWakelockL(ComId());
    // The count is tested before the first recipient is read, so an empty list cannot be indexed.
    // Only the first address is checked for being empty.
    if (!IsOffMsgReady(manager, true) || iRecipients.Count() == 0 ||
        iRecipients[0]->Length() == 0)
        return RefuseL(KCauseRefused);
    // The permission is asked for new files only; a request that just forwards attachments passes
    // without it. A result of -1 means not found.
    if (iPaths.Count() > 0 &&
        manager.FindInPermissionsL(TPtrC16(KFileTransferPermission)) == -1)
        return RefuseL(KCauseRefused);
    ROwnedArray<CAttachment> attachments;
    // Done before the first message is stored, so a leave here leaves the unsent list as it was.
    BuildOutgoingAttachmentsL(manager, iRecipients, iPaths, *iForwarded, attachments);
    // Taken once, outside the loop: three recipients give three unsent messages with three ids
    // that share this one content id.
    const TUint32 contentId = manager.NextSequenceNumber();
    CMemMsgBox& box = *BoxOf(manager);
    const CZebUser& user = manager.GetUser();
    const TContactItemBase from(user.Address(),
                                user.Name() != nullptr ? TPtrC16(*user.Name()) : TPtrC16());
    TIdList ids(8);
    for (TInt i = 0; i < iRecipients.Count(); ++i) {
        const TContactItemBase to = ContactOfL(manager, *iRecipients[i]);
        // After the loop iId holds the last recipient's id, the one a cancel would answer with;
        // ids keeps them all for the indications below.
        iId = box.AddUnsentMsgL(contentId, from, to, *iText, attachments, KSecurityNone,
                                iExpiration, iStatus);
        ids.AppendL(iId);
    }
    // Uploads are queued for each attachment, not for each recipient: two recipients and three
    // files make three uploads. Attachments of another class, or a manager without such a transfer
    // object, are passed over.
    if (auto* transfers = dynamic_cast<CATM*>(manager.AttachmentTransfers())) {
        for (TInt i = 0; i < attachments.Count(); ++i) {
            if (const auto* attachment = dynamic_cast<COffMsgAttachment*>(attachments[i]))
                transfers->QueueUploadL(*attachment);
        }
    }
    // Posted after all recipients are stored, so the client can look up any id it is told.
    for (TInt i = 0; i < ids.Count(); ++i)
        manager.Observer().PostMsgL(EAppExUnsendAddMsgInd, &manager, 0, true,
                                    CAppExUnsendAddMsgInd::NewL(ids[i]));
    manager.SendNextUnsentOffMsgL();
    return EndDoneL();
}

TInt CAppExSendOffMsgReqService::EndL(TQelEnvelope& /*aEnvelope*/, TInt aDisposition)
{
    return ReleaseAndEndL(aDisposition);
}

TInt CAppExSendOffMsgReqService::CancelL(TQelEnvelope& /*aEnvelope*/, TInt /*aDisposition*/)
{
    Manager().Observer().PostMsgL(EAppExSendOffMsgCnf, &Manager(), 0, true,
                                  CAppExSendOffMsgCnf::NewL(KRefused, 0, iId, iId, TPtrC8()));
    return EndDoneL();
}

TInt CAppExSendOffMsgReqService::OnTimeoutL(TQelEnvelope& /*aEnvelope*/, TInt /*aDisposition*/)
{
    return EndFailedL();
}
