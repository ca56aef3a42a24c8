// The attachment transfer manager: one uploader and one downloader, each
// with its own queue, moving attachments in blocks beside the services.
#pragma once

#include <memory>

#include "kordel/transferhost.h"

class CDATM;
class CUATM;
class TBlockSizer;

constexpr TUint32 KUploadTimerId = 0x1301;
constexpr TUint32 KDownloadTimerId = 0x1302;

class MActivityObserver
{
public:
    virtual TInt HandleActivityL(TBool aFlag, TUint32 aValue) = 0;
    virtual TInt HandleInactivityL(TBool aFlag, TUint32 aValue) = 0;

protected:
    ~MActivityObserver() = default;
};

// The uploader's face towards the manager, the services and the downloader.
class CUATMObserver : public MActivityObserver
{
public:
    virtual void HandleUploadAnnounceCnfL(TUint32 aOldId, TUint32 aNewId, TUint32 aResult,
                                          TUint32 aCause) = 0;
    virtual void HandleBlockCnfL(TUint32 aId, TUint64 aOffset, TUint32 aResult,
                                 TUint32 aCause) = 0;
    virtual void HandleDataCnfL(const TDesC16& aContentType, TUint32 aRequestNumber,
                                const TDesC8& aData) = 0;
    virtual void HandleEnvelopeCreatedL(const TDesC8& aEnvelope, TUint32 aRequestNumber) = 0;
    virtual void HandleTimerL(TUint32 aTimerId) = 0;
    virtual void RemoveUploadsL(const TIdList& aIds) = 0;
    virtual void StopUploadL(TUint32 aId) = 0;
    virtual TBool IsCurrentUpload(TUint32 aId) = 0;
    virtual TBool IsEnvelopeRequestPending() = 0;
    virtual TBool IsLastBlockSent() = 0;
    virtual void SetEnvelopeNotifyPending() = 0;
    virtual void Pause() = 0;
    virtual TBool HasQueued() = 0;
    virtual TBool IsSending() = 0;
    virtual void SetParallelL(TBool aOn) = 0;
    virtual TBool IsParallel() = 0;
    virtual TBlockSizer& BlockSizer() = 0;

protected:
    ~CUATMObserver() = default;
};

// The downloader's face.
class CDATMObserver : public MActivityObserver
{
public:
    virtual void HandleDownloadStartCnfL(TUint32 aId, TUint64 aSize, TUint32 aResult,
                                         TUint32 aCause) = 0;
    virtual void HandleBlockL(TUint32 aId, TUint64 aOffset, const TDesC8& aData,
                              TUint32 aResult, TUint32 aCause) = 0;
    virtual void HandleBlockParallelL(TUint32 aId, TUint64 aOffset, const TDesC8& aData,
                                      TUint32 aResult, TUint32 aCause) = 0;
    virtual void RequestNextBlockL() = 0;
    // Takes aStream over.
    virtual void HandleCipherStreamL(MCipherStream* aStream, TUint32 aId) = 0;
    virtual void HandleTimerL(TUint32 aTimerId) = 0;
    virtual void RemoveDownloadsL(const TIdList& aIds) = 0;
    virtual void StopDownloadL(TUint32 aId) = 0;
    virtual void Pause() = 0;
    virtual TBool HasQueued() = 0;
    virtual TBool IsStarted() = 0;
    virtual void RequestParallelSwitch() = 0;
    virtual void RequestNextBlockParallelL() = 0;
    virtual TBlockSizer& BlockSizer() = 0;

protected:
    ~CDATMObserver() = default;
};

// Every event that concerns a transfer, as the manager hands it over.
class MCATMObserver : public MActivityObserver
{
public:
    virtual void HandleUploadAnnounceCnfL(TUint32 aOldId, TUint32 aNewId, TUint32 aResult,
                                          TUint32 aCause) = 0;
    virtual void HandleUploadBlockCnfL(TUint32 aId, TUint64 aOffset, TUint32 aResult,
                                       TUint32 aCause) = 0;
    virtual void HandleDataCnfL(const TDesC16& aContentType, TUint32 aRequestNumber,
                                const TDesC8& aData) = 0;
    virtual void HandleEnvelopeCreatedL(const TDesC8& aEnvelope, TUint32 aRequestNumber) = 0;
    virtual void HandleDownloadStartCnfL(TUint32 aId, TUint64 aSize, TUint32 aResult,
                                         TUint32 aCause) = 0;
    virtual void HandleDownloadBlockCnfL(TUint32 aId, TUint64 aOffset, const TDesC8& aData,
                                         TUint32 aResult, TUint32 aCause) = 0;
    // Takes aStream over.
    virtual void HandleCipherStreamL(MCipherStream* aStream, TUint32 aId) = 0;
    virtual void HandleTimerL(TUint32 aTimerId) = 0;
    virtual TBool IsDownloadQueued(TUint32 aId) = 0;
    virtual TBool IsUploadQueued(TUint32 aId) = 0;
    virtual CUATMObserver* Uploader() = 0;
    virtual CDATMObserver* Downloader() = 0;
    virtual TInt PauseTransfers() = 0;

protected:
    ~MCATMObserver() = default;
};

// What the manager holds of the transfer object: its events and the start
// and stop of both queues. The manager owns it.
class MAttachmentTransfers : public MCATMObserver
{
public:
    virtual ~MAttachmentTransfers() = default;

    // The engines keep copies of aAttachment.
    virtual void QueueUploadL(const COffMsgAttachment& aAttachment) = 0;
    virtual void QueueDownloadL(const COffMsgAttachment& aAttachment) = 0;
    virtual void StartPendingTransfersL() = 0;
    virtual void StopTransfers() noexcept = 0;
};

class CATM final : public CBase, public MAttachmentTransfers
{
public:
    static CATM* NewL(MTransferHost& aHost);
    ~CATM() override;

    void QueueUploadL(const COffMsgAttachment& aAttachment) override;
    void QueueDownloadL(const COffMsgAttachment& aAttachment) override;
    void StartPendingTransfersL() override;
    // Both queues emptied, every file, stream and key released; each dropped
    // attachment gives its wakelock count back.
    void StopTransfers() noexcept override;

    TInt HandleActivityL(TBool aFlag, TUint32 aValue) override;
    TInt HandleInactivityL(TBool aFlag, TUint32 aValue) override;
    void HandleUploadAnnounceCnfL(TUint32 aOldId, TUint32 aNewId, TUint32 aResult,
                                  TUint32 aCause) override;
    void HandleUploadBlockCnfL(TUint32 aId, TUint64 aOffset, TUint32 aResult,
                               TUint32 aCause) override;
    void HandleDataCnfL(const TDesC16& aContentType, TUint32 aRequestNumber,
                        const TDesC8& aData) override;
    void HandleEnvelopeCreatedL(const TDesC8& aEnvelope, TUint32 aRequestNumber) override;
    void HandleDownloadStartCnfL(TUint32 aId, TUint64 aSize, TUint32 aResult,
                                 TUint32 aCause) override;
    void HandleDownloadBlockCnfL(TUint32 aId, TUint64 aOffset, const TDesC8& aData,
                                 TUint32 aResult, TUint32 aCause) override;
    void HandleCipherStreamL(MCipherStream* aStream, TUint32 aId) override;
    void HandleTimerL(TUint32 aTimerId) override;
    TBool IsDownloadQueued(TUint32 aId) override;
    TBool IsUploadQueued(TUint32 aId) override;
    CUATMObserver* Uploader() override;
    CDATMObserver* Downloader() override;
    TInt PauseTransfers() override;

private:
    explicit CATM(MTransferHost& aHost) noexcept;
    void ConstructL();

    MTransferHost& iHost;
    std::unique_ptr<CUATM> iUploader;
    std::unique_ptr<CDATM> iDownloader;
};
