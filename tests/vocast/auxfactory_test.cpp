// The voice-capture element and the device factory over the file back-end.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "envoq/errors.h"
#include "envoq/utility.h"
#include "vocast/audiocap.h"
#include "vocast/audiocapdx.h"
#include "vocast/audioplay.h"
#include "vocast/auxfactory.h"
#include "allocfail.h"
#include "threadblocks.h"
#include "vocasttest.h"
#include "../../platform/wavio/src/wavfile.h"

namespace {

using vocasttest::CCapture;
using vocasttest::COwner;

// A voice-capture object that refuses the calls it is told to and hands
// out a constant at every poll.
class CFakeCapture final : public CVoiceCapture
{
public:
    // Refuses just the one property named by iRefuse, so a test can make the set-up fail at a
    // chosen step.
    TInt SetProperty(TUint32 aId, const TVcValue& /*aValue*/) override
    {
        return aId == iRefuse ? KVcErrFail : KVcOk;
    }
    TInt GetProperty(TUint32 aId, TVcValue& aValue) override
    {
        // The value is filled in even when the call is refused, so the element has to go by the
        // result and not by the value.
        aValue = {TVcValue::EInt, 160};
        return aId == iRefuse ? KVcErrFail : KVcOk;
    }
    // This call has no property id, so an iRefuse of 0 stands for it.
    TInt SetOutputType(TInt, TInt, TInt) override { return iRefuse == 0 ? KVcErrType : KVcOk; }
    // New audio goes behind what the buffer already holds, and SetLength is given the total. With
    // 320 bytes held, 160 are added and the length becomes 480.
    TInt ProcessOutput(MVcBuffer& aBuffer) override
    {
        TUint8* data = nullptr;
        TInt length = 0;
        aBuffer.GetBufferAndLength(&data, &length);
        std::memset(data + length, 0x11, 160);
        return aBuffer.SetLength(length + 160);
    }
    // Tests that leave this default get a set-up that succeeds.
    TUint32 iRefuse = 99;
};

// Hands out 80 samples at every poll, counting up from 1, so that audio
// that is dropped shows as a gap.
class CCountingCapture final : public CVoiceCapture
{
public:
    TInt SetProperty(TUint32, const TVcValue&) override { return KVcOk; }
    TInt GetProperty(TUint32, TVcValue& aValue) override
    {
        aValue = {TVcValue::EInt, 160};
        return KVcOk;
    }
    TInt SetOutputType(TInt, TInt, TInt) override { return KVcOk; }
    TInt ProcessOutput(MVcBuffer& aBuffer) override
    {
        TUint8* data = nullptr;
        TInt length = 0;
        aBuffer.GetBufferAndLength(&data, &length);
        // The numbering carries on from poll to poll, whether or not the element keeps the audio.
        // A dropped poll therefore leaves a jump of 80 in what the sink receives.
        for (TInt i = 0; i < KPollSamples; ++i) {
            const TInt16 sample = iNext++;
            // Copied as bytes, because the buffer is a plain byte array with no promise of
            // alignment for 16-bit samples.
            std::memcpy(data + length + 2 * i, &sample, 2);
        }
        ++iPolls;
        return aBuffer.SetLength(length + 2 * KPollSamples);
    }
    static constexpr TInt KPollSamples = 80;
    // Atomic because the test thread reads it while the element's capture thread is polling.
    std::atomic<TInt> iPolls{0};

private:
    TInt16 iNext = 1;
};

class AuxFactoryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // One second of a constant level at 8000 samples per second.
        std::vector<TInt16> speech(8000, 1000);
        TWavWriter writer;
        ASSERT_EQ(writer.Open(iInput), KWaveOk);
        writer.Append(reinterpret_cast<const TUint8*>(speech.data()), TInt(speech.size() * 2));
        // Closed before the settings name it, so that the device finds a finished file.
        writer.Close();
        Use(true);
    }
    void TearDown() override
    {
        std::remove(iInput.c_str());
        std::remove(iOutput.c_str());
    }
    // An empty aInput selects the fixture's own input file. Like any change of settings, this has
    // to come before the element or factory is created.
    void Use(TBool aVoiceCapture, const std::string& aInput = {})
    {
        TWaveSettings settings{TWaveSettings::EFile, aInput.empty() ? iInput : aInput, iOutput,
                               1.0};
        settings.iVoiceCapture = aVoiceCapture;
        SetWaveSettings(settings);
    }

    std::string iInput = (std::filesystem::temp_directory_path() /
                          ("auxfac_in_" + std::to_string(::getpid()) + ".wav"))
                             .string();
    std::string iOutput = (std::filesystem::temp_directory_path() /
                           ("auxfac_out_" + std::to_string(::getpid()) + ".wav"))
                              .string();
    CQelUtility iUtility;
    COwner iOwner;
};

TEST_F(AuxFactoryTest, ARefusedSetUpThrowsItsTextAndLeavesNothing)
{
    // Each case pairs the refused call with the text that must be thrown. The id 0 selects
    // SetOutputType in the fake.
    const std::pair<TUint32, const char*> cases[] = {
        {EVcFeatureMode, "Turn on feature modes failed"},
        {EVcNoiseSuppression, "Turn on noise suppression failed"},
        {EVcGainControl, "Turn on AGC failed"},
        {EVcCenterClip, "Turn on center clip failed"},
        {0, "SetOutputType failed"},
        {EVcFrameSize, "GetFeatureFrameSize failed"},
    };
    for (const auto& [refused, text] : cases) {
        // NewL takes ownership of the capture object, so every case needs a new one.
        auto capture = std::make_unique<CFakeCapture>();
        capture->iRefuse = refused;
        try {
            delete CAudioCapDx10::NewL(&iOwner, iUtility, std::move(capture));
            ADD_FAILURE() << text;
        } catch (const QelException& error) {
            EXPECT_STREQ(error.what(), text);
            EXPECT_EQ(error.iCode, -1);
            EXPECT_LT(error.iError, 0);
        }
    }
    // The open report must come after the last step that can be refused, so none of the six cases
    // produces one.
    EXPECT_EQ(iOwner.Count(EAuxCapOpened, KAuxCapComId), 0u);
}

TEST_F(AuxFactoryTest, VoiceCaptureShortOfMemoryLeavesNothingBehind)
{
    // An owner that counts the open reports without allocating.
    class COpenCounter : public CQelSyncHandler
    {
    public:
        COpenCounter() : CQelSyncHandler(FourCC("RTPV"), nullptr) {}
        TInt ProcessMsgL(TQelEnvelope& aEnvelope) override
        {
            // The comparison adds 1 for an open report and 0 for any other envelope, without a
            // branch or an allocation.
            iOpened += aEnvelope.Id() == EAuxCapOpened;
            return 0;
        }
        std::atomic<TInt> iOpened{0};
    } owner;
    // Tracks memory handed to the element's threads, so that a failed attempt can be settled
    // before leaks are counted.
    vocasttest::TThreadBlocks threadBlocks;
    // Once first, so that what outlives it is not taken for a leak.
    std::unique_ptr<CAudioCapDx10> cap(
        CAudioCapDx10::NewL(&owner, iUtility, std::make_unique<CFakeCapture>()));
    cap.reset();
    const int allocations = kvtest::RunWithAllocFailures(
        [&] {
            // Made inside the attempt, so that its own allocation can fail too. In that case the
            // mark below is not reached and there is nothing to give back.
            auto capture = std::make_unique<CFakeCapture>();
            threadBlocks.Mark();
            try {
                cap.reset(CAudioCapDx10::NewL(&owner, iUtility, std::move(capture)));
            } catch (...) {
                threadBlocks.GiveBack();
                // Passed on so that the helper sees the attempt as failed.
                throw;
            }
        },
        [&] {
            // NewL throws before reset is called, so a failed attempt leaves the pointer empty.
            EXPECT_EQ(cap, nullptr);
            // Only the warm-up element has reported. A second report here would announce an
            // element that was never handed over.
            EXPECT_EQ(owner.iOpened, 1);
        });
    EXPECT_GT(allocations, 0);
    ASSERT_NE(cap, nullptr);
    EXPECT_EQ(cap->State(), IAuxCap::EOpen);
    // One report from the warm-up and one from the attempt that finally succeeded.
    EXPECT_EQ(owner.iOpened, 2);
}

TEST_F(AuxFactoryTest, VoiceCaptureForwardsPolledAudioAndStopsAtTheNextStep)
{
    CCapture sink;
    std::unique_ptr<CAudioCapDx10> cap(
        CAudioCapDx10::NewL(&iOwner, iUtility, std::make_unique<CFakeCapture>()));
    cap->SetNext(&sink);
    EXPECT_EQ(iOwner.Count(EAuxCapOpened, KAuxCapComId), 1u);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_TRUE(sink.Units().empty()) << "no polling before Start";

    cap->Start();
    ASSERT_TRUE(sink.WaitFor(3));
    // A unit may gather several polls, so the expected bytes take their length from the unit
    // itself.
    for (const CCapture::TUnit& unit : sink.Units())
        EXPECT_EQ(unit.iBytes, std::vector<TUint8>(unit.iBytes.size(), 0x11));
    cap->Stop();
    // Stop only asks for the end, and the capture thread carries it out at its next step. Until
    // then a new Start is refused.
    EXPECT_THROW(cap->Start(), QelException) << "the stop is still pending";
    // The state is back to open only once the drained report has come, and from then on Start
    // works again.
    ASSERT_TRUE(iOwner.WaitFor(EAuxCapDrained, KAuxCapComId, 1));
    EXPECT_EQ(iOwner.Count(EAuxCapStopped, KAuxCapComId), 1u);
    EXPECT_EQ(cap->State(), IAuxCap::EOpen);

    cap->SetMute(true);
    const std::size_t before = sink.Units().size();
    cap->Start();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(sink.Units().size(), before);
}

TEST_F(AuxFactoryTest, VoiceCaptureDropsWhatItRecordsWhileBothBuffersAreOut)
{
    auto capture = std::make_unique<CCountingCapture>();
    // The element takes ownership below. This reference stays valid for as long as the element
    // lives.
    CCountingCapture& counting = *capture;
    std::mutex lock;
    std::condition_variable changed;
    bool released = false;
    CCapture sink;
    // The first unit holds the write thread, and with it its buffer, while the
    // capture thread records into the other one with none free to swap.
    sink.iReact = [&] {
        std::unique_lock held(lock);
        // The flag stays true after the release, so later units pass through without waiting.
        changed.wait(held, [&] { return released; });
    };
    std::unique_ptr<CAudioCapDx10> cap(
        CAudioCapDx10::NewL(&iOwner, iUtility, std::move(capture)));
    const auto release = [&] {
        {
            // The flag is changed under the lock, so a write thread between its test and its sleep
            // cannot miss the wake-up.
            std::lock_guard held(lock);
            released = true;
        }
        changed.notify_all();
    };
    // Released before the element goes, also when an assertion ends the test.
    const std::unique_ptr<void, std::function<void(void*)>> guard(&sink, [&](void*) { release(); });
    cap->SetNext(&sink);
    cap->Start();
    // The sink has counted the first unit at this point, but its reaction still holds the write
    // thread.
    ASSERT_TRUE(sink.WaitFor(1));
    const TInt heldAt = counting.iPolls;
    // Waits for five more polls rather than for a fixed time, so a slow machine still produces the
    // minimum gap checked below.
    while (counting.iPolls < heldAt + 5)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    release();
    // The held unit and two more: the second shows the gap and the third shows that the audio runs
    // on without one.
    ASSERT_TRUE(sink.WaitFor(3));
    cap->Stop();
    ASSERT_TRUE(iOwner.WaitFor(EAuxCapDrained, KAuxCapComId, 1));

    std::vector<std::vector<TInt16>> units;
    for (const CCapture::TUnit& unit : sink.Units()) {
        const auto* first = reinterpret_cast<const TInt16*>(unit.iBytes.data());
        units.emplace_back(first, first + unit.iBytes.size() / 2);
    }
    ASSERT_GE(units.size(), 3u);
    // Each unit is whole polls in order; the first one is the first poll.
    for (const std::vector<TInt16>& unit : units) {
        ASSERT_FALSE(unit.empty());
        // A poll is kept or dropped as a whole, so no unit may end in the middle of one.
        EXPECT_EQ(unit.size() % CCountingCapture::KPollSamples, 0u);
        for (std::size_t i = 1; i < unit.size(); ++i)
            ASSERT_EQ(unit[i], unit[i - 1] + 1);
    }
    EXPECT_EQ(units[0].front(), 1);
    // While held, every poll was dropped; after, nothing more is.
    const TInt gap = units[1].front() - units[0].back() - 1;
    // If the first unit ends at 80 and the next starts at 481, the gap is 481 - 80 - 1 = 400
    // samples, which is the five polls waited for.
    EXPECT_GE(gap, 5 * CCountingCapture::KPollSamples);
    EXPECT_EQ(gap % CCountingCapture::KPollSamples, 0);
    // Starts at the third unit, because the jump between the first two is the expected one.
    for (std::size_t u = 2; u < units.size(); ++u)
        EXPECT_EQ(units[u].front(), units[u - 1].back() + 1) << "unit " << u;
}

TEST_F(AuxFactoryTest, PrefersTheVoiceCaptureObjectAndFallsBackToWaveInput)
{
    {
        // Declared first: the capture writes into it until the factory goes.
        CCapture sink;
        std::unique_ptr<CAuxFactoryWin> factory(CAuxFactoryWin::NewL(&iOwner, iUtility));
        EXPECT_EQ(factory->Mode(), CAuxFactoryWin::EModeVoiceCapture);
        // The mode alone could be reported wrongly, so the type of the element is checked too.
        EXPECT_NE(dynamic_cast<CAudioCapDx10*>(factory->GetCapture()), nullptr);
        EXPECT_NE(dynamic_cast<CAudioPlay*>(factory->GetPlay()), nullptr);
        // Nothing is measured here: the loop only has to start and stop without throwing.
        factory->StartSilentLoop();
        factory->StopSilentLoop();
        // The real object records the file, cleaned by its processing.
        factory->GetCapture()->SetNext(&sink);
        factory->GetCapture()->Start();
        // Two units are enough to show that audio flows. Their content depends on the processing
        // and is not compared.
        EXPECT_TRUE(sink.WaitFor(2));
        factory->GetCapture()->Stop();
    }
    Use(false);
    {
        std::unique_ptr<CAuxFactoryWin> factory(CAuxFactoryWin::NewL(&iOwner, iUtility));
        EXPECT_EQ(factory->Mode(), CAuxFactoryWin::EModeWave);
        EXPECT_NE(dynamic_cast<CAudioCap*>(factory->GetCapture()), nullptr);
    }
    // Both factories opened one capture element each, so the two kinds report alike.
    EXPECT_EQ(iOwner.Count(EAuxCapOpened, KAuxCapComId), 2u);
    // Each play element reports its opening twice, which makes four for the two factories.
    EXPECT_EQ(iOwner.Count(EAuxPlayOpened, KAuxPlayComId), 4u);

    // No input at all: the wave capture fails after the play device opened,
    // and the factory leaves nothing behind.
    Use(true, iInput + ".missing");
    EXPECT_THROW(delete CAuxFactoryWin::NewL(&iOwner, iUtility), QelException);
    // The play device of the failed factory did open and adds its two reports to the four before.
    EXPECT_EQ(iOwner.Count(EAuxPlayOpened, KAuxPlayComId), 6u);
    // Unchanged, as neither kind of capture got as far as reporting an opening.
    EXPECT_EQ(iOwner.Count(EAuxCapOpened, KAuxCapComId), 2u);
}

} // namespace
