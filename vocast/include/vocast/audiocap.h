// The waveform capture element: records 20 ms blocks and pushes each into
// the send chain from a worker thread.
#pragma once

#include <memory>
#include <thread>

#include "envoq/handler.h"
#include "vocast/auxdevice.h"
#include "wavio/wavedev.h"

class TWorkerEvents;

template <typename T, TInt N>
class TFixedQueue;

class CAudioCap final : public CQelAsyncHandler, public IAuxCap, private MWaveCallback
{
public:
    // One second of buffers stays at the device.
    static constexpr TInt KBufferCount = 50;

    // Opens the input device; throws QelException when it cannot.
    static CAudioCap* NewL(MEnvelopeHandler* aOwner, CQelUtility& aUtility);
    ~CAudioCap() override;

    TInt ProcessMsgL(TQelEnvelope& /*aEnvelope*/) override { return 0; }

    void Start() override;
    void Stop() override;
    void SetMute(TBool aMute) override;
    TInt State() override;

private:
    CAudioCap(MEnvelopeHandler* aOwner, CQelUtility& aUtility);
    void ConstructL();
    void OnWaveEvent(TWaveEvent aEvent, TWaveBuffer* aBuffer) noexcept override;
    void WorkerThread() noexcept;
    void ProcessBuffer() noexcept;

    CWaveIn* iDevice = nullptr;
    std::atomic<TInt> iState{ECreated};
    std::unique_ptr<TWorkerEvents> iEvents;
    std::unique_ptr<TWaveBuffer[]> iHeaders;
    std::unique_ptr<TUint8[]> iData;
    std::thread iWorker;
    std::unique_ptr<TFixedQueue<TWaveBuffer, KBufferCount>> iQueue;
    TBool iMute = false;
    std::unique_ptr<CMediaData> iUnit;
};
