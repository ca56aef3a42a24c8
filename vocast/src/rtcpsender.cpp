/*
 * Builds one RTCP source description packet in a single buffer and hands it out with a tag made by
 * the token. Calls go BuildSdesL, TakeForSending, ReleaseSent, moving iSlot to EBuilt, EInFlight
 * and EFree; DropBuilt gives up a packet not yet taken.
 */
#include "vocast/rtcpsender.h"

#include <memory>

#include "vocast/byteorder.h"
#include "vocast/rtppckt.h"

namespace {

constexpr TUint8 KSdesHeader = 0x80 | 1;
constexpr TUint8 KSdesType = 202;
constexpr TUint8 KCnameItem = 1;
constexpr TInt KSdesFixedLength = 8;

} // namespace

CRtcpSender::CRtcpSender(CQelUtility* aUtility) noexcept
    : MQelCom(KComId, aUtility), iPacket(iBuffer, 0, KPacketSize)
{
}

CRtcpSender* CRtcpSender::NewL(CQelUtility* aUtility)
{
    return new CRtcpSender(aUtility);
}

void CRtcpSender::BuildSdesL(TUint32 aSsrc, const TDesC8& aCname)
{
    // The descriptor handed out still points into iBuffer.
    if (iSlot == EInFlight)
        return;
    // The item's length byte holds the text length's low 8 bits; a text
    // cannot be longer than that byte says.
    const TInt textLength = aCname.Length() & 0xFF;
    const TInt itemLength = 2 + textLength;
    // Room for the tag is checked here too, before anything is overwritten.
    if (KSdesFixedLength + itemLength + KRtpTagLength > KPacketSize)
        User::Leave(KErrOverflow);
    iPacket.SetLength(KSdesFixedLength);
    iBuffer[0] = KSdesHeader;
    iBuffer[1] = KSdesType;
    WriteBigEndian16(iBuffer + 2, TUint16(itemLength + 4));
    WriteBigEndian32(iBuffer + 4, aSsrc);
    iPacket.Append(KCnameItem);
    iPacket.Append(TUint8(textLength));
    iPacket.Append(aCname.Ptr(), textLength);
    iSlot = EBuilt;
}

TPtrC8 CRtcpSender::TakeForSending(CKvRtpToken& aToken)
{
    if (iSlot != EBuilt)
        return TPtrC8();
    if (iPacket.Length() + KRtpTagLength > KPacketSize)
        User::Leave(KErrNoMemory);
    TUint8 tag[KRtpTagLength];
    const TInt result = aToken.MakeTag(iBuffer, iPacket.Length(), tag, KRtpTagLength);
    // The slot stays EBuilt and the packet untagged, so the call can be repeated.
    if (result != KErrNone)
        User::Leave(result);
    iPacket.Append(tag, KRtpTagLength);
    iSlot = EInFlight;
    return TPtrC8(iBuffer, iPacket.Length());
}

void CRtcpSender::ReleaseSent() noexcept
{
    if (iSlot == EInFlight)
        iSlot = EFree;
}

void CRtcpSender::DropBuilt() noexcept
{
    if (iSlot == EBuilt)
        iSlot = EFree;
}

void CRtcpSender::FormatCname(TUint32 aSsrc, TDes8& aText)
{
    // Sign-extended to 64 bits first: 1 stays 1, but 0xFFFFFFFF becomes 18446744073709551615, so
    // aText needs room for 20 digits.
    aText.Num(TUint64(TInt64(TInt32(aSsrc))));
}
