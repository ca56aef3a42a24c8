#include "wavedevice.h"

#include <utility>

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
    iChanged.notify_all();
    iStream->Interrupt();
    if (iThread.joinable())
        iThread.join();
    HandBack(iQueue);
    iCallback.OnWaveEvent(EWaveClosed, nullptr);
}

TInt CWaveDevice::Queue(TWaveBuffer* aBuffer)
{
    if (aBuffer == nullptr || aBuffer->iData == nullptr || aBuffer->iLength < 0)
        return KWaveErrInvalidParam;
    {
        std::lock_guard lock(iLock);
        if (iQueue.empty() && iDeadline < std::chrono::steady_clock::now())
            iDeadline = std::chrono::steady_clock::now();
        iQueue.push_back(aBuffer);
    }
    iChanged.notify_all();
    return KWaveOk;
}

TInt CWaveDevice::SetRunning(TBool aRunning)
{
    TInt result;
    {
        std::lock_guard lock(iLock);
        result = ChangeRunning(aRunning);
    }
    iChanged.notify_all();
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
        held.swap(iQueue);
        ChangeRunning(aKeepRunning);
        ++iResets;
    }
    iChanged.notify_all();
    iStream->Interrupt();
    HandBack(held);
}

void CWaveDevice::HandBack(std::deque<TWaveBuffer*>& aBuffers) noexcept
{
    for (TWaveBuffer* buffer : aBuffers)
        iCallback.OnWaveEvent(EWaveDone, buffer);
    aBuffers.clear();
}

void CWaveDevice::ThreadMain()
{
    std::unique_lock lock(iLock);
    for (;;) {
        iChanged.wait(lock, [&] { return iClosing || (iRunning && !iQueue.empty()); });
        if (iClosing)
            return;
        TWaveBuffer* buffer = iQueue.front();
        if (iPeriodPerSample.count() > 0) {
            // A file is paced by the samples it has moved so far.
            const TUint64 resets = iResets;
            const TInt bytes = buffer->iRecorded > 0 ? buffer->iRecorded : buffer->iLength;
            const auto deadline = iDeadline + iPeriodPerSample * (bytes / 2);
            if (iChanged.wait_until(lock, deadline, [&] { return iClosing || iResets != resets; }))
                continue;
            iDeadline = deadline;
        }
        iQueue.pop_front();
        lock.unlock();
        iStream->Transfer(*buffer);
        iCallback.OnWaveEvent(EWaveDone, buffer);
        lock.lock();
    }
}
