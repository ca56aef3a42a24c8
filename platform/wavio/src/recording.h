// What the file back-end's outputs play, kept as one loudspeaker would have
// played it: every output opened under one setting plays into the same
// recording, a device opened again goes on after what the last one played
// (with the silence between, when paced), and outputs open at once are mixed.
#pragma once

#include <chrono>
#include <mutex>
#include <string>

#include "wavfile.h"

class CRecording
{
public:
    // aPath: the WAV file, made anew when the first output opens; none keeps
    // only the positions.
    CRecording(std::string aPath, double aSpeed) noexcept;
    CRecording(const CRecording&) = delete;
    CRecording& operator=(const CRecording&) = delete;

    // An output opens: its first sample goes at aPosition (samples from the
    // recording's start). Returns a device result.
    TInt Begin(TUint64& aPosition);
    // Adds aSamples samples (16-bit little-endian) at aPosition to what is
    // there.
    void Play(TUint64 aPosition, const TUint8* aBytes, std::size_t aSamples);
    // An output closed; the file closes with the last one, its header whole.
    void End() noexcept;

private:
    // Under iLock.
    void AppendSilence(TUint64 aSamples);

    std::mutex iLock;
    const std::string iPath;
    const double iSpeed;
    TWavWriter iWriter;
    TUint64 iSamples = 0;
    TInt iOpen = 0;
    TBool iStarted = false;
    std::chrono::steady_clock::time_point iEnded;
};
