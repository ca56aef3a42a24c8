// The sending end of a voice session's capture chain: puts each payload
// element into an RTP packet of its own, numbers, timestamps and protects the
// packets and hands them to the UDP socket one at a time; sends the RTCP
// source description on request, before any queued packet.
#pragma once

#include <memory>
#include <vector>

#include "cryptoapi/rtptoken.h"
#include "envoq/handler.h"
#include "kvcommon/timedata.h"
#include "vocast/mediadata.h"
#include "vocast/rtcpsender.h"
#include "vocast/rtppckt.h"

class CBaseRtpComposer : public CSyncMediaElement
{
public:
    // Payload type -1 and SSRC 0xFFFFFFFF keep the value set before.
    virtual void SetPtSsrc(TInt16 aPayloadType, TUint32 aSsrc) = 0;
    // Sets the running timestamp for a talk burst that started at aStart,
    // now being aNow: the whole seconds between them, in milliseconds.
    virtual void StartTalkBurst(const STimeData& aStart, const STimeData& aNow) = 0;
    // Sends the source description.
    virtual void SendTalkBurstStart() = 0;
    // The socket has sent the datagram it was given.
    virtual void OnPacketSent() = 0;
    // Raises the running timestamp to aMilliseconds into the talk burst.
    virtual void AdvanceTimestamp(TUint32 aMilliseconds) = 0;
    virtual void Flush() = 0;

protected:
    using CSyncMediaElement::CSyncMediaElement;
};

class CRtpComposerV2 final : public CBaseRtpComposer
{
public:
    static constexpr TUint32 KComId = FourCC("RTP2");
    // Message to the owner after each RTP packet sent.
    enum TMessage : TInt
    {
        ERtpPacketSent = 0,
    };

    // aToken must outlive the composer.
    static CRtpComposerV2* NewL(MEnvelopeHandler* aOwner, CQelUtility* aUtility,
                                CKvRtpToken& aToken);
    ~CRtpComposerV2() override;

    // Queues the unit's attached element in a packet of its own and sends
    // what it can. An element too long for an empty packet is refused and
    // reported (KErrOverflow).
    void Write(CMediaData* aUnit) override;
    void SetPtSsrc(TInt16 aPayloadType, TUint32 aSsrc) override;
    void StartTalkBurst(const STimeData& aStart, const STimeData& aNow) override;
    void SendTalkBurstStart() override;
    void OnPacketSent() override;
    void AdvanceTimestamp(TUint32 aMilliseconds) override;
    void Flush() override;

    // The sequence number the next element gets.
    TUint16 NextSequenceNumber();

private:
    CRtpComposerV2(MEnvelopeHandler* aOwner, CQelUtility* aUtility, CKvRtpToken& aToken,
                   TUint32 aBlockLength) noexcept;
    void ConstructL();
    void QueueL(const DataProtocol::CDataPacket& aElement);
    std::unique_ptr<CRtpPckt> TakeFreePacketL();
    CRtpPckt* NewPacketL();
    // Hands the next datagram to the socket when it is ready for one.
    void SendNext() noexcept;
    void Deliver(const TDesC8& aDatagram) noexcept;
    void Recycle(std::unique_ptr<CRtpPckt> aPacket) noexcept;

    CKvRtpToken& iToken;
    const TUint32 iBlockLength;
    // Every packet ever made is in exactly one of these; both lists have room
    // for all of them, so moving a packet never allocates.
    std::vector<std::unique_ptr<CRtpPckt>> iFree;
    std::vector<std::unique_ptr<CRtpPckt>> iQueued;
    std::unique_ptr<CRtpPckt> iInFlight;
    TInt iPacketCount = 0;
    std::unique_ptr<CRtcpSender> iRtcp;
    std::unique_ptr<CMediaData> iOutgoing;
    TUint16 iPayloadType = 0;
    TUint32 iSsrc = 0;
    TUint16 iSequence = 0;
    STimeData iStart;
    STimeData iNow;
    TBool iApplyToInFlight = false;
    TBool iReady = true;
    TUint64 iOffset = 0;
    TUint32 iTimestamp = 0;
};
