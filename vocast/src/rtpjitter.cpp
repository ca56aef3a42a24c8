#include "vocast/rtpjitter.h"

#include <algorithm>
#include <ctime>

#include "vocast/dataprotocol.h"

namespace {

constexpr spx_int32_t KJitterStep = 10;
// Extra delay above what the library adapts to the arrivals: it absorbs a
// late packet on a real network at the price of 80 ms on every packet.
constexpr spx_int32_t KJitterMargin = 80;
constexpr spx_int32_t KPullSpan = 10;
// 2038-01-19 03:14:08, where every date-time value is capped.
constexpr TInt64 KTimeCap = 2147483648LL;

class TSystemClock final : public MUtcClock
{
public:
    TInt64 NowSeconds() const noexcept override
    {
        return std::min<TInt64>(TInt64(std::time(nullptr)), KTimeCap);
    }
};

} // namespace

const MUtcClock& MUtcClock::System() noexcept
{
    static const TSystemClock clock;
    return clock;
}

TPtr8 CRtpJitter::DatagramView(CMediaData& aUnit) noexcept
{
    // The unit's bytes are its own heap block.
    auto* bytes = const_cast<TUint8*>(aUnit.Data());
    return TPtr8(bytes, TInt(aUnit.Length()), TInt(aUnit.Length()));
}

CRtpJitter* CRtpJitter::NewL(MEnvelopeHandler* aOwner, CQelUtility* aUtility,
                             CKvRtpToken& aToken, TUint32 aSsrc, const MUtcClock& aClock)
{
    std::unique_ptr<CRtpJitter> self(new CRtpJitter(aOwner, aUtility, aToken, aSsrc, aClock));
    self->ConstructL();
    return self.release();
}

CRtpJitter::CRtpJitter(MEnvelopeHandler* aOwner, CQelUtility* aUtility, CKvRtpToken& aToken,
                       TUint32 aSsrc, const MUtcClock& aClock) noexcept
    : CSyncMediaElement(KComId, aOwner, aUtility), iSsrc(aSsrc), iToken(aToken), iClock(aClock)
{
}

void CRtpJitter::ConstructL()
{
    iDecompositor.reset(CAuxDecompositorV2::NewL(this, Utility()));
    iDecoder.reset(CSpeexDecompress::NewL(this, Utility()));
    iDecompositor->SetNext(iDecoder.get());
    auto payload = std::make_unique<CMediaData>();
    // Room for the longest packet a pull gives, so that no payload allocates.
    User::LeaveIfError(payload->Assign(iPullBuffer, KPullBytes));
    payload->SetKind(EMediaCodedVoice);
    iPayload = std::move(payload);
    {
        std::lock_guard lock(iBufferLock);
        ResetLocked();
    }
    if (iJitter == nullptr)
        User::Leave(KErrNoMemory);
    BaseConstructL();
}

CRtpJitter::~CRtpJitter()
{
    std::lock_guard lock(iBufferLock);
    if (iJitter != nullptr)
        jitter_buffer_destroy(iJitter);
}

void CRtpJitter::Write(CMediaData* aUnit)
{
    if (aUnit == nullptr || aUnit->Data() == nullptr)
        return;
    TPtr8 bytes = DatagramView(*aUnit);
    TRtpPcktBase packet(bytes);
    const TInt error = packet.Unprotect(iToken);
    if (error != KErrNone) {
        ReportRejected(error);
        return;
    }
    AcceptChecked(packet);
}

void CRtpJitter::AcceptChecked(const TRtpPcktBase& aPacket)
{
    iDecoder->SetNext(Next());
    iLastReceive = iClock.NowSeconds();
    if (iLastPull == 0)
        iLastPull = iLastReceive;
    if (iLastReceive - iLastPull > KIdleResetSeconds)
        Reset();
    if (aPacket.IsRtcp())
        return;
    const TUint32 timestamp = aPacket.Timestamp();
    {
        std::lock_guard lock(iBufferLock);
        // Modulo 2^32, so that a burst may run across the wrap.
        if (iHasMaxTimestamp && TInt32(iMaxTimestamp - timestamp) > TInt32(KStaleMs))
            return;
    }
    const TInt length = aPacket.PayloadLength();
    if (length <= 0)
        return;
    const TUint8* payload = aPacket.PayloadPtr();
    const TInt datagramLength = aPacket.Packet().Length();
    const TInt frames = CountFrames(payload, length);
    if (frames == 0) {
        {
            std::lock_guard lock(iDeliveryLock);
            Deliver(payload, length);
        }
        Post(EJitterPacketAccepted, datagramLength);
        return;
    }
    RaiseMaxTimestamp(timestamp);
    // Posted before the buffer lock is taken: the session may pull from
    // this very jitter buffer while it handles the report.
    Post(EJitterPacketAccepted, datagramLength);
    std::lock_guard lock(iBufferLock);
    if (iJitter == nullptr)
        return;
    JitterBufferPacket queued{};
    queued.data = reinterpret_cast<char*>(const_cast<TUint8*>(payload));
    queued.len = spx_uint32_t(length);
    queued.timestamp = timestamp;
    queued.span = spx_uint32_t(frames) * KFrameMs;
    queued.sequence = aPacket.SequenceNumber();
    jitter_buffer_put(iJitter, &queued);
}

TInt CRtpJitter::CountFrames(const TUint8* aPayload, TInt aLength)
{
    TInt frames = 0;
    TInt position = 0;
    while (position < aLength) {
        TInt error = KErrNone;
        std::unique_ptr<DataProtocol::CDataPacket> element(
            DataProtocol::ParseNext(aPayload, position, aLength, error));
        if (!element)
            return error != KErrNone ? 0 : frames;
        if (element->Type() == DataProtocol::EAudio)
            frames += static_cast<const DataProtocol::CAudioPacket&>(*element).FrameCount();
        else if (element->Type() == DataProtocol::EEndOfTalkBurst)
            iFinished = true;
    }
    return frames;
}

TBool CRtpJitter::Pull()
{
    iLastPull = iClock.NowSeconds();
    iDecoder->SetNext(Next());
    TInt length = 0;
    {
        std::lock_guard lock(iBufferLock);
        if (iJitter == nullptr)
            return false;
        JitterBufferPacket packet{};
        packet.data = reinterpret_cast<char*>(iPullBuffer);
        packet.len = KPullBytes;
        // A packet may start before the 10 ms asked for; it plays whole all
        // the same. Taking the offset keeps the library from warning.
        spx_int32_t startOffset = 0;
        if (jitter_buffer_get(iJitter, &packet, KPullSpan, &startOffset) != JITTER_BUFFER_OK)
            return false;
        length = TInt(std::min<spx_uint32_t>(packet.len, KPullBytes));
    }
    if (length <= 0)
        return false;
    std::lock_guard lock(iDeliveryLock);
    Deliver(iPullBuffer, length);
    return true;
}

TBool CRtpJitter::IsDrained()
{
    std::lock_guard lock(iBufferLock);
    if (iJitter == nullptr)
        return true;
    spx_int32_t available = 0;
    jitter_buffer_ctl(iJitter, JITTER_BUFFER_GET_AVAILABLE_COUNT, &available);
    return available == 0;
}

void CRtpJitter::Deliver(const TUint8* aBytes, TInt aLength)
{
    if (iPayload->Assign(aBytes, aLength) != KErrNone)
        return;
    iPayload->SetSourceId(iSsrc);
    iDecompositor->Write(iPayload.get());
}

void CRtpJitter::Tick()
{
    std::lock_guard lock(iBufferLock);
    if (iJitter != nullptr)
        jitter_buffer_tick(iJitter);
}

void CRtpJitter::Reset()
{
    std::lock_guard lock(iBufferLock);
    ResetLocked();
    // Nothing of the fresh buffer has played: its source is asked for with
    // the others again. Audio pulled into the null sink before the receive
    // path opened would otherwise leave it started with nobody asking.
    iStarted = false;
}

void CRtpJitter::ResetLocked()
{
    if (iJitter != nullptr)
        jitter_buffer_destroy(iJitter);
    iJitter = jitter_buffer_init(KJitterStep);
    iMaxTimestamp = 0;
    iHasMaxTimestamp = false;
    if (iJitter == nullptr)
        return;
    jitter_buffer_reset(iJitter);
    spx_int32_t margin = KJitterMargin;
    jitter_buffer_ctl(iJitter, JITTER_BUFFER_SET_MARGIN, &margin);
    jitter_buffer_reset(iJitter);
}

void CRtpJitter::RaiseMaxTimestamp(TUint32 aValue) noexcept
{
    std::lock_guard lock(iBufferLock);
    if (!iHasMaxTimestamp || TInt32(aValue - iMaxTimestamp) > 0)
        iMaxTimestamp = aValue;
    iHasMaxTimestamp = true;
}

void CRtpJitter::ReportRejected(TInt aError)
{
    Post(EJitterPacketRejected, aError);
}

void CRtpJitter::Post(TMessage aMessage, TInt aParam)
{
    MEnvelopeHandler* owner = Owner();
    if (owner == nullptr)
        return;
    const TInt error = TrapLeave([&] { owner->PostMsgL(aMessage, this, aParam, 0); });
    if (error != KErrNone)
        ReportError(error, aMessage);
}
