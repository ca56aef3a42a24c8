// The capture and play elements over the sound-system back-end, with a
// simulated device in place of the sound system.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "envoq/utility.h"
#include "fakesound.h"
#include "vocast/audiocap.h"
#include "vocast/audioplay.h"
#include "vocasttest.h"
#include "auxtest.h"

namespace {

using auxtest::RunUntil;
using vocasttest::CCapture;
using vocasttest::COwner;

// Each sample holds the millisecond it was spoken in, plus one.
std::vector<TInt16> Clock()
{
    std::vector<TInt16> samples(8 * 30000);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = TInt16(i / 8 + 1);
    return samples;
}

class SoundDeviceTest : public ::testing::Test
{
protected:
    CFakeSound iSound;
    CQelUtility iUtility;
    COwner iOwner;
};

TEST_F(SoundDeviceTest, EachTalkBurstBeginsWhenCaptureStarts)
{
    const TInt64 spoken = iSound.Speak(Clock());
    CCapture sink;
    std::unique_ptr<CAudioCap> cap(CAudioCap::NewL(&iOwner, iUtility));
    cap->SetNext(&sink);
    for (int burst = 0; burst < 2; ++burst) {
        // The user waits before pressing to talk: none of that is sent.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const std::size_t before = sink.Units().size();
        const TInt64 pressedMs = (iSound.Now() - spoken) / 8;
        cap->Start();
        ASSERT_TRUE(sink.WaitFor(before + 5));
        const std::vector<CCapture::TUnit> units = sink.Units();
        TInt16 first;
        std::memcpy(&first, units[before].iBytes.data(), 2);
        // One block of the device's own rounding at the most.
        EXPECT_GE(first - 1, pressedMs - 20) << "burst " << burst;
        for (std::size_t i = before; i < before + 5; ++i)
            EXPECT_EQ(units[i].iBytes.size(), std::size_t(KAuxBlockBytes));
        cap->Stop();
        ASSERT_TRUE(iOwner.WaitFor(EAuxCapDrained, KAuxCapComId, std::size_t(burst + 1)));
    }
}

TEST_F(SoundDeviceTest, PlayFinishesOnceAllButTheBlocksAtTheDeviceHavePlayed)
{
    std::atomic<TInt64> finishedAt{-1};
    iOwner.iReact = [&](TInt aId, TUint32 /*aSender*/) {
        if (aId == EAuxPlayFinished)
            finishedAt = iSound.Now();
    };
    std::unique_ptr<CAudioPlay> play(CAudioPlay::NewL(&iOwner, iUtility));
    constexpr TInt KBlocks = 12;
    const std::vector<TInt16> tone(std::size_t(160 * KBlocks), 5000);
    CMediaData unit;
    ASSERT_EQ(unit.Set(reinterpret_cast<const TUint8*>(tone.data()), TInt(tone.size() * 2),
                       EMediaRawSamples),
              KErrNone);
    play->Write(&unit);
    play->StopWhenDrained();
    ASSERT_TRUE(RunUntil([&] { return finishedAt >= 0; }, std::chrono::seconds(5)));
    // Let the last blocks play out.
    auxtest::RunFor(std::chrono::milliseconds(200));
    play.reset();

    const std::vector<TInt16> played = iSound.Played();
    const auto last = std::find(played.rbegin(), played.rend(), 5000);
    ASSERT_NE(last, played.rend());
    const TInt64 lastAt = TInt64(played.rend() - last);
    EXPECT_EQ(std::count(played.begin(), played.end(), 5000), TInt64(tone.size()));
    // What the device held when the ring ran dry, and the block being taken.
    EXPECT_GE(finishedAt, lastAt - 160 * (CAudioPlay::KBlocksAtDevice + 1));
}

} // namespace
