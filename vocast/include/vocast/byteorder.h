// Big-endian fields of RTP and RTCP packets.
#pragma once

#include "kvcommon/types.h"

// Reads byte by byte, so aBytes needs no alignment: 0x12, 0x34 gives 0x1234.
inline TUint16 ReadBigEndian16(const TUint8* aBytes) noexcept
{
    return TUint16((aBytes[0] << 8) | aBytes[1]);
}

inline TUint32 ReadBigEndian32(const TUint8* aBytes) noexcept
{
    // Widened to unsigned before shifting, so a first byte of 0x80 or more stays clear of a sign
    // bit.
    return (TUint32(aBytes[0]) << 24) | (TUint32(aBytes[1]) << 16) | (TUint32(aBytes[2]) << 8) |
           TUint32(aBytes[3]);
}

inline void WriteBigEndian16(TUint8* aBytes, TUint16 aValue) noexcept
{
    aBytes[0] = TUint8(aValue >> 8);
    aBytes[1] = TUint8(aValue);
}

inline void WriteBigEndian32(TUint8* aBytes, TUint32 aValue) noexcept
{
    aBytes[0] = TUint8(aValue >> 24);
    aBytes[1] = TUint8(aValue >> 16);
    aBytes[2] = TUint8(aValue >> 8);
    aBytes[3] = TUint8(aValue);
}
