// Attachments of offline messages as the messages, the message box, the
// transfer engines and the client hold them: each holder its own copy.
#pragma once

#include <string>

#include "kordel/attachmentbase.h"
#include "kordel/ivoid.h"

// Transfer states; 5, 6, 8 and 9 count as settled for sending a message.
enum TAttachmentState : TUint32 {
    EAttachmentIdle = 0,
    EAttachmentQueuedUpload = 1,
    EAttachmentQueuedDownload = 2,
    EAttachmentUploading = 3,
    EAttachmentDownloading = 4,
    EAttachmentUploaded = 5,
    EAttachmentDownloaded = 6,
    EAttachmentFailed = 7,
    EAttachmentDownloadStopped = 8,
    EAttachmentUploadStopped = 9,
};

// Causes the engines set themselves, beside the translated server causes.
constexpr TUint32 KAttachmentCauseFileOpen = 1000;
constexpr TUint32 KAttachmentCauseNoKey = 1001;
constexpr TUint32 KAttachmentCausePartFile = 1002;
// No certificate of the recipient's own that chains to a trusted root.
constexpr TUint32 KAttachmentCauseNoCertificate = 1003;
// The server's data does not fit what was asked, or does not authenticate.
constexpr TUint32 KAttachmentCauseBadData = 1004;

// Server answer causes (result not 1) translated into attachment causes.
TUint32 UploadAnnounceCause(TUint32 aCause) noexcept;
TUint32 UploadBlockCause(TUint32 aCause) noexcept;
TUint32 DownloadStartCause(TUint32 aCause) noexcept;
TUint32 DownloadBlockCause(TUint32 aCause) noexcept;

// One recipient of an attachment.
class CUser final : public CBase
{
public:
    static CUser* NewL(const TDesC16& aAddress, const TDesC8& aCertificate);
    void SetCertificateL(const TDesC8& aCertificate);
    TPtrC16 Address() const noexcept { return *iAddress; }
    // Empty until the uploader has the recipient's certificate.
    TPtrC8 Certificate() const noexcept { return *iCertificate; }

private:
    TOwnedText iAddress;
    TOwnedBytes iCertificate;
};

// The client's view of an attachment.
class IMOMAttachment : public IVoid
{
public:
    static constexpr TInt KInterfaceId = 0x2600;

    virtual TUint32 GetId() = 0;
    virtual std::string GetFileName() = 0;
    virtual std::string GetFilePath() = 0;
    virtual TUint32 GetState() = 0;
    virtual TUint64 GetSize() = 0;
    virtual TUint32 GetProgress() = 0;
    virtual TUint32 GetCause() = 0;
    // A new deep copy that the caller owns.
    virtual IMOMAttachment* AllocL() = 0;

protected:
    ~IMOMAttachment() = default;
};

// What an attachment needs to keep the manager's message box and the client
// in step with a transfer. The box's operations take its lock.
class MAttachmentSync
{
public:
    virtual void UpdateReceivedAttachmentL(const class CAttachment& aRecord) = 0;
    virtual void UpdateUnsentAttachmentL(const class CAttachment& aRecord, TUint32 aId) = 0;
    // List kind 1 or 2: the received list, 3: the unsent list. The caller
    // owns the list.
    virtual TIdList* GetMsgIdsByAttachmentL(TInt aListKind, TUint32 aId) = 0;
    virtual TIdList* GetMsgIdsByAttachmentAndTypeL(TInt aListKind, TUint32 aId,
                                                   TUint32 aType) = 0;
    virtual void SetRecipientCertificateL(const TDesC16& aAddress, const TDesC8& aCertificate) = 0;
    virtual void SetRecipientKeyDataL(TUint32 aId, const TDesC16& aAddress,
                                      const TDesC8& aKeyData) = 0;
    // The held key data of the first received message carrying the id.
    virtual TPtrC8 GetAttachmentData(TUint32 aId) = 0;
    virtual void SendNextUnsentOffMsgL() = 0;
    // Posts aPayload to the client; the envelope owns it, also on a leave.
    virtual void PostToClientL(TInt aId, CBase* aPayload) = 0;

protected:
    ~MAttachmentSync() = default;
};

class CAttachment : public CAttachmentBase
{
public:
    ~CAttachment() override;

    virtual CAttachment* AllocL() const = 0;
    virtual void UpdateInBoxL(MAttachmentSync& aSync) = 0;
    virtual void UpdateInBoxByIdL(MAttachmentSync& aSync, TUint32 aId) = 0;
    virtual void ReportDownloadL(MAttachmentSync& aSync) = 0;
    virtual void ReportUploadL(MAttachmentSync& aSync, TUint32 aId) = 0;
    virtual void CacheCertificateL(MAttachmentSync& aSync, const TDesC16& aAddress,
                                   const TDesC8& aCertificate) = 0;
    virtual void StoreEnvelopeL(MAttachmentSync& aSync, const TDesC16& aAddress,
                                const TDesC8& aEnvelope) = 0;
    // A copy of the key data the box holds for this id; empty when none.
    virtual HBufC8* KeyDataL(MAttachmentSync& aSync) = 0;

    TPtrC16 GetFilePath() const noexcept { return *iPath; }
    // The name stays as it was.
    void SetFilePathL(const TDesC16& aPath);
    TUint32 GetProgress() const noexcept { return iProgress; }
    void SetProgress(TUint32 aPercent) noexcept { iProgress = aPercent; }
    CBase* GetBase() noexcept { return this; }
    TInt QueryInterface(TInt aId, void** aOut) noexcept;
    IMOMAttachment& Interface() noexcept { return iInterface; }

    TUint32 iState = EAttachmentIdle;
    ROwnedArray<CUser> iUsers;
    TOwnedText iPath;
    TUint32 iProgress = 0;
    // Already stored on the server and sent again unchanged.
    TBool iStored = false;

protected:
    CAttachment();

private:
    class XAttachment final : public IMOMAttachment
    {
    public:
        explicit XAttachment(CAttachment& aOwner) noexcept : iOwner(aOwner) {}
        TInt QueryInterface(TInt aId, void** aOut) override;
        CBase* GetBase() override { return &iOwner; }
        TUint32 GetId() override { return iOwner.iId; }
        std::string GetFileName() override;
        std::string GetFilePath() override;
        TUint32 GetState() override { return iOwner.iState; }
        TUint64 GetSize() override { return iOwner.iSize; }
        TUint32 GetProgress() override { return iOwner.iProgress; }
        TUint32 GetCause() override { return iOwner.iCause; }
        IMOMAttachment* AllocL() override;

    private:
        CAttachment& iOwner;
    };
    XAttachment iInterface;
};

class COffMsgAttachment final : public CAttachment
{
public:
    // One recipient per address with an empty certificate; the name is the
    // path's last component.
    static COffMsgAttachment* NewL(TUint32 aId, const RPointerArray<HBufC16>& aAddresses,
                                   const TDesC16& aPath, TBool aStored);
    static COffMsgAttachment* NewL(const COffMsgAttachment& aOther);

    COffMsgAttachment* AllocL() const override { return NewL(*this); }
    void UpdateInBoxL(MAttachmentSync& aSync) override;
    void UpdateInBoxByIdL(MAttachmentSync& aSync, TUint32 aId) override;
    void ReportDownloadL(MAttachmentSync& aSync) override;
    void ReportUploadL(MAttachmentSync& aSync, TUint32 aId) override;
    void CacheCertificateL(MAttachmentSync& aSync, const TDesC16& aAddress,
                           const TDesC8& aCertificate) override;
    void StoreEnvelopeL(MAttachmentSync& aSync, const TDesC16& aAddress,
                        const TDesC8& aEnvelope) override;
    HBufC8* KeyDataL(MAttachmentSync& aSync) override;

private:
    COffMsgAttachment() = default;
    void ReportL(MAttachmentSync& aSync, TIdList* aIds, TUint32 aKind, TUint32 aId);
};
