/*
 * Mixes the audio of several sources into 20 ms units for the next element. Write files each unit
 * under its source id in a participant's ring; MixStep asks the owner for audio where a ring runs
 * short, mixes two 10 ms halves and pushes the result. It also records which sources were heard,
 * for GetSources to copy. The lock guards participants and reported ids, and is released while
 * audio is requested.
 */
#include "vocast/audiomixer.h"

#include <chrono>
#include <cstring>

namespace {

// A difference of exactly 5 still counts as active: with last data at 100, a participant is stale
// from 106 on. Write may then give its slot away, and MixStep removes it.
constexpr TInt64 KSilenceLimit = 5; // seconds
constexpr TInt KFrameSamples = 80;  // 10 ms

TInt64 UtcSeconds()
{
    using namespace std::chrono;
    const TInt64 now = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
    // Where 32-bit time ends.
    return std::min<TInt64>(now, 2147483648LL);
}

} // namespace

CMixParticipant::CMixParticipant(CAudioMixer& aOwner, TUint32 aSourceId, TInt64 aNow)
    : iRing(std::make_unique<CRingBuffer16>()), iLastData(aNow), iSourceId(aSourceId),
      iOwner(aOwner)
{
}

MMixSource::TFrameInfo CMixParticipant::GetAudioFrameWithInfo(TInt /*aSampleRate*/,
                                                              TAudioFrame& aFrame)
{
    // Too little audio leaves the ring and the frame untouched. Otherwise the timestamp counts
    // frames, not samples: the third frame carries 3 and 30 ms.
    if (iRing->Count() < KFrameSamples)
        return EError;
    ++iFramesDelivered;
    aFrame.iTimestamp = iFramesDelivered;
    aFrame.iElapsedMs = 10 * TInt64(iFramesDelivered);
    aFrame.iSamplesPerChannel = KFrameSamples;
    aFrame.iSampleRate = 8000;
    aFrame.iChannels = 1;
    aFrame.iSpeechType = TAudioFrame::ENormalSpeech;
    aFrame.iVadActivity = TAudioFrame::EVadActive;
    for (TInt i = 0; i < KFrameSamples; ++i)
        aFrame.iData[i] = iRing->Read();
    return ENormal;
}

void CMixParticipant::Put(const CMediaData& aUnit, TInt64 aNow)
{
    iLastData = aNow;
    // An odd last byte is ignored, so 321 bytes give 160 samples. An empty unit adds none but
    // still renews the time.
    const TInt count = TInt(aUnit.Length() / 2);
    for (TInt i = 0; i < count; ++i) {
        TInt16 sample;
        std::memcpy(&sample, aUnit.Data() + 2 * i, 2);
        iRing->Write(sample);
    }
}

CAudioMixer::CAudioMixer(MEnvelopeHandler* aOwner, CQelUtility* aUtility)
    : CSyncMediaElement(KComId, aOwner, aUtility), iClock(&UtcSeconds)
{
}

CAudioMixer* CAudioMixer::NewL(MEnvelopeHandler* aOwner, CQelUtility* aUtility)
{
    std::unique_ptr<CAudioMixer> self(new CAudioMixer(aOwner, aUtility));
    self->ConstructL();
    return self.release();
}

void CAudioMixer::ConstructL()
{
    BaseConstructL();
    iMixer = std::make_unique<CFrameMixer>();
    iOutput = std::make_unique<CRingBuffer8>();
    // Any value above 10 makes the first MixStep report a change: it counts on to 1001 and resets
    // to 0.
    iChangeCountdown = 1000;
}

CAudioMixer::~CAudioMixer()
{
    for (TInt slot = 0; slot < KSlots; ++slot)
        RemoveParticipant(slot);
}

void CAudioMixer::RemoveParticipant(TInt aSlot) noexcept
{
    if (!iParticipants[aSlot])
        return;
    // The mixer holds a plain pointer to the participant, so it must let go before the deletion.
    iMixer->RemoveSource(iParticipants[aSlot].get());
    iParticipants[aSlot].reset();
}

void CAudioMixer::ReplaceParticipant(TInt aSlot, TUint32 aSourceId, TInt64 aNow)
{
    // Made first, so a failed allocation leaves the old participant in its slot.
    auto participant = std::make_unique<CMixParticipant>(*this, aSourceId, aNow);
    RemoveParticipant(aSlot);
    iMixer->AddSource(participant.get());
    iParticipants[aSlot] = std::move(participant);
}

void CAudioMixer::Write(CMediaData* aUnit)
{
    if (aUnit == nullptr)
        return;
    std::lock_guard lock(iLock);
    const TInt64 now = Now();
    const TUint32 source = aUnit->SourceId();
    TInt empty = -1;
    TInt oldest = 0;
    TInt64 oldestTime = now;
    for (TInt slot = 0; slot < KSlots; ++slot) {
        CMixParticipant* participant = iParticipants[slot].get();
        if (participant == nullptr) {
            if (empty < 0)
                empty = slot;
            continue;
        }
        if (participant->Ssrc() == source) {
            participant->Put(*aUnit, now);
            return;
        }
        if (participant->LastData() < oldestTime) {
            oldest = slot;
            oldestTime = participant->LastData();
        }
    }
    TInt slot = empty;
    if (slot < 0) {
        if (now - oldestTime <= KSilenceLimit)
            return; // every slot is busy: the unit is dropped
        slot = oldest;
    }
    const TInt error = TrapLeave([&] { ReplaceParticipant(slot, source, now); });
    if (error != KErrNone) {
        ReportError(error, TInt(source));
        return;
    }
    iParticipants[slot]->Put(*aUnit, now);
}

void CAudioMixer::RequestData(TUint32 aSourceId)
{
    if (Owner() == nullptr)
        return;
    const TInt error =
        TrapLeave([&] { Owner()->PostMsgL(EMixerPullRequest, this, TInt(aSourceId), 0); });
    if (error != KErrNone)
        ReportError(error, EMixerPullRequest);
}

void CAudioMixer::NoteChange() noexcept
{
    // Zero means that no change is pending. The first change sets 1, MixStep adds one per call,
    // and the tenth call after it reaches 11 and reports; changes in between join that report.
    if (iChangeCountdown == 0)
        iChangeCountdown = 1;
    if (iChangeCountdown > 10) {
        iChanged = true;
        iChangeCountdown = 0;
    }
}

void CAudioMixer::MixStep(TInt& aFrames, TBool& aChanged)
{
    // Audio is pulled with the lock released: a pull takes the receive
    // side's lock, whose holder, the reading thread, may be writing into this
    // mixer.
    RequestData(0);
    TUint32 wanted[KSlots];
    TInt wantedCount = 0;
    {
        std::lock_guard lock(iLock);
        const TInt64 now = Now();
        for (TInt slot = 0; slot < KSlots; ++slot) {
            CMixParticipant* participant = iParticipants[slot].get();
            if (participant == nullptr)
                continue;
            if (now - participant->LastData() > KSilenceLimit)
                RemoveParticipant(slot);
            else if (participant->Buffered() < 2 * KFrameSamples)
                wanted[wantedCount++] = participant->Ssrc();
        }
    }
    for (TInt i = 0; i < wantedCount; ++i)
        RequestData(wanted[i]);

    // Write may have changed the slots while the lock was free, so the participants are read
    // afresh.
    std::lock_guard lock(iLock);
    iChanged = false;
    if (iChangeCountdown > 0 && ++iChangeCountdown > 10) {
        iChanged = true;
        iChangeCountdown = 0;
    }
    aFrames = 1;
    TBool ready = false;
    for (auto& participant : iParticipants) {
        if (!participant)
            continue;
        participant->iMixed = false;
        // One ring with 160 samples is enough to mix. Another with 100 gives 80 to the first half
        // and fails the second.
        if (participant->Buffered() >= 2 * KFrameSamples)
            ready = true;
    }
    if (!ready) {
        aFrames = 0;
        // Only the eleventh idle step in a row clears the reported ids, so a short gap does not
        // count as a change.
        if (++iIdleCount > 10) {
            for (TUint32& reported : iReported) {
                if (reported != 0) {
                    reported = 0;
                    NoteChange();
                }
            }
        }
        aChanged = iChanged;
        return;
    }
    iIdleCount = 0;
    for (TInt half = 0; half < 2; ++half) {
        iFrame.Reset();
        iMixer->Mix(1, iFrame);
        for (auto& participant : iParticipants)
            if (participant && iMixer->IsMixed(participant.get()))
                participant->iMixed = true;
        iOutput->Write(reinterpret_cast<const TUint8*>(iFrame.iData),
                       iFrame.iSamplesPerChannel * 2);
    }
    for (TInt slot = 0; slot < KSlots; ++slot) {
        CMixParticipant* participant = iParticipants[slot].get();
        TUint32& reported = iReported[slot];
        const TUint32 now = participant != nullptr && participant->iMixed ? participant->Ssrc() : 0;
        // The id is stored at once, though the change is reported later. Ids are compared slot by
        // slot, 0 meaning not mixed.
        if (reported != now) {
            reported = now;
            NoteChange();
        }
    }
    // Two halves of 80 two-byte samples make 320 bytes, one unit; a remainder waits for the next
    // step. Push runs under the lock.
    TUint8 block[320];
    while (iOutput->Count() >= TInt(sizeof block)) {
        for (TUint8& byte : block)
            byte = iOutput->Read();
        CMediaData unit;
        if (unit.Set(block, sizeof block, EMediaRawSamples) == KErrNone)
            Push(&unit);
    }
    aChanged = iChanged;
}

std::unique_ptr<TUint32[]> CAudioMixer::GetSources(TInt& aCount)
{
    // The caller gets one entry per slot, zeros included, so aCount is not the number of sources
    // heard.
    auto sources = std::make_unique<TUint32[]>(KSlots);
    std::lock_guard lock(iLock);
    std::memcpy(sources.get(), iReported, sizeof iReported);
    aCount = KSlots;
    return sources;
}
