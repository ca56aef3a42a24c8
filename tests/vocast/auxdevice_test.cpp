// The capture and play elements over the file back-end of the audio layer.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <thread>

#include "envoq/errors.h"
#include "envoq/utility.h"
#include "vocast/audiocap.h"
#include "vocast/audioplay.h"
#include "vocasttest.h"
#include "auxtest.h"
#include "../../platform/wavio/src/wavfile.h"

namespace {

using auxtest::RunUntil;

using vocasttest::CCapture;
using vocasttest::COwner;

// The process id is part of the name, so test processes running at the same time do not overwrite
// each other's files.
std::string TempPath(const char* aName)
{
    return (std::filesystem::temp_directory_path() /
            (std::string("auxdev_") + std::to_string(::getpid()) + "_" + aName))
        .string();
}

// Values run from 1 to 3000 and start again, so index 2999 holds 3000 and index 3000 holds 1. No
// sample is 0, which lets the tests tell speech from silence.
std::vector<TInt16> Ramp(TInt aCount)
{
    std::vector<TInt16> samples(std::size_t(aCount), 0);
    for (TInt i = 0; i < aCount; ++i)
        samples[std::size_t(i)] = TInt16(1 + i % 3000);
    return samples;
}

// Joins the units into one run of samples, so that a comparison does not depend on where the audio
// was cut.
std::vector<TInt16> Samples(const std::vector<CCapture::TUnit>& aUnits)
{
    std::vector<TInt16> samples;
    for (const CCapture::TUnit& unit : aUnits) {
        const auto* first = reinterpret_cast<const TInt16*>(unit.iBytes.data());
        samples.insert(samples.end(), first, first + unit.iBytes.size() / 2);
    }
    return samples;
}

// Runs the calling thread's scheduler until aDone holds, for at most 10 s.

class AuxDeviceTest : public ::testing::Test
{
protected:
    void SetUp() override { UseFiles(0); }
    void TearDown() override
    {
        // The results are ignored because not every test creates both files.
        std::remove(iInput.c_str());
        std::remove(iOutput.c_str());
    }
    // Has to come before an element is created, because NewL already opens the device. A speed of
    // 1.0 plays in real time and 2.0 takes half as long.
    void UseFiles(double aSpeed)
    {
        SetWaveSettings({TWaveSettings::EFile, iInput, iOutput, aSpeed});
    }
    void WriteInput(const std::vector<TInt16>& aSamples)
    {
        TWavWriter writer;
        ASSERT_EQ(writer.Open(iInput), KWaveOk);
        writer.Append(reinterpret_cast<const TUint8*>(aSamples.data()),
                      TInt(aSamples.size() * 2));
    }
    // The play tests destroy their element before they call this, so that the device is closed and
    // has finished with the file.
    std::vector<TInt16> ReadOutput()
    {
        std::vector<TInt16> samples;
        EXPECT_EQ(ReadWavFile(iOutput, samples), KWaveOk);
        return samples;
    }

    std::string iInput = TempPath("mic.wav");
    std::string iOutput = TempPath("speaker.wav");
    CQelUtility iUtility;
    COwner iOwner;
};

TEST(MmResultTextTest, KnownAndUnknownResults)
{
    // Several unknown codes sit right beside known ones: 0 below 1, 21 above 20 and 33 above 32.
    // They catch a lookup that is off by one at an edge.
    const std::pair<TInt, const char*> cases[] = {
        {1, "Unspecified error"},
        {6, "No device driver present"},
        {20, "Driver does not call DriverCallback"},
        {32, "Attempted to open with an unsupported waveform-audio format."},
        {0, "Unknown Error."},
        {21, "Unknown Error."},
        {33, "Unknown Error."},
        {36, "Unknown Error."},
        {-1, "Unknown Error."},
    };
    for (const auto& [result, text] : cases)
        EXPECT_STREQ(MmResultText(result), text) << result;
}

TEST_F(AuxDeviceTest, CaptureForwardsTheMicrophoneWhileStartedAndNotMuted)
{
    const std::vector<TInt16> speech = Ramp(160 * 6);
    WriteInput(speech);
    CCapture sink;
    std::unique_ptr<CAudioCap> cap(CAudioCap::NewL(&iOwner, iUtility));
    cap->SetNext(&sink);
    // Counted without any wait, so the report must have reached the owner by the time NewL
    // returns.
    EXPECT_EQ(iOwner.Count(EAuxCapOpened, KAuxCapComId), 1u);
    EXPECT_EQ(cap->State(), IAuxCap::EOpen);

    cap->Start();
    EXPECT_EQ(cap->State(), IAuxCap::ECapturing);
    try {
        cap->Start();
        ADD_FAILURE() << "a second Start must throw";
    } catch (const QelException& error) {
        EXPECT_EQ(error.iError, -14);
        EXPECT_EQ(error.iCode, -1);
        EXPECT_STREQ(error.what(), "Multiple Start call!");
    }
    // The refused call must leave the running capture as it was.
    EXPECT_EQ(cap->State(), IAuxCap::ECapturing);
    // Ten units are 1600 samples, more than the 960 in the file, so all of the speech has arrived
    // by then.
    ASSERT_TRUE(sink.WaitFor(10));
    std::vector<TInt16> got = Samples(sink.Units());
    // Cuts off what was captured after the file's six blocks. If too little had come, the zeros
    // filled in here would fail the comparison, as Ramp produces none.
    got.resize(speech.size());
    EXPECT_EQ(got, speech);
    for (const CCapture::TUnit& unit : sink.Units()) {
        EXPECT_EQ(unit.iBytes.size(), 320u);
        EXPECT_EQ(unit.iKind, EMediaRawSamples);
    }

    cap->Stop();
    ASSERT_TRUE(iOwner.WaitFor(EAuxCapStopped, KAuxCapComId, 1));
    // Stop only starts the ending. The state is looked at after the drained report, when the
    // element is back to open.
    ASSERT_TRUE(iOwner.WaitFor(EAuxCapDrained, KAuxCapComId, 1));
    EXPECT_EQ(cap->State(), IAuxCap::EOpen);
    EXPECT_EQ(iOwner.Count(EAuxCapStopped, KAuxCapComId), 1u);
    cap->Stop(); // idle: nothing happens
    EXPECT_EQ(cap->State(), IAuxCap::EOpen);

    // Muted, buffers keep cycling but nothing is forwarded.
    cap->SetMute(true);
    // The earlier capture has drained, so no late unit can raise this count before the muted run
    // starts.
    const std::size_t before = sink.Units().size();
    cap->Start();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(sink.Units().size(), before);
    cap->SetMute(false);
    // Capture is not restarted in between: clearing the mute has to take effect on buffers that
    // are already cycling.
    EXPECT_TRUE(sink.WaitFor(before + 5));
}

TEST_F(AuxDeviceTest, CaptureOpenFailureThrowsTheResultAndItsText)
{
    SetWaveSettings({TWaveSettings::EFile, TempPath("none.wav"), iOutput, 0});
    try {
        // The delete matters only if NewL wrongly succeeds, so that the failing test does not leak
        // the element as well.
        delete CAudioCap::NewL(&iOwner, iUtility);
        ADD_FAILURE() << "NewL must throw";
    } catch (const QelException& error) {
        EXPECT_EQ(error.iError, KWaveErrBadDevice);
        EXPECT_STREQ(error.what(), "Device ID out of range");
    }
    EXPECT_EQ(iOwner.Count(EAuxCapOpened, KAuxCapComId), 0u);
}

TEST_F(AuxDeviceTest, PlayQueuesSilenceFirstThenTheAudioAndFinishesWhenDrained)
{
    // Real time keeps the five blocks, 100 ms of audio, queued long enough for the check that the
    // finish has not come yet.
    UseFiles(1.0);
    std::unique_ptr<CAudioPlay> play(CAudioPlay::NewL(&iOwner, iUtility));
    // Opening the play element reports twice, unlike the capture element, which reports once.
    EXPECT_EQ(iOwner.Count(EAuxPlayOpened, KAuxPlayComId), 2u);
    EXPECT_EQ(play->PlayState(), CAudioPlayBase::EOpen);

    // Nothing queued yet: finished and dry at once.
    play->StopWhenDrained();
    // The scheduler has not run since the call, so both reports have to come from within
    // StopWhenDrained.
    EXPECT_EQ(iOwner.Count(EAuxPlayFinished, KAuxPlayComId), 1u);
    EXPECT_EQ(iOwner.Count(EAuxPlayDry, KAuxPlayComId), 1u);

    const std::vector<TInt16> speech = Ramp(160 * 5);
    CMediaData unit;
    ASSERT_EQ(unit.Set(reinterpret_cast<const TUint8*>(speech.data()), TInt(speech.size() * 2),
                       EMediaRawSamples),
              KErrNone);
    play->Write(&unit);
    EXPECT_EQ(play->PlayState(), CAudioPlayBase::EReceiving);
    play->StopWhenDrained();
    EXPECT_EQ(iOwner.Count(EAuxPlayFinished, KAuxPlayComId), 1u) << "still five blocks queued";
    // The finish from the empty request above is still counted, so the second one belongs to the
    // speech.
    ASSERT_TRUE(RunUntil([&] { return iOwner.Count(EAuxPlayFinished, KAuxPlayComId) == 2; }));
    EXPECT_EQ(play->PlayState(), CAudioPlayBase::EOpen);
    EXPECT_GE(iOwner.Count(EAuxPlayTick, KAuxPlayComId), 5u);
    // The ring is empty; the last blocks are still at the device.
    auxtest::RunFor(std::chrono::milliseconds(120));
    play.reset();

    std::vector<TInt16> played = ReadOutput();
    ASSERT_GE(played.size(), 160u * (CAudioPlay::KBlocksAtDevice + 5));
    // The device is first filled with KBlocksAtDevice blocks of silence, so the speech starts
    // right behind them in the file.
    std::vector<TInt16> expected(160 * CAudioPlay::KBlocksAtDevice, 0);
    expected.insert(expected.end(), speech.begin(), speech.end());
    // The size was checked above, so this only shortens: it drops whatever the device played after
    // the speech.
    played.resize(expected.size());
    EXPECT_EQ(played, expected);
}

TEST_F(AuxDeviceTest, PlayStopReturnsAtOnceAndFinishesAfterThePlayOut)
{
    UseFiles(2.0);
    std::unique_ptr<CAudioPlay> play(CAudioPlay::NewL(&iOwner, iUtility));
    // Two seconds of audio: one second to play at twice real time.
    const std::vector<TInt16> speech = Ramp(16000);
    CMediaData unit;
    ASSERT_EQ(unit.Set(reinterpret_cast<const TUint8*>(speech.data()), TInt(speech.size() * 2),
                       EMediaRawSamples),
              KErrNone);
    play->Write(&unit);
    const auto start = std::chrono::steady_clock::now();
    play->Stop();
    // Playing the audio out takes about a second, so a Stop that waited for it would be far over
    // this limit.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
    EXPECT_EQ(iOwner.Count(EAuxPlayFinished, KAuxPlayComId), 0u);
    play->Write(&unit); // belongs to the talk that ended
    ASSERT_TRUE(RunUntil([&] { return iOwner.Count(EAuxPlayFinished, KAuxPlayComId) == 1; }));
    EXPECT_EQ(play->PlayState(), CAudioPlayBase::EOpen);
    play.reset();
    std::vector<TInt16> played = ReadOutput();
    const std::size_t priming = 160 * CAudioPlay::KBlocksAtDevice;
    ASSERT_GE(played.size(), priming + speech.size());
    // Had the write during the stop been stored, the file would hold the priming and both copies
    // of the speech, which is exactly this bound.
    EXPECT_LT(played.size(), priming + 2 * speech.size());
    // A second is long enough for a loaded machine to leave the device a
    // block short now and then: it plays silence there, as a loudspeaker
    // would. What matters is that every sample played, once and in order.
    std::erase(played, TInt16(0));
    // Ramp has no zeros, so only silence was erased. A lost, repeated or reordered block of speech
    // still shows.
    EXPECT_EQ(played, speech);
}

} // namespace
