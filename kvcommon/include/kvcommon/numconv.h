// Conversions between numbers, bits and text: hexadecimal and decimal text,
// base-128 groups (as in object identifiers and long tag numbers), bit
// arrays, and gap moves inside a byte string.
#pragma once

#include "kvcommon/kvstring.h"
#include "kvcommon/types.h"

// Two upper-case hexadecimal characters per byte, high nibble first; false
// (nothing written) unless aTextLength is exactly 2 x aLength.
TBool BytesToHex(const TUint8* aData, TInt aLength, char* aText, TInt aTextLength) noexcept;
// The same with one space between byte pairs; aTextLength must be exactly
// 3 x aLength - 1.
TBool BytesToHexSpaced(const TUint8* aData, TInt aLength, char* aText,
                       TInt aTextLength) noexcept;
char HexDigit(TUint8 aByte, TBool aHigh) noexcept;

// The decimal digits of aValue (at least one), right-aligned in aWidth bytes
// of aFill when there are fewer digits than that.
CBufData* FormatDecimalL(TUint64 aValue, TUint8 aFill, TInt aWidth);
// True when all aLength bytes are decimal digits whose number fits 64 bits;
// false at the first other byte or on overflow.
TBool ParseDecimal(const TUint8* aText, TInt aLength, TUint64& aValue) noexcept;

// The number of aLength base-128 octets (top bits ignored), kept to 32 bits;
// 0 for no data. Leaves KErrBase128TooLong beyond five octets.
TUint32 Base128Decode(const TUint8* aData, TInt aLength);
// Writes aValue in the fewest base-128 octets at aPosition, advances it and
// returns the count; -1, and nothing written, when they do not fit.
TInt Base128EncodeTo(TUint32 aValue, CBufData& aBuffer, TInt& aPosition) noexcept;
// The big-endian binary number of a run of base-128 octets, without leading
// zero bytes (a zero number is one 00 byte); null for an empty string.
CBufData* Base128ToBinaryL(const CKVString& aString);
// The minimal base-128 form of a big-endian binary number (00 for zero);
// null for an empty string.
CBufData* BinaryToBase128L(const CKVString& aString);

// 32 bytes, byte i being 1 when bit i of aValue is set.
CBufData* IntToBitsL(TUint32 aValue);
// Bit i is set when byte i of aString is not zero (missing bytes count as 0).
TUint32 BitsToInt(const CKVString& aString) noexcept;
// Octets an unsigned value needs: 1 to 4.
TInt ByteCount(TUint32 aValue) noexcept;

// Moves the bytes from aIndex on one place up (the last byte falls off, the
// byte at aIndex stays). Nothing happens for an index outside the string.
void OpenGap(TInt aIndex, CBufData& aString) noexcept;
// Moves the bytes after aIndex one place down over it (the last byte stays).
// Nothing happens when aIndex is the last position or outside the string.
void CloseGap(TInt aIndex, CBufData& aString) noexcept;
