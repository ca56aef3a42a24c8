// The voice-capture object over the sound-system back-end, with a simulated
// device in place of the sound system.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "fakesound.h"
#include "wavio/voicecapture.h"

namespace {

class CTestBuffer final : public MVcBuffer
{
public:
    TInt SetLength(TInt aLength) override
    {
        iLength = aLength;
        return KVcOk;
    }
    TInt GetMaxLength(TInt* aLength) override
    {
        *aLength = TInt(sizeof(iData));
        return KVcOk;
    }
    TInt GetBufferAndLength(TUint8** aData, TInt* aLength) override
    {
        if (aData != nullptr)
            *aData = iData;
        if (aLength != nullptr)
            *aLength = iLength;
        return KVcOk;
    }

    // Takes what the object handed out and empties the buffer.
    std::vector<TInt16> Take()
    {
        std::vector<TInt16> samples(std::size_t(iLength) / 2);
        if (!samples.empty())
            std::memcpy(samples.data(), iData, samples.size() * 2);
        iLength = 0;
        return samples;
    }

private:
    TUint8 iData[16000] = {};
    TInt iLength = 0;
};

// Each sample holds the millisecond it was spoken in, plus one.
std::vector<TInt16> Clock()
{
    std::vector<TInt16> samples(8 * 30000);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = TInt16(i / 8 + 1);
    return samples;
}

// Between talk bursts the owner stops polling; the next burst must not begin
// with what was recorded while nobody asked for it.
TEST(VoiceCaptureTest, APollAfterAPauseHandsOutNothingRecordedDuringIt)
{
    CFakeSound sound;
    std::unique_ptr<CVoiceCapture> capture = CVoiceCapture::Create();
    ASSERT_NE(capture, nullptr);
    const TInt64 spoken = sound.Speak(Clock());
    CTestBuffer buffer;
    for (int poll = 0; poll < 10; ++poll) {
        capture->ProcessOutput(buffer);
        buffer.Take();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const TInt64 resumedMs = (sound.Now() - spoken) / 8;
    // The first poll after the pause may come up empty; the next holds audio.
    std::vector<TInt16> samples;
    for (int poll = 0; poll < 20 && samples.empty(); ++poll) {
        capture->ProcessOutput(buffer);
        samples = buffer.Take();
        if (samples.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_FALSE(samples.empty());
    // What arrived in the last two poll periods, one device block late at
    // the most; before, the pause's last 200 ms came out first.
    EXPECT_GE(samples.front() - 1, resumedMs - 50);
}

} // namespace
