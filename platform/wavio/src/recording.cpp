/*
 * Counts the outputs open at once and keeps the recording's length in samples, both under one
 * lock. The first Begin makes the file, one after a pause continues it, and the last End closes
 * it, so every Begin that succeeds needs exactly one End.
 */
#include "recording.h"

#include <algorithm>

#include "wavio/wavedev.h"

CRecording::CRecording(std::string aPath, double aSpeed) noexcept
    : iPath(std::move(aPath)), iSpeed(aSpeed)
{
}

TInt CRecording::Begin(TUint64& aPosition)
{
    std::lock_guard lock(iLock);
    if (iOpen == 0) {
        // Opened again after a pause: the loudspeaker was silent meanwhile.
        TBool goOn = iStarted;
        if (goOn && !iPath.empty())
            goOn = iWriter.Continue(iPath) == KWaveOk;
        if (!goOn) {
            // The first output, or a file that went away since.
            iSamples = 0;
            if (!iPath.empty()) {
                const TInt result = iWriter.Open(iPath);
                // Leaves before iOpen is raised, so a failed Begin must not be followed by End.
                if (result != KWaveOk)
                    return result;
            }
        } else if (iSpeed > 0) {
            // At speed 1 a pause of 0.5 s adds 4000 samples of silence.
            const std::chrono::duration<double> closed = std::chrono::steady_clock::now() - iEnded;
            AppendSilence(TUint64(closed.count() * KWaveSampleRate * iSpeed));
        }
    }
    iStarted = true;
    ++iOpen;
    aPosition = iSamples;
    return KWaveOk;
}

void CRecording::AppendSilence(TUint64 aSamples)
{
    iSamples += aSamples;
    if (iPath.empty())
        return;
    static const TUint8 KZeros[4096] = {};
    for (TUint64 left = aSamples; left > 0;) {
        const TUint64 count = std::min<TUint64>(left, sizeof KZeros / 2);
        iWriter.Append(KZeros, TInt(count * 2));
        left -= count;
    }
}

void CRecording::Play(TUint64 aPosition, const TUint8* aBytes, std::size_t aSamples)
{
    std::lock_guard lock(iLock);
    iWriter.Mix(aPosition * 2, aBytes, TInt(aSamples * 2));
    // An output mixed in behind another does not lengthen the recording: 80 samples at 400 leave a
    // length of 800 as it is.
    iSamples = std::max(iSamples, aPosition + aSamples);
}

void CRecording::End() noexcept
{
    std::lock_guard lock(iLock);
    if (--iOpen > 0)
        return;
    iWriter.Close();
    iEnded = std::chrono::steady_clock::now();
}
