// Fuzz target of the voice engine's receive path: a datagram is checked and
// deciphered, then its payload is split into elements.
//
// The first input byte picks the path. Even: the rest is a datagram as it
// arrives from the network. Odd: the rest is a payload that is first
// protected with the peer's token, so that the element parser is reached;
// when bit 1 is also set one byte of the protected datagram is flipped, and
// the receiver must refuse it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "rtptoken.h"
#include "vocast/auxcompositor.h"
#include "vocast/errors.h"
#include "vocast/rtppckt.h"

namespace {

void Check(bool aCondition)
{
    if (!aCondition)
        __builtin_trap();
}

const TUint8 KKey[16] = {0x6b, 0x65, 0x79, 0x20, 0x6f, 0x66, 0x20, 0x74,
                         0x68, 0x65, 0x20, 0x66, 0x75, 0x7a, 0x7a, 0x21};

// Reads every byte of each unit, so that a unit pointing past its payload
// is caught by the address sanitizer.
class CReader : public CMediaDataStream
{
public:
    CReader() : CMediaDataStream(nullptr) {}
    void Write(CMediaData* aUnit) override
    {
        TUint32 sum = 0;
        for (TUint32 i = 0; i < aUnit->Length(); ++i)
            sum += aUnit->Data()[i];
        iSum += sum;
        ++iUnits;
    }
    TUint32 iSum = 0;
    TInt iUnits = 0;
};

struct TReceiver
{
    TReceiver()
        : iToken(CAesRtpToken::NewL(nullptr, KKey, 16)),
          iPeer(CAesRtpToken::NewL(nullptr, KKey, 16)),
          iDecompositor(CAuxDecompositorV2::NewL(nullptr, nullptr))
    {
        iDecompositor->SetNext(&iReader);
    }
    ~TReceiver()
    {
        iToken->Release();
        iPeer->Release();
    }

    // Unprotects and splits a datagram of exactly aLength bytes.
    TInt Receive(TUint8* aBytes, TInt aLength)
    {
        TPtr8 view(aBytes, aLength, aLength);
        TRtpPcktBase packet(view);
        const TInt result = packet.Unprotect(*iToken);
        if (result != KErrNone || packet.IsRtcp())
            return result;
        const TInt length = packet.PayloadLength();
        Check(length >= 0 && packet.PayloadPtr() + length <= aBytes + aLength);
        CMediaData payload;
        Check(payload.Set(length > 0 ? packet.PayloadPtr() : KKey, length, EMediaCodedVoice) ==
              KErrNone);
        payload.SetSourceId(packet.Ssrc());
        iDecompositor->Write(&payload);
        return result;
    }

    CAesRtpToken* iToken;
    CAesRtpToken* iPeer;
    CReader iReader;
    std::unique_ptr<CAuxDecompositorV2> iDecompositor;
};

TReceiver& Receiver()
{
    static TReceiver receiver;
    return receiver;
}

void ReceiveRaw(const std::uint8_t* aData, std::size_t aSize)
{
    // An exact copy, so that a read past the datagram is caught.
    std::unique_ptr<TUint8[]> bytes(new TUint8[aSize > 0 ? aSize : 1]);
    std::memcpy(bytes.get(), aData, aSize);
    Receiver().Receive(bytes.get(), TInt(aSize));
}

void ReceiveProtected(const std::uint8_t* aData, std::size_t aSize, bool aFlip)
{
    if (aSize < 1)
        return;
    std::unique_ptr<CRtpPckt> packet(
        CRtpPckt::NewL(KRtpPacketSize, 16, 0, 98, aData[0], aData[0] * 80u, 0x1234u + aData[0]));
    const TInt payload = TInt(aSize - 1);
    if (payload > packet->MaxPayload())
        return;
    packet->AppendL(aData + 1, payload);
    packet->ProtectL(*Receiver().iPeer);
    const TInt length = packet->Packet().Length();
    std::unique_ptr<TUint8[]> bytes(new TUint8[std::size_t(length)]);
    std::memcpy(bytes.get(), packet->Packet().Ptr(), std::size_t(length));
    if (aFlip)
        bytes[aData[0] % length] ^= TUint8(1 << (aData[0] % 8));
    const TInt result = Receiver().Receive(bytes.get(), length);
    Check(aFlip ? result != KErrNone : result == KErrNone);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* aData, std::size_t aSize)
{
    if (aSize < 1)
        return 0;
    if ((aData[0] & 1) == 0)
        ReceiveRaw(aData + 1, aSize - 1);
    else
        ReceiveProtected(aData + 1, aSize - 1, (aData[0] & 2) != 0);
    return 0;
}
