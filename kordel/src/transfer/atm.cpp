/*
 * Joins the upload and the download engine behind one object that passes queueing, confirmations,
 * timers and pauses on to them. The uploader's parallel flag decides for both engines which block
 * handler takes an answer. Both engines are made in ConstructL with a reference to this object,
 * through which the downloader reaches the uploader. The null checks let a call pass without
 * effect when an engine is absent.
 */
#include "kordel/atm.h"

#include "transfer/datm.h"
#include "transfer/uatm.h"

CATM* CATM::NewL(MTransferHost& aHost)
{
    // Held here so that a leave while the engines are made frees the object and any engine already
    // there.
    std::unique_ptr<CATM> self(new CATM(aHost));
    self->ConstructL();
    return self.release();
}

CATM::CATM(MTransferHost& aHost) noexcept : iHost(aHost) {}

void CATM::ConstructL()
{
    iUploader.reset(CUATM::NewL(*this, iHost));
    iDownloader.reset(CDATM::NewL(*this, iHost));
}

CATM::~CATM()
{
    // The uploader goes first. Reset empties the pointer before it deletes the engine, so a call
    // that comes back here meanwhile meets the null checks.
    iUploader.reset();
    iDownloader.reset();
}

void CATM::QueueUploadL(const COffMsgAttachment& aAttachment)
{
    if (iUploader)
        iUploader->QueueL(aAttachment);
}

void CATM::QueueDownloadL(const COffMsgAttachment& aAttachment)
{
    if (iDownloader)
        iDownloader->QueueL(aAttachment);
}

void CATM::StartPendingTransfersL()
{
    if (iUploader)
        iUploader->StartNextL();
    if (iDownloader)
        iDownloader->StartNextL();
}

// Drops all work in both engines; the downloader also deletes the partial file of its current
// download.
void CATM::StopTransfers() noexcept
{
    if (iUploader)
        iUploader->ClearQueue();
    if (iDownloader)
        iDownloader->Stop();
}

TInt CATM::HandleActivityL(TBool aFlag, TUint32 aValue)
{
    if (iUploader)
        iUploader->HandleActivityL(aFlag, aValue);
    if (iDownloader)
        iDownloader->HandleActivityL(aFlag, aValue);
    return 0;
}

TInt CATM::HandleInactivityL(TBool aFlag, TUint32 aValue)
{
    if (iUploader)
        iUploader->HandleInactivityL(aFlag, aValue);
    if (iDownloader)
        iDownloader->HandleInactivityL(aFlag, aValue);
    return 0;
}

void CATM::HandleUploadAnnounceCnfL(TUint32 aOldId, TUint32 aNewId, TUint32 aResult,
                                    TUint32 aCause)
{
    if (iUploader)
        iUploader->HandleUploadAnnounceCnfL(aOldId, aNewId, aResult, aCause);
}

void CATM::HandleUploadBlockCnfL(TUint32 aId, TUint64 aOffset, TUint32 aResult, TUint32 aCause)
{
    if (!iUploader)
        return;
    if (iUploader->IsParallel())
        iUploader->HandleBlockCnfParallelL(aId, aOffset, aResult, aCause);
    else
        iUploader->HandleBlockCnfL(aId, aOffset, aResult, aCause);
}

void CATM::HandleDataCnfL(const TDesC16& aContentType, TUint32 aRequestNumber,
                          const TDesC8& aData)
{
    if (iUploader)
        iUploader->HandleDataCnfL(aContentType, aRequestNumber, aData);
}

void CATM::HandleEnvelopeCreatedL(const TDesC8& aEnvelope, TUint32 aRequestNumber)
{
    if (iUploader)
        iUploader->HandleEnvelopeCreatedL(aEnvelope, aRequestNumber);
}

void CATM::HandleDownloadStartCnfL(TUint32 aId, TUint64 aSize, TUint32 aResult,
                                   TUint32 aCause)
{
    if (iDownloader)
        iDownloader->HandleDownloadStartCnfL(aId, aSize, aResult, aCause);
}

void CATM::HandleDownloadBlockCnfL(TUint32 aId, TUint64 aOffset, const TDesC8& aData,
                                   TUint32 aResult, TUint32 aCause)
{
    if (!iDownloader)
        return;
    // The mode is kept in the uploader alone, so it is asked here for a download too. The parallel
    // handler stores the block without asking for the next, since in that mode the uploader's
    // answers set the pace.
    if (iUploader && iUploader->IsParallel())
        iDownloader->HandleBlockParallelL(aId, aOffset, aData, aResult, aCause);
    else
        iDownloader->HandleBlockL(aId, aOffset, aData, aResult, aCause);
}

// Ownership of the stream comes with the call: the downloader releases one it has no use for, and
// without a downloader it is released here.
void CATM::HandleCipherStreamL(MCipherStream* aStream, TUint32 aId)
{
    if (iDownloader)
        iDownloader->HandleCipherStreamL(aStream, aId);
    else if (aStream)
        aStream->Release();
}

void CATM::HandleTimerL(TUint32 aTimerId)
{
    // Both engines see the timer, and the downloader ignores ids other than its own.
    if (iUploader)
        iUploader->HandleTimerL(aTimerId);
    if (iDownloader)
        iDownloader->HandleTimerL(aTimerId);
}

TBool CATM::IsDownloadQueued(TUint32 aId)
{
    // The download under way is still in the queue, so it counts as queued too.
    return iDownloader && iDownloader->Find(aId);
}

TBool CATM::IsUploadQueued(TUint32 aId)
{
    return iUploader && iUploader->Find(aId);
}

// The engine stays owned here; null when there is none.
CUATMObserver* CATM::Uploader()
{
    return iUploader.get();
}

CDATMObserver* CATM::Downloader()
{
    return iDownloader.get();
}

// Pausing keeps the queues; StartPendingTransfersL takes the transfers up again.
TInt CATM::PauseTransfers()
{
    if (iUploader)
        iUploader->Pause();
    if (iDownloader)
        iDownloader->Pause();
    return 0;
}
