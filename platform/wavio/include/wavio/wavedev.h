// Waveform audio devices of our own: 16-bit mono PCM at 8000 samples per
// second, moved in buffers that the caller hands in and gets back through its
// callback. A device runs its callbacks on a thread of its own, never on the
// sound system's real-time thread, so a callback may take locks; it must not
// call back into the device that called it, except AddBuffer and Write.
#pragma once

#include <chrono>
#include <string>

#include "kvcommon/types.h"

// Device results, numbered as the engine's result texts expect (0 is done).
constexpr TInt KWaveOk = 0;
constexpr TInt KWaveErrUnspecified = 1;
constexpr TInt KWaveErrBadDevice = 2;
constexpr TInt KWaveErrBadHandle = 5;
constexpr TInt KWaveErrNoDriver = 6;
constexpr TInt KWaveErrNoMemory = 7;
constexpr TInt KWaveErrInvalidParam = 11;
constexpr TInt KWaveErrBadFormat = 32;

constexpr TInt KWaveSampleRate = 8000;

// One buffer handed to a device. The caller owns it and its bytes; the device
// holds it from AddBuffer or Write until the done callback.
struct TWaveBuffer
{
    TUint8* iData = nullptr;
    TInt iLength = 0;   // bytes of room
    TInt iRecorded = 0; // bytes recorded (input) or to play (output)
    TInt iUser = 0;
};

enum TWaveEvent : TInt
{
    EWaveOpened,
    EWaveDone, // the buffer is the caller's again
    EWaveClosed,
};

class MWaveCallback
{
public:
    virtual void OnWaveEvent(TWaveEvent aEvent, TWaveBuffer* aBuffer) noexcept = 0;

protected:
    ~MWaveCallback() = default;
};

// Told by the file back-end of each buffer it moves, on the device's thread,
// so that the way from one process's microphone to another's loudspeaker can
// be timed on the machine's steady clock.
class MWaveTimeline
{
public:
    // aFirst: the position of the buffer's first sample: for an input,
    // samples moved since the stream opened; for an output, its place in
    // what the settings' outputs played (the recording's sample number).
    // aBegan: when the buffer's period began, that is when its first sample
    // was recorded or played.
    virtual void OnWaveMoved(TBool aInput, TUint64 aFirst, TInt aSamples,
                             std::chrono::steady_clock::time_point aBegan) noexcept = 0;

protected:
    ~MWaveTimeline() = default;
};

// Where audio comes from and goes to. The sound system reaches real devices;
// files stand in for them in tests and on machines without sound.
struct TWaveSettings
{
    enum TBackEnd : TInt
    {
        ESoundSystem,
        EFile,
    };
    TBackEnd iBackEnd = EFile;
    // WAV file read as the microphone (8 kHz mono 16-bit); after its end, or
    // without one, the microphone records silence.
    std::string iInputFile;
    // WAV file that receives what is played; none drops it. It is made anew
    // when the first output opens under these settings and keeps everything
    // played until they change, as a loudspeaker would have played it: an
    // output opened again goes on after the last one, with the silence
    // between when paced, and outputs open at once are mixed.
    std::string iOutputFile;
    // Pace of the file back-end as a multiple of real time; 0 runs as fast as
    // buffers are handed in.
    double iSpeed = 1.0;
    // Whether the voice-capture object is offered (else only plain input).
    TBool iVoiceCapture = true;
    // Told of every buffer the file back-end moves; none: nobody is told.
    MWaveTimeline* iTimeline = nullptr;
};

// The settings that devices opened from now on use; any thread. The default
// is the sound system. Each call begins a new recording.
void SetWaveSettings(const TWaveSettings& aSettings);
TWaveSettings WaveSettings();

class CWaveDevice;

// Input: records only while started, and pushes each filled buffer back
// through EWaveDone; Stop hands back the buffer being filled, and Reset every
// buffer still held, with what it recorded.
class CWaveIn
{
public:
    // Opens the input; aCallback gets EWaveOpened before Open returns.
    static TInt Open(CWaveIn*& aDevice, MWaveCallback& aCallback);
    // Resets and closes (EWaveClosed).
    ~CWaveIn();
    CWaveIn(const CWaveIn&) = delete;
    CWaveIn& operator=(const CWaveIn&) = delete;

    TInt AddBuffer(TWaveBuffer* aBuffer);
    TInt Start();
    TInt Stop();
    TInt Reset();

private:
    explicit CWaveIn(CWaveDevice* aDevice) noexcept : iDevice(aDevice) {}
    CWaveDevice* iDevice;
};

// Output: every written buffer plays in order and comes back through
// EWaveDone once the device has taken it; Reset hands back the unplayed ones
// at once, and they are not played.
class CWaveOut
{
public:
    static TInt Open(CWaveOut*& aDevice, MWaveCallback& aCallback);
    ~CWaveOut();
    CWaveOut(const CWaveOut&) = delete;
    CWaveOut& operator=(const CWaveOut&) = delete;

    TInt Write(TWaveBuffer* aBuffer);
    TInt Reset();

private:
    explicit CWaveOut(CWaveDevice* aDevice) noexcept : iDevice(aDevice) {}
    CWaveDevice* iDevice;
};
