// PKCS#1 RSA key encodings: DER SEQUENCEs of INTEGERs, written and read
// over plain byte buffers.
#pragma once

#include "kvnumber.h"

namespace Pkcs1Der {

// Size of the length field for a content of aLength bytes.
TInt LengthFieldSize(TInt aLength) noexcept;
// Size of a whole element (tag, length field, content).
TInt ElementSize(TInt aContentLength) noexcept;
// Size of the INTEGER element for a number (null: the value zero).
TInt IntegerElementSize(const CKVNumber* aNumber);

// The writers advance aOut and return it; the caller sized the buffer.
TUint8* WriteLength(TUint8* aOut, TInt aLength) noexcept;
TUint8* WriteInteger(TUint8* aOut, const CKVNumber* aNumber);

// SEQUENCE { INTEGER ... } of aCount numbers (null ones encode zero), in a
// buffer of exactly the encoded size.
CBufData* EncodeIntegersL(const CKVNumber* const* aNumbers, TInt aCount);

// Content of one INTEGER as it stands in the encoding.
struct TIntegerBytes
{
    const TUint8* iData;
    TInt iLength;
};

// Reads SEQUENCE { exactly aCount INTEGERs }. The SEQUENCE's content is the
// smaller of its length and the bytes that follow; the INTEGERs must fill it
// exactly. Bytes after the SEQUENCE are ignored. 0 or KErrAsymBadKeyEncoding.
TInt DecodeIntegers(const TUint8* aData, TInt aLength, TIntegerBytes* aOut, TInt aCount) noexcept;

} // namespace Pkcs1Der
