// Conversions between the manager's UTF-16 texts and the UTF-8 bytes that the
// server protocol and the client interfaces speak.
#pragma once

#include <string>

#include "kvcommon/des.h"
#include "kvcommon/types.h"

class CKVString;

// Encodes aCount units into aOutput. On entry aOutputLength holds the
// capacity in bytes; on success it holds the bytes written before the
// terminating zero, which is always written. A surrogate pair is one code
// point; a lone surrogate is encoded by itself. Returns 0, or -1 for a null
// pointer or when the bytes and the zero do not fit (the length is then not
// changed; bytes already written stay).
TInt ConvertUtf16ToUtf8(const TText16* aSource, TInt aCount, TUint8* aOutput,
                        TInt* aOutputLength) noexcept;

// Decodes aCount bytes into aOutput. On entry aOutputLength holds the
// capacity in units; on success it holds the units written before the
// terminating zero unit. A byte that does not start a well-formed sequence
// (a stray continuation, an overlong form, a surrogate, a value above
// U+10FFFF, a sequence cut short) becomes one '?' and decoding resumes at the
// next byte, so a text of n bytes never yields more than n units. Returns 0,
// or -1 for a null pointer or a full output area.
TInt ConvertUtf8ToUtf16(const TUint8* aSource, TInt aCount, TText16* aOutput,
                        TInt* aOutputLength) noexcept;

// New heap texts, cut at the first zero unit or byte of the converted text.
// The UTF-8 form has a maximum of 6 x length + 1 bytes, the UTF-16 form
// 2 x length + 1 units. Leave only when memory runs out (or KErrOverflow
// when that maximum exceeds a descriptor).
HBufC8* Utf16ToUtf8L(const TDesC16& aText);
HBufC8* ConvertToUtf8L(const TDesC16& aText);
// As Utf16ToUtf8L, followed by one zero byte that counts in the length.
HBufC8* Utf16ToUtf8ZL(const TDesC16& aText);
HBufC16* Utf8ToUtf16L(const TDesC8& aBytes);
HBufC16* ConvertToUtf16L(const TDesC8& aBytes);
// Null for a null string; otherwise its bytes as by Utf8ToUtf16L.
HBufC16* KVStringToUtf16L(const CKVString* aString);

// The texts of the client interfaces. Every encoded byte is kept (a U+0000
// gives a zero byte inside the result); a failed conversion gives an empty
// result. Leave nothing but std::bad_alloc.
std::string Utf16ToUtf8String(const TDesC16& aText);
std::u16string Utf8ToWide(const std::string& aBytes);

// New heap copies of a descriptor, length and maximum both its length.
HBufC16* CopyTextL(const TDesC16& aText);
HBufC8* CopyBytesL(const TDesC8& aBytes);
