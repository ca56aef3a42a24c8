// The receiving end of a voice session: the decomposer routes every
// datagram by its SSRC into one jitter buffer per talker (at most ten); each
// jitter buffer queues the audio of its talker in a Speex jitter buffer and,
// when playout asks for it, decodes one packet into the chain's next element.
#pragma once

#include <speex/speex_jitter.h>

#include <array>
#include <memory>
#include <mutex>

#include "cryptoapi/rtptoken.h"
#include "kvcommon/timedata.h"
#include "vocast/auxcompositor.h"
#include "vocast/mediadata.h"
#include "vocast/rtppckt.h"
#include "vocast/rtpreplay.h"
#include "vocast/speexcodec.h"

// Seconds since 1970 (UTC) as the receive path reads the time; tests give
// their own.
class MUtcClock
{
public:
    virtual TInt64 NowSeconds() const noexcept = 0;
    // The system's clock, capped like every date-time value.
    static const MUtcClock& System() noexcept;

protected:
    ~MUtcClock() = default;
};

class CRtpJitter final : public CSyncMediaElement
{
public:
    static constexpr TUint32 KComId = FourCC("CJTR");
    static constexpr TInt KIdleResetSeconds = 3;
    static constexpr TUint32 KStaleMs = 10000;
    static constexpr TInt KFrameMs = 20;
    static constexpr TInt KPullBytes = 512;

    enum TMessage : TInt
    {
        EJitterPacketAccepted = 0,
        EJitterPacketRejected = 1,
    };

    // aToken and aClock must outlive the jitter buffer.
    static CRtpJitter* NewL(MEnvelopeHandler* aOwner, CQelUtility* aUtility, CKvRtpToken& aToken,
                            TUint32 aSsrc, const MUtcClock& aClock = MUtcClock::System());
    ~CRtpJitter() override;

    // Checks and deciphers a datagram of this source in place, then takes it
    // as AcceptChecked does; one that fails the check is reported and
    // dropped.
    void Write(CMediaData* aUnit) override;
    // Takes a datagram that has passed Unprotect: drops RTCP, stale and empty
    // packets, passes end and synch elements on at once and queues audio.
    void AcceptChecked(const TRtpPcktBase& aPacket);
    // Plays out one packet, if the Speex jitter buffer has one due; true
    // when it did.
    TBool Pull();
    void Tick();
    // A fresh Speex jitter buffer; the highest timestamp and the started
    // mark are cleared.
    void Reset();

    // The highest timestamp becomes aValue when it has none or aValue lies
    // ahead of it (modulo 2^32: timestamps wrap).
    void RaiseMaxTimestamp(TUint32 aValue) noexcept;
    TUint32 MaxTimestamp() const noexcept { return iMaxTimestamp; }
    TInt64 LastReceiveTime() const noexcept { return iLastReceive; }
    TUint32 Ssrc() const noexcept { return iSsrc; }
    TBool IsStarted() const noexcept { return iStarted; }
    void MarkStarted() noexcept { iStarted = true; }
    // An end element came: once drained the jitter buffer has done its work.
    TBool IsFinished() const noexcept { return iFinished; }
    // Nothing left to play.
    TBool IsDrained();
    // A received datagram's bytes as a modifiable view, so that it can be
    // checked and deciphered where it lies.
    static TPtr8 DatagramView(CMediaData& aUnit) noexcept;
    // Reports a datagram of this source that failed Unprotect with aError.
    void ReportRejected(TInt aError);

private:
    CRtpJitter(MEnvelopeHandler* aOwner, CQelUtility* aUtility, CKvRtpToken& aToken,
               TUint32 aSsrc, const MUtcClock& aClock) noexcept;
    void ConstructL();
    TInt CountFrames(const TUint8* aPayload, TInt aLength);
    void Deliver(const TUint8* aBytes, TInt aLength);
    void Post(TMessage aMessage, TInt aParam);
    void ResetLocked();

    const TUint32 iSsrc;
    JitterBuffer* iJitter = nullptr;
    std::mutex iBufferLock;
    std::mutex iDeliveryLock;
    CKvRtpToken& iToken;
    const MUtcClock& iClock;
    std::unique_ptr<CAuxDecompositorV2> iDecompositor;
    std::unique_ptr<CSpeexDecompress> iDecoder;
    // The unit that carries a payload to the decompositor.
    std::unique_ptr<CMediaData> iPayload;
    TInt64 iLastReceive = 0;
    TInt64 iLastPull = 0;
    TUint32 iMaxTimestamp = 0;
    TBool iHasMaxTimestamp = false;
    TBool iStarted = false;
    TBool iFinished = false;
    TUint8 iPullBuffer[KPullBytes] = {};
};

class CRtpJitterArray final : public CSyncMediaElement
{
public:
    static constexpr TUint32 KComId = FourCC("JTRA");
    static constexpr TInt KSources = 10;
    static constexpr TInt KReplaceAfterSeconds = 5;

    // aToken and aClock must outlive the array.
    static CRtpJitterArray* NewL(MEnvelopeHandler* aOwner, CQelUtility* aUtility,
                                 CKvRtpToken& aToken,
                                 const MUtcClock& aClock = MUtcClock::System());
    ~CRtpJitterArray() override;

    // Routes a datagram to the jitter buffer of its SSRC, creating one where
    // there is room. Only a datagram that passes Unprotect creates or
    // refreshes a slot; one that fails is reported (by its source's jitter
    // buffer, or as the array's message 1 for an unknown source). A data
    // packet taken before, or one of a talk burst that has ended, is a
    // replay: it is dropped unreported and takes nothing.
    void Write(CMediaData* aUnit) override;
    // SSRC 0: pulls from every jitter buffer not started explicitly; another
    // SSRC: marks its jitter buffer started and pulls from it.
    void StartPlayout(TUint32 aSsrc);
    void Tick();
    // The marks it would clear are read by nothing, so none are kept.
    void ClearMarks() noexcept {}
    void Restart();
    void SetTalkBurstTimes(const STimeData& aStart, const STimeData& aNow);

    // Bytes 8-11 big-endian; 0 for fewer than 12 bytes.
    static TUint32 PacketSsrc(const TUint8* aBytes, TInt aLength) noexcept;
    // Test access: the jitter buffer in a slot, or null.
    CRtpJitter* Slot(TInt aIndex) const noexcept { return iSlots[std::size_t(aIndex)].get(); }

private:
    CRtpJitterArray(MEnvelopeHandler* aOwner, CQelUtility* aUtility, CKvRtpToken& aToken,
                    const MUtcClock& aClock) noexcept
        : CSyncMediaElement(KComId, aOwner, aUtility), iToken(aToken), iClock(aClock)
    {
    }
    void WriteLocked(CMediaData& aUnit);
    // aWindow: the source's replay window, null for RTCP.
    void Feed(std::unique_ptr<CRtpJitter>& aSlot, const TRtpPcktBase& aPacket,
              TRtpReplayWindow* aWindow);
    std::unique_ptr<CRtpJitter> NewJitterL(TUint32 aSsrc);
    void Reject(TInt aError);
    // Whether the pull delivered audio; the slot is emptied when its source
    // has finished and drained.
    TBool PullFrom(std::unique_ptr<CRtpJitter>& aSlot);

    CKvRtpToken& iToken;
    const MUtcClock& iClock;
    std::array<std::unique_ptr<CRtpJitter>, KSources> iSlots;
    // Kept apart from the slots: a source's window outlives its bursts.
    TRtpReplayTable iReplay;
    // Set from the session's own talk-burst times only: each source is
    // judged stale by its own timestamps.
    TUint32 iMaxTimestamp = 0;
    TBool iHasMaxTimestamp = false;
};

class CRtpDecomposer final : public CSyncMediaElement
{
public:
    static constexpr TUint32 KComId = FourCC("RTPD");

    static CRtpDecomposer* NewL(MEnvelopeHandler* aOwner, CQelUtility* aUtility,
                                CKvRtpToken& aToken,
                                const MUtcClock& aClock = MUtcClock::System());
    ~CRtpDecomposer() override;

    void Write(CMediaData* aUnit) override;
    void StartPlayout(TUint32 aSsrc);
    void Tick();
    void ClearMarks();
    void Restart();
    void SetTalkBurstTimes(const STimeData& aStart, const STimeData& aNow);
    CRtpJitterArray& Array() const noexcept { return *iArray; }

private:
    CRtpDecomposer(MEnvelopeHandler* aOwner, CQelUtility* aUtility) noexcept
        : CSyncMediaElement(KComId, aOwner, aUtility)
    {
    }
    // Decoded audio goes where the decomposer's own output goes. Under the
    // array's lock: the reading thread and the playout calls both link.
    void Link();

    std::unique_ptr<CRtpJitterArray> iArray;
};
