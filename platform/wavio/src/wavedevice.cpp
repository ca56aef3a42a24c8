/*
 * Buffers go from the caller's Queue to a device thread, which moves each through the stream and
 * hands it back with EWaveDone. The caller's methods change the shared state under iLock and then
 * wake the thread. Callbacks run with the lock released, on the device thread or, for buffers
 * taken back by Reset or the destructor, on the thread that called these. Nothing moves until
 * Launch has started the thread.
 */
#include "wavedevice.h"

#include <utility>

// The period reads iStream, not aStream, which is already moved from; this relies on iStream being
// declared first. At 8 kHz and speed 2 a sample lasts 1e9 / 16000 = 62500 ns; a period of 0 means
// no pacing.
CWaveDevice::CWaveDevice(std::unique_ptr<MWaveStream> aStream, MWaveCallback& aCallback,
                         TBool aRunning, double aSpeed)
    : iStream(std::move(aStream)), iCallback(aCallback),
      iPeriodPerSample(iStream->Paced() && aSpeed > 0
                           ? std::chrono::nanoseconds(
                                 TInt64(1e9 / (double(KWaveSampleRate) * aSpeed)))
                           : std::chrono::nanoseconds(0)),
      iRunning(aRunning)
{
}

void CWaveDevice::Launch()
{
    iThread = std::thread([this] { ThreadMain(); });
}

CWaveDevice::~CWaveDevice()
{
    {
        std::lock_guard lock(iLock);
        iClosing = true;
    }
    // Wake reaches a thread that waits in ThreadMain, Interrupt one inside Transfer; without both,
    // join could block.
    Wake();
    iStream->Interrupt();
    if (iThread.joinable())
        iThread.join();
    std::deque<TWaveBuffer*> held;
    TakeHeld(held);
    HandBack(held);
    iCallback.OnWaveEvent(EWaveClosed, nullptr);
}

TInt CWaveDevice::Queue(TWaveBuffer* aBuffer)
{
    if (aBuffer == nullptr || aBuffer->iData == nullptr || aBuffer->iLength < 0)
        return KWaveErrInvalidParam;
    {
        std::lock_guard lock(iLock);
        // After an idle spell the old deadline lies in the past; kept, it would let new buffers go
        // out in a burst to catch up.
        if (iQueue.empty() && iDeadline < std::chrono::steady_clock::now())
            iDeadline = std::chrono::steady_clock::now();
        iQueue.push_back(aBuffer);
    }
    Wake();
    return KWaveOk;
}

TInt CWaveDevice::SetRunning(TBool aRunning)
{
    TInt result;
    {
        std::lock_guard lock(iLock);
        result = ChangeRunning(aRunning);
    }
    Wake();
    // A stopped input hands back the buffer it was filling, as recorded.
    if (!aRunning)
        iStream->Interrupt();
    return result;
}

TInt CWaveDevice::ChangeRunning(TBool aRunning)
{
    if (aRunning == iRunning)
        return KWaveOk;
    if (aRunning)
        iDeadline = std::chrono::steady_clock::now();
    iRunning = aRunning;
    return iStream->Run(aRunning);
}

void CWaveDevice::Reset(TBool aKeepRunning)
{
    std::deque<TWaveBuffer*> held;
    {
        std::lock_guard lock(iLock);
        TakeHeld(held);
        ChangeRunning(aKeepRunning);
        // Tells a thread inside Transfer, whose buffer is in neither list, that a reset came
        // meanwhile.
        ++iResets;
        iStream->Drop();
    }
    Wake();
    iStream->Interrupt();
    HandBack(held);
}

// Oldest first: what the stream holds, then what waits to be moved.
void CWaveDevice::TakeHeld(std::deque<TWaveBuffer*>& aBuffers)
{
    for (const THeld& held : iHeld)
        aBuffers.push_back(held.iBuffer);
    iHeld.clear();
    aBuffers.insert(aBuffers.end(), iQueue.begin(), iQueue.end());
    iQueue.clear();
}

void CWaveDevice::Wake() noexcept
{
    iChanged.notify_all();
    if (TWaveSignal* progress = iStream->Progress())
        progress->Signal();
}

void CWaveDevice::HandBack(std::deque<TWaveBuffer*>& aBuffers) noexcept
{
    for (TWaveBuffer* buffer : aBuffers)
        iCallback.OnWaveEvent(EWaveDone, buffer);
    aBuffers.clear();
}

void CWaveDevice::ThreadMain()
{
    TWaveSignal* progress = iStream->Progress();
    std::unique_lock lock(iLock);
    for (;;) {
        // Read before the checks, so that no signal after them is lost.
        const TUint32 seen = progress != nullptr ? progress->Seen() : 0;
        if (iClosing)
            return;
        if (!iHeld.empty() && iStream->Taken() >= iHeld.front().iEnd) {
            TWaveBuffer* buffer = iHeld.front().iBuffer;
            iHeld.pop_front();
            // Queue takes this non-recursive lock, so a callback that calls it would deadlock if
            // it were still held.
            lock.unlock();
            iCallback.OnWaveEvent(EWaveDone, buffer);
            lock.lock();
            continue;
        }
        if (!iRunning || iQueue.empty()) {
            // With nothing held only iChanged can bring work; otherwise the stream's signal tells
            // of takes, and Wake raises it too.
            if (iHeld.empty()) {
                iChanged.wait(lock);
            } else {
                lock.unlock();
                progress->Wait(seen);
                lock.lock();
            }
            continue;
        }
        TWaveBuffer* buffer = iQueue.front();
        const TUint64 resets = iResets;
        // The buffer stays in iQueue while its time runs, so Reset can still take it. 320 bytes
        // are 160 samples, 20 ms at speed 1.
        if (iPeriodPerSample.count() > 0) {
            // A file is paced by the samples it has moved so far.
            const TInt bytes = buffer->iRecorded > 0 ? buffer->iRecorded : buffer->iLength;
            const auto deadline = iDeadline + iPeriodPerSample * (bytes / 2);
            if (iChanged.wait_until(lock, deadline, [&] { return iClosing || iResets != resets; }))
                continue;
            // Counting on from the deadline, not from the present time, keeps late wake-ups from
            // adding up.
            iDeadline = deadline;
        }
        iQueue.pop_front();
        lock.unlock();
        TUint64 end = 0;
        TBool done = iStream->Transfer(*buffer, end);
        lock.lock();
        if (!done && iResets != resets) {
            // A reset came while the stream took this one: it is not played.
            iStream->Drop();
            done = true;
        }
        if (done) {
            lock.unlock();
            iCallback.OnWaveEvent(EWaveDone, buffer);
            lock.lock();
        } else {
            iHeld.push_back({buffer, end});
        }
    }
}
