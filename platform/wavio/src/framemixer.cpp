/*
 * Mixes 10 ms mono frames: Mix asks every source in turn for a frame at one common rate, adds them
 * up in 32 bits and clips the sum to 16. The rate is chosen anew on each call, and each entry
 * remembers whether its source took part, which IsMixed reports until the next Mix. Sources are
 * kept as plain pointers, so they must be removed before they die.
 */
#include "wavio/framemixer.h"

#include <algorithm>
#include <cstring>

void TAudioFrame::Reset() noexcept
{
    iTimestamp = 0;
    iElapsedMs = -1;
    iNtpMs = -1;
    iSamplesPerChannel = 0;
    iSampleRate = 0;
    iChannels = 1;
    iSpeechType = EUndefined;
    iVadActivity = EVadUnknown;
    std::memset(iData, 0, sizeof iData);
}

TBool CFrameMixer::AddSource(MMixSource* aSource)
{
    if (aSource == nullptr ||
        std::any_of(iSources.begin(), iSources.end(),
                    [&](const TEntry& aEntry) { return aEntry.iSource == aSource; }))
        return false;
    iSources.push_back({aSource, false});
    return true;
}

void CFrameMixer::RemoveSource(MMixSource* aSource) noexcept
{
    std::erase_if(iSources, [&](const TEntry& aEntry) { return aEntry.iSource == aSource; });
}

void CFrameMixer::Mix(TInt /*aChannels*/, TAudioFrame& aFrame)
{
    // The highest preferred rate wins: sources at 8000 and 16000 give 16000, thus 160 samples. A
    // rate that is not positive, or whose 10 ms would overrun sums and iData, falls back to 8000.
    TInt rate = 0;
    for (const TEntry& entry : iSources)
        rate = std::max(rate, entry.iSource->PreferredSampleRate());
    if (rate <= 0 || rate > TAudioFrame::KMaxSamples * 100)
        rate = 8000;
    const TInt samples = rate / 100;
    TInt32 sums[TAudioFrame::KMaxSamples] = {};
    TBool any = false;
    for (TEntry& entry : iSources) {
        // Cleared for each source, so that fields one leaves unset do not carry over from the one
        // before.
        iScratch.Reset();
        entry.iMixed = false;
        // A source that fails or delivers another length is left out of this frame only, and is
        // asked again next time.
        if (entry.iSource->GetAudioFrameWithInfo(rate, iScratch) != MMixSource::ENormal ||
            iScratch.iSamplesPerChannel != samples)
            continue;
        entry.iMixed = true;
        for (TInt i = 0; i < samples; ++i)
            sums[i] += iScratch.iData[i];
        // The frame takes its times from the first source that delivered, in the order they were
        // added.
        if (!any) {
            aFrame.iTimestamp = iScratch.iTimestamp;
            aFrame.iElapsedMs = iScratch.iElapsedMs;
        }
        any = true;
    }
    aFrame.iSamplesPerChannel = samples;
    aFrame.iSampleRate = rate;
    aFrame.iChannels = 1;
    aFrame.iSpeechType = any ? TAudioFrame::ENormalSpeech : TAudioFrame::EUndefined;
    aFrame.iVadActivity = any ? TAudioFrame::EVadActive : TAudioFrame::EVadUnknown;
    // Clipped only after all are added: 30000 + 30000 - 20000 gives 40000, and so 32767.
    for (TInt i = 0; i < samples; ++i)
        aFrame.iData[i] = TInt16(std::clamp(sums[i], TInt32(-32768), TInt32(32767)));
}

TBool CFrameMixer::IsMixed(const MMixSource* aSource) const noexcept
{
    return std::any_of(iSources.begin(), iSources.end(), [&](const TEntry& aEntry) {
        return aEntry.iSource == aSource && aEntry.iMixed;
    });
}
