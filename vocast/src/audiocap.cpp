/*
 * Records audio through a wave input device and pushes it on from a worker thread. Filled buffers
 * come in through OnWaveEvent, which queues them and wakes the worker; ProcessBuffer pushes their
 * samples to the next element and hands the buffers back to the device. The queue and the mute
 * flag are used under TAuxLock. Start needs the open state, and Stop only begins a stop that the
 * worker completes.
 */
#include "vocast/audiocap.h"

#include <chrono>

#include "envoq/errors.h"
#include "fixedqueue.h"
#include "handlerlock.h"
#include "workerevents.h"

CAudioCap::CAudioCap(MEnvelopeHandler* aOwner, CQelUtility& aUtility)
    : CQelAsyncHandler(0, KAuxCapComId, &aUtility), IAuxCap(aOwner)
{
}

CAudioCap* CAudioCap::NewL(MEnvelopeHandler* aOwner, CQelUtility& aUtility)
{
    std::unique_ptr<CAudioCap> self(new CAudioCap(aOwner, aUtility));
    self->ConstructL();
    return self.release();
}

void CAudioCap::ConstructL()
{
    BaseConstructL("CAudioCap");
    iEvents = std::make_unique<TWorkerEvents>();
    iQueue = std::make_unique<TFixedQueue<TWaveBuffer, KBufferCount>>();
    iHeaders = std::make_unique<TWaveBuffer[]>(KBufferCount);
    iUnit = std::make_unique<CMediaData>();
    const TUint8 silence[KAuxBlockBytes] = {};
    User::LeaveIfError(iUnit->Set(silence, KAuxBlockBytes, EMediaRawSamples));

    // The device gets this object for its callbacks, and OnWaveEvent uses the events and the
    // queue, so both exist before the open.
    const TInt opened = CWaveIn::Open(iDevice, *this);
    if (opened != KWaveOk)
        ThrowAuxError(opened, MmResultText(opened));

    iData.reset(new (std::nothrow) TUint8[KBufferCount * KAuxBlockBytes]);
    if (!iData)
        ThrowAuxError(1, "GlobalAlloc FAILED!");
    for (TInt i = 0; i < KBufferCount; ++i) {
        TWaveBuffer& header = iHeaders[i];
        header.iData = iData.get() + KAuxBlockBytes * i;
        header.iLength = KAuxBlockBytes;
        header.iUser = i;
        const TInt added = iDevice->AddBuffer(&header);
        if (added != KWaveOk)
            ThrowAuxError(added, MmResultText(added));
    }
    try {
        iWorker = std::thread([this] { WorkerThread(); });
    } catch (const std::system_error& error) {
        ThrowAuxError(error.code().value(), "CAudioCap() couldn't create additional thread!");
    }
}

CAudioCap::~CAudioCap()
{
    // The worker returns buffers to the device, so it is joined before the device is deleted. A
    // construction that threw part way also ends here, hence the tests.
    if (iEvents)
        iEvents->SignalStop();
    if (iWorker.joinable())
        iWorker.join();
    // Closing hands the buffers back through the callback, into the queue.
    delete iDevice;
}

void CAudioCap::OnWaveEvent(TWaveEvent aEvent, TWaveBuffer* aBuffer) noexcept
{
    switch (aEvent) {
    case EWaveOpened:
        iState = EOpen;
        PostAuxMessage(*this, *this, Owner(), EAuxCapOpened);
        break;
    case EWaveDone: {
        TAuxLock lock(*this);
        iQueue->Push(aBuffer);
    }
        iEvents->SignalData();
        break;
    case EWaveClosed:
        break;
    }
}

void CAudioCap::WorkerThread() noexcept
{
    while (iEvents->WaitForData())
        ProcessBuffer();
}

void CAudioCap::ProcessBuffer() noexcept
{
    TWaveBuffer* header;
    TBool mute;
    TBool drained = false;
    TBool stopped = false;
    {
        TAuxLock lock(*this);
        mute = iMute;
        header = iQueue->Pop();
        if (header != nullptr) {
            // One wake takes one buffer, so the signal is raised again while others wait.
            if (!iQueue->IsEmpty())
                iEvents->SignalData();
            else if (iState == EOpen)
                drained = true;
        }
        if (iState == EStopRequested) {
            stopped = true;
            iState = EOpen;
        }
    }
    if (header != nullptr) {
        if (!mute && header->iRecorded > 0 &&
            iUnit->Assign(header->iData, header->iRecorded) == KErrNone) {
            iUnit->SetKind(EMediaRawSamples);
            Push(iUnit.get());
        }
        // The buffer goes back even when muted or empty, and after the push, so the device cannot
        // record over samples still in use.
        iDevice->AddBuffer(header);
    }
    if (stopped) {
        // Let the reset hand back what the device still held.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        PostAuxMessage(*this, *this, Owner(), EAuxCapStopped);
    }
    if (drained)
        PostAuxMessage(*this, *this, Owner(), EAuxCapDrained);
}

void CAudioCap::Start()
{
    if (iState != EOpen)
        ThrowAuxError(-14, "Multiple Start call!");
    {
        TAuxLock lock(*this);
        // Buffers left from the last run return to the device unpushed, so old audio does not open
        // the new recording.
        while (TWaveBuffer* header = iQueue->Pop())
            iDevice->AddBuffer(header);
        iState = ECapturing;
    }
    const TInt started = iDevice->Start();
    if (started != KWaveOk)
        ThrowAuxError(started, MmResultText(started));
}

void CAudioCap::Stop()
{
    if (iState != ECapturing)
        return;
    // The state changes before the reset, so that the worker, woken by the buffers the reset hands
    // back, finds the request.
    iState = EStopRequested;
    iDevice->Reset();
    iDevice->Stop();
}

void CAudioCap::SetMute(TBool aMute)
{
    TAuxLock lock(*this);
    iMute = aMute;
}

TInt CAudioCap::State()
{
    TAuxLock lock(*this);
    return iState;
}
