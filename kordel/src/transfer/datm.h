// The downloader: fetches each queued attachment in blocks, deciphers them
// into "<target>.part" and gives the file its target name once every block
// has arrived and the stream has authenticated the whole.
#pragma once

#include <vector>

#include "horlo/horlo.h"
#include "kordel/atm.h"
#include "transfer/blocksizer.h"
#include "transfer/tmlist.h"

class CDATM final : public CBase, public CDATMObserver, public CTMList
{
public:
    static CDATM* NewL(CATM& aOwner, MTransferHost& aHost);
    ~CDATM() override;

    void QueueL(const COffMsgAttachment& aAttachment);
    void StartNextL();
    void Stop() noexcept;

    TInt HandleActivityL(TBool, TUint32) override { return 0; }
    TInt HandleInactivityL(TBool, TUint32) override { return 0; }
    void HandleDownloadStartCnfL(TUint32 aId, TUint64 aSize, TUint32 aResult,
                                 TUint32 aCause) override;
    void HandleBlockL(TUint32 aId, TUint64 aOffset, const TDesC8& aData, TUint32 aResult,
                      TUint32 aCause) override;
    void HandleBlockParallelL(TUint32 aId, TUint64 aOffset, const TDesC8& aData,
                              TUint32 aResult, TUint32 aCause) override;
    void RequestNextBlockL() override;
    void HandleCipherStreamL(MCipherStream* aStream, TUint32 aId) override;
    void HandleTimerL(TUint32 aTimerId) override;
    void RemoveDownloadsL(const TIdList& aIds) override;
    void StopDownloadL(TUint32 aId) override;
    void Pause() override;
    TBool HasQueued() override { return Count() > 0; }
    TBool IsStarted() override { return iStarted; }
    void RequestParallelSwitch() override;
    void RequestNextBlockParallelL() override;
    TBlockSizer& BlockSizer() override { return iSizer; }

private:
    static constexpr TUint64 KNone = ~TUint64(0);
    // Passed to the server unchanged.
    static constexpr TInt KServerTimeout = 10000;
    // Blocks asked for at once while the block size is at its largest, so
    // that the server reads the next while this one travels and is
    // deciphered; the server holds that many answers for a slow reader.
    static constexpr std::size_t KBlocksInFlight = 3;

    CDATM(CATM& aOwner, MTransferHost& aHost) noexcept;
    void ConstructL();

    static TBool IsQueueStartable(const COffMsgAttachment& aAttachment) noexcept;
    void NextBlockL(TBool aParallel);
    // Asks for the blocks after those asked for, as many as may be in flight.
    void AskAheadL(COffMsgAttachment& aAttachment, TBool aParallel);
    void AskL(COffMsgAttachment& aAttachment, TUint64 aOffset, TUint32 aLength);
    void CompleteL(COffMsgAttachment& aAttachment, TBool aParallel);
    void TakeBlockL(TUint32 aId, TUint64 aOffset, const TDesC8& aData, TUint32 aResult,
                    TUint32 aCause, TBool aParallel);
    void ReportL(COffMsgAttachment& aAttachment);
    void FailL(COffMsgAttachment& aAttachment, TUint32 aCause);
    // Closes the files and deletes the partial one.
    void DiscardPartL();
    void CloseFiles() noexcept;
    void DeleteFileL(const TDesC16& aPath);

    CATM& iOwner;
    TUint64 iNextOffset = KNone;
    TUint64 iLastOffset = KNone;
    TUint64 iTotalSize = KNone;
    struct TAsked
    {
        TUint64 iOffset;
        TUint32 iLength;
    };
    // Asked for and not answered yet, oldest first.
    std::vector<TAsked> iAsked;
    // The offset of the block being measured, or none.
    TUint64 iMeasured = KNone;
    TReleased<MAttachmentFileWriter> iWriter;
    TReleased<MCipherStream> iStream;
    TUserTimer iTimer;
    TOwnedText iPartPath;
    TBool iPaused = false;
    TBlockSizer iSizer;
    TBool iStarted = false;
    TBool iSwitch = false;
};
