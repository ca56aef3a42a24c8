// Helpers of the voice coding tests: a chain end that keeps units with
// their frame counts and end marks, a settable clock, and datagrams built and
// protected as a peer sends them.
#pragma once

#include <cstring>
#include <vector>

#include "speechclip.h"
#include "speechmatch.h"
#include "vocast/dataprotocol.h"
#include "vocast/rtpjitter.h"
#include "vocast/rtppckt.h"
#include "vocasttest.h"

namespace voicetest {

using vocasttest::TBytes;
using TSamples = std::vector<TInt16>;

// Keeps every unit written to it; a null unit is kept as an end mark.
class CUnits : public CMediaDataStream
{
public:
    struct TUnit
    {
        TBytes iBytes;
        TInt iFrames;
        TUint32 iSourceId;
        bool iEndMark;
    };

    CUnits() : CMediaDataStream(nullptr) {}
    void Write(CMediaData* aUnit) override
    {
        if (aUnit == nullptr) {
            iUnits.push_back({{}, 0, 0, true});
            return;
        }
        iUnits.push_back({TBytes(aUnit->Data(), aUnit->Data() + aUnit->Length()),
                          aUnit->FrameCount(), aUnit->SourceId(), false});
    }
    std::size_t EndMarks() const
    {
        std::size_t marks = 0;
        for (const TUnit& unit : iUnits)
            marks += unit.iEndMark;
        return marks;
    }
    // The samples of every unit, in order.
    TSamples Samples() const
    {
        TSamples samples;
        for (const TUnit& unit : iUnits) {
            const std::size_t at = samples.size();
            samples.resize(at + unit.iBytes.size() / 2);
            std::memcpy(samples.data() + at, unit.iBytes.data(), unit.iBytes.size() / 2 * 2);
        }
        return samples;
    }

    std::vector<TUnit> iUnits;
};

class TFakeClock final : public MUtcClock
{
public:
    TInt64 NowSeconds() const noexcept override { return iNow; }
    TInt64 iNow = 1'700'000'000;
};

// Writes aSamples to aElement as raw-sample units of aUnitSamples each.
inline void WriteSamples(CMediaDataStream& aElement, const TInt16* aSamples, std::size_t aCount,
                         std::size_t aUnitSamples = 160)
{
    CMediaData unit;
    for (std::size_t done = 0; done < aCount; done += aUnitSamples) {
        const std::size_t count = std::min(aUnitSamples, aCount - done);
        ASSERT_EQ(unit.Set(reinterpret_cast<const TUint8*>(aSamples + done), TInt(count * 2),
                           EMediaRawSamples),
                  KErrNone);
        aElement.Write(&unit);
    }
}

// A payload of one audio element carrying aCoded with aFrames frames.
inline TBytes AudioPayload(const TBytes& aCoded, TInt aFrames)
{
    DataProtocol::CAudioPacket element;
    EXPECT_EQ(element.Set(aCoded.data(), TInt(aCoded.size()), aFrames, 0), KErrNone);
    return TBytes(element.Bytes(), element.Bytes() + element.ByteCount());
}

inline TBytes EndPayload()
{
    return TBytes{0x08};
}

// An RTP data packet with aPayload, protected through aToken.
inline TBytes Datagram(CKvRtpToken& aToken, TUint16 aSequence, TUint32 aTimestamp,
                       TUint32 aSsrc, const TBytes& aPayload)
{
    std::unique_ptr<CRtpPckt> packet(
        CRtpPckt::NewL(KRtpPacketSize, aToken.BlockSize(), 0, 98, aSequence, aTimestamp, aSsrc));
    packet->AppendL(aPayload.data(), TInt(aPayload.size()));
    packet->ProtectL(aToken);
    const TDes8& bytes = packet->Packet();
    return TBytes(bytes.Ptr(), bytes.Ptr() + bytes.Length());
}

// Hands a copy of aDatagram to aElement as the socket does.
inline void Receive(CMediaDataStream& aElement, const TBytes& aDatagram)
{
    CMediaData unit;
    ASSERT_EQ(unit.Set(aDatagram.data(), TInt(aDatagram.size()), EMediaDatagram), KErrNone);
    aElement.Write(&unit);
}

using kvtest::Energy;

} // namespace voicetest
