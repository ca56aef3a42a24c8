/*
 * Records 8 kHz mono speech through a voice capture object, using two buffers and two threads. The
 * capture thread polls for audio into the buffer it holds and swaps it for a free one; the write
 * thread pushes filled buffers to the next element and returns them to the free queue. Both queues
 * and the mute flag are shared under TAuxLock. Start lets the capture thread run, while Stop only
 * leaves a request that the write thread carries out.
 */
#include "vocast/audiocapdx.h"

#include <chrono>

#include "envoq/errors.h"
#include "fixedqueue.h"
#include "handlerlock.h"
#include "workerevents.h"

TInt CStaticMediaBuffer::SetLength(TInt aLength)
{
    iLength = aLength;
    return KVcOk;
}

TInt CStaticMediaBuffer::GetMaxLength(TInt* aLength)
{
    if (aLength == nullptr)
        return KVcErrInvalid;
    *aLength = iMaxLength;
    return KVcOk;
}

TInt CStaticMediaBuffer::GetBufferAndLength(TUint8** aData, TInt* aLength)
{
    // Either pointer may be null and is then skipped, whereas GetMaxLength answers null with
    // KVcErrInvalid.
    if (aData != nullptr)
        *aData = iData;
    if (aLength != nullptr)
        *aLength = iLength;
    return KVcOk;
}

CAudioCapDx10::CAudioCapDx10(MEnvelopeHandler* aOwner, CQelUtility& aUtility,
                             std::unique_ptr<CVoiceCapture> aCapture)
    : CQelAsyncHandler(0, KAuxCapComId, &aUtility), IAuxCap(aOwner),
      iCapture(std::move(aCapture))
{
}

CAudioCapDx10* CAudioCapDx10::NewL(MEnvelopeHandler* aOwner, CQelUtility& aUtility)
{
    std::unique_ptr<CVoiceCapture> capture = CVoiceCapture::Create();
    // No capture object gives a null result, not an exception, so callers must test for it.
    if (!capture)
        return nullptr;
    return NewL(aOwner, aUtility, std::move(capture));
}

CAudioCapDx10* CAudioCapDx10::NewL(MEnvelopeHandler* aOwner, CQelUtility& aUtility,
                                   std::unique_ptr<CVoiceCapture> aCapture)
{
    std::unique_ptr<CAudioCapDx10> self(new CAudioCapDx10(aOwner, aUtility, std::move(aCapture)));
    self->ConstructL();
    return self.release();
}

void CAudioCapDx10::SetPropertyL(TUint32 aId, TVcValue::TKind aKind, TInt aValue,
                                 const char* aText)
{
    const TInt result = iCapture->SetProperty(aId, {aKind, aValue});
    if (result != KVcOk)
        ThrowAuxError(result, aText);
}

void CAudioCapDx10::ConstructL()
{
    BaseConstructL("CAudioCapDx10");
    iEvents = std::make_unique<TWorkerEvents>();
    iFilled = std::make_unique<TQueue>();
    iFree = std::make_unique<TQueue>();
    iUnit = std::make_unique<CMediaData>();
    iSamples = std::make_unique<TUint8[]>(2 * KBufferBytes);
    iBuffers[0].Init(iSamples.get(), KBufferBytes);
    iBuffers[1].Init(iSamples.get() + KBufferBytes, KBufferBytes);
    iFree->Push(&iBuffers[0]);
    iFree->Push(&iBuffers[1]);
    // Reserve the unit's room now: the write thread then never allocates.
    iUnit->Assign(iSamples.get(), KBufferBytes);

    // The capture object is set up fully before the threads start, because the capture thread uses
    // it without a lock. A refused setting throws and ends the construction.
    SetPropertyL(EVcFeatureMode, TVcValue::EBool, 1, "Turn on feature modes failed");
    SetPropertyL(EVcNoiseSuppression, TVcValue::EInt, 1, "Turn on noise suppression failed");
    SetPropertyL(EVcGainControl, TVcValue::EBool, 1, "Turn on AGC failed");
    SetPropertyL(EVcCenterClip, TVcValue::EBool, 1, "Turn on center clip failed");
    const TInt typed = iCapture->SetOutputType(8000, 1, 16);
    if (typed != KVcOk)
        ThrowAuxError(typed, "SetOutputType failed");
    TVcValue frameSize;
    const TInt read = iCapture->GetProperty(EVcFrameSize, frameSize);
    if (read != KVcOk)
        ThrowAuxError(read, "GetFeatureFrameSize failed");

    try {
        iCaptureThread = std::thread([this] { CaptureThread(); });
    } catch (const std::system_error& error) {
        ThrowAuxError(error.code().value(), "CAudioCapDx10() couldn't create Capture thread!");
    }
    // If this thread cannot start, the exception deletes the object, and the destructor stops and
    // joins the capture thread already waiting.
    try {
        iWriteThread = std::thread([this] { WriteThread(); });
    } catch (const std::system_error& error) {
        ThrowAuxError(error.code().value(), "CAudioCapDx10() couldn't create Write thread!");
    }
    iState = EOpen;
    PostAuxMessage(*this, *this, Owner(), EAuxCapOpened);
}

CAudioCapDx10::~CAudioCapDx10()
{
    if (iEvents)
        iEvents->SignalStop();
    if (iCaptureThread.joinable())
        iCaptureThread.join();
    if (iWriteThread.joinable())
        iWriteThread.join();
    // The capture thread calls into this object, so it goes only after the join.
    iCapture.reset();
}

void CAudioCapDx10::CaptureThread() noexcept
{
    CStaticMediaBuffer* current;
    {
        TAuxLock lock(*this);
        current = iFree->Pop();
    }
    if (current == nullptr)
        return;
    while (iEvents->WaitUntilRunning()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const TInt result = iCapture->ProcessOutput(*current);
        if (result < 0) {
            ReportError(-2, result);
            return;
        }
        if (result == KVcNothing) {
            current->SetLength(0);
        } else if (result == KVcOk) {
            TBool handed = false;
            {
                TAuxLock lock(*this);
                // The buffer is handed over only when another can take its place, so this thread
                // is never without one. Holding A with B free, it queues A and goes on with B; if
                // A is not back by the next audio, B is emptied and used again.
                if (iFree->IsEmpty()) {
                    // Both buffers are out: this audio is dropped.
                    current->SetLength(0);
                } else {
                    iFilled->Push(current);
                    current = iFree->Pop();
                    handed = true;
                }
            }
            if (handed)
                iEvents->SignalData();
        }
    }
}

void CAudioCapDx10::WriteThread() noexcept
{
    while (iEvents->WaitForData())
        WriteStep();
}

void CAudioCapDx10::WriteStep() noexcept
{
    CStaticMediaBuffer* buffer;
    TBool mute;
    TBool stopped = false;
    {
        TAuxLock lock(*this);
        mute = iMute;
        buffer = iFilled->Pop();
        if (buffer != nullptr && !iFilled->IsEmpty())
            iEvents->SignalData();
        // Stop raises no signal, so the request is seen at the next wake, normally for a filled
        // buffer. That buffer is still pushed below unless muted.
        if (iState == EStopRequested) {
            iEvents->SetRunning(false);
            stopped = true;
            iState = EOpen;
        }
    }
    if (buffer != nullptr) {
        TUint8* data = nullptr;
        TInt length = 0;
        buffer->GetBufferAndLength(&data, &length);
        if (!mute && length > 0 && iUnit->Assign(data, length) == KErrNone) {
            iUnit->SetKind(EMediaRawSamples);
            Push(iUnit.get());
        }
        // Emptied and freed only after the push, since the capture thread may fill it as soon as
        // it is in the free queue.
        buffer->SetLength(0);
        TAuxLock lock(*this);
        iFree->Push(buffer);
    }
    if (stopped) {
        PostAuxMessage(*this, *this, Owner(), EAuxCapStopped);
        PostAuxMessage(*this, *this, Owner(), EAuxCapDrained);
    }
}

void CAudioCapDx10::Start()
{
    if (iState != EOpen)
        ThrowAuxError(-14, "Multiple Start call!");
    {
        TAuxLock lock(*this);
        // Filled buffers of an earlier run are emptied and freed without being pushed. The one the
        // capture thread holds is not touched.
        while (CStaticMediaBuffer* buffer = iFilled->Pop()) {
            buffer->SetLength(0);
            iFree->Push(buffer);
        }
        iState = ECapturing;
    }
    // Running comes last, so the write thread meets the first new buffer in the capturing state.
    iEvents->SetRunning(true);
}

void CAudioCapDx10::Stop()
{
    if (iState == ECapturing)
        iState = EStopRequested;
}

void CAudioCapDx10::SetMute(TBool aMute)
{
    TAuxLock lock(*this);
    iMute = aMute;
}

TInt CAudioCapDx10::State()
{
    TAuxLock lock(*this);
    return iState;
}
