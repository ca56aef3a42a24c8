// What the waveform device tests share.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "wavio/wavedev.h"

namespace wavetest {

// Collects what the device hands back.
class TCollector : public MWaveCallback
{
public:
    void OnWaveEvent(TWaveEvent aEvent, TWaveBuffer* aBuffer) noexcept override
    {
        {
            // The lock covers the records alone and is released before iReact runs, so a reaction
            // may take it again. A waiter can therefore wake before the reaction to the same
            // buffer has finished.
            std::lock_guard lock(iLock);
            if (aEvent == EWaveOpened)
                ++iOpened;
            else if (aEvent == EWaveClosed)
                ++iClosed;
            else {
                const auto* samples = reinterpret_cast<const TInt16*>(aBuffer->iData);
                // iRecorded is in bytes, so 320 adds 160 samples; a buffer handed back unrecorded,
                // with 0, adds none but still counts as done.
                iSamples.insert(iSamples.end(), samples, samples + aBuffer->iRecorded / 2);
                iDone.push_back(aBuffer);
            }
        }
        iChanged.notify_all();
        if (aEvent == EWaveDone && iReact)
            iReact(aBuffer);
    }
    // aCount is the total since the collector was made, not since the last call. Gives false if it
    // is not reached within ten seconds.
    bool WaitForDone(std::size_t aCount)
    {
        std::unique_lock lock(iLock);
        return iChanged.wait_for(lock, std::chrono::seconds(10),
                                 [&] { return iDone.size() >= aCount; });
    }

    // Runs on the device's thread after each EWaveDone.
    std::function<void(TWaveBuffer*)> iReact;
    std::mutex iLock;
    std::condition_variable iChanged;
    int iOpened = 0;
    int iClosed = 0;
    std::vector<TInt16> iSamples;
    std::vector<TWaveBuffer*> iDone;
};

} // namespace wavetest
