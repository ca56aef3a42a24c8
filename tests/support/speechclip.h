// The committed speech clip: 8000 Hz mono 16-bit PCM, two spoken phrases,
// each followed by 1.5 s of silence. Made once with espeak-ng and sox.
#pragma once

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace kvtest {

// The clip's layout in 20 ms frames, with a margin kept off each edge:
// speech, pause, speech, pause.
constexpr std::size_t KClipFrames = 446;
struct TFrameRange
{
    std::size_t iFirst;
    std::size_t iEnd;
};
constexpr TFrameRange KClipSpeech[] = {{4, 150}, {256, 345}};
constexpr TFrameRange KClipPauses[] = {{175, 248}, {365, 446}};

// The samples of a WAV file's data chunk (16-bit PCM, as the clip and the
// file devices' recordings are).
inline std::vector<int16_t> LoadWavSamples(const std::string& aPath)
{
    std::ifstream file(aPath, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(file)),
                                  std::istreambuf_iterator<char>());
    std::size_t position = 12;
    while (position + 8 <= bytes.size()) {
        uint32_t size = 0;
        std::memcpy(&size, &bytes[position + 4], 4);
        if (std::memcmp(&bytes[position], "data", 4) == 0) {
            const std::size_t count = std::min<std::size_t>(size, bytes.size() - position - 8) / 2;
            std::vector<int16_t> samples(count);
            std::memcpy(samples.data(), &bytes[position + 8], count * 2);
            return samples;
        }
        position += 8 + size + (size & 1);
    }
    throw std::runtime_error("no WAV samples in " + aPath);
}

inline std::vector<int16_t> LoadSpeechClip()
{
    return LoadWavSamples(SPEECH_CLIP_PATH);
}

// aSamples of talk that no pause breaks, as from a talker who goes on and
// on: the first phrase's speech again and again.
inline std::vector<int16_t> TalkWithoutPause(std::size_t aSamples)
{
    const std::vector<int16_t> clip = LoadSpeechClip();
    const auto first = clip.begin() + std::ptrdiff_t(KClipSpeech[0].iFirst * 160);
    const auto end = clip.begin() + std::ptrdiff_t(KClipSpeech[0].iEnd * 160);
    std::vector<int16_t> talk;
    while (talk.size() < aSamples)
        talk.insert(talk.end(), first, end);
    talk.resize(aSamples);
    return talk;
}

} // namespace kvtest
