// The play element: media units of PCM at any pace go into a ring of 10 s;
// the output device pulls 20 ms blocks from it, four at a time queued, and is
// fed silence whenever the ring holds less than a block.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "envoq/handler.h"
#include "vocast/auxdevice.h"
#include "vocast/ringbuffer.h"
#include "wavio/wavedev.h"

template <typename T, TInt N>
class TFixedQueue;

// What does not depend on the output device: ring, states, messages.
class CAudioPlayBase : public CQelAsyncHandler, public IAuxPlay
{
public:
    enum TState : TInt
    {
        ECreated = 0,
        EOpen = 1,
        EReceiving = 2,
        EClosing = 4,
    };
    // Messages the element posts to itself (sender 'AUXP').
    enum TSelfMessage : TInt
    {
        EPlayRingDry = 1,
        EPlayPulled = 2,
        // A stop has played out what was queued.
        EPlayHalted = 3,
        // A finish request's audio has left the ring, and more follows it.
        EPlayPastFinish = 4,
    };

    ~CAudioPlayBase() override;

    TInt ProcessMsgL(TQelEnvelope& aEnvelope) final;

    void Write(CMediaData* aUnit) override;
    // Returns at once; the device plays out the ring, then 9001 follows.
    void Stop() override;
    void StopWhenDrained() override;
    void SetVolume(TUint16 /*aVolume*/) override {}
    void Reserved() override {}
    void SetDirection(EAuxDirection /*aDirection*/) override {}
    void ResetReceived() override { iReceived = 0; }
    void PadWithSilence(TInt aBlocks) override;

    TInt PlayState() const noexcept { return iState; }

protected:
    CAudioPlayBase(MEnvelopeHandler* aOwner, CQelUtility& aUtility);
    void ConstructL();

    virtual TInt ProcessOtherMsgL(TQelEnvelope& /*aEnvelope*/) { return 0; }
    virtual void OpenDeviceL() = 0;
    virtual void StartOutput() = 0;
    // Stops feeding silence, so that the device plays out the ring; true
    // when nothing is left at the device already.
    virtual TBool HaltOutput() = 0;
    // Stops the device at once.
    virtual void ResetOutput() = 0;
    virtual void CloseDevice() = 0;

    // Moves aBytes from the ring into aTarget when it holds that much, else
    // nothing; the device side calls it. Returns the bytes moved.
    TInt ReadSamples(TUint8* aTarget, TInt aBytes) noexcept;
    void PostSelf(TInt aId) noexcept;
    // Ends the element's life: later writes are dropped.
    void MarkClosing();
    TBool StopPending() const noexcept { return iStopPending; }

    std::atomic<TInt> iBlockSize{KAuxBlockBytes};

private:
    TBool RingBelowBlock() const noexcept;
    void FinishStop();
    // Ends a finish request; the caller holds the play lock.
    void FinishRequestedPlay(TBool aClearRing);

    std::atomic<TInt> iState{ECreated};
    std::unique_ptr<CRingBuffer16> iRing;
    std::atomic<TBool> iDry{false};
    std::recursive_mutex iPlayLock;
    std::atomic<TInt> iReceived{0};
    TBool iFinishRequested = false;
    std::atomic<TBool> iStopPending{false};
    // Audio that streams on without a pause keeps the ring from running dry:
    // a finish request also ends once the samples queued when it came have
    // been read. Guarded by iReadLock, which orders it against the reads.
    static constexpr TInt KNoFinishMark = -1;
    static constexpr TInt KPastFinishMark = -2;
    std::mutex iReadLock;
    TInt iUntilFinish = KNoFinishMark;
};

// The waveform output device under the play element.
class CAudioPlay final : public CAudioPlayBase, private MWaveCallback
{
public:
    static constexpr TInt KHeaderCount = 10;
    // Each block queued here adds 20 ms to what the listener hears late;
    // four keep the device fed through a late refill.
    static constexpr TInt KBlocksAtDevice = 4;

    static CAudioPlay* NewL(MEnvelopeHandler* aOwner, CQelUtility& aUtility);
    ~CAudioPlay() override;

private:
    using TQueue = TFixedQueue<TWaveBuffer, KHeaderCount>;

    CAudioPlay(MEnvelopeHandler* aOwner, CQelUtility& aUtility);
    void ConstructL();

    void OpenDeviceL() override;
    void StartOutput() override;
    TBool HaltOutput() override;
    void ResetOutput() override;
    void CloseDevice() override;

    void OnWaveEvent(TWaveEvent aEvent, TWaveBuffer* aBuffer) noexcept override;
    void OnBufferDone(TWaveBuffer* aBuffer) noexcept;
    void FlushQueued();
    // Throws on the caller's thread when aThrow, else reports.
    void WriteToDevice(TWaveBuffer* aBuffer, TBool aThrow);
    void QueueSilence();

    TBool iPlaying = false;
    TBool iDraining = false;
    CWaveOut* iDevice = nullptr;
    TInt iInFlight = 0;
    std::unique_ptr<TQueue> iFree;
    std::unique_ptr<TQueue> iFilled;
    std::unique_ptr<TWaveBuffer[]> iHeaders;
    std::unique_ptr<TUint8[]> iBlocks;
    std::unique_ptr<TUint8[]> iScratch;
};
