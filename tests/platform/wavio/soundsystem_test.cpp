// The waveform output over the sound-system back-end, with a simulated
// device in place of the sound system.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "fakesound.h"
#include "wavetest.h"

namespace {

using wavetest::TCollector;

class SoundSystemTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (std::size_t i = 0; i < KBuffers; ++i) {
            // Block i holds the value i + 1 throughout.
            std::fill_n(iSamples + 160 * i, 160, TInt16(i + 1));
            iBuffers[i] = {reinterpret_cast<TUint8*>(iSamples + 160 * i), 320, 320, TInt(i)};
        }
    }

    // Where block aIndex began to play, or -1.
    TInt64 PlayedAt(const std::vector<TInt16>& aPlayed, std::size_t aIndex) const
    {
        const auto at = std::find(aPlayed.begin(), aPlayed.end(), TInt16(aIndex + 1));
        return at == aPlayed.end() ? -1 : at - aPlayed.begin();
    }

    static constexpr std::size_t KBuffers = 20;
    CFakeSound iSound;
    TInt16 iSamples[160 * KBuffers];
    TWaveBuffer iBuffers[KBuffers];
};

TEST_F(SoundSystemTest, OutputReportsABlockDoneOnceTheDeviceHasTakenIt)
{
    constexpr std::size_t KWritten = 4;
    TCollector collector;
    std::vector<TInt64> doneAt(KWritten, -1);
    collector.iReact = [&](TWaveBuffer* aBuffer) { doneAt[std::size_t(aBuffer->iUser)] = iSound.Now(); };
    CWaveOut* device = nullptr;
    ASSERT_EQ(CWaveOut::Open(device, collector), KWaveOk);
    for (std::size_t i = 0; i < KWritten; ++i)
        ASSERT_EQ(device->Write(&iBuffers[i]), KWaveOk);
    ASSERT_TRUE(collector.WaitForDone(KWritten));
    delete device;
    EXPECT_EQ(collector.iDone, (std::vector<TWaveBuffer*>{&iBuffers[0], &iBuffers[1], &iBuffers[2],
                                                          &iBuffers[3]}));
    const std::vector<TInt16> played = iSound.Played();
    for (std::size_t i = 0; i < KWritten; ++i) {
        const TInt64 at = PlayedAt(played, i);
        ASSERT_GE(at, 0) << "block " << i;
        EXPECT_EQ(std::count(played.begin(), played.end(), TInt16(i + 1)), 160) << "block " << i;
        EXPECT_GE(doneAt[i], at) << "block " << i << " reported before it was taken";
    }
}

TEST_F(SoundSystemTest, OutputResetHandsBackWhatIsQueuedAndSilencesIt)
{
    TCollector collector;
    CWaveOut* device = nullptr;
    ASSERT_EQ(CWaveOut::Open(device, collector), KWaveOk);
    for (TWaveBuffer& buffer : iBuffers)
        ASSERT_EQ(device->Write(&buffer), KWaveOk);
    ASSERT_TRUE(collector.WaitForDone(1));
    device->Reset();
    const TInt64 resetAt = iSound.Now();
    ASSERT_TRUE(collector.WaitForDone(KBuffers));
    // Give the device time to play anything it wrongly kept.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    delete device;
    const std::vector<TInt16> played = iSound.Played();
    ASSERT_GE(PlayedAt(played, 0), 0);
    // A block the device began to take before the reset may end after it.
    ASSERT_GT(TInt64(played.size()), resetAt + 160);
    EXPECT_TRUE(std::all_of(played.begin() + resetAt + 160, played.end(),
                            [](TInt16 aSample) { return aSample == 0; }));
}

} // namespace
