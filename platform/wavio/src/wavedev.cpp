#include "wavio/wavedev.h"

#include <mutex>

#include "wavedevice.h"

namespace {

std::mutex gSettingsLock;

TWaveSettings& Settings()
{
    static TWaveSettings settings = [] {
        TWaveSettings initial;
        initial.iBackEnd = TWaveSettings::ESoundSystem;
        return initial;
    }();
    return settings;
}

// Opens the stream, then the device that runs it; EWaveOpened follows.
TInt OpenDevice(TBool aInput, MWaveCallback& aCallback, CWaveDevice*& aDevice)
{
    aDevice = nullptr;
    const TWaveSettings settings = WaveSettings();
    std::unique_ptr<MWaveStream> stream;
    TInt result;
    try {
        if (settings.iBackEnd == TWaveSettings::EFile)
            result = aInput ? OpenFileInput(settings, stream) : OpenFileOutput(settings, stream);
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
        return KWaveErrNoMemory;
    }
    aCallback.OnWaveEvent(EWaveOpened, nullptr);
    return KWaveOk;
}

} // namespace

void SetWaveSettings(const TWaveSettings& aSettings)
{
    std::lock_guard lock(gSettingsLock);
    Settings() = aSettings;
}

TWaveSettings WaveSettings()
{
    std::lock_guard lock(gSettingsLock);
    return Settings();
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
