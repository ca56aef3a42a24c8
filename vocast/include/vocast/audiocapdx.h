// The capture element over the voice-capture object: a capture thread polls
// the object every 10 ms into one of two buffers, a write thread forwards
// the filled ones into the send chain.
#pragma once

#include <atomic>
#include <memory>
#include <thread>

#include "envoq/handler.h"
#include "vocast/auxdevice.h"
#include "wavio/voicecapture.h"

template <typename T, TInt N>
class TFixedQueue;
class TWorkerEvents;

// A buffer over memory its owner provides; it never frees it.
class CStaticMediaBuffer final : public MVcBuffer
{
public:
    CStaticMediaBuffer() noexcept = default;
    void Init(TUint8* aData, TInt aMaxLength) noexcept
    {
        iData = aData;
        iMaxLength = aMaxLength;
        iLength = 0;
    }
    TInt SetLength(TInt aLength) override;
    TInt GetMaxLength(TInt* aLength) override;
    TInt GetBufferAndLength(TUint8** aData, TInt* aLength) override;

private:
    TUint8* iData = nullptr;
    TInt iMaxLength = 0;
    TInt iLength = 0;
};

class CAudioCapDx10 final : public CQelAsyncHandler, public IAuxCap
{
public:
    static constexpr TInt KBufferBytes = 16000;

    // Null when there is no voice-capture object; throws QelException when
    // one exists but refuses its set-up.
    static CAudioCapDx10* NewL(MEnvelopeHandler* aOwner, CQelUtility& aUtility);
    // Takes aCapture; for tests that supply their own object.
    static CAudioCapDx10* NewL(MEnvelopeHandler* aOwner, CQelUtility& aUtility,
                               std::unique_ptr<CVoiceCapture> aCapture);
    ~CAudioCapDx10() override;

    TInt ProcessMsgL(TQelEnvelope& /*aEnvelope*/) override { return 0; }

    void Start() override;
    void Stop() override;
    void SetMute(TBool aMute) override;
    TInt State() override;

private:
    using TQueue = TFixedQueue<CStaticMediaBuffer, 2>;

    CAudioCapDx10(MEnvelopeHandler* aOwner, CQelUtility& aUtility,
                  std::unique_ptr<CVoiceCapture> aCapture);
    void ConstructL();
    void SetPropertyL(TUint32 aId, TVcValue::TKind aKind, TInt aValue, const char* aText);
    void CaptureThread() noexcept;
    void WriteThread() noexcept;
    void WriteStep() noexcept;

    std::unique_ptr<CVoiceCapture> iCapture;
    std::atomic<TInt> iState{ECreated};
    std::unique_ptr<TWorkerEvents> iEvents;
    std::thread iCaptureThread;
    std::thread iWriteThread;
    std::unique_ptr<TUint8[]> iSamples;
    CStaticMediaBuffer iBuffers[2];
    std::unique_ptr<TQueue> iFilled;
    std::unique_ptr<TQueue> iFree;
    TBool iMute = false;
    std::unique_ptr<CMediaData> iUnit;
};
