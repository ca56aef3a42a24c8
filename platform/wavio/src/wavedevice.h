// The part both directions and both back-ends share: the queue of buffers
// held, the device thread that moves them and runs the callbacks, and the
// pacing of streams that have no clock of their own.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "wavio/wavedev.h"

// Moves one buffer's samples between the device and the back-end.
class MWaveStream
{
public:
    virtual ~MWaveStream() = default;
    // Whether the device must pace the stream (files have no clock).
    virtual TBool Paced() const noexcept = 0;
    // Starts or stops the clock of an input: nothing recorded while it is
    // stopped is delivered. Returns a device result.
    virtual TInt Run(TBool /*aRunning*/) noexcept { return KWaveOk; }
    // Input: fills the buffer and sets its recorded count. Output: plays its
    // recorded bytes. May wait for the sound system, but returns once
    // Interrupt is called.
    virtual void Transfer(TWaveBuffer& aBuffer) = 0;
    virtual void Interrupt() noexcept {}
};

class CWaveDevice
{
public:
    // aRunning: whether buffers move before Start (output devices).
    CWaveDevice(std::unique_ptr<MWaveStream> aStream, MWaveCallback& aCallback, TBool aRunning,
                double aSpeed);
    // Ends the thread, hands back what it still holds, then EWaveClosed.
    ~CWaveDevice();
    CWaveDevice(const CWaveDevice&) = delete;
    CWaveDevice& operator=(const CWaveDevice&) = delete;

    void Launch();
    TInt Queue(TWaveBuffer* aBuffer);
    // Returns a device result.
    TInt SetRunning(TBool aRunning);
    // Hands back every buffer not yet being moved, with its count as it is.
    void Reset(TBool aKeepRunning);

private:
    void ThreadMain();
    // Under iLock.
    TInt ChangeRunning(TBool aRunning);
    void HandBack(std::deque<TWaveBuffer*>& aBuffers) noexcept;

    std::unique_ptr<MWaveStream> iStream;
    MWaveCallback& iCallback;
    std::chrono::nanoseconds iPeriodPerSample;
    std::mutex iLock;
    std::condition_variable iChanged;
    std::deque<TWaveBuffer*> iQueue;
    TBool iRunning;
    TBool iClosing = false;
    TUint64 iResets = 0;
    std::chrono::steady_clock::time_point iDeadline{};
    std::thread iThread;
};

// Back-end makers; each returns a device result.
TInt OpenFileInput(const TWaveSettings& aSettings, std::unique_ptr<MWaveStream>& aStream);
TInt OpenFileOutput(const TWaveSettings& aSettings, std::unique_ptr<MWaveStream>& aStream);
TInt OpenSoundInput(std::unique_ptr<MWaveStream>& aStream);
TInt OpenSoundOutput(std::unique_ptr<MWaveStream>& aStream);
