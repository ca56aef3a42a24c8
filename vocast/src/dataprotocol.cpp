/*
 * Encodes and decodes the elements of a media payload: audio packets with a packed header, and
 * one-byte markers. Each element keeps its encoded bytes in a block of its own that is reused and
 * only grows. ParseNext picks the class from the type in the first byte and lets it decode;
 * callers repeat it with the same aPosition, which moves only on success.
 */
#include "vocast/dataprotocol.h"

#include <cstring>

#include "vocast/errors.h"

namespace DataProtocol {

namespace {
constexpr TUint8 KEndOfTalkBurstByte = 0x08;
constexpr TUint8 KSynchByte = 0x10;
} // namespace

TUint8* CDataPacket::ReserveL(TInt aCount)
{
    // Growing discards the old bytes, so iByteCount drops to 0; callers write the whole element
    // afterwards.
    if (aCount > iCapacity) {
        iBlock.reset(new TUint8[std::size_t(aCount)]);
        iCapacity = aCount;
        iByteCount = 0;
    }
    return iBlock.get();
}

TInt CDataPacket::DecodeSingle(const TUint8* aData, TInt& aPosition, TInt aLength)
{
    if (aPosition < 0 || aPosition >= aLength || ElementType(aData[aPosition]) != iType)
        return KErrDataProtocol;
    SetSingle(aData[aPosition]);
    ++aPosition;
    return KErrNone;
}

void CDataPacket::SetSingle(TUint8 aByte)
{
    *ReserveL(1) = aByte;
    iByteCount = 1;
}

TInt CAudioPacket::Set(const TUint8* aBytes, TInt aLength, TInt aFrameCount, TUint8 aFlag)
{
    // Checked before the block is touched, so a refused call leaves the earlier packet as it was.
    if (aFrameCount < 0 || aFrameCount > KMaxFrameCount || aLength < 0 ||
        aLength > KMaxAudioLength || (aBytes == nullptr && aLength > 0))
        return KErrDataProtocol;
    TUint8* block = ReserveL(KAudioHeaderLength + aLength);
    // The length's top three bits share the first byte with the type: 300 is 0x12C, so 1 goes here
    // and 0x2C into the next byte.
    block[0] = TUint8((EAudio << 3) | ((aLength >> 8) & 7));
    block[1] = TUint8(aLength);
    // Flag in bit 7, frame count in bits 2 to 6: flag 1 with 5 frames gives 0x94, and Decode gets
    // 5 back from it.
    block[2] = TUint8(((aFlag & 1) << 7) | (aFrameCount << 2));
    if (aLength > 0)
        std::memcpy(block + KAudioHeaderLength, aBytes, std::size_t(aLength));
    iByteCount = KAudioHeaderLength + aLength;
    iFlag = aFlag & 1;
    iFrameCount = aFrameCount;
    iAudioLength = aLength;
    return KErrNone;
}

TInt CAudioPacket::Decode(const TUint8* aData, TInt& aPosition, TInt aLength)
{
    const TInt q = aPosition;
    if (q < 0 || q >= aLength || aLength - q < KAudioHeaderLength ||
        ElementType(aData[q]) != EAudio)
        return KErrDataProtocol;
    const TInt n = ((aData[q] & 7) << 8) | aData[q + 1];
    // The stated length must fit the bytes left before any are copied.
    if (aLength - q - KAudioHeaderLength < n)
        return KErrDataProtocol;
    TUint8* block = ReserveL(KAudioHeaderLength + n);
    std::memcpy(block, aData + q, std::size_t(KAudioHeaderLength + n));
    iByteCount = KAudioHeaderLength + n;
    iFlag = TUint8(aData[q + 2] >> 7);
    iFrameCount = (aData[q + 2] & 0x7C) >> 2;
    iAudioLength = n;
    aPosition = q + KAudioHeaderLength + n;
    return KErrNone;
}

TInt CAudioPacketEndOf::Set()
{
    SetSingle(KEndOfTalkBurstByte);
    return KErrNone;
}

TInt CAudioPacketEndOf::Decode(const TUint8* aData, TInt& aPosition, TInt aLength)
{
    return DecodeSingle(aData, aPosition, aLength);
}

TInt CSynchPacket::Set()
{
    SetSingle(KSynchByte);
    return KErrNone;
}

TInt CSynchPacket::Decode(const TUint8* aData, TInt& aPosition, TInt aLength)
{
    return DecodeSingle(aData, aPosition, aLength);
}

CDataPacket* ParseNext(const TUint8* aPayload, TInt& aPosition, TInt aLength, TInt& aError)
{
    aError = KErrNone;
    // The end of the payload is null without an error; null with an error is a bad element. The
    // caller owns what is returned.
    if (aPosition == aLength)
        return nullptr;
    if (aPayload == nullptr || aPosition < 0 || aPosition > aLength) {
        aError = KErrDataProtocol;
        return nullptr;
    }
    std::unique_ptr<CDataPacket> element;
    switch (ElementType(aPayload[aPosition])) {
    case EAudio:
        element = std::make_unique<CAudioPacket>();
        break;
    case EEndOfTalkBurst:
        element = std::make_unique<CAudioPacketEndOf>();
        break;
    case ESynch:
        element = std::make_unique<CSynchPacket>();
        break;
    default:
        aError = KErrDataProtocol;
        return nullptr;
    }
    aError = element->Decode(aPayload, aPosition, aLength);
    return aError == KErrNone ? element.release() : nullptr;
}

} // namespace DataProtocol
