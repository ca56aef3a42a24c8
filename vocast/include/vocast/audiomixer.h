// The mixer between the receive side and the play device: one participant
// per source id (up to 10, tones under 0), mixed 20 ms at a time on each
// play request; it also keeps the source ids that were actually mixed.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "vocast/mediadata.h"
#include "vocast/ringbuffer.h"
#include "wavio/framemixer.h"

class CAudioMixer;

class CMixParticipant final : public MMixSource
{
public:
    CMixParticipant(CAudioMixer& aOwner, TUint32 aSourceId, TInt64 aNow);

    TFrameInfo GetAudioFrameWithInfo(TInt aSampleRate, TAudioFrame& aFrame) override;
    TUint32 Ssrc() const override { return iSourceId; }
    TInt PreferredSampleRate() const override { return 8000; }

    void Put(const CMediaData& aUnit, TInt64 aNow);
    TInt Buffered() const { return iRing->Count(); }

    TInt64 LastData() const noexcept { return iLastData; }
    TBool iMixed = false;

private:
    std::unique_ptr<CRingBuffer16> iRing;
    TInt64 iLastData;
    TUint32 iFramesDelivered = 0;
    TUint32 iSourceId;
    CAudioMixer& iOwner;
};

class CAudioMixer final : public CSyncMediaElement
{
public:
    static constexpr TUint32 KComId = FourCC("AMIX");
    static constexpr TInt KSlots = 10;
    // Message to the owner: pull audio of the source in the parameter (0:
    // of every source whose playout has not started).
    static constexpr TInt EMixerPullRequest = 0;

    // Seconds since 1970 UTC.
    using TClock = std::function<TInt64()>;

    static CAudioMixer* NewL(MEnvelopeHandler* aOwner, CQelUtility* aUtility);
    ~CAudioMixer() override;

    void Write(CMediaData* aUnit) override;
    // Pulls audio for every source short of 20 ms, then pushes one 20 ms mix
    // to the next element. aFrames: 0 when no source had audio ready;
    // aChanged: the reported ids changed ten steps ago.
    void MixStep(TInt& aFrames, TBool& aChanged);
    // A copy of the 10 reported ids (0 for an empty slot).
    std::unique_ptr<TUint32[]> GetSources(TInt& aCount);
    void RequestData(TUint32 aSourceId);

    // Replaces the clock; for tests.
    void SetClock(TClock aClock) { iClock = std::move(aClock); }

private:
    CAudioMixer(MEnvelopeHandler* aOwner, CQelUtility* aUtility);
    void ConstructL();
    TInt64 Now() const { return iClock(); }
    void NoteChange() noexcept;
    void ReplaceParticipant(TInt aSlot, TUint32 aSourceId, TInt64 aNow);
    void RemoveParticipant(TInt aSlot) noexcept;

    TInt iChangeCountdown = 0;
    TUint32 iReported[KSlots] = {};
    std::unique_ptr<CFrameMixer> iMixer;
    std::unique_ptr<CMixParticipant> iParticipants[KSlots];
    TInt iIdleCount = 0;
    std::unique_ptr<CRingBuffer8> iOutput;
    std::recursive_mutex iLock;
    TClock iClock;
    TBool iChanged = false;
    TAudioFrame iFrame;
};
