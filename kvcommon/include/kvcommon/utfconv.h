// UTF-8 and UTF-16 conversion into a caller's buffer, for the Basic
// Multilingual Plane only: one UTF-16 unit per character, at most three UTF-8
// bytes. With a null output buffer both converters only count, so a caller
// can size its buffer first.
#pragma once

#include "kvcommon/errors.h"
#include "kvcommon/types.h"

// An input or count pointer is missing.
constexpr TInt KErrUtfArgument = -155;
// The output buffer is too small for the text.
constexpr TInt KErrUtfNoRoom = -130;
// Malformed, truncated, overlong, surrogate, non-character or four-byte UTF-8.
constexpr TInt KErrUtfMalformed = -126;

// Decodes aLength bytes (a zero byte is an ordinary character). With aOutput,
// *aCount brings the capacity in units. *aCount is set to the units produced,
// also on failure (those units are written).
TInt Utf8ToUtf16Buf(const TUint8* aInput, TInt aLength, TText16* aOutput, TInt* aCount) noexcept;

// Encodes aLength units one by one (surrogates become three bytes each, pairs
// are not combined). With aOutput, *aCount brings the capacity in bytes. On
// success *aCount is the bytes the text needs; when they do not fit, *aCount
// is 0 and the units before the first that did not fit are written.
TInt Utf16ToUtf8Buf(const TText16* aInput, TInt aLength, TUint8* aOutput, TInt* aCount) noexcept;

// Writes one unit's UTF-8 bytes at aBuffer + *aPosition and advances it; the
// caller leaves room for three bytes.
void AppendUtf8Unit(TText16 aUnit, TUint8* aBuffer, TInt* aPosition) noexcept;

// Bytes AppendUtf8Unit writes for aUnit.
constexpr TInt Utf8UnitLength(TText16 aUnit) noexcept
{
    return aUnit < 0x80 ? 1 : (aUnit < 0x800 ? 2 : 3);
}
