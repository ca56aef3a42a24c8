// The tone generator: renders the signalling tones from their segment tables
// into 20 ms frames and pushes each to the next element.
#pragma once

#include <memory>

#include "vocast/mediadata.h"

enum EToneType : TInt32
{
    EToneNone = 0,
    EToneRejected = 1,
    EToneTerminated = 2,
    EToneStart = 3,
    EToneStop = 4,
    EToneRingBack = 5,
    EToneSecuring = 6,
    EToneOnHold = 7,
    EToneDialing = 8,
};

// One part of a tone: a waveform (or the average of two) looped for the
// duration, with a fade-in, a steady level and a fade-out.
struct SToneSegment
{
    const TInt16* iWave1;
    TInt32 iWave1Bytes;
    const TInt16* iWave2; // or null
    TInt32 iWave2Bytes;
    TInt32 iStartLevel; // dB
    TInt32 iFadeIn;     // ms
    TInt32 iEndLevel;
    TInt32 iFadeOut;
    TInt32 iSteadyLevel;
    TInt32 iDuration; // ms
    // KSegmentFollowing, KSegmentLast, or the index that follows.
    TInt32 iNext;
};

constexpr TInt32 KSegmentFollowing = -2;
constexpr TInt32 KSegmentLast = -1;

struct SToneDef
{
    const char* iName;
    const SToneSegment* iSegments;
    TInt32 iSegmentCount;
};

// The tone of a type; null outside 1 to 8. The tables are built at the
// first call.
const SToneDef* ToneDefinition(TInt32 aType);

// Q15 gains of 0 to -60 dB.
extern const TInt32 KToneGainTable[61];

class CToneGen final : public CSyncMediaElement
{
public:
    static constexpr TUint32 KComId = FourCC("TONG");
    static constexpr TInt KFrameSamples = 160;

    static CToneGen* NewL(MEnvelopeHandler* aOwner, CQelUtility* aUtility);

    // Restarts at segment 0 of the tone; a type outside 1 to 8 silences.
    void SelectTone(TInt32 aType);
    // Renders up to aFrames frames; 0 while the tone goes on, non-zero once
    // it has ended or when there is none.
    TInt Produce(TInt aFrames);
    TBool IsPlaying();
    // Passes units on unchanged.
    void Write(CMediaData* aUnit) override { Push(aUnit); }

    // -60 to 0 dB, after 6 dB are taken off.
    static TInt32 ClampGain(TInt32 aLevel) noexcept;

private:
    CToneGen(MEnvelopeHandler* aOwner, CQelUtility* aUtility) noexcept;
    void ConstructL();
    TInt RenderFrame();
    TInt StartSegment();

    const SToneDef* iTone = nullptr;
    TInt32 iCurrent = -1;
    TInt32 iNext = 0;
    TInt32 iPosition = 0;
    const TInt16* iWave1 = nullptr;
    TInt32 iWave1Length = 0;
    const TInt16* iWave2 = nullptr;
    TInt32 iWave2Length = 0;
    TInt32 iLength = 0;
    TInt32 iFadeInLength = 0;
    TInt32 iFadeInSlope = 0;
    TInt32 iFadeInBase = 0;
    TInt32 iSteady = 0;
    TInt32 iFadeOutStart = 0;
    TInt32 iFadeOutSlope = 0;
    TInt32 iFadeOutBase = 0;
    TInt16 iFrame[KFrameSamples] = {};
    std::unique_ptr<CMediaData> iUnit;
};
