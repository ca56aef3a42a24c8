/*
 * Holds received samples in a ring between the callers of Write and the device side, which pulls
 * blocks with ReadSamples, and tells the owner how playing goes. ReadSamples posts messages to
 * this same handler, and ProcessMsgL turns them into owner messages and state changes. Playing
 * ends by StopWhenDrained, which marks where the talk ends in the ring, or by Stop, which turns
 * away new data while the ring plays out. iPlayLock guards the state and iReadLock the finish
 * mark; where both are needed, iPlayLock is taken first.
 */
#include <algorithm>
#include <cstring>

#include "envoq/errors.h"
#include "vocast/audioplay.h"

CAudioPlayBase::CAudioPlayBase(MEnvelopeHandler* aOwner, CQelUtility& aUtility)
    : CQelAsyncHandler(0, KAuxPlayComId, &aUtility), IAuxPlay(aOwner)
{
}

void CAudioPlayBase::ConstructL()
{
    iRing = std::make_unique<CRingBuffer16>();
    BaseConstructL("CAudioPlayBase");
    OpenDeviceL();
    iState = EOpen;
    PostAuxMessage(*this, *this, Owner(), EAuxPlayOpened);
    iReceived = 0;
}

CAudioPlayBase::~CAudioPlayBase()
{
    std::lock_guard lock(iPlayLock);
    iState = EClosing;
}

void CAudioPlayBase::MarkClosing()
{
    std::lock_guard lock(iPlayLock);
    iState = EClosing;
}

TBool CAudioPlayBase::RingBelowBlock() const noexcept
{
    // Count is in samples, iBlockSize in bytes: with a 640-byte block, 319 samples are too few and
    // 320 are enough.
    return iRing->Count() < iBlockSize / 2;
}

void CAudioPlayBase::PostSelf(TInt aId) noexcept
{
    PostAuxMessage(*this, *this, this, aId);
}

void CAudioPlayBase::Write(CMediaData* aUnit)
{
    if (aUnit == nullptr)
        return;
    // Counted even when the unit is dropped below, so the loop in PadWithSilence ends in every
    // state.
    iReceived += TInt(aUnit->Length());
    std::lock_guard lock(iPlayLock);
    // What arrives while a stop plays out belongs to the talk that ended.
    if (iState == EClosing || iStopPending)
        return;
    if (iState == EOpen)
        iState = EReceiving;
    StartOutput();
    if (iState == EReceiving) {
        // An odd last byte is ignored, and samples that find the ring full are dropped.
        const TInt count = TInt(aUnit->Length() / 2);
        const TUint8* bytes = aUnit->Data();
        for (TInt i = 0; i < count && !iRing->IsFull(); ++i) {
            TInt16 sample;
            std::memcpy(&sample, bytes + 2 * i, 2);
            iRing->Write(sample);
        }
    }
}

// OnBufferDone calls this with the handler's lock held, so it must not take iPlayLock: Write and
// Stop take the two in the opposite order. It delivers aBytes or nothing, never a part.
TInt CAudioPlayBase::ReadSamples(TUint8* aTarget, TInt aBytes) noexcept
{
    if (aBytes > iBlockSize)
        iBlockSize = aBytes;
    if (iState == EClosing)
        return 0;
    const TInt samples = aBytes / 2;
    if (iRing->Count() >= samples) {
        iDry = false;
        TBool pastFinish = false;
        {
            std::lock_guard lock(iReadLock);
            // The mark counts samples down to the end of the talk. With 500 left and reads of 320
            // it goes to 180, then 0; the third read finds 0 and so takes samples that came after
            // the request.
            if (iUntilFinish == 0) {
                pastFinish = true;
                iUntilFinish = KPastFinishMark;
            }
            for (TInt i = 0; i < samples; ++i) {
                const TInt16 sample = iRing->Read();
                std::memcpy(aTarget + 2 * i, &sample, 2);
            }
            if (iUntilFinish > 0)
                iUntilFinish = std::max(0, iUntilFinish - samples);
        }
        PostSelf(EPlayPulled);
        if (pastFinish)
            PostSelf(EPlayPastFinish);
        return aBytes;
    }
    PostSelf(EPlayPulled);
    // Of several failed reads in a row only the first posts, until a full read resets iDry.
    if (!iDry.exchange(true))
        PostSelf(EPlayRingDry);
    return 0;
}

TInt CAudioPlayBase::ProcessMsgL(TQelEnvelope& aEnvelope)
{
    const MEnvelopeHandler* sender = aEnvelope.Sender();
    if (sender != nullptr && sender->ComId() == KAuxPlayComId) {
        switch (aEnvelope.Id()) {
        case EPlayPulled:
            if (RingBelowBlock())
                PostAuxMessage(*this, *this, Owner(), EAuxPlayLow);
            PostAuxMessage(*this, *this, Owner(), EAuxPlayTick);
            break;
        case EPlayRingDry: {
            TBool finished = false;
            {
                std::lock_guard lock(iPlayLock);
                // Checked again because samples may have arrived since the message was posted.
                if (RingBelowBlock() && iFinishRequested && iState != EClosing) {
                    FinishRequestedPlay(true);
                    finished = true;
                }
            }
            if (finished)
                PostAuxMessage(*this, *this, Owner(), EAuxPlayFinished);
            TBool dry;
            {
                std::lock_guard lock(iPlayLock);
                dry = RingBelowBlock() && iState != EClosing;
            }
            if (dry)
                PostAuxMessage(*this, *this, Owner(), EAuxPlayDry);
            break;
        }
        case EPlayPastFinish: {
            // The ring never ran dry: what came after the request stays.
            TBool finished = false;
            {
                std::lock_guard lock(iPlayLock);
                TBool past;
                {
                    std::lock_guard read(iReadLock);
                    // A newer StopWhenDrained replaces the mark with a fresh count, and an older
                    // message then has no effect.
                    past = iUntilFinish == KPastFinishMark;
                }
                if (past && iFinishRequested && iState != EClosing) {
                    FinishRequestedPlay(false);
                    finished = true;
                }
            }
            if (finished)
                PostAuxMessage(*this, *this, Owner(), EAuxPlayFinished);
            break;
        }
        case EPlayHalted:
            if (iStopPending)
                FinishStop();
            break;
        default:
            break;
        }
    }
    return ProcessOtherMsgL(aEnvelope);
}

void CAudioPlayBase::StopWhenDrained()
{
    TBool finished = false;
    {
        std::lock_guard lock(iPlayLock);
        iFinishRequested = true;
        // Less than a block cannot be pulled, so there is nothing to wait for.
        if (RingBelowBlock() && iState != EClosing) {
            FinishRequestedPlay(false);
            finished = true;
        } else {
            std::lock_guard read(iReadLock);
            iUntilFinish = TInt(iRing->Count());
        }
    }
    if (finished)
        PostAuxMessage(*this, *this, Owner(), EAuxPlayFinished);
    if (RingBelowBlock() && iState != EClosing)
        PostAuxMessage(*this, *this, Owner(), EAuxPlayDry);
}

// Callers hold iPlayLock and have released iReadLock, which is taken here.
void CAudioPlayBase::FinishRequestedPlay(TBool aClearRing)
{
    iFinishRequested = false;
    iState = EOpen;
    if (aClearRing)
        iRing->Clear();
    std::lock_guard read(iReadLock);
    iUntilFinish = KNoFinishMark;
}

void CAudioPlayBase::Stop()
{
    {
        std::lock_guard lock(iPlayLock);
        if (iState == EClosing || iStopPending)
            return;
        // Set before HaltOutput raises iDraining: the device side tests it after seeing the drain,
        // and would otherwise skip EPlayHalted and leave the stop pending.
        iStopPending = true;
        // The caller's thread never waits for the ring to play out: the
        // device side posts EPlayHalted once it has.
        if (!HaltOutput())
            return;
    }
    FinishStop();
}

void CAudioPlayBase::FinishStop()
{
    {
        std::lock_guard lock(iPlayLock);
        // Output stops first, so no later completion reads the ring; the next accepted Write
        // starts it anew.
        ResetOutput();
        iRing->Clear();
        {
            std::lock_guard read(iReadLock);
            iUntilFinish = KNoFinishMark;
        }
        iFinishRequested = false;
        iStopPending = false;
        if (iState != EClosing)
            iState = EOpen;
    }
    PostAuxMessage(*this, *this, Owner(), EAuxPlayFinished);
}

void CAudioPlayBase::PadWithSilence(TInt aBlocks)
{
    const TUint8 silence[KAuxBlockBytes] = {};
    CMediaData unit;
    User::LeaveIfError(unit.Set(silence, KAuxBlockBytes, EMediaRawSamples));
    // Whole blocks only: for aBlocks 3 with 1.5 blocks received, two are written, ending at 3.5.
    while (iReceived < aBlocks * KAuxBlockBytes)
        Write(&unit);
}
