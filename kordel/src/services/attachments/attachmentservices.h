// The four queued services between the attachment transfers, the client and
// the server: the upload announcement 'PT48', the client's download request
// 'PT49', the client's delete request 'PT50' and the download start 'PT51'.
#pragma once

#include "kordel/mngservice.h"
#include "kordel/payloadbase.h"

// What the attachment services share: the queue's common end, cancel and
// time-out bodies.
class CAttachmentService : public CMngService
{
public:
    TInt EndL(TQelEnvelope& aEnvelope, TInt aDisposition) override;
    TInt CancelL(TQelEnvelope& aEnvelope, TInt aDisposition) override;

protected:
    using CMngService::CMngService;

    // A state that takes one answer and hands it on.
    template <typename S>
    class XWaitAnswer final : public CMngServiceMethod
    {
    public:
        explicit XWaitAnswer(S& aService) noexcept : iService(aService) {}
        TInt HandleL(TQelEnvelope& aEnvelope, TInt aDisposition) override
        {
            return iService.HandleAnswerL(aEnvelope, aDisposition);
        }

    private:
        S& iService;
    };
};

class CUploadAttachmentService final : public CAttachmentService
{
public:
    static CUploadAttachmentService* NewL(CPttManager& aManager, TInt aTimeout,
                                          const TDesC16& aAddress, TUint32 aId, TUint64 aSize);
    TInt StartL(TQelEnvelope& aEnvelope, TInt aDisposition) override;
    // 4064: the announcement's answer goes to the uploader.
    TInt HandleAnswerL(TQelEnvelope& aEnvelope, TInt aDisposition);

private:
    CUploadAttachmentService(CPttManager& aManager, TInt aTimeout, TUint32 aId,
                             TUint64 aSize) noexcept;

    TOwnedText iAddress;
    TUint32 iId;
    TUint64 iSize;
    XWaitAnswer<CUploadAttachmentService> iWaitUploadCnf{*this};
};

class CDownloadAttachmentService final : public CAttachmentService
{
public:
    static CDownloadAttachmentService* NewL(CPttManager& aManager, TInt aTimeout, TUint32 aId,
                                            const TDesC16& aPath);
    TInt StartL(TQelEnvelope& aEnvelope, TInt aDisposition) override;
    // No time-out reset: the service never waits.
    TInt OnTimeoutL(TQelEnvelope& aEnvelope, TInt aDisposition) override;

private:
    CDownloadAttachmentService(CPttManager& aManager, TInt aTimeout, TUint32 aId) noexcept;

    TUint32 iId;
    TOwnedText iPath;
};

class CDeleteAttachmentService final : public CAttachmentService
{
public:
    static constexpr TInt KDeleteCnfTimeout = 20000;
    static constexpr TInt KEnvelopeTimeout = 10000;

    static CDeleteAttachmentService* NewL(CPttManager& aManager, TInt aTimeout, TUint32 aId);
    TInt StartL(TQelEnvelope& aEnvelope, TInt aDisposition) override;
    void* GetIdAccessor(TInt aKind) override;
    // While it waits for the server's confirmation, the uploader takes no
    // block acknowledgements.
    TBool IsWaitingForDeleteCnf() const noexcept { return State() == &iWaitDeleteCnf; }
    TInt HandleAnswerL(TQelEnvelope& aEnvelope, TInt aDisposition);

private:
    CDeleteAttachmentService(CPttManager& aManager, TInt aTimeout, TUint32 aId) noexcept;
    TInt StopUploadL();

    TUint32 iId;
    XWaitAnswer<CDeleteAttachmentService> iWaitDeleteCnf{*this};
    XWaitAnswer<CDeleteAttachmentService> iWaitEnvelope{*this};
};

class CPttDownloadAttachmentService final : public CAttachmentService
{
public:
    static CPttDownloadAttachmentService* NewL(CPttManager& aManager, TInt aTimeout, TUint32 aId,
                                               TUint32 aBlockSize);
    TInt StartL(TQelEnvelope& aEnvelope, TInt aDisposition) override;
    // 4066: the download start's answer goes to the downloader.
    TInt HandleAnswerL(TQelEnvelope& aEnvelope, TInt aDisposition);

private:
    CPttDownloadAttachmentService(CPttManager& aManager, TInt aTimeout, TUint32 aId,
                                  TUint32 aBlockSize) noexcept;

    TUint32 iId;
    TUint32 iBlockSize;
    XWaitAnswer<CPttDownloadAttachmentService> iWaitDownloadCnf{*this};
};
