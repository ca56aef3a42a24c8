// File streams: samples from a WAV file, then silence; played samples into a
// WAV file.
#include <algorithm>
#include <cstring>
#include <vector>

#include "wavedevice.h"
#include "wavfile.h"

namespace {

class CFileInput final : public MWaveStream
{
public:
    explicit CFileInput(std::vector<TInt16> aSamples) noexcept : iSamples(std::move(aSamples)) {}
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
        return true;
    }

private:
    std::vector<TInt16> iSamples;
    std::size_t iRead = 0;
};

class CFileOutput final : public MWaveStream
{
public:
    TBool Paced() const noexcept override { return true; }
    TBool Transfer(TWaveBuffer& aBuffer, TUint64& /*aEnd*/) override
    {
        iWriter.Append(aBuffer.iData, std::min(aBuffer.iRecorded, aBuffer.iLength) & ~1);
        return true;
    }
    TWavWriter iWriter;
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
    aStream = std::make_unique<CFileInput>(std::move(samples));
    return KWaveOk;
}

TInt OpenFileOutput(const TWaveSettings& aSettings, std::unique_ptr<MWaveStream>& aStream)
{
    auto output = std::make_unique<CFileOutput>();
    if (!aSettings.iOutputFile.empty()) {
        const TInt result = output->iWriter.Open(aSettings.iOutputFile);
        if (result != KWaveOk)
            return result;
    }
    aStream = std::move(output);
    return KWaveOk;
}
