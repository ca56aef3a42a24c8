// The sound-system calls the sound back-end makes: PortAudio's own, unless a
// simulated device has been put in their place.
#pragma once

#include <portaudio.h>

struct TSoundApi
{
    PaError (*iInitialize)();
    PaError (*iTerminate)();
    PaError (*iOpenDefaultStream)(PaStream** aStream, int aInputChannels, int aOutputChannels,
                                  PaSampleFormat aFormat, double aSampleRate,
                                  unsigned long aFramesPerBuffer, PaStreamCallback* aCallback,
                                  void* aUserData);
    PaError (*iStartStream)(PaStream* aStream);
    // Stops at once: the callback has returned for good when it does.
    PaError (*iAbortStream)(PaStream* aStream);
    PaError (*iCloseStream)(PaStream* aStream);
};

// The calls streams opened from now on make; any thread.
const TSoundApi& SoundApi() noexcept;
// Null puts PortAudio back.
void SetSoundApi(const TSoundApi* aApi) noexcept;
