// A small mixer of 10 ms mono frames: sources are asked for a frame at each
// mix, and those that answer with one are summed, saturating, into the output.
#pragma once

#include <vector>

#include "kvcommon/types.h"

struct TAudioFrame
{
    enum TSpeechType : TInt
    {
        ENormalSpeech = 0,
        EUndefined = 4,
    };
    enum TVadActivity : TInt
    {
        EVadActive = 0,
        EVadUnknown = 2,
    };
    static constexpr TInt KMaxSamples = 480;

    // Empty: no samples, times unknown, data zeroed.
    void Reset() noexcept;

    TInt64 iTimestamp = 0;
    TInt64 iElapsedMs = -1;
    TInt64 iNtpMs = -1;
    TInt iSamplesPerChannel = 0;
    TInt iSampleRate = 0;
    TInt iChannels = 1;
    TInt iSpeechType = EUndefined;
    TInt iVadActivity = EVadUnknown;
    TInt16 iData[KMaxSamples] = {};
};

class MMixSource
{
public:
    enum TFrameInfo : TInt
    {
        ENormal = 0,
        EMuted = 1,
        EError = 2,
    };
    virtual ~MMixSource() = default;
    // Fills aFrame with the next 10 ms at aSampleRate, or answers EError and
    // leaves it alone.
    virtual TFrameInfo GetAudioFrameWithInfo(TInt aSampleRate, TAudioFrame& aFrame) = 0;
    virtual TUint32 Ssrc() const = 0;
    virtual TInt PreferredSampleRate() const = 0;
};

class CFrameMixer
{
public:
    // Adding a source twice adds it once; false when it is already there.
    TBool AddSource(MMixSource* aSource);
    void RemoveSource(MMixSource* aSource) noexcept;
    // Mixes 10 ms of every source at the highest rate they prefer (8000 when
    // there is none) into aFrame, mono.
    void Mix(TInt aChannels, TAudioFrame& aFrame);
    // Whether aSource was part of the last mix.
    TBool IsMixed(const MMixSource* aSource) const noexcept;

private:
    struct TEntry
    {
        MMixSource* iSource;
        TBool iMixed;
    };
    std::vector<TEntry> iSources;
    TAudioFrame iScratch;
};
