/*
 * Gives each talking source its own jitter buffer and routes datagrams and playout requests to it.
 * CRtpJitterArray::Write picks a slot by SSRC, authenticates and deciphers the datagram, checks
 * its sequence number against the replay table and feeds the buffer. StartPlayout pulls audio back
 * out towards the next element, and a slot is freed once its talk burst has ended and its buffer
 * is empty. The array's handler lock covers the slots, the replay table and the burst timestamp.
 * CRtpDecomposer stands in front and passes on its own next element before data can flow.
 */
#include <algorithm>

#include "vocast/rtpjitter.h"
#include "vocast/timeout.h"

namespace {

// Holds a handler's own lock for a scope.
class THandlerLock
{
public:
    explicit THandlerLock(MEnvelopeHandler& aHandler) : iHandler(aHandler) { iHandler.Lock(); }
    ~THandlerLock() { iHandler.Unlock(); }
    THandlerLock(const THandlerLock&) = delete;
    THandlerLock& operator=(const THandlerLock&) = delete;

private:
    MEnvelopeHandler& iHandler;
};

} // namespace

CRtpJitterArray* CRtpJitterArray::NewL(MEnvelopeHandler* aOwner, CQelUtility* aUtility,
                                       CKvRtpToken& aToken, const MUtcClock& aClock)
{
    std::unique_ptr<CRtpJitterArray> self(new CRtpJitterArray(aOwner, aUtility, aToken, aClock));
    self->BaseConstructL();
    return self.release();
}

CRtpJitterArray::~CRtpJitterArray()
{
    // The slots are emptied here because the members' own destruction comes after the lock is
    // released.
    THandlerLock lock(*this);
    for (auto& slot : iSlots)
        slot.reset();
}

TUint32 CRtpJitterArray::PacketSsrc(const TUint8* aBytes, TInt aLength) noexcept
{
    if (aBytes == nullptr || aLength < 12)
        return 0;
    // Network byte order: the bytes 00 00 12 34 give 0x1234.
    return TUint32(aBytes[8]) << 24 | TUint32(aBytes[9]) << 16 | TUint32(aBytes[10]) << 8 |
           TUint32(aBytes[11]);
}

void CRtpJitterArray::Write(CMediaData* aUnit)
{
    if (aUnit == nullptr || aUnit->Data() == nullptr)
        return;
    THandlerLock lock(*this);
    const TInt error = TrapLeave([&] { WriteLocked(*aUnit); });
    if (error != KErrNone)
        ReportError(error, TInt(aUnit->Length()));
}

void CRtpJitterArray::WriteLocked(CMediaData& aUnit)
{
    const TInt64 now = iClock.NowSeconds();
    const TUint32 ssrc = PacketSsrc(aUnit.Data(), TInt(aUnit.Length()));
    std::unique_ptr<CRtpJitter>* own = nullptr;
    std::unique_ptr<CRtpJitter>* empty = nullptr;
    std::unique_ptr<CRtpJitter>* oldest = nullptr;
    // Only a search, as the SSRC read here is not yet authenticated. The loop may stop at a match,
    // since the other two candidates count only without one.
    for (auto& slot : iSlots) {
        if (!slot) {
            if (empty == nullptr)
                empty = &slot;
        } else if (slot->Ssrc() == ssrc) {
            own = &slot;
            break;
        } else if (slot->LastReceiveTime() < now &&
                   (oldest == nullptr || slot->LastReceiveTime() < (*oldest)->LastReceiveTime())) {
            oldest = &slot;
        }
    }

    // Only an authentic datagram may take or keep a slot: forged ones would
    // otherwise lock real talkers out.
    TPtr8 bytes = CRtpJitter::DatagramView(aUnit);
    TRtpPcktBase packet(bytes);
    // Deciphers the unit's own bytes in place, so the buffer must get the packet through
    // AcceptChecked; CRtpJitter::Write would unprotect it a second time.
    const TInt error = packet.Unprotect(iToken);
    if (error != KErrNone) {
        if (own != nullptr)
            (*own)->ReportRejected(error);
        else
            Reject(error);
        return;
    }

    std::unique_ptr<CRtpJitter>* target = own;
    if (own == nullptr) {
        // A free slot comes first, then the one silent longest if that is more than
        // KReplaceAfterSeconds. Otherwise the packet is dropped before the replay window sees it,
        // so its number is not marked as taken.
        if (empty != nullptr)
            target = empty;
        else if (oldest != nullptr && now - (*oldest)->LastReceiveTime() > KReplaceAfterSeconds)
            target = oldest;
        else
            return;
    }
    // A recorded packet played back must not be heard again, nor keep its
    // source's slot alive.
    TRtpReplayWindow* window = packet.IsRtcp() ? nullptr : &iReplay.For(ssrc);
    if (window != nullptr && !window->Accept(packet.SequenceNumber()))
        return;
    if (target == own && (*own)->IsFinished()) {
        // A new talk burst of a source whose last one has not played out.
        own->reset();
    } else if (target == oldest) {
        (*oldest)->Reset();
        oldest->reset();
    }
    if (!*target)
        *target = NewJitterL(ssrc);
    Feed(*target, packet, window);
}

std::unique_ptr<CRtpJitter> CRtpJitterArray::NewJitterL(TUint32 aSsrc)
{
    std::unique_ptr<CRtpJitter> jitter(CRtpJitter::NewL(Owner(), Utility(), iToken, aSsrc, iClock));
    // The burst's timestamp makes AcceptChecked drop packets from well before it.
    if (iHasMaxTimestamp)
        jitter->RaiseMaxTimestamp(iMaxTimestamp);
    return jitter;
}

void CRtpJitterArray::Feed(std::unique_ptr<CRtpJitter>& aSlot, const TRtpPcktBase& aPacket,
                           TRtpReplayWindow* aWindow)
{
    CRtpJitter& jitter = *aSlot;
    jitter.SetNext(Next());
    // Repeated for a buffer that already existed, because Restart clears its mark and
    // SetTalkBurstTimes does not reach into the slots.
    if (iHasMaxTimestamp)
        jitter.RaiseMaxTimestamp(iMaxTimestamp);
    jitter.AcceptChecked(aPacket);
    // Late packets of an ended burst would be heard after its end.
    if (aWindow != nullptr && jitter.IsFinished())
        aWindow->Close();
    // The tail of a finished talk burst still plays; the slot goes once
    // nothing is left.
    if (jitter.IsFinished() && jitter.IsDrained())
        aSlot.reset();
}

void CRtpJitterArray::Reject(TInt aError)
{
    MEnvelopeHandler* owner = Owner();
    if (owner == nullptr)
        return;
    const TInt error = TrapLeave(
        [&] { owner->PostMsgL(CRtpJitter::EJitterPacketRejected, this, aError, 0); });
    if (error != KErrNone)
        ReportError(error, aError);
}

void CRtpJitterArray::StartPlayout(TUint32 aSsrc)
{
    THandlerLock lock(*this);
    for (auto& slot : iSlots) {
        if (!slot)
            continue;
        // SSRC 0 asks for the sources not yet started; a given SSRC is marked started even if the
        // pull finds nothing.
        if (aSsrc == 0) {
            if (slot->IsStarted())
                continue;
        } else if (slot->Ssrc() == aSsrc) {
            slot->MarkStarted();
        } else {
            continue;
        }
        // A source that has given audio is pulled from then on by its own
        // requests only: the mixer asks for SSRC 0 at every step, and each
        // pull that finds nothing moves the library's playout point on, past
        // packets still on their way.
        if (PullFrom(slot) && slot)
            slot->MarkStarted();
    }
}

// May free the slot, so callers must test it again before use.
TBool CRtpJitterArray::PullFrom(std::unique_ptr<CRtpJitter>& aSlot)
{
    aSlot->SetNext(Next());
    const TBool delivered = aSlot->Pull();
    if (aSlot->IsFinished() && aSlot->IsDrained())
        aSlot.reset();
    return delivered;
}

void CRtpJitterArray::Tick()
{
    THandlerLock lock(*this);
    for (auto& slot : iSlots) {
        if (slot)
            slot->Tick();
    }
}

// Empties the buffers but keeps the slots, the replay table and the burst timestamp, so packets
// already taken are still refused.
void CRtpJitterArray::Restart()
{
    THandlerLock lock(*this);
    for (auto& slot : iSlots) {
        if (slot)
            slot->Reset();
    }
}

void CRtpJitterArray::SetTalkBurstTimes(const STimeData& aStart, const STimeData& aNow)
{
    THandlerLock lock(*this);
    // Milliseconds, the unit of the sender's timestamps: a burst that began seven seconds ago
    // gives 7000.
    iMaxTimestamp = TUint32((TimeDataToSeconds(aNow) - TimeDataToSeconds(aStart)) * 1000);
    iHasMaxTimestamp = true;
}

CRtpDecomposer* CRtpDecomposer::NewL(MEnvelopeHandler* aOwner, CQelUtility* aUtility,
                                     CKvRtpToken& aToken, const MUtcClock& aClock)
{
    std::unique_ptr<CRtpDecomposer> self(new CRtpDecomposer(aOwner, aUtility));
    self->iArray.reset(CRtpJitterArray::NewL(aOwner, aUtility, aToken, aClock));
    self->BaseConstructL();
    self->iArray->Restart();
    return self.release();
}

CRtpDecomposer::~CRtpDecomposer() = default;

// The next element may be set after NewL, so it is fetched anew before each Write and
// StartPlayout; Tick and Restart deliver nothing and need no link.
void CRtpDecomposer::Link()
{
    THandlerLock lock(*iArray);
    iArray->SetNext(Next());
}

void CRtpDecomposer::Write(CMediaData* aUnit)
{
    Link();
    iArray->Write(aUnit);
}

void CRtpDecomposer::StartPlayout(TUint32 aSsrc)
{
    Link();
    iArray->StartPlayout(aSsrc);
}

void CRtpDecomposer::Tick()
{
    iArray->Tick();
}

void CRtpDecomposer::ClearMarks()
{
    iArray->ClearMarks();
}

void CRtpDecomposer::Restart()
{
    iArray->Restart();
}

void CRtpDecomposer::SetTalkBurstTimes(const STimeData& aStart, const STimeData& aNow)
{
    iArray->SetTalkBurstTimes(aStart, aNow);
}
