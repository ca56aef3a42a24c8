// Basic value types shared by every library of the engine.
#pragma once

#include <cstddef>
#include <cstdint>

using TInt = std::int32_t;
using TUint = std::uint32_t;
using TInt8 = std::int8_t;
using TUint8 = std::uint8_t;
using TInt16 = std::int16_t;
using TUint16 = std::uint16_t;
using TInt32 = std::int32_t;
using TUint32 = std::uint32_t;
using TInt64 = std::int64_t;
using TUint64 = std::uint64_t;
using TBool = bool;
// One UTF-16 code unit. Text is never wchar_t: that is 32-bit here.
using TText16 = char16_t;

// Component and service ids are four-character codes, first character in the
// top byte, so 'PT00' reads 0x50543030 as it does on the wire and in reports.
constexpr TUint32 FourCC(const char (&aCode)[5]) noexcept
{
    return (TUint32(TUint8(aCode[0])) << 24) | (TUint32(TUint8(aCode[1])) << 16) |
           (TUint32(TUint8(aCode[2])) << 8) | TUint32(TUint8(aCode[3]));
}

static_assert(FourCC("PT00") == 0x50543030u);
static_assert(sizeof(void*) == 8, "the engine is built for 64-bit targets");
