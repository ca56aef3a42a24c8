// RTP data packets of a voice session on the wire, and their protection
// through the session's token.
//
//   0      version 2, no padding flag, no extension, CSRC count (0x80)
//   1      marker (0) and payload type
//   2-3    sequence number      4-7  timestamp in ms      8-11  SSRC
//   12..   enciphered block: payload and 1 to 16 padding bytes, each holding
//          the padding length; a multiple of 16 bytes
//   last 4 tag over everything before it
// All fields are big-endian. The IV of the block is the 12-byte header and
// four zero bytes.
#pragma once

#include <memory>

#include "cryptoapi/rtptoken.h"
#include "tardel/base.h"
#include "tardel/des.h"

constexpr TInt KRtpHeaderLength = 12;
constexpr TInt KRtpTagLength = 4;
constexpr TInt KRtpIvLength = 16;
constexpr TInt KRtpPaddingUnit = 16;
// The size every packet buffer is made from.
constexpr TInt KRtpPacketSize = 500;

// A view of one packet's bytes: a received datagram, or the buffer of a
// packet being built.
class TRtpPcktBase
{
public:
    explicit TRtpPcktBase(TDes8& aPacket) noexcept : iPacket(&aPacket) {}

    TUint16 SequenceNumber() const noexcept;
    TUint32 Timestamp() const noexcept;
    TUint32 Ssrc() const noexcept;
    // Byte 1 holds an RTCP packet type (200 to 204).
    TBool IsRtcp() const noexcept;
    // The payload: after the header, the CSRC list and a header extension;
    // never beyond the packet's end.
    const TUint8* PayloadPtr() const noexcept;
    // Payload bytes between those and the padding and tag; 0 when nothing
    // is left.
    TInt PayloadLength() const noexcept;
    TUint32 Padding() const noexcept { return iPadding; }
    const TDes8& Packet() const noexcept { return *iPacket; }

    // Checks the tag of a received datagram, then deciphers its block in
    // place: 0, KErrRtpVersion, KErrRtpTooShort (also for a CSRC list or
    // header extension that runs past the payload) or KErrRtpAuthentication
    // (tag, block or padding wrong). Never reads outside the datagram. The
    // padding flag needs nothing more: the block's own padding is the
    // padding it announces.
    TInt Unprotect(CKvRtpToken& aToken) noexcept;

protected:
    TUint32 CsrcCount() const noexcept;
    // Header bytes before the payload.
    TInt64 HeaderLength() const noexcept;

    TDes8* iPacket;
    TUint32 iPadding = 0;
    // Bytes of a received header extension, its own 4-byte head included.
    TUint32 iExtension = 0;
};

// A packet being built, owned by the RTP composer.
class CRtpPckt : public CBase, public TRtpPcktBase
{
public:
    // A packet of capacity floor((aSize - 16) / B) * B + 16 holding a header
    // with byte 0 set and aCsrcCount zero CSRC entries. Leaves KErrArgument
    // for a block length of 0 or a size below 32.
    static CRtpPckt* NewL(TInt aSize, TUint32 aBlockLength, TUint32 aCsrcCount);
    static CRtpPckt* NewL(TInt aSize, TUint32 aBlockLength, TUint32 aCsrcCount,
                          TUint16 aPayloadType, TUint16 aSequenceNumber, TUint32 aTimestamp,
                          TUint32 aSsrc);

    // The marker bit stays.
    void SetPayloadType(TUint16 aPayloadType) noexcept;
    void SetSequenceNumber(TUint16 aSequenceNumber) noexcept;
    void SetTimestamp(TUint32 aTimestamp) noexcept;
    void SetSsrc(TUint32 aSsrc) noexcept;

    // Appends payload bytes; leaves KErrGeneral when fewer than 4 bytes
    // would stay free.
    void AppendL(const TUint8* aData, TInt aLength);
    // Room for payload with 4 bytes kept for the tag.
    TInt FreeRoom() const noexcept;
    // The longest payload that still leaves room for padding and tag.
    TInt MaxPayload() const noexcept;
    TInt Capacity() const noexcept { return iDes.MaxLength(); }

    void AddFrames(TInt aCount) noexcept { iFrameCount += aCount; }
    TInt FrameCount() const noexcept { return iFrameCount; }
    void ResetFrames() noexcept { iFrameCount = 0; }
    // Back to the bare header, for reuse.
    void Reset() noexcept;

    // Pads, enciphers and tags the packet in place. Leaves KErrNoMemory when
    // padding and tag do not fit, or with the token's failure code.
    void ProtectL(CKvRtpToken& aToken);

private:
    CRtpPckt(TUint8* aBlock, TInt aCapacity, TUint32 aCsrcCount) noexcept;

    std::unique_ptr<TUint8[]> iBlock;
    TPtr8 iDes;
    TUint32 iCsrcCount;
    TInt iFrameCount = 0;
};
