#include "kordel/attachment.h"

#include "kordel/clientanswers.h"
#include "kordel/envelopeids.h"
#include "kordel/textconv.h"

TUint32 UploadAnnounceCause(TUint32 aCause) noexcept
{
    switch (aCause) {
    case 2000: return 4;
    case 2001: return 5;
    case 2002: return 6;
    default: return 0;
    }
}

TUint32 UploadBlockCause(TUint32 aCause) noexcept
{
    switch (aCause) {
    case 1: return 1;
    case 2: return 3;
    default: return 0;
    }
}

TUint32 DownloadStartCause(TUint32 aCause) noexcept
{
    switch (aCause) {
    case 1: return 1;
    case 2000: return 4;
    case 2001: return 5;
    case 2002: return 6;
    default: return 0;
    }
}

TUint32 DownloadBlockCause(TUint32 aCause) noexcept
{
    return aCause == 1 ? 1 : (aCause == 2 || aCause == 3) ? 2 : 0;
}

CUser* CUser::NewL(const TDesC16& aAddress, const TDesC8& aCertificate)
{
    auto self = NPayload::New<CUser>();
    self->iAddress = NPayload::TextL(aAddress);
    self->iCertificate = NPayload::BytesL(aCertificate);
    return self.release();
}

void CUser::SetCertificateL(const TDesC8& aCertificate)
{
    iCertificate = NPayload::BytesL(aCertificate);
}

CAttachment::CAttachment() : iInterface(*this)
{
    iPath = NPayload::TextL(TPtrC16());
}

CAttachment::~CAttachment() = default;

void CAttachment::SetFilePathL(const TDesC16& aPath)
{
    iPath = NPayload::TextL(aPath);
}

TInt CAttachment::QueryInterface(TInt aId, void** aOut) noexcept
{
    if (aId != IMOMAttachment::KInterfaceId)
        return KErrNotSupported;
    *aOut = static_cast<IMOMAttachment*>(&iInterface);
    return KErrNone;
}

TInt CAttachment::XAttachment::QueryInterface(TInt aId, void** aOut)
{
    return iOwner.QueryInterface(aId, aOut);
}

std::string CAttachment::XAttachment::GetFileName()
{
    return Utf16ToUtf8String(iOwner.Name());
}

std::string CAttachment::XAttachment::GetFilePath()
{
    return Utf16ToUtf8String(iOwner.GetFilePath());
}

IMOMAttachment* CAttachment::XAttachment::AllocL()
{
    return &iOwner.AllocL()->Interface();
}

COffMsgAttachment* COffMsgAttachment::NewL(TUint32 aId, const RPointerArray<HBufC16>& aAddresses,
                                           const TDesC16& aPath, TBool aStored)
{
    std::unique_ptr<COffMsgAttachment> self(new COffMsgAttachment);
    NPayload::CopyListL(self->iUsers, aAddresses,
                        [](const HBufC16& aAddress) { return CUser::NewL(aAddress, TPtrC8()); });
    self->iPath = NPayload::TextL(aPath);
    self->iName = NPayload::TextL(AttachmentFileName(aPath));
    self->iId = aId;
    self->iStored = aStored;
    return self.release();
}

COffMsgAttachment* COffMsgAttachment::NewL(const COffMsgAttachment& aOther)
{
    std::unique_ptr<COffMsgAttachment> self(new COffMsgAttachment);
    NPayload::CopyListL(self->iUsers, aOther.iUsers, [](const CUser& aUser) {
        return CUser::NewL(aUser.Address(), aUser.Certificate());
    });
    self->iPath = NPayload::TextL(aOther.GetFilePath());
    self->AssignL(aOther);
    self->iProgress = aOther.iProgress;
    self->iState = aOther.iState;
    self->iCause = aOther.iCause;
    self->iStored = aOther.iStored;
    return self.release();
}

void COffMsgAttachment::UpdateInBoxL(MAttachmentSync& aSync)
{
    aSync.UpdateReceivedAttachmentL(*this);
}

void COffMsgAttachment::UpdateInBoxByIdL(MAttachmentSync& aSync, TUint32 aId)
{
    aSync.UpdateUnsentAttachmentL(*this, aId);
    if (iState == EAttachmentUploaded || iState == EAttachmentFailed ||
        iState == EAttachmentUploadStopped)
        aSync.SendNextUnsentOffMsgL();
}

void COffMsgAttachment::ReportL(MAttachmentSync& aSync, TIdList* aIds, TUint32 aKind,
                                TUint32 aId)
{
    std::unique_ptr<TIdList> ids(aIds);
    std::unique_ptr<COffMsgAttachment> copy(AllocL());
    CBase* payload = CAppExUpdateAttachmentsInd::NewL(*ids, aKind, aId, &copy->Interface());
    aSync.PostToClientL(EAppExUpdateAttachmentsInd, payload);
    // Posted: the client frees the copy with the report.
    copy.release();
}

void COffMsgAttachment::ReportDownloadL(MAttachmentSync& aSync)
{
    ReportL(aSync, aSync.GetMsgIdsByAttachmentAndTypeL(1, iId, 1), 1, iId);
    ReportL(aSync, aSync.GetMsgIdsByAttachmentL(2, iId), 2, iId);
    ReportL(aSync, aSync.GetMsgIdsByAttachmentAndTypeL(2, iId, 6), 6, iId);
}

void COffMsgAttachment::ReportUploadL(MAttachmentSync& aSync, TUint32 aId)
{
    ReportL(aSync, aSync.GetMsgIdsByAttachmentL(3, iId), 0x1000, aId);
}

void COffMsgAttachment::CacheCertificateL(MAttachmentSync& aSync, const TDesC16& aAddress,
                                          const TDesC8& aCertificate)
{
    aSync.SetRecipientCertificateL(aAddress, aCertificate);
}

void COffMsgAttachment::StoreEnvelopeL(MAttachmentSync& aSync, const TDesC16& aAddress,
                                       const TDesC8& aEnvelope)
{
    aSync.SetRecipientKeyDataL(iId, aAddress, aEnvelope);
}

HBufC8* COffMsgAttachment::KeyDataL(MAttachmentSync& aSync)
{
    return CopyBytesL(aSync.GetAttachmentData(iId));
}
