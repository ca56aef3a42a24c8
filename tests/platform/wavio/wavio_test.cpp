// The waveform devices over the file back-end.
#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>
#include <filesystem>
#include <vector>

#include "wavetest.h"
#include "../../../platform/wavio/src/wavfile.h"

namespace {

using wavetest::TCollector;

std::string TempPath(const char* aName)
{
    // The process id keeps test processes that run at the same time off each other's files.
    return (std::filesystem::temp_directory_path() /
            (std::string("wavio_") + std::to_string(::getpid()) + "_" + aName))
        .string();
}

// Rises by 7 from -3000. As 3000 is no multiple of 7, no sample is 0, so the ramp cannot be
// confused with silence. Up to 5110 samples fit in 16 bits; the last is then 32763.
std::vector<TInt16> Ramp(TInt aCount)
{
    std::vector<TInt16> samples(std::size_t(aCount), 0);
    for (TInt i = 0; i < aCount; ++i)
        samples[std::size_t(i)] = TInt16(i * 7 - 3000);
    return samples;
}

// The writer goes out of scope at the end, and callers read the file straight after, so it must be
// complete by then. The length passed on is in bytes, two for each sample.
void WriteWav(const std::string& aPath, const std::vector<TInt16>& aSamples)
{
    TWavWriter writer;
    ASSERT_EQ(writer.Open(aPath), KWaveOk);
    writer.Append(reinterpret_cast<const TUint8*>(aSamples.data()), TInt(aSamples.size() * 2));
}

// Gives each test the file back-end with an input and an output path of its own. The settings are
// not tied to a device: they are set before Open, and a test that needs others sets them again.
class WavioTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        TWaveSettings settings;
        settings.iBackEnd = TWaveSettings::EFile;
        settings.iInputFile = iInput;
        settings.iOutputFile = iOutput;
        // Speed 0 moves buffers without pacing them by the clock; the tests that measure time use
        // 4.0.
        settings.iSpeed = 0;
        SetWaveSettings(settings);
    }
    void TearDown() override
    {
        std::remove(iInput.c_str());
        std::remove(iOutput.c_str());
    }
    std::string iInput = TempPath("in.wav");
    std::string iOutput = TempPath("out.wav");
};

TEST_F(WavioTest, WavFileRoundTripsAndRejectsOtherFormats)
{
    // An odd number of samples, so the length is no whole number of 160-sample blocks.
    const std::vector<TInt16> samples = Ramp(1001);
    WriteWav(iInput, samples);
    std::vector<TInt16> read;
    EXPECT_EQ(ReadWavFile(iInput, read), KWaveOk);
    EXPECT_EQ(read, samples);

    EXPECT_EQ(ReadWavFile(TempPath("missing.wav"), read), KWaveErrBadDevice);
    // A 16 kHz header is refused.
    std::FILE* file = std::fopen(iInput.c_str(), "r+b");
    ASSERT_NE(file, nullptr);
    // In a plain WAV header the sample rate is the four bytes at offset 24, lowest byte first:
    // 0x3E80 is 16000. Nothing else in the file changes, so the refusal comes from the rate.
    std::fseek(file, 24, SEEK_SET);
    const TUint8 rate[4] = {0x80, 0x3E, 0, 0};
    std::fwrite(rate, 1, 4, file);
    std::fclose(file);
    EXPECT_EQ(ReadWavFile(iInput, read), KWaveErrBadFormat);
}

TEST_F(WavioTest, InputRecordsTheFileThenSilenceOnlyWhileStarted)
{
    // Four buffers of 160 samples take 640. The file fills the first two, the third gets its last
    // 80 samples and 80 zeros, and the fourth is all silence.
    const std::vector<TInt16> samples = Ramp(400);
    WriteWav(iInput, samples);
    TCollector collector;
    CWaveIn* device = nullptr;
    ASSERT_EQ(CWaveIn::Open(device, collector), KWaveOk);
    EXPECT_EQ(collector.iOpened, 1);
    std::vector<TUint8> memory(4 * 320);
    TWaveBuffer buffers[4];
    for (int i = 0; i < 4; ++i) {
        buffers[i].iData = memory.data() + 320 * i;
        buffers[i].iLength = 320;
        ASSERT_EQ(device->AddBuffer(&buffers[i]), KWaveOk);
    }
    // Gives a device that moves buffers too early the time to show it.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(collector.iDone.empty()) << "nothing moves before Start";
    device->Start();
    ASSERT_TRUE(collector.WaitForDone(4));
    std::vector<TInt16> expected = samples;
    expected.resize(640, 0);
    EXPECT_EQ(collector.iSamples, expected);

    // Reset hands back the held buffers unrecorded.
    device->Stop();
    for (int i = 0; i < 2; ++i)
        device->AddBuffer(&buffers[i]);
    device->Reset();
    // The collector's count runs on: four recorded buffers and the two from Reset make six. The
    // sample count stays at 640, because those two come back with nothing recorded.
    EXPECT_TRUE(collector.WaitForDone(6));
    EXPECT_EQ(collector.iSamples.size(), 640u);
    delete device;
    EXPECT_EQ(collector.iClosed, 1);
    // Opening again after the delete shows that the first device has let go of the input.
    EXPECT_EQ(CWaveIn::Open(device, collector), KWaveOk);
    delete device;

    SetWaveSettings({TWaveSettings::EFile, TempPath("missing.wav"), iOutput, 0});
    EXPECT_EQ(CWaveIn::Open(device, collector), KWaveErrBadDevice);
    // The pointer still held the deleted device's address, so a failed Open must itself clear it.
    EXPECT_EQ(device, nullptr);
}

TEST_F(WavioTest, OutputWritesWhatIsPlayedInOrder)
{
    TCollector collector;
    CWaveOut* device = nullptr;
    ASSERT_EQ(CWaveOut::Open(device, collector), KWaveOk);
    const std::vector<TInt16> samples = Ramp(480);
    TWaveBuffer buffers[3];
    for (int i = 0; i < 3; ++i) {
        // The cast comes before the addition, so 320 counts bytes, which is 160 samples. The
        // const_cast is needed because a buffer's data pointer is not const, and samples must live
        // until the buffers are back.
        buffers[i].iData = reinterpret_cast<TUint8*>(const_cast<TInt16*>(samples.data())) + 320 * i;
        buffers[i].iLength = 320;
        buffers[i].iRecorded = 320;
        ASSERT_EQ(device->Write(&buffers[i]), KWaveOk);
    }
    ASSERT_TRUE(collector.WaitForDone(3));
    EXPECT_EQ(collector.iDone, (std::vector<TWaveBuffer*>{&buffers[0], &buffers[1], &buffers[2]}));
    // Closing the output first ensures that the file is whole when it is read.
    delete device;
    std::vector<TInt16> written;
    ASSERT_EQ(ReadWavFile(iOutput, written), KWaveOk);
    EXPECT_EQ(written, samples);
}

TEST_F(WavioTest, RealTimePacingTakesTheLengthOfTheAudio)
{
    SetWaveSettings({TWaveSettings::EFile, "", iOutput, 4.0});
    TCollector collector;
    CWaveOut* device = nullptr;
    ASSERT_EQ(CWaveOut::Open(device, collector), KWaveOk);
    std::vector<TUint8> memory(320 * 10, 0);
    TWaveBuffer buffers[10];
    // Taken before the first Write, so the whole playing time is measured. There is only a lower
    // limit, so a slow machine does not fail the test.
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 10; ++i) {
        buffers[i] = {memory.data() + 320 * i, 320, 320, i};
        device->Write(&buffers[i]);
    }
    ASSERT_TRUE(collector.WaitForDone(10));
    // 200 ms of audio at four times real time: 50 ms at the least.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(45));
    delete device;
}

// Keeps what the file back-end tells of the buffers it moves.
class TTimeline : public MWaveTimeline
{
public:
    // One report: the direction, the position of the first sample, the number of samples and the
    // time at which the buffer's period began.
    struct TMove
    {
        TBool iInput;
        TUint64 iFirst;
        TInt iSamples;
        std::chrono::steady_clock::time_point iBegan;
    };
    void OnWaveMoved(TBool aInput, TUint64 aFirst, TInt aSamples,
                     std::chrono::steady_clock::time_point aBegan) noexcept override
    {
        // Reports can come from a device's thread while the test uses the list, so both sides take
        // the lock.
        std::lock_guard lock(iLock);
        iMoves.push_back({aInput, aFirst, aSamples, aBegan});
    }
    std::mutex iLock;
    std::vector<TMove> iMoves;
};

TEST_F(WavioTest, TheTimelineHearsOfEveryBufferMovedWithItsPositionAndTime)
{
    WriteWav(iInput, Ramp(200));
    TTimeline timeline;
    TWaveSettings settings{TWaveSettings::EFile, iInput, iOutput, 4.0};
    settings.iTimeline = &timeline;
    SetWaveSettings(settings);
    TCollector collector;
    std::vector<TUint8> memory(320 * 8, 0);
    TWaveBuffer buffers[8];
    const auto start = std::chrono::steady_clock::now();
    CWaveOut* output = nullptr;
    ASSERT_EQ(CWaveOut::Open(output, collector), KWaveOk);
    for (int i = 0; i < 5; ++i) {
        buffers[i] = {memory.data() + 320 * i, 320, 320, i};
        output->Write(&buffers[i]);
    }
    ASSERT_TRUE(collector.WaitForDone(5));
    delete output;
    CWaveIn* input = nullptr;
    ASSERT_EQ(CWaveIn::Open(input, collector), KWaveOk);
    // The input's position runs on past the file's end, into the silence.
    for (int i = 5; i < 8; ++i) {
        // Nothing is recorded yet, hence the 0. Of the file's 200 samples the first input buffer
        // takes 160 and the second 40; the rest is silence.
        buffers[i] = {memory.data() + 320 * i, 320, 0, i};
        input->AddBuffer(&buffers[i]);
    }
    input->Start();
    // One collector serves both devices, so the five output buffers are included in the eight.
    ASSERT_TRUE(collector.WaitForDone(8));
    delete input;
    const auto end = std::chrono::steady_clock::now();

    std::lock_guard lock(timeline.iLock);
    ASSERT_EQ(timeline.iMoves.size(), 8u);
    for (std::size_t i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        const TTimeline::TMove& move = timeline.iMoves[i];
        EXPECT_EQ(move.iInput, i >= 5);
        // Input and output each count from 0: the output's positions are 0 to 640, the input's 0,
        // 160 and 320.
        EXPECT_EQ(move.iFirst, (i >= 5 ? i - 5 : i) * 160);
        EXPECT_EQ(move.iSamples, 160);
        // A buffer's period begins once it was handed in, and before the next.
        EXPECT_GE(move.iBegan, start);
        EXPECT_LE(move.iBegan, end);
        // Buffers 0 and 5 are the first of their device and have no earlier one to compare with.
        if (i != 0 && i != 5) {
            EXPECT_GE(move.iBegan, timeline.iMoves[i - 1].iBegan);
        }
    }
}

// Plays aSamples through an output of its own, in buffers of 160 samples,
// and waits until each came back.
void PlayThrough(CWaveOut& aDevice, TCollector& aCollector, const std::vector<TInt16>& aSamples)
{
    // Only whole blocks are played: 480 samples give three buffers and 320 give two, while a
    // remainder would be left out.
    std::vector<TWaveBuffer> buffers(aSamples.size() / 160);
    // The collector may already hold buffers of earlier outputs, so the wait is for this number
    // plus the new ones. It is read without the lock, so no buffer may be under way at the time of
    // the call.
    const std::size_t before = aCollector.iDone.size();
    for (std::size_t i = 0; i < buffers.size(); ++i) {
        auto* data = reinterpret_cast<TUint8*>(const_cast<TInt16*>(aSamples.data() + 160 * i));
        buffers[i] = {data, 320, 320, TInt(i)};
        ASSERT_EQ(aDevice.Write(&buffers[i]), KWaveOk);
    }
    // The device works on pointers into the local vector, so the function must not return before
    // the buffers are back.
    ASSERT_TRUE(aCollector.WaitForDone(before + buffers.size()));
}

std::vector<TInt16> Alternating(std::size_t aCount, TInt16 aEven, TInt16 aOdd)
{
    std::vector<TInt16> samples(aCount);
    for (std::size_t i = 0; i < aCount; ++i)
        samples[i] = i % 2 == 0 ? aEven : aOdd;
    return samples;
}

// aFirst is a copy, so the caller's samples stay as they are.
std::vector<TInt16> Joined(std::vector<TInt16> aFirst, const std::vector<TInt16>& aSecond)
{
    aFirst.insert(aFirst.end(), aSecond.begin(), aSecond.end());
    return aFirst;
}

// As a loudspeaker would: an output opened again does not wipe what the one
// before played, the time between is silence when paced, and outputs open
// at once are mixed. The file is whole after each close.
TEST_F(WavioTest, TheOutputFileKeepsWhatEveryOutputPlayed)
{
    const std::vector<TInt16> first = Ramp(480);
    // Chosen for the mix further down: 30000 twice is 60000 and must be clipped to 32767, while
    // -1000 twice is -2000 and fits.
    const std::vector<TInt16> second = Alternating(320, 30000, -1000);
    TTimeline timeline;
    TWaveSettings settings{TWaveSettings::EFile, "", iOutput, 0};
    settings.iTimeline = &timeline;
    SetWaveSettings(settings);
    TCollector collector;
    std::vector<TInt16> written;
    for (const auto* samples : {&first, &second}) {
        CWaveOut* device = nullptr;
        ASSERT_EQ(CWaveOut::Open(device, collector), KWaveOk);
        PlayThrough(*device, collector, *samples);
        delete device;
        ASSERT_EQ(ReadWavFile(iOutput, written), KWaveOk);
        // At speed 0 the pause between the outputs adds no silence, so the second file is exactly
        // 480 + 320 samples.
        EXPECT_EQ(written, samples == &first ? first : Joined(first, second));
    }
    {
        // Positions are the recording's: the second output's go on.
        std::lock_guard lock(timeline.iLock);
        ASSERT_EQ(timeline.iMoves.size(), 5u);
        for (std::size_t i = 0; i < 5; ++i)
            EXPECT_EQ(timeline.iMoves[i].iFirst, 160 * i);
    }

    // Two outputs at once, after 50 ms of silence at four times real time.
    settings.iSpeed = 4.0;
    settings.iTimeline = nullptr;
    // This starts a new recording, so the file below begins with first again and holds nothing
    // from the loop above.
    SetWaveSettings(settings);
    CWaveOut* device = nullptr;
    ASSERT_EQ(CWaveOut::Open(device, collector), KWaveOk);
    PlayThrough(*device, collector, first);
    delete device;
    const auto closed = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    CWaveOut* other = nullptr;
    ASSERT_EQ(CWaveOut::Open(device, collector), KWaveOk);
    ASSERT_EQ(CWaveOut::Open(other, collector), KWaveOk);
    const auto opened = std::chrono::steady_clock::now();
    PlayThrough(*device, collector, second);
    // Played after the other output's buffers came back, yet the file must end in 320 samples and
    // not 640: both outputs have to land on the same positions.
    PlayThrough(*other, collector, second);
    delete device;
    delete other;
    ASSERT_EQ(ReadWavFile(iOutput, written), KWaveOk);
    // At 8 samples a millisecond and four times real time, 50 ms of sleep are 1600 samples of
    // silence.
    ASSERT_GE(written.size(), first.size() + 1600 + second.size());
    const std::size_t gap = written.size() - first.size() - second.size();
    const double gapMs = std::chrono::duration<double, std::milli>(opened - closed).count();
    // 32 samples pass for each millisecond of the clock. The extra 800, or 25 ms, allow for the
    // time between the device's own opening and closing and the moments measured here.
    EXPECT_LE(double(gap), gapMs * 32 + 800) << "the silence follows the clock";
    EXPECT_EQ(std::vector<TInt16>(written.begin(), written.begin() + 480), first);
    EXPECT_EQ(std::vector<TInt16>(written.begin() + 480, written.begin() + std::ptrdiff_t(480 + gap)),
              std::vector<TInt16>(gap, 0));
    // Clipped where the sum is too loud.
    EXPECT_EQ(std::vector<TInt16>(written.begin() + std::ptrdiff_t(480 + gap), written.end()),
              Alternating(320, 32767, -2000));

    // New settings, a new recording.
    SetWaveSettings({TWaveSettings::EFile, "", iOutput, 0});
    ASSERT_EQ(CWaveOut::Open(device, collector), KWaveOk);
    PlayThrough(*device, collector, second);
    delete device;
    ASSERT_EQ(ReadWavFile(iOutput, written), KWaveOk);
    EXPECT_EQ(written, second);
}

} // namespace
