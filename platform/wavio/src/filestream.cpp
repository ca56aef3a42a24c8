// File streams: samples from a WAV file, then silence; played samples into
// the setting's recording.
#include <algorithm>
#include <cstring>
#include <vector>

#include "recording.h"
#include "wavedevice.h"
#include "wavfile.h"

namespace {

// Tells the settings' timeline of each buffer moved. A paced device moves a
// buffer once its period has passed, so the period began one buffer earlier.
class TTimelineTeller
{
public:
    // An input starts at 0, since its positions count from its own opening. An output passes the
    // recording's position, so its numbers go on across reopens.
    TTimelineTeller(const TWaveSettings& aSettings, TBool aInput, TUint64 aFirst = 0) noexcept
        : iTimeline(aSettings.iTimeline), iInput(aInput), iSpeed(aSettings.iSpeed),
          iPosition(aFirst)
    {
    }
    // With aSamples 80 at speed 1 the period is 1e9 * 80 / 8000 = 10,000,000 ns, so it began 10 ms
    // ago; at speed 2, 5 ms ago. At speed 0 no time passes for a buffer, and now stands as its
    // beginning.
    void Moved(std::size_t aSamples) noexcept
    {
        if (iTimeline == nullptr)
            return;
        auto began = std::chrono::steady_clock::now();
        if (iSpeed > 0)
            began -= std::chrono::nanoseconds(
                TInt64(1e9 * double(aSamples) / (double(KWaveSampleRate) * iSpeed)));
        iTimeline->OnWaveMoved(iInput, iPosition, TInt(aSamples), began);
        // Moves on only after the call, which needs the position of the buffer's first sample.
        iPosition += aSamples;
    }

private:
    MWaveTimeline* iTimeline;
    TBool iInput;
    double iSpeed;
    TUint64 iPosition;
};

class CFileInput final : public MWaveStream
{
public:
    CFileInput(std::vector<TInt16> aSamples, const TWaveSettings& aSettings) noexcept
        : iSamples(std::move(aSamples)), iTeller(aSettings, true)
    {
    }
    TBool Paced() const noexcept override { return true; }
    // Fills the buffer whole, whatever is left of the file. With iLength 160 and 30 samples left,
    // wanted is 80 and taken 30: 60 bytes are copied, the other 100 are zeroed, and iRecorded is
    // 160. Once the file is used up, taken stays 0 and the buffer is all silence.
    TBool Transfer(TWaveBuffer& aBuffer, TUint64& /*aEnd*/) override
    {
        const std::size_t wanted = std::size_t(aBuffer.iLength / 2);
        const std::size_t taken = std::min(wanted, iSamples.size() - iRead);
        // An empty vector may give a null pointer, which memcpy must not get even for a count of
        // 0.
        if (taken > 0)
            std::memcpy(aBuffer.iData, iSamples.data() + iRead, taken * 2);
        std::memset(aBuffer.iData + taken * 2, 0, (wanted - taken) * 2);
        iRead += taken;
        aBuffer.iRecorded = TInt(wanted * 2);
        iTeller.Moved(wanted);
        // True says that the buffer is finished on return, so aEnd stays unset.
        return true;
    }

private:
    std::vector<TInt16> iSamples;
    std::size_t iRead = 0;
    TTimelineTeller iTeller;
};

// Positions are the recording's, so that they go on across reopens.
class CFileOutput final : public MWaveStream
{
public:
    CFileOutput(std::shared_ptr<CRecording> aRecording, TUint64 aFirst,
                const TWaveSettings& aSettings) noexcept
        : iRecording(std::move(aRecording)), iPosition(aFirst), iTeller(aSettings, false, aFirst)
    {
    }
    // Pairs with the Begin made in OpenFileOutput. Holding the recording by shared pointer keeps
    // it alive for this call even when the settings have moved on to another.
    ~CFileOutput() override { iRecording->End(); }
    TBool Paced() const noexcept override { return true; }
    TBool Transfer(TWaveBuffer& aBuffer, TUint64& /*aEnd*/) override
    {
        // iRecorded comes from the caller, so it is held within 0 and iLength: 200 in a buffer of
        // 160 plays 80 samples, and a negative one plays none.
        const TInt bytes = std::max(0, std::min(aBuffer.iRecorded, aBuffer.iLength));
        const std::size_t samples = std::size_t(bytes / 2);
        iRecording->Play(iPosition, aBuffer.iData, samples);
        iPosition += samples;
        iTeller.Moved(samples);
        return true;
    }

private:
    std::shared_ptr<CRecording> iRecording;
    TUint64 iPosition;
    TTimelineTeller iTeller;
};

} // namespace

TInt OpenFileInput(const TWaveSettings& aSettings, std::unique_ptr<MWaveStream>& aStream)
{
    std::vector<TInt16> samples;
    // Without a file the samples stay empty, and the stream gives silence from its first buffer.
    if (!aSettings.iInputFile.empty()) {
        const TInt result = ReadWavFile(aSettings.iInputFile, samples);
        if (result != KWaveOk)
            return result;
    }
    aStream = std::make_unique<CFileInput>(std::move(samples), aSettings);
    return KWaveOk;
}

TInt OpenFileOutput(const TWaveSettings& aSettings, const std::shared_ptr<CRecording>& aRecording,
                    std::unique_ptr<MWaveStream>& aStream)
{
    TUint64 first = 0;
    const TInt result = aRecording->Begin(first);
    if (result != KWaveOk)
        return result;
    try {
        // Begin has already counted this output as open. If the allocation throws, no CFileOutput
        // exists whose destructor would call End, so it is called here before the exception goes
        // on to OpenDevice.
        aStream = std::make_unique<CFileOutput>(aRecording, first, aSettings);
    } catch (...) {
        aRecording->End();
        throw;
    }
    return KWaveOk;
}
