// The built-in tones: waveforms and segment tables.
#include <cmath>
#include <numbers>
#include <vector>

#include "vocast/tonegen.h"

// Entry n is 32768 * 10^(-n/20) rounded, a gain n dB below full level with 32768 as 1.0. Entry 0
// is 32768, entry 20 is 3277 (a tenth) and entry 60 is 33, so a valid index runs from 0 to 60.
const TInt32 KToneGainTable[61] = {
    32768, 29205, 26029, 23198, 20675, 18427, 16423, 14637, 13045, 11627, 10362, 9235, 8231,
    7336,  6538,  5827,  5193,  4629,  4125,  3677,  3277,  2920,  2603,  2320,  2068, 1843,
    1642,  1464,  1305,  1163,  1036,  924,   823,   734,   654,   583,   519,   463,  413,
    368,   328,   292,   260,   232,   207,   184,   164,   146,   130,   116,   104,  92,
    82,    73,    65,    58,    52,    46,    41,    37,    33};

namespace {

constexpr double KTwoPi = 2 * std::numbers::pi;

// Makes a full-scale sine at 8000 samples per second. The callers pick lengths that hold a nearly
// whole number of cycles, so that a wave can be repeated without a click at the seam: 425 Hz over
// 320 samples is exactly 17 cycles, 697 Hz over 23 samples is about 2.004.
std::vector<TInt16> Sine(double aHz, TInt aSamples)
{
    std::vector<TInt16> wave(std::size_t(aSamples), 0);
    for (TInt t = 0; t < aSamples; ++t)
        wave[std::size_t(t)] = TInt16(std::lround(32767 * std::sin(KTwoPi * aHz * t / 8000)));
    return wave;
}

// 400 ms of dial pairs, each tone at about 1965: full level within 3 ms,
// silent after a 10 ms fade at the end.
std::vector<TInt16> DialSequence()
{
    constexpr double KPairs[4][2] = {{697, 1209}, {697, 1336}, {697, 1477}, {697, 1209}};
    constexpr TInt KSamples = 3200;
    constexpr TInt KRise = 24;
    constexpr TInt KFall = 80;
    std::vector<TInt16> wave(KSamples, 0);
    for (TInt t = 0; t < KSamples; ++t) {
        // 800 samples are 100 ms, so t / 800 runs from 0 to 3 and stays inside KPairs. A longer
        // KSamples needs more pairs.
        const double* pair = KPairs[t / 800];
        // The rise goes from 0 at t = 0 through 0.5 at t = 12 to full level at t = 24. The fall
        // starts at t = 3120 with 79/80 and reaches 0 at t = 3199.
        double envelope = 1.0;
        if (t < KRise)
            envelope = double(t) / KRise;
        else if (t >= KSamples - KFall)
            envelope = double(KSamples - 1 - t) / KFall;
        const double value =
            1965 * (std::sin(KTwoPi * pair[0] * t / 8000) + std::sin(KTwoPi * pair[1] * t / 8000));
        wave[std::size_t(t)] = TInt16(std::lround(envelope * value));
    }
    return wave;
}

// The segments hold raw pointers into the wave vectors, and iTones points at the segment arrays.
// Members are initialised in the order of declaration, so the waves must stay above the segments
// and the segments above iTones. A copy of the struct would still point into the object it was
// copied from.
struct TToneTables
{
    std::vector<TInt16> iW0 = std::vector<TInt16>(4, 0);
    std::vector<TInt16> iW1 = Sine(416, 77);
    std::vector<TInt16> iW2 = Sine(425, 320);
    std::vector<TInt16> iW3 = Sine(435, 92);
    std::vector<TInt16> iW4 = Sine(697, 23);
    std::vector<TInt16> iW5 = Sine(1209, 86);
    std::vector<TInt16> iW6 = DialSequence();

    SToneSegment Silence(TInt32 aDuration, TInt32 aNext = KSegmentFollowing) const
    {
        // The lengths in a segment count bytes: 8 is the four 16-bit samples of iW0.
        return {iW0.data(), 8, nullptr, 0, 0, 0, 0, 0, 0, aDuration, aNext};
    }
    static SToneSegment Tone(const std::vector<TInt16>& aWave, TInt32 aDuration, TInt32 aStart,
                             TInt32 aSteady, TInt32 aNext = KSegmentFollowing,
                             const std::vector<TInt16>* aSecond = nullptr)
    {
        return {aWave.data(),
                TInt32(aWave.size() * 2),
                aSecond != nullptr ? aSecond->data() : nullptr,
                aSecond != nullptr ? TInt32(aSecond->size() * 2) : 0,
                aStart,
                5,
                -60,
                5,
                aSteady,
                aDuration,
                aNext};
    }

    const SToneSegment iRejected[4] = {Silence(200), Tone(iW1, 500, -60, -5), Silence(500),
                                       Tone(iW1, 500, -60, -5, KSegmentLast)};
    const SToneSegment iTerminated[6] = {Silence(200), Tone(iW1, 200, -60, -5),
                                         Silence(200), Tone(iW1, 200, -60, -5),
                                         Silence(200), Tone(iW1, 200, -60, -5, KSegmentLast)};
    const SToneSegment iStart[2] = {Silence(400),
                                    Tone(iW4, 700, -60, -9, KSegmentLast, &iW5)};
    const SToneSegment iStop[2] = {Tone(iW5, 200, -60, 0), Tone(iW4, 150, -60, -9, KSegmentLast)};
    // The last segment names segment 0 as its next one, so the pattern repeats instead of ending.
    const SToneSegment iRingBack[2] = {Tone(iW3, 1000, -60, 0), Silence(2000, 0)};
    // Going back to segment 1 leaves the opening silence out of the repeats.
    const SToneSegment iSecuring[3] = {Silence(800), Tone(iW6, 800, 60, 0), Silence(800, 1)};
    const SToneSegment iOnHold[4] = {Tone(iW2, 200, -60, -5), Silence(600),
                                     Tone(iW2, 200, -60, -5), Silence(2000, 0)};
    const SToneSegment iDialing[3] = {Silence(800), Tone(iW6, 800, 60, -3), Silence(800, 1)};

    // The order is the numbering ToneDefinition uses, type 1 being the first entry. Each count
    // must match the length of its array.
    const SToneDef iTones[8] = {
        {"Rejected", iRejected, 4},  {"Terminated", iTerminated, 6}, {"StartTone", iStart, 2},
        {"StopTone", iStop, 2},      {"RingBack", iRingBack, 2},     {"Securing", iSecuring, 3},
        {"OnHold", iOnHold, 4},      {"Dialing", iDialing, 3},
    };
};

} // namespace

const SToneDef* ToneDefinition(TInt32 aType)
{
    // Built once, on first use, by whichever thread asks first.
    static const TToneTables tables;
    // Types run from 1 to 8; 0, negative and larger values give null.
    return aType >= 1 && aType <= 8 ? &tables.iTones[aType - 1] : nullptr;
}
