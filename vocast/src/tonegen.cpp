/*
 * Generates tones at 8000 samples a second from a table of segments. SelectTone loads the first
 * segment, and Produce renders frames and pushes them on, moving through the segments until the
 * tone ends. A segment repeats one or two stored waves and shapes them with a fade-in, a steady
 * level and a fade-out. iCurrent is -1 when no tone plays, and the lock covers selecting,
 * rendering and querying.
 */
#include "vocast/tonegen.h"

#include <algorithm>
#include <cstring>

#include "handlerlock.h"

CToneGen::CToneGen(MEnvelopeHandler* aOwner, CQelUtility* aUtility) noexcept
    : CSyncMediaElement(KComId, aOwner, aUtility)
{
}

CToneGen* CToneGen::NewL(MEnvelopeHandler* aOwner, CQelUtility* aUtility)
{
    std::unique_ptr<CToneGen> self(new CToneGen(aOwner, aUtility));
    self->ConstructL();
    return self.release();
}

void CToneGen::ConstructL()
{
    BaseConstructL();
    ToneDefinition(EToneRejected);
    // One unit carries every frame, so rendering never allocates.
    iUnit = std::make_unique<CMediaData>();
    User::LeaveIfError(iUnit->Set(reinterpret_cast<const TUint8*>(iFrame), sizeof iFrame,
                                  EMediaRawSamples));
}

TInt32 CToneGen::ClampGain(TInt32 aLevel) noexcept
{
    // Lowers the level by 6 and limits it to the range of the gain table: 6 gives 0, 0 gives -6
    // and -58 gives -60.
    return std::clamp(aLevel - 6, -60, 0);
}

void CToneGen::SelectTone(TInt32 aType)
{
    TAuxLock lock(*this);
    iTone = ToneDefinition(aType);
    iCurrent = -1;
    iNext = 0;
    StartSegment();
}

// Returns 0 while the tone goes on and non-zero once it has ended, also when no frame was asked
// for.
TInt CToneGen::Produce(TInt aFrames)
{
    TAuxLock lock(*this);
    TInt result = 1;
    for (TInt i = 0; i < aFrames; ++i) {
        result = RenderFrame();
        if (result != 0)
            break;
    }
    return result;
}

TBool CToneGen::IsPlaying()
{
    TAuxLock lock(*this);
    return iCurrent != -1;
}

TInt CToneGen::RenderFrame()
{
    if (iCurrent == -1)
        return 1;
    TInt result = 0;
    TInt i = 0;
    while (i < KFrameSamples) {
        const TInt32 n = iPosition;
        // The wave repeats for as long as the segment lasts: with 160 samples stored, position 170
        // reads sample 10.
        TInt32 sample = iWave1[n % iWave1Length];
        // Halving the sum keeps two full-scale waves within 16 bits.
        if (iWave2 != nullptr)
            sample = (sample + iWave2[n % iWave2Length]) >> 1;
        TInt32 gain;
        if (n < iFadeInLength)
            gain = (iFadeInSlope * n + iFadeInBase) >> 10;
        else if (n >= iFadeOutStart)
            gain = (iFadeOutSlope * n + iFadeOutBase) >> 10;
        else
            gain = iSteady;
        if (gain != 0)
            sample = (sample * KToneGainTable[std::clamp(-gain, 0, 60)]) >> 15;
        iFrame[i++] = TInt16(sample);
        iPosition = n + 1;
        // The next segment starts at the following sample, even inside a frame, so there is no gap
        // between segments.
        if (iPosition == iLength) {
            result = StartSegment();
            if (result != 0)
                break;
        }
    }
    // A tone that ends inside a frame is followed by silence, not by what
    // the frame held before.
    std::fill(iFrame + i, iFrame + KFrameSamples, TInt16(0));
    if (iUnit->Assign(reinterpret_cast<const TUint8*>(iFrame), sizeof iFrame) == KErrNone) {
        iUnit->SetSourceId(0);
        iUnit->SetKind(EMediaRawSamples);
        Push(iUnit.get());
    }
    return result;
}

// Returns 0 if a segment was started. Other values mean the tone is over or cannot be played, and
// iCurrent is then -1.
TInt CToneGen::StartSegment()
{
    if (iTone == nullptr || iNext >= iTone->iSegmentCount) {
        iCurrent = -1;
        return 2;
    }
    iCurrent = iNext;
    if (iCurrent == -1)
        return 1;
    const SToneSegment& segment = iTone->iSegments[iCurrent];
    iPosition = 0;
    iWave1 = segment.iWave1;
    iWave1Length = segment.iWave1Bytes / 2;
    if (iWave1 == nullptr || iWave1Length == 0) {
        iCurrent = -1;
        return 1;
    }
    const TBool second = segment.iWave2 != nullptr && segment.iWave2Bytes / 2 != 0;
    iWave2 = second ? segment.iWave2 : nullptr;
    iWave2Length = second ? segment.iWave2Bytes / 2 : 0;
    // Milliseconds to samples: 100 ms are 800 samples.
    iLength = segment.iDuration * 8000 / 1000;
    if (iLength <= 0) {
        iCurrent = -1;
        return 1;
    }
    if (segment.iNext == KSegmentFollowing) {
        iNext = iCurrent + 1;
    } else if (segment.iNext == KSegmentLast) {
        iNext = -1;
        // The tone ends on a frame boundary.
        iLength = (iLength + KFrameSamples - 1) / KFrameSamples * KFrameSamples;
    } else {
        // An explicit index may point back to an earlier segment, which makes the tone repeat
        // until another is selected.
        iNext = segment.iNext;
    }
    const TInt32 start = ClampGain(segment.iStartLevel);
    iSteady = ClampGain(segment.iSteadyLevel);
    const TInt32 end = ClampGain(segment.iEndLevel);
    if (segment.iFadeIn != 0) {
        // Gains are lines scaled by 1024. From -60 to 0 in 10 ms, that is 80 samples, the slope is
        // 768 and the base -61440, so sample 40 gets -30.
        iFadeInLength = segment.iFadeIn * 8000 / 1000;
        iFadeInSlope = ((iSteady - start) * 1024) / iFadeInLength;
        iFadeInBase = start * 1024;
    } else {
        iFadeInLength = iFadeInSlope = iFadeInBase = 0;
    }
    if (segment.iFadeOut != 0) {
        iFadeOutStart = iLength - segment.iFadeOut * 8000 / 1000;
        iFadeOutSlope = ((end - iSteady) * 1024) / (iLength - iFadeOutStart);
        // The base is chosen so that the last sample lands on the end level. With 800 samples and
        // a 10 ms fade from 0 to -60, the slope is -768 and the base 552192, which gives -60 at
        // sample 799.
        iFadeOutBase = end * 1024 - (iLength - 1) * iFadeOutSlope;
    } else {
        iFadeOutStart = iLength;
        iFadeOutSlope = iFadeOutBase = 0;
    }
    return 0;
}
