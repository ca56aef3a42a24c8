// The part both directions and both back-ends share: the queue of buffers
// held, the device thread that moves them and runs the callbacks, and the
// pacing of streams that have no clock of their own.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "wavio/wavedev.h"

// Wakes a waiting thread without taking a lock, so that the sound system's
// real-time thread may signal it.
class TWaveSignal
{
public:
    TUint32 Seen() const noexcept { return iCount.load(std::memory_order_acquire); }
    void Signal() noexcept
    {
        iCount.fetch_add(1, std::memory_order_acq_rel);
        iCount.notify_all();
    }
    // Returns once signalled after aSeen was read.
    void Wait(TUint32 aSeen) const noexcept { iCount.wait(aSeen, std::memory_order_acquire); }

private:
    std::atomic<TUint32> iCount{0};
};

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
    // Input: fills the buffer, sets its recorded count and returns true.
    // Output: plays its recorded bytes and returns true, or false when the
    // stream holds them until the sound system takes them; the buffer is done
    // once Taken reaches aEnd. May wait for the sound system, but returns
    // once Interrupt is called.
    virtual TBool Transfer(TWaveBuffer& aBuffer, TUint64& aEnd) = 0;
    virtual void Interrupt() noexcept {}
    // Samples the sound system has taken from an output; Progress is
    // signalled at every take. Null for streams that hold nothing.
    virtual TWaveSignal* Progress() noexcept { return nullptr; }
    virtual TUint64 Taken() const noexcept { return 0; }
    // Drops the samples the stream holds, unplayed.
    virtual void Drop() noexcept {}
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
    // Hands back every buffer not yet being moved, with its count as it is;
    // what the stream holds of them is not played.
    void Reset(TBool aKeepRunning);

private:
    // A buffer whose samples the stream holds until the sound system takes
    // them.
    struct THeld
    {
        TWaveBuffer* iBuffer;
        TUint64 iEnd;
    };

    void ThreadMain();
    // Under iLock.
    TInt ChangeRunning(TBool aRunning);
    void Wake() noexcept;
    void HandBack(std::deque<TWaveBuffer*>& aBuffers) noexcept;
    void TakeHeld(std::deque<TWaveBuffer*>& aBuffers);

    std::unique_ptr<MWaveStream> iStream;
    MWaveCallback& iCallback;
    std::chrono::nanoseconds iPeriodPerSample;
    std::mutex iLock;
    std::condition_variable iChanged;
    std::deque<TWaveBuffer*> iQueue;
    std::deque<THeld> iHeld;
    TBool iRunning;
    TBool iClosing = false;
    TUint64 iResets = 0;
    std::chrono::steady_clock::time_point iDeadline{};
    std::thread iThread;
};

class CRecording;

// Back-end makers; each returns a device result.
TInt OpenFileInput(const TWaveSettings& aSettings, std::unique_ptr<MWaveStream>& aStream);
// Plays into aRecording, which every output opened under aSettings shares.
TInt OpenFileOutput(const TWaveSettings& aSettings, const std::shared_ptr<CRecording>& aRecording,
                    std::unique_ptr<MWaveStream>& aStream);
TInt OpenSoundInput(std::unique_ptr<MWaveStream>& aStream);
TInt OpenSoundOutput(std::unique_ptr<MWaveStream>& aStream);
