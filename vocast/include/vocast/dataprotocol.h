// The payload framing of RTP data packets: a payload is a run of elements,
// each starting with a byte whose top five bits give its type.
//
// Audio element, 3 + n bytes: type 0 with bits 10-8 of n; bits 7-0 of n;
// flag (bit 7) and frame count (bits 6-2); then the n coded bytes.
// End of talk burst: the byte 0x08. Synch: the byte 0x10.
#pragma once

#include <memory>

#include "tardel/base.h"

namespace DataProtocol {

enum TElementType : TUint32
{
    EAudio = 0,
    EEndOfTalkBurst = 1,
    ESynch = 2,
};

constexpr TInt KMaxAudioLength = 2047;
constexpr TInt KMaxFrameCount = 31;
constexpr TInt KAudioHeaderLength = 3;

inline TUint32 ElementType(TUint8 aFirstByte) noexcept
{
    return TUint32(aFirstByte >> 3);
}

class CDataPacket
{
public:
    CDataPacket(const CDataPacket&) = delete;
    CDataPacket& operator=(const CDataPacket&) = delete;
    virtual ~CDataPacket() = default;

    // Reads the element at aPosition of aData (aLength bytes): 0 and
    // aPosition moved past it, or KErrDataProtocol and nothing moved.
    virtual TInt Decode(const TUint8* aData, TInt& aPosition, TInt aLength) = 0;

    TUint32 Type() const noexcept { return iType; }
    // The element's bytes, header included.
    const TUint8* Bytes() const noexcept { return iBlock.get(); }
    TInt ByteCount() const noexcept { return iByteCount; }

protected:
    explicit CDataPacket(TUint32 aType) noexcept : iType(aType) {}
    // Room for aCount bytes, keeping the block when it is large enough.
    TUint8* ReserveL(TInt aCount);
    // Decodes a one-byte element of this packet's type.
    TInt DecodeSingle(const TUint8* aData, TInt& aPosition, TInt aLength);
    void SetSingle(TUint8 aByte);

    TInt iByteCount = 0;

private:
    TUint32 iType;
    std::unique_ptr<TUint8[]> iBlock;
    TInt iCapacity = 0;
};

class CAudioPacket final : public CDataPacket
{
public:
    CAudioPacket() noexcept : CDataPacket(EAudio) {}

    // KErrDataProtocol unless aFrameCount is 0..31 and aLength 0..2047;
    // otherwise frames the bytes and returns 0.
    TInt Set(const TUint8* aBytes, TInt aLength, TInt aFrameCount, TUint8 aFlag);
    TInt Decode(const TUint8* aData, TInt& aPosition, TInt aLength) override;

    TUint8 Flag() const noexcept { return iFlag; }
    TInt FrameCount() const noexcept { return iFrameCount; }
    TInt AudioLength() const noexcept { return iAudioLength; }
    // The coded bytes after the header; null when the element holds none.
    const TUint8* AudioData() const noexcept
    {
        return ByteCount() > KAudioHeaderLength ? Bytes() + KAudioHeaderLength : nullptr;
    }

private:
    TUint8 iFlag = 0;
    TInt iFrameCount = 0;
    TInt iAudioLength = 0;
};

class CAudioPacketEndOf final : public CDataPacket
{
public:
    CAudioPacketEndOf() noexcept : CDataPacket(EEndOfTalkBurst) {}
    TInt Set();
    TInt Decode(const TUint8* aData, TInt& aPosition, TInt aLength) override;
};

class CSynchPacket final : public CDataPacket
{
public:
    CSynchPacket() noexcept : CDataPacket(ESynch) {}
    TInt Set();
    TInt Decode(const TUint8* aData, TInt& aPosition, TInt aLength) override;
};

// The element at aPosition of a payload, owned by the caller, with aPosition
// moved past it. Null at the end of the payload (aError 0) and on a malformed
// or unknown element (aError KErrDataProtocol, aPosition unchanged).
CDataPacket* ParseNext(const TUint8* aPayload, TInt& aPosition, TInt aLength, TInt& aError);

} // namespace DataProtocol
