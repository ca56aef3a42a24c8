// Dotted object-identifier text to DER.
#pragma once

#include "kvcommon/types.h"

// Room EncodeOidText needs in its output: identifier, length and up to 33
// content octets.
constexpr TInt KMaxOidEncodingLength = 35;

// Writes the DER encoding (06, length, contents) of the identifier spelt in
// aText, such as "1.2.840.10045.3.1.7", to aOutput (KMaxOidEncodingLength
// bytes) and returns its length, or 0 when the text is refused. The text is
// 7 to 64 characters; arcs are separated by any mix of dots, tabs and
// spaces; the second arc must be at least 1.
TInt EncodeOidText(const char* aText, TInt aLength, TUint8* aOutput) noexcept;
