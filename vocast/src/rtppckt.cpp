/*
 * Reads, checks and builds RTP packets protected with a token's cipher and tag. On the wire come
 * the plain 12-byte header, an enciphered block of CSRC list, extension, payload and padding, and
 * last a tag over all before it. TRtpPcktBase::Unprotect works on a received datagram in place and
 * must succeed before the payload accessors can be relied on. CRtpPckt owns its buffer and goes
 * the other way: header setters and AppendL first, then ProtectL once, then Reset before reuse.
 */
#include "vocast/rtppckt.h"

#include <algorithm>
#include <cstring>

#include "vocast/byteorder.h"
#include "vocast/errors.h"

namespace {

constexpr TUint8 KVersion2 = 0x80;
constexpr TUint8 KExtensionFlag = 0x10;

} // namespace

// The low four bits, 0 to 15: a first byte of 0x83 gives 3, which is 12 bytes of list.
TUint32 TRtpPcktBase::CsrcCount() const noexcept
{
    return iPacket->Length() > 0 ? TUint32(iPacket->Ptr()[0] & 15) : 0;
}

// This and the two accessors below return 0 when the datagram is too short, so 0 may also mean
// absent.
TUint16 TRtpPcktBase::SequenceNumber() const noexcept
{
    return iPacket->Length() >= 4 ? ReadBigEndian16(iPacket->Ptr() + 2) : 0;
}

TUint32 TRtpPcktBase::Timestamp() const noexcept
{
    return iPacket->Length() >= 8 ? ReadBigEndian32(iPacket->Ptr() + 4) : 0;
}

TUint32 TRtpPcktBase::Ssrc() const noexcept
{
    return iPacket->Length() >= 12 ? ReadBigEndian32(iPacket->Ptr() + 8) : 0;
}

// Compares the whole byte, marker bit included: payload types 72 to 76 with the marker set count
// as RTCP.
TBool TRtpPcktBase::IsRtcp() const noexcept
{
    return iPacket->Length() >= 2 && iPacket->Ptr()[1] >= 200 && iPacket->Ptr()[1] <= 204;
}

TInt64 TRtpPcktBase::HeaderLength() const noexcept
{
    return KRtpHeaderLength + 4 * TInt64(CsrcCount()) + iExtension;
}

const TUint8* TRtpPcktBase::PayloadPtr() const noexcept
{
    return iPacket->Ptr() + std::min<TInt64>(HeaderLength(), iPacket->Length());
}

TInt TRtpPcktBase::PayloadLength() const noexcept
{
    const TInt64 length = iPacket->Length();
    const TInt64 header = HeaderLength();
    if (length > header + KRtpTagLength + iPadding)
        return TInt(length - header - iPadding - KRtpTagLength);
    return 0;
}

// Everything is tested before iPadding and iExtension are set, so a failure leaves them as they
// were, though the bytes may be deciphered by then. The tag covers the enciphered form, so this
// must run only once per datagram.
TInt TRtpPcktBase::Unprotect(CKvRtpToken& aToken) noexcept
{
    const TInt length = iPacket->Length();
    TUint8* bytes = iPacket->Ptr();
    // An empty datagram has no version byte to read.
    if (length < 1)
        return KErrRtpTooShort;
    if ((bytes[0] & 0xC0) >> 6 != 2)
        return KErrRtpVersion;
    if (length < KRtpHeaderLength + KRtpTagLength)
        return KErrRtpTooShort;
    const TInt blockLength = length - KRtpHeaderLength - KRtpTagLength;
    if (!aToken.CheckTag(bytes, length - KRtpTagLength, bytes + length - KRtpTagLength,
                         KRtpTagLength))
        return KErrRtpAuthentication;
    // A datagram with no block carries nothing and has no padding to read.
    if (blockLength == 0)
        return KErrRtpAuthentication;
    // ProtectL builds the same IV, the header followed by zeros.
    TUint8 iv[KRtpIvLength] = {};
    std::memcpy(iv, bytes, KRtpHeaderLength);
    TUint32 deciphered = TUint32(blockLength);
    if (aToken.Decipher(iv, KRtpIvLength, bytes + KRtpHeaderLength, blockLength,
                        bytes + KRtpHeaderLength, &deciphered) != KErrNone ||
        deciphered == 0 || deciphered > TUint32(blockLength))
        return KErrRtpAuthentication;
    // Every padding byte holds the padding length, 1 to 16.
    const TUint8* block = bytes + KRtpHeaderLength;
    const TUint32 padding = block[deciphered - 1];
    if (padding < 1 || padding > KRtpPaddingUnit || padding > deciphered)
        return KErrRtpAuthentication;
    for (TUint32 i = deciphered - padding; i < deciphered; ++i) {
        if (block[i] != padding)
            return KErrRtpAuthentication;
    }
    // The CSRC list and a header extension open the block; what they claim
    // must lie in front of the padding.
    const TUint32 content = deciphered - padding;
    const TUint32 csrc = 4 * CsrcCount();
    if (csrc > content)
        return KErrRtpTooShort;
    TUint32 extension = 0;
    if ((bytes[0] & KExtensionFlag) != 0) {
        if (csrc + 4 > content)
            return KErrRtpTooShort;
        // The length field counts 32-bit words after the extension's own 4 bytes: 2 gives 12
        // bytes.
        extension = 4 + 4 * TUint32(ReadBigEndian16(block + csrc + 2));
        if (csrc + extension > content)
            return KErrRtpTooShort;
    }
    // Also counts bytes the token did not give back, since PayloadLength works from the datagram's
    // length: a block of 48 with 46 deciphered and 3 of padding gives 5.
    iPadding = padding + TUint32(blockLength) - deciphered;
    iExtension = extension;
    return KErrNone;
}

CRtpPckt::CRtpPckt(TUint8* aBlock, TInt aCapacity, TUint32 aCsrcCount) noexcept
    : TRtpPcktBase(iDes), iBlock(aBlock), iDes(aBlock, 0, aCapacity), iCsrcCount(aCsrcCount & 15)
{
}

CRtpPckt* CRtpPckt::NewL(TInt aSize, TUint32 aBlockLength, TUint32 aCsrcCount)
{
    if (aBlockLength == 0 || aSize < 2 * KRtpPaddingUnit)
        User::Leave(KErrArgument);
    // Whole blocks plus 16 bytes: a size of 500 with 16-byte blocks gives 30 * 16 + 16 = 496.
    const TInt capacity = TInt(TUint32(aSize - 16) / aBlockLength * aBlockLength + 16);
    std::unique_ptr<TUint8[]> block(new TUint8[std::size_t(capacity)]);
    std::unique_ptr<CRtpPckt> self(new CRtpPckt(block.get(), capacity, aCsrcCount));
    // The packet owns the block by now; had its allocation failed, block would have freed it.
    block.release();
    self->Reset();
    std::memset(self->iBlock.get(), 0, std::size_t(self->iDes.Length()));
    self->iBlock[0] = TUint8(KVersion2 | self->iCsrcCount);
    return self.release();
}

CRtpPckt* CRtpPckt::NewL(TInt aSize, TUint32 aBlockLength, TUint32 aCsrcCount,
                         TUint16 aPayloadType, TUint16 aSequenceNumber, TUint32 aTimestamp,
                         TUint32 aSsrc)
{
    CRtpPckt* self = NewL(aSize, aBlockLength, aCsrcCount);
    self->SetPayloadType(aPayloadType);
    self->SetSequenceNumber(aSequenceNumber);
    self->SetTimestamp(aTimestamp);
    self->SetSsrc(aSsrc);
    return self;
}

void CRtpPckt::SetPayloadType(TUint16 aPayloadType) noexcept
{
    // The top bit is the marker and is kept: 0x80 with type 96 becomes 0xE0.
    iBlock[1] = TUint8((iBlock[1] & 0x80) | (aPayloadType & 0x7F));
}

void CRtpPckt::SetSequenceNumber(TUint16 aSequenceNumber) noexcept
{
    WriteBigEndian16(iBlock.get() + 2, aSequenceNumber);
}

void CRtpPckt::SetTimestamp(TUint32 aTimestamp) noexcept
{
    WriteBigEndian32(iBlock.get() + 4, aTimestamp);
}

void CRtpPckt::SetSsrc(TUint32 aSsrc) noexcept
{
    WriteBigEndian32(iBlock.get() + 8, aSsrc);
}

void CRtpPckt::AppendL(const TUint8* aData, TInt aLength)
{
    // FreeRoom holds back the tag but not the padding, which ProtectL checks for.
    if (aLength < 0 || (aData == nullptr && aLength > 0) || aLength > FreeRoom())
        User::Leave(KErrGeneral);
    iDes.Append(aData, aLength);
}

TInt CRtpPckt::FreeRoom() const noexcept
{
    return iDes.MaxLength() - iDes.Length() - KRtpTagLength;
}

TInt CRtpPckt::MaxPayload() const noexcept
{
    // Header, payload and its padding (a whole number of 16-byte units, at
    // least one byte of padding) and the tag must fit.
    const TInt units = (iDes.MaxLength() - KRtpHeaderLength - 4 * TInt(iCsrcCount) -
                        KRtpTagLength) / KRtpPaddingUnit;
    // Room for 30 units allows 479 bytes, as 480 would need a further unit for its padding.
    return units > 0 ? units * KRtpPaddingUnit - 1 : 0;
}

void CRtpPckt::Reset() noexcept
{
    iDes.SetLength(KRtpHeaderLength + 4 * TInt(iCsrcCount));
    iFrameCount = 0;
    iPadding = 0;
}

void CRtpPckt::ProtectL(CKvRtpToken& aToken)
{
    const TInt start = KRtpHeaderLength;
    const TInt payload = iDes.Length() - start;
    // Never 0: 45 bytes get 3 and 48 get 16, so the receiver finds a length in the last byte.
    const TInt padding = KRtpPaddingUnit - payload % KRtpPaddingUnit;
    // Checked with the padding counted, so that the tag always fits.
    if (iDes.Length() + padding + KRtpTagLength > iDes.MaxLength())
        User::Leave(KErrNoMemory);
    TUint8 iv[KRtpIvLength] = {};
    std::memcpy(iv, iBlock.get(), KRtpHeaderLength);
    iDes.AppendFill(TUint8(padding), padding);
    const TInt blockLength = payload + padding;
    TUint32 written = TUint32(blockLength);
    TInt result = aToken.Encipher(iv, KRtpIvLength, iBlock.get() + start, blockLength,
                                  iBlock.get() + start, &written);
    // Any non-zero result is a failure: nothing unenciphered may go out.
    if (result != KErrNone)
        User::Leave(result);
    TUint8 tag[KRtpTagLength];
    // Made over the enciphered bytes, which lets the receiver check before deciphering. A leave on
    // the way keeps the packet half-protected until Reset.
    result = aToken.MakeTag(iBlock.get(), iDes.Length(), tag, KRtpTagLength);
    if (result != KErrNone)
        User::Leave(result);
    iDes.Append(tag, KRtpTagLength);
}
