// File streams: samples from a WAV file, then silence; played samples into a
// WAV file.
#include <algorithm>
#include <cstring>
#include <vector>

#include "wavedevice.h"
#include "wavfile.h"

namespace {

// Tells the settings' timeline of each buffer moved. A paced device moves a
// buffer once its period has passed, so the period began one buffer earlier.
class TTimelineTeller
{
public:
    TTimelineTeller(const TWaveSettings& aSettings, TBool aInput) noexcept
        : iTimeline(aSettings.iTimeline), iInput(aInput), iSpeed(aSettings.iSpeed)
    {
    }
    void Moved(std::size_t aSamples) noexcept
    {
        if (iTimeline == nullptr)
            return;
        auto began = std::chrono::steady_clock::now();
        if (iSpeed > 0)
            began -= std::chrono::nanoseconds(
                TInt64(1e9 * double(aSamples) / (double(KWaveSampleRate) * iSpeed)));
        iTimeline->OnWaveMoved(iInput, iPosition, TInt(aSamples), began);
        iPosition += aSamples;
    }

private:
    MWaveTimeline* iTimeline;
    TBool iInput;
    double iSpeed;
    TUint64 iPosition = 0;
};

class CFileInput final : public MWaveStream
{
public:
    CFileInput(std::vector<TInt16> aSamples, const TWaveSettings& aSettings) noexcept
        : iSamples(std::move(aSamples)), iTeller(aSettings, true)
    {
    }
    TBool Paced() const noexcept override { return true; }
    TBool Transfer(TWaveBuffer& aBuffer, TUint64& /*aEnd*/) override
    {
        const std::size_t wanted = std::size_t(aBuffer.iLength / 2);
        const std::size_t taken = std::min(wanted, iSamples.size() - iRead);
        if (taken > 0)
            std::memcpy(aBuffer.iData, iSamples.data() + iRead, taken * 2);
        std::memset(aBuffer.iData + taken * 2, 0, (wanted - taken) * 2);
        iRead += taken;
        aBuffer.iRecorded = TInt(wanted * 2);
        iTeller.Moved(wanted);
        return true;
    }

private:
    std::vector<TInt16> iSamples;
    std::size_t iRead = 0;
    TTimelineTeller iTeller;
};

class CFileOutput final : public MWaveStream
{
public:
    explicit CFileOutput(const TWaveSettings& aSettings) noexcept : iTeller(aSettings, false) {}
    TBool Paced() const noexcept override { return true; }
    TBool Transfer(TWaveBuffer& aBuffer, TUint64& /*aEnd*/) override
    {
        const TInt bytes = std::min(aBuffer.iRecorded, aBuffer.iLength) & ~1;
        iWriter.Append(aBuffer.iData, bytes);
        iTeller.Moved(std::size_t(bytes / 2));
        return true;
    }
    TWavWriter iWriter;

private:
    TTimelineTeller iTeller;
};

} // namespace

TInt OpenFileInput(const TWaveSettings& aSettings, std::unique_ptr<MWaveStream>& aStream)
{
    std::vector<TInt16> samples;
    if (!aSettings.iInputFile.empty()) {
        const TInt result = ReadWavFile(aSettings.iInputFile, samples);
        if (result != KWaveOk)
            return result;
    }
    aStream = std::make_unique<CFileInput>(std::move(samples), aSettings);
    return KWaveOk;
}

TInt OpenFileOutput(const TWaveSettings& aSettings, std::unique_ptr<MWaveStream>& aStream)
{
    auto output = std::make_unique<CFileOutput>(aSettings);
    if (!aSettings.iOutputFile.empty()) {
        const TInt result = output->iWriter.Open(aSettings.iOutputFile);
        if (result != KWaveOk)
            return result;
    }
    aStream = std::move(output);
    return KWaveOk;
}
