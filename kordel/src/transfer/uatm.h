// The uploader: announces each queued attachment, gathers its recipients'
// certificates and key envelopes, then sends the file enciphered in blocks.
#pragma once

#include <vector>

#include "horlo/horlo.h"
#include "kordel/atm.h"
#include "transfer/blocksizer.h"
#include "transfer/tmlist.h"

struct TInFlightBlock
{
    TUint64 iOffset;
    TBool iLast;
    std::vector<TUint8> iBytes;
};

class CUATM final : public CBase, public IOutputStream, public CUATMObserver, public CTMList
{
public:
    static constexpr TInt KReadBufferSize = 1048576;
    // What the announcement asks beyond the file's size.
    static constexpr TUint64 KCipherOverhead = 128;
    // Blocks unconfirmed at once while the block size is at its largest: a
    // link that takes the largest block well within the target time is
    // kept busy while the server stores the block before.
    static constexpr std::size_t KBlocksInFlight = 3;

    static CUATM* NewL(CATM& aOwner, MTransferHost& aHost);
    ~CUATM() override;

    void QueueL(const COffMsgAttachment& aAttachment);
    void StartNextL();
    void ClearQueue() noexcept;
    void HandleBlockCnfParallelL(TUint32 aId, TUint64 aOffset, TUint32 aResult, TUint32 aCause);

    // The cipher stream's sink: the ciphertext buffer.
    TInt WriteL(const TUint8* aBytes, TInt aLength) override;
    TInt Close() override { return KErrNone; }

    TInt HandleActivityL(TBool aFlag, TUint32 aValue) override;
    TInt HandleInactivityL(TBool aFlag, TUint32 aValue) override;
    void HandleUploadAnnounceCnfL(TUint32 aOldId, TUint32 aNewId, TUint32 aResult,
                                  TUint32 aCause) override;
    void HandleBlockCnfL(TUint32 aId, TUint64 aOffset, TUint32 aResult,
                         TUint32 aCause) override;
    void HandleDataCnfL(const TDesC16& aContentType, TUint32 aRequestNumber,
                        const TDesC8& aData) override;
    void HandleEnvelopeCreatedL(const TDesC8& aEnvelope, TUint32 aRequestNumber) override;
    void HandleTimerL(TUint32 aTimerId) override;
    void RemoveUploadsL(const TIdList& aIds) override;
    void StopUploadL(TUint32 aId) override;
    TBool IsCurrentUpload(TUint32 aId) override;
    TBool IsEnvelopeRequestPending() override { return iEnvelopePending; }
    TBool IsLastBlockSent() override { return iLastBlock; }
    void SetEnvelopeNotifyPending() override { iNotifyPending = true; }
    void Pause() override;
    TBool HasQueued() override { return Count() > 0; }
    TBool IsSending() override { return iSending; }
    void SetParallelL(TBool aOn) override;
    TBool IsParallel() override { return iParallel; }
    TBlockSizer& BlockSizer() override { return iSizer; }

private:
    CUATM(CATM& aOwner, MTransferHost& aHost) noexcept;
    void ConstructL();

    void OpenAndAnnounceL(COffMsgAttachment& aAttachment);
    void StartForwardedL();
    void TakeStoredKeyL(COffMsgAttachment& aAttachment);
    void RequestCertificatesL();
    void SetCertificateL(COffMsgAttachment& aAttachment, const TDesC8& aCertificate,
                         TBool aCache);
    void ShareCertificateL(const TDesC16& aAddress, const TDesC8& aCertificate);
    void PrepareEnvelopesL();
    void RequestNextEnvelopeL(COffMsgAttachment& aAttachment);
    void SendNextBlockL();
    // Reads the next part of the file into the cipher stream; at the end of
    // the file closes the stream and the file. False on a read error.
    TBool RefillL();
    void SendL(TInt aLength, TBool aLast);
    // Sends the blocks in flight again as they were, from the position.
    void ResendBlockL();
    // Hands the block's bytes to the server; a block sent again keeps them.
    void IssueL(const TInFlightBlock& aBlock);
    // A cleared buffer, its room kept from an earlier block.
    std::vector<TUint8> TakeBuffer();
    // The bytes in flight, which follow the position.
    std::size_t Sent() const noexcept;
    // Drops the acknowledged front block, keeping its buffer for another.
    void ConsumeFront() noexcept;
    // The measure follows the front block in flight, so that with several
    // in flight each is measured from the answer before it.
    void MeasureFront() noexcept;
    void HandleAckL(TUint32 aId, TUint64 aOffset, TUint32 aResult, TUint32 aCause,
                    TBool aParallel);
    void FinishL(COffMsgAttachment& aAttachment);
    void ReportL(COffMsgAttachment& aAttachment, TUint32 aId);
    void FailL(COffMsgAttachment& aAttachment, TUint32 aCause);
    void ResetTransferL();
    void ReleaseTransfer() noexcept;
    static TBool IsQueueStartable(const COffMsgAttachment& aAttachment) noexcept;

    CATM& iOwner;
    TUint64 iPosition = 0;
    TUint64 iConfirmed = ~TUint64(0);
    TBool iLastBlock = false;
    TUint32 iCurrentId = 0;
    std::unique_ptr<TUint8[]> iReadBuffer;
    TInt iReadLength = 0;
    // The ciphertext not yet sent.
    std::vector<TUint8> iUnsent;
    // Sent and unconfirmed, oldest first, each with its own bytes.
    std::vector<TInFlightBlock> iInFlight;
    // Buffers of confirmed blocks, so that a block costs no allocation.
    std::vector<std::vector<TUint8>> iSpare;
    // The offset of the block being measured, or none.
    TUint64 iMeasured = ~TUint64(0);
    TReleased<MAttachmentFileSource> iSource;
    TKeyObject iKey;
    TReleased<MCipherStream> iStream;
    // 0 while nothing is asked.
    TUint32 iRequestNumber = 0;
    TInt iCertificateIndex = 0;
    TInt iEnvelopeIndex = 0;
    TUserTimer iTimer;
    TBool iEnvelopePending = false;
    TBool iNotifyPending = false;
    TBool iPaused = false;
    TBool iSending = false;
    TBool iParallel = false;
    TBlockSizer iSizer;
};
