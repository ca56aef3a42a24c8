// The prototypes we declare against the library's binary: every call, with
// results that only come out right when the arguments land where the library
// reads them.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "aurvel/webrtcvad.h"
#include "speechclip.h"

namespace {

// The detector's answer for every frame of aSamples, in order: the detector
// carries state from frame to frame.
std::vector<int> Classify(WebRtcVadInst* aVad, const std::vector<int16_t>& aSamples)
{
    std::vector<int> answers;
    for (std::size_t offset = 0; offset + 160 <= aSamples.size(); offset += 160)
        answers.push_back(WebRtcVad_Process(aVad, 8000, aSamples.data() + offset, 160));
    return answers;
}

int Sum(const std::vector<int>& aAnswers, kvtest::TFrameRange aRange)
{
    int sum = 0;
    for (std::size_t frame = aRange.iFirst; frame < aRange.iEnd; ++frame)
        sum += aAnswers[frame];
    return sum;
}

TEST(WebRtcVadAbi, ClassifiesSilenceAndVoiceAndRejectsBadArguments)
{
    WebRtcVadInst* vad = WebRtcVad_Create();
    ASSERT_NE(vad, nullptr);
    EXPECT_EQ(WebRtcVad_Init(vad), 0);
    EXPECT_EQ(WebRtcVad_set_mode(vad, 3), 0);
    EXPECT_EQ(WebRtcVad_set_mode(vad, 4), -1);

    const std::vector<int16_t> silence(160, 0);
    EXPECT_EQ(WebRtcVad_Process(vad, 8000, silence.data(), 160), 0);
    // 8 kHz takes 10, 20 or 30 ms frames only; the rate is checked too.
    EXPECT_EQ(WebRtcVad_Process(vad, 8000, silence.data(), 100), -1);
    EXPECT_EQ(WebRtcVad_Process(vad, 8001, silence.data(), 160), -1);

    const std::vector<int> answers = Classify(vad, kvtest::LoadSpeechClip());
    for (const kvtest::TFrameRange speech : kvtest::KClipSpeech)
        EXPECT_GT(Sum(answers, speech), int(speech.iEnd - speech.iFirst) * 8 / 10);
    for (const kvtest::TFrameRange pause : kvtest::KClipPauses)
        EXPECT_EQ(Sum(answers, pause), 0);
    WebRtcVad_Free(vad);
}

TEST(WebRtcAgcAbi, TakesItsConfigurationByValueAndProcessesFrames)
{
    void* agc = WebRtcAgc_Create();
    ASSERT_NE(agc, nullptr);
    // Before Init the configuration is refused.
    EXPECT_EQ(WebRtcAgc_set_config(agc, {5, 12, 1}), -1);
    ASSERT_EQ(WebRtcAgc_Init(agc, 0, 255, KWebRtcAgcAdaptiveAnalog, 8000), 0);
    ASSERT_EQ(WebRtcAgc_set_config(agc, {7, 15, 0}), 0);
    WebRtcAgcConfig read{};
    ASSERT_EQ(WebRtcAgc_get_config(agc, &read), 0);
    EXPECT_EQ(read.targetLevelDbfs, 7);
    EXPECT_EQ(read.compressionGaindB, 15);
    EXPECT_EQ(read.limiterEnable, 0);
    // A target level outside 0..31 dB is refused.
    EXPECT_EQ(WebRtcAgc_set_config(agc, {40, 12, 1}), -1);

    std::vector<int16_t> in = kvtest::LoadSpeechClip();
    in.resize(80 * 200);
    std::vector<int16_t> out(in.size());
    int32_t level = 0;
    for (std::size_t offset = 0; offset < in.size(); offset += 80) {
        int16_t* mic[] = {in.data() + offset};
        EXPECT_EQ(WebRtcAgc_AddMic(agc, mic, 1, 80), 0);
        const int16_t* near[] = {in.data() + offset};
        int16_t* outBands[] = {out.data() + offset};
        int32_t newLevel = -1;
        uint8_t saturation = 2;
        EXPECT_EQ(WebRtcAgc_Process(agc, near, 1, 80, outBands, level, &newLevel, 1,
                                    &saturation),
                  0);
        EXPECT_GE(newLevel, 0);
        EXPECT_LE(newLevel, 255);
        EXPECT_LE(saturation, 1);
        level = newLevel;
    }
    WebRtcAgc_Free(agc);
}

} // namespace
