/*
 * Turns coded media elements into protected RTP datagrams and hands them on one at a time. Write
 * puts an element into a packet from a free list and queues it; SendNext stamps, protects and
 * pushes the head of the queue, with pending RTCP going first. iReady then stays false until
 * OnPacketSent recycles the packet and starts the next send. Sequence numbers are given when
 * queueing, but timestamps and protection only when sending, so SetPtSsrc can still change waiting
 * packets. The handler's lock guards this state and is taken again in nested calls.
 */
#include "vocast/rtpcomposer.h"

#include <sys/random.h>

#include <random>

#include "vocast/dataprotocol.h"
#include "vocast/timeout.h"

namespace {

constexpr TInt KInitialPackets = 2;
constexpr TUint32 KFrameMilliseconds = 20;
constexpr TInt KCnameRoom = 24;

// The handler's re-entrant lock for a scope.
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

// The first sequence number, 0 to 32767, from the system's random source so
// that it cannot be predicted from the time the session started.
TUint16 RandomSequenceNumber()
{
    TUint16 value = 0;
    if (getrandom(&value, sizeof value, 0) != TInt(sizeof value))
        value = TUint16(std::random_device()());
    // Clearing the top bit, as 0x9234 becomes 0x1234, leaves at least 32768 packets before the
    // 16-bit number wraps.
    return TUint16(value & 0x7FFF);
}

// An all-zero time stands for one that was not given; StartTalkBurst then takes the other.
TBool IsZero(const STimeData& aTime) noexcept
{
    return aTime.iYear == 0 && aTime.iMonth == 0 && aTime.iDay == 0 && aTime.iHour == 0 &&
           aTime.iMinute == 0 && aTime.iSecond == 0 && aTime.iMillisecond == 0;
}

} // namespace

CRtpComposerV2::CRtpComposerV2(MEnvelopeHandler* aOwner, CQelUtility* aUtility,
                               CKvRtpToken& aToken, TUint32 aBlockLength) noexcept
    : CBaseRtpComposer(KComId, aOwner, aUtility), iToken(aToken), iBlockLength(aBlockLength)
{
}

CRtpComposerV2::~CRtpComposerV2() = default;

CRtpComposerV2* CRtpComposerV2::NewL(MEnvelopeHandler* aOwner, CQelUtility* aUtility,
                                     CKvRtpToken& aToken)
{
    const TUint32 blockLength = aToken.BlockSize();
    // A block length of 0 cannot size a packet.
    if (blockLength == 0)
        User::Leave(KErrArgument);
    std::unique_ptr<CRtpComposerV2> self(
        new CRtpComposerV2(aOwner, aUtility, aToken, blockLength));
    self->ConstructL();
    return self.release();
}

void CRtpComposerV2::ConstructL()
{
    BaseConstructL();
    for (TInt i = 0; i < KInitialPackets; ++i)
        iFree.emplace_back(NewPacketL());
    iRtcp.reset(CRtcpSender::NewL(Utility()));
    // Made at full size now, so that sending never allocates.
    iOutgoing = std::make_unique<CMediaData>();
    const std::vector<TUint8> room(KRtpPacketSize);
    User::LeaveIfError(iOutgoing->Set(room.data(), KRtpPacketSize, EMediaDatagram));
    iSequence = RandomSequenceNumber();
}

CRtpPckt* CRtpComposerV2::NewPacketL()
{
    // Both lists get room for every packet made so far and this one, so the push_back in the
    // noexcept Recycle and the one in QueueL need no allocation.
    iFree.reserve(std::size_t(iPacketCount + 1));
    iQueued.reserve(std::size_t(iPacketCount + 1));
    CRtpPckt* packet = CRtpPckt::NewL(KRtpPacketSize, iBlockLength, 0, iPayloadType, 0, 0, iSsrc);
    ++iPacketCount;
    return packet;
}

std::unique_ptr<CRtpPckt> CRtpComposerV2::TakeFreePacketL()
{
    if (iFree.empty())
        return std::unique_ptr<CRtpPckt>(NewPacketL());
    std::unique_ptr<CRtpPckt> packet = std::move(iFree.front());
    iFree.erase(iFree.begin());
    return packet;
}

void CRtpComposerV2::Recycle(std::unique_ptr<CRtpPckt> aPacket) noexcept
{
    // Reset cuts the packet back to its header but leaves the header bytes, so payload type and
    // SSRC survive reuse.
    aPacket->Reset();
    iFree.push_back(std::move(aPacket));
}

void CRtpComposerV2::Write(CMediaData* aUnit)
{
    if (aUnit == nullptr || aUnit->Attached() == nullptr)
        return;
    THandlerLock lock(*this);
    const TInt error = TrapLeave([&] { QueueL(*aUnit->Attached()); });
    if (error != KErrNone)
        ReportError(error, aUnit->Attached()->ByteCount());
    // Runs after a failure too, as earlier packets may be waiting.
    SendNext();
}

void CRtpComposerV2::QueueL(const DataProtocol::CDataPacket& aElement)
{
    std::unique_ptr<CRtpPckt> packet = TakeFreePacketL();
    if (aElement.ByteCount() > packet->MaxPayload()) {
        // It would never fit, with its padding and tag, into any packet.
        Recycle(std::move(packet));
        User::Leave(KErrOverflow);
    }
    // The number is used up only after the size check, so an element that is too long leaves no
    // gap for the receiver.
    packet->SetSequenceNumber(iSequence++);
    packet->AppendL(aElement.Bytes(), aElement.ByteCount());
    if (aElement.Type() == DataProtocol::EAudio)
        packet->AddFrames(static_cast<const DataProtocol::CAudioPacket&>(aElement).FrameCount());
    iQueued.push_back(std::move(packet));
}

void CRtpComposerV2::SendNext() noexcept
{
    THandlerLock lock(*this);
    while (iReady) {
        TPtrC8 rtcp;
        const TInt rtcpError = TrapLeave([&] { rtcp = iRtcp->TakeForSending(iToken); });
        if (rtcpError != KErrNone) {
            // Dropped, so that one failure does not hold up the voice.
            iRtcp->DropBuilt();
            ReportError(rtcpError, CRtcpSender::KComId);
        } else if (rtcp.Length() > 0) {
            iReady = false;
            Deliver(rtcp);
            return;
        }
        // iReady stays true here, so the next Write sends at once.
        if (iQueued.empty())
            return;
        iInFlight = std::move(iQueued.front());
        iQueued.erase(iQueued.begin());
        // Cleared before the packet goes out: a nested SendNext then does nothing until
        // OnPacketSent.
        iReady = false;
        iInFlight->SetTimestamp(iTimestamp);
        const TInt error = TrapLeave([&] { iInFlight->ProtectL(iToken); });
        if (error != KErrNone) {
            // The packet goes back to the free list and the next one is tried:
            // a failing token must not stop the session's sending for good.
            const TUint16 sequence = iInFlight->SequenceNumber();
            Recycle(std::move(iInFlight));
            iReady = true;
            ReportError(error, sequence);
            continue;
        }
        // The timestamp counts milliseconds and a packet carries that of its first frame: three
        // frames move the next one on by 60, a packet without audio by 0.
        iTimestamp += TUint32(iInFlight->FrameCount()) * KFrameMilliseconds;
        iInFlight->ResetFrames();
        Deliver(iInFlight->Packet());
        return;
    }
}

// Callers clear iReady first, so the one shared iOutgoing is not refilled before OnPacketSent.
void CRtpComposerV2::Deliver(const TDesC8& aDatagram) noexcept
{
    // The unit was made at full packet size: Assign keeps its buffer.
    iOutgoing->Assign(aDatagram.Ptr(), aDatagram.Length());
    Push(iOutgoing.get());
}

void CRtpComposerV2::OnPacketSent()
{
    TBool released = false;
    {
        THandlerLock lock(*this);
        iReady = true;
        iRtcp->ReleaseSent();
        // Empty after an RTCP datagram, which therefore posts no ERtpPacketSent.
        if (iInFlight) {
            if (iApplyToInFlight) {
                iApplyToInFlight = false;
                iInFlight->SetPayloadType(iPayloadType);
                iInFlight->SetSsrc(iSsrc);
            }
            Recycle(std::move(iInFlight));
            released = true;
        }
    }
    if (released && Owner() != nullptr) {
        // Posted outside the locked scope above, so that the owner is not called with that lock
        // still held.
        const TInt error = TrapLeave([&] { Owner()->PostMsgL(ERtpPacketSent, this, 0, 0); });
        if (error != KErrNone)
            ReportError(error, ERtpPacketSent);
    }
    SendNext();
}

void CRtpComposerV2::SetPtSsrc(TInt16 aPayloadType, TUint32 aSsrc)
{
    THandlerLock lock(*this);
    // A value of -1 keeps the payload type, as 0xFFFFFFFF keeps the SSRC below.
    if (aPayloadType != -1)
        iPayloadType = TUint16(aPayloadType);
    if (aSsrc != 0xFFFFFFFFu)
        iSsrc = aSsrc;
    for (auto* list : {&iFree, &iQueued}) {
        for (auto& packet : *list) {
            packet->SetPayloadType(iPayloadType);
            packet->SetSsrc(iSsrc);
        }
    }
    // Its header already went into the IV and the tag, so the new values wait until OnPacketSent.
    if (iInFlight)
        iApplyToInFlight = true;
}

void CRtpComposerV2::StartTalkBurst(const STimeData& aStart, const STimeData& aNow)
{
    THandlerLock lock(*this);
    iStart = aStart;
    iNow = aNow;
    if (IsZero(iStart))
        iStart = iNow;
    if (IsZero(iNow))
        iNow = iStart;
    const TInt64 seconds = TimeDataToSeconds(iNow) - TimeDataToSeconds(iStart);
    // In microseconds: times five seconds apart give 5,000,000, and the timestamp then starts at
    // 5000.
    iOffset = TUint64(seconds) * 1000u * 1000u;
    iTimestamp = TUint32(TInt32(TUint32(iOffset)) / 1000);
}

void CRtpComposerV2::SendTalkBurstStart()
{
    THandlerLock lock(*this);
    TUint8 text[KCnameRoom];
    TPtr8 cname(text, 0, KCnameRoom);
    CRtcpSender::FormatCname(iSsrc, cname);
    // SendNext asks for RTCP before it looks at the queue, so this description goes out ahead of
    // waiting voice.
    const TInt error = TrapLeave([&] { iRtcp->BuildSdesL(iSsrc, cname); });
    if (error != KErrNone)
        ReportError(error, CRtcpSender::KComId);
    SendNext();
}

void CRtpComposerV2::AdvanceTimestamp(TUint32 aMilliseconds)
{
    THandlerLock lock(*this);
    const TUint64 timestamp = TUint64(aMilliseconds) + iOffset / 1000;
    // Moves forward only: with an offset of 5,000,000 and 200 ms given, 5000 becomes 5200, while
    // 5300 stays.
    if (timestamp > iTimestamp)
        iTimestamp = TUint32(timestamp);
}

void CRtpComposerV2::Flush()
{
    SendNext();
}

TUint16 CRtpComposerV2::NextSequenceNumber()
{
    THandlerLock lock(*this);
    return iSequence;
}
