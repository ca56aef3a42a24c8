// The manager's offline-messaging parts: the message-box holder and the
// transfer manager it makes at start-up, and the rows that queue the
// attachment services or hand the transfers their SIP answers.
#include <memory>

#include "kordel/clientrequests.h"
#include "kordel/envelopeids.h"
#include "kordel/internalmessages.h"
#include "kordel/kvcalculate.h"
#include "kordel/memmsgbox.h"
#include "kordel/pttmanager.h"
#include "kordel/serviceids.h"
#include "kordel/zebmemmsgbox.h"
#include "quellin/siprecord.h"
#include "services/attachments/attachmentservices.h"
#include "transfer/managerhost.h"

namespace {

constexpr TInt KCryptoWorkerPriority = -2;

// The SIP answers as the loopback wire numbers their fields.
constexpr std::size_t KDataContentType = 4;
constexpr std::size_t KDataBytes = 5;
constexpr std::size_t KDataRequestNumber = 6;

// Narrows the field to 32 bits, so the 64-bit fields are read straight through NumberL in
// OnAttachmentRowL instead.
TUint32 Number(const CSipRecord& aRecord, std::size_t aIndex)
{
    return TUint32(aRecord.NumberL(aIndex));
}

// A view without a copy: it holds only while the string it was made from lives unchanged, here for
// the length of one Handle call.
TPtrC8 Bytes(const std::string& aBytes) noexcept
{
    return TPtrC8(reinterpret_cast<const TUint8*>(aBytes.data()), TInt(aBytes.size()));
}

TPtrC16 Text(const std::u16string& aText) noexcept
{
    return TPtrC16(aText.data(), TInt(aText.size()));
}

} // namespace

// Builds the box and its crypto worker apart, then hands both to the holder. Can be called again,
// as the previous holder is dropped first.
void CPttManager::CreateMemMsgBoxL()
{
    // The old worker's thread ends before a new box registers 'MMBX'.
    DeleteMemMsgBox();
    CQelUtility* utility = &OwnUtility();
    // The smart pointers keep the box and the worker until both exist; if making the worker
    // leaves, the box is still freed. The release calls below then pass both on to the holder.
    std::unique_ptr<CMemMsgBox> box(CMemMsgBox::NewL(utility));
    std::unique_ptr<CKVCalculate> worker(
        CKVCalculate::NewL(this, utility, this, KCryptoWorkerPriority));
    SetMemMsgBox(CZebMemMsgBox::NewL(*this, utility, box.release(), worker.release()));
}

// Replaces the transfer manager but keeps the host from an earlier call, since the transfers work
// through a reference to it.
void CPttManager::CreateAttachmentTransfersL()
{
    // The old transfer manager goes before the new one is made, so if NewL leaves, the manager has
    // none, and OnAttachmentRowL drops SIP answers until a later call succeeds.
    SetAttachmentTransfers(nullptr);
    if (iTransferHost == nullptr)
        iTransferHost = new CManagerTransferHost(*this);
    SetAttachmentTransfers(CATM::NewL(*iTransferHost));
}

MOffMsgCryptoHolder* CPttManager::Holder()
{
    return iMemMsgBox;
}

// Serves two kinds of envelope. A client or internal request becomes a service in the manager's
// queue; anything else is tried as a SIP answer and passed field by field to the transfer manager.
void CPttManager::OnAttachmentRowL(TQelEnvelope& aEnvelope)
{
    CMngService* service = nullptr;
    switch (aEnvelope.Id()) {
    case EAppExUploadAttachmentReq:
        // A payload of another type leaves service null, so the row is not queued and falls
        // through to the record check below.
        if (const auto* request = aEnvelope.Payload<CAppExUploadAttachmentReq>())
            service = CUploadAttachmentService::NewL(*this, NServiceTimeout::KUploadAttachment,
                                                     *request->iFilePath, request->iValue,
                                                     request->iValue64);
        break;
    case EAppExDownloadAttachmentReq:
        if (const auto* request = aEnvelope.Payload<CAppExDownloadAttachmentReq>())
            service = CDownloadAttachmentService::NewL(*this, -1, request->iAttachmentId,
                                                       *request->iTargetPath);
        break;
    case EDownloadAttachmentReq:
        if (const auto* request = aEnvelope.Payload<CDownloadAttachmentReq>())
            service = CPttDownloadAttachmentService::NewL(
                *this, NServiceTimeout::KPttDownloadAttachment, request->iValueB, request->iValueC);
        break;
    case EAppExDeleteAttachmentReq:
        if (const auto* request = aEnvelope.Payload<CAppExDeleteAttachmentReq>())
            service = CDeleteAttachmentService::NewL(*this, -1, request->iAttachmentId);
        break;
    default:
        break;
    }
    if (service != nullptr) {
        AddServiceL(service);
        return;
    }
    const auto* record = aEnvelope.Payload<CSipRecord>();
    // Without a transfer manager there is nobody waiting for the answer, so it is dropped.
    if (record == nullptr || iAttachmentTransfers == nullptr)
        return;
    switch (aEnvelope.Id()) {
    case ESipSendDataMtSCnf:
        // The argument order differs from the wire order: type is field 4, request number field 6,
        // bytes field 5.
        iAttachmentTransfers->HandleDataCnfL(Text(record->TextL(KDataContentType)),
                                             Number(*record, KDataRequestNumber),
                                             Bytes(record->BytesL(KDataBytes)));
        break;
    case ESipAttachmentTransferInd1:
        // Field 1 is the only 64-bit value here; reading it through Number would cut off its upper
        // half.
        iAttachmentTransfers->HandleUploadBlockCnfL(Number(*record, 0),
                                                    TUint64(record->NumberL(1)),
                                                    Number(*record, 2), Number(*record, 3));
        break;
    case ESipAttachmentTransferInd2:
        iAttachmentTransfers->HandleDownloadBlockCnfL(
            Number(*record, 0), TUint64(record->NumberL(1)), Bytes(record->BytesL(2)),
            Number(*record, 3), Number(*record, 4));
        break;
    default:
        break;
    }
}
