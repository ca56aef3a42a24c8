/*
 * Holds the settings for the whole process and opens devices from them. Open copies the settings
 * and the recording under the lock, picks a file or sound-system stream, and gives it to a
 * CWaveDevice that runs it and reports to the callback. CWaveIn and CWaveOut each own one such
 * device and pass their calls on to it. Exceptions for lack of memory or of a thread end here as
 * device results.
 */
#include "wavio/wavedev.h"

#include <mutex>

#include "recording.h"
#include "wavedevice.h"

namespace {

std::mutex gSettingsLock;

struct TSettingsState
{
    TWaveSettings iSettings;
    // What the outputs opened under these settings play into.
    std::shared_ptr<CRecording> iRecording;
};

// Callers hold gSettingsLock while they use the reference. The state is built at the first call,
// so it does not depend on the order in which globals are initialised.
TSettingsState& Settings()
{
    static TSettingsState state = [] {
        TSettingsState initial;
        initial.iSettings.iBackEnd = TWaveSettings::ESoundSystem;
        // Has no path and no pace; it is there so that iRecording is never null.
        initial.iRecording = std::make_shared<CRecording>(std::string(), 0.0);
        return initial;
    }();
    return state;
}

// Opens the stream, then the device that runs it; EWaveOpened follows.
TInt OpenDevice(TBool aInput, MWaveCallback& aCallback, CWaveDevice*& aDevice)
{
    aDevice = nullptr;
    TWaveSettings settings;
    std::shared_ptr<CRecording> recording;
    {
        // Only the copying is locked: opening a file or a sound device may take long, and a change
        // of settings meanwhile counts for later opens alone.
        std::lock_guard lock(gSettingsLock);
        settings = Settings().iSettings;
        recording = Settings().iRecording;
    }
    std::unique_ptr<MWaveStream> stream;
    TInt result;
    try {
        if (settings.iBackEnd == TWaveSettings::EFile)
            result = aInput ? OpenFileInput(settings, stream)
                            : OpenFileOutput(settings, recording, stream);
        else
            result = aInput ? OpenSoundInput(stream) : OpenSoundOutput(stream);
        if (result != KWaveOk)
            return result;
        auto device = std::make_unique<CWaveDevice>(std::move(stream), aCallback, !aInput,
                                                    settings.iSpeed);
        device->Launch();
        aDevice = device.release();
    } catch (const std::bad_alloc&) {
        return KWaveErrNoMemory;
    } catch (const std::system_error&) {
        // The standard library throws this when a thread cannot be started.
        return KWaveErrNoMemory;
    }
    // Made on the caller's thread, after everything that can fail in here.
    aCallback.OnWaveEvent(EWaveOpened, nullptr);
    return KWaveOk;
}

} // namespace

void SetWaveSettings(const TWaveSettings& aSettings)
{
    // Outputs still open keep the old recording through their own shared pointers, and go on
    // playing into it.
    auto recording = std::make_shared<CRecording>(aSettings.iOutputFile, aSettings.iSpeed);
    std::lock_guard lock(gSettingsLock);
    Settings() = {aSettings, std::move(recording)};
}

TWaveSettings WaveSettings()
{
    std::lock_guard lock(gSettingsLock);
    return Settings().iSettings;
}

TInt CWaveIn::Open(CWaveIn*& aDevice, MWaveCallback& aCallback)
{
    aDevice = nullptr;
    CWaveDevice* device = nullptr;
    const TInt result = OpenDevice(true, aCallback, device);
    if (result != KWaveOk)
        return result;
    aDevice = new (std::nothrow) CWaveIn(device);
    if (aDevice == nullptr) {
        // The device is already running, and without the wrapper nobody else would close it.
        delete device;
        return KWaveErrNoMemory;
    }
    return KWaveOk;
}

CWaveIn::~CWaveIn()
{
    delete iDevice;
}

TInt CWaveIn::AddBuffer(TWaveBuffer* aBuffer)
{
    // An input counts what it records from zero. Write leaves the field alone, because there it
    // says how much to play.
    if (aBuffer != nullptr)
        aBuffer->iRecorded = 0;
    return iDevice->Queue(aBuffer);
}

TInt CWaveIn::Start()
{
    return iDevice->SetRunning(true);
}

TInt CWaveIn::Stop()
{
    return iDevice->SetRunning(false);
}

TInt CWaveIn::Reset()
{
    iDevice->Reset(false);
    return KWaveOk;
}

TInt CWaveOut::Open(CWaveOut*& aDevice, MWaveCallback& aCallback)
{
    aDevice = nullptr;
    CWaveDevice* device = nullptr;
    const TInt result = OpenDevice(false, aCallback, device);
    if (result != KWaveOk)
        return result;
    aDevice = new (std::nothrow) CWaveOut(device);
    if (aDevice == nullptr) {
        delete device;
        return KWaveErrNoMemory;
    }
    return KWaveOk;
}

CWaveOut::~CWaveOut()
{
    delete iDevice;
}

TInt CWaveOut::Write(TWaveBuffer* aBuffer)
{
    return iDevice->Queue(aBuffer);
}

TInt CWaveOut::Reset()
{
    iDevice->Reset(true);
    return KWaveOk;
}
