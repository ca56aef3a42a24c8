// A simulated sound device in place of the sound system, behind the calls
// the sound back-end makes: each stream's callback runs on a clock thread of
// its own, one block of frames per period, in real time. Time counts in
// samples from the device's creation: the microphone hears what Speak put on
// its tape at that time, and what each output plays is kept at the time it
// plays it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

#include "kvcommon/types.h"
#include "wavio/wavedev.h"

class CFakeSound
{
public:
    // Puts itself in place of the sound system, and selects the sound-system
    // back-end, until destroyed; every stream must be closed by then.
    CFakeSound();
    ~CFakeSound();
    CFakeSound(const CFakeSound&) = delete;
    CFakeSound& operator=(const CFakeSound&) = delete;

    // Samples since creation.
    TInt64 Now() const;
    // From now on the microphone hears aSamples, then silence; returns when
    // it starts.
    TInt64 Speak(std::vector<TInt16> aSamples);
    // What output aIndex (in the order opened) has played, by time; zeros
    // where it played nothing.
    std::vector<TInt16> Played(std::size_t aIndex = 0);

    struct TStream;

private:
    friend struct TFakeSoundCalls;
    void ClockMain(TStream& aStream);

    const TWaveSettings iSettings = WaveSettings();
    const std::chrono::steady_clock::time_point iEpoch = std::chrono::steady_clock::now();
    std::mutex iLock;
    std::vector<TInt16> iTape;
    TInt64 iTapeStart = 0;
    std::list<TStream> iStreams;
    std::vector<std::vector<TInt16>> iPlayed;
};
