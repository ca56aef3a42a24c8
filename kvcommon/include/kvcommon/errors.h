// Error codes of the base library. Codes are negative; 0 is success.
// Each code keeps one meaning across every library that uses it.
#pragma once

#include "kvcommon/types.h"

constexpr TInt KErrNone = 0;
// Something asked for is not there (for a crypto object: no host to ask).
constexpr TInt KErrNotFound = -1;
// Out of memory (also what a trapped std::bad_alloc becomes).
constexpr TInt KErrNoMemory = -4;
// Descriptor overflow or index out of range.
constexpr TInt KErrOverflow = -9;
// ASN.1 indefinite length without end-of-contents octets in the input.
constexpr TInt KErrASN1NoEndOfContents = -128;
// A negative buffer offset (and bad ASN.1 length octets).
constexpr TInt KErrBadOffset = -130;
constexpr TInt KErrASN1BadLength = KErrBadOffset;
// A buffer offset beyond the length.
constexpr TInt KErrBeyondEnd = -131;
// List index out of range, or an operation that needs a node on an empty list.
constexpr TInt KErrListIndex = -134;
// Cleanup stack: a null pointer pushed.
constexpr TInt KErrCleanupNullItem = -3002;
// Cleanup stack: pop on an empty stack, or fewer entries than asked for.
constexpr TInt KErrCleanupEmpty = -3003;
// Cleanup stack: the top entry is not the expected one.
constexpr TInt KErrCleanupWrongItem = -3004;
// A crypto object bound to a table row of another type or name.
constexpr TInt KErrObjectMismatch = -5004;
// Malformed ASN.1 input: deferred content that does not decode, and any
// other encoding that is not one valid element.
constexpr TInt KErrASN1Malformed = -5071;
// ASN.1 input nested deeper than the decoder accepts.
constexpr TInt KErrASN1TooDeep = -5072;
// ASN.1 child index out of range.
constexpr TInt KErrASN1ChildIndex = -5196;
// A base-128 number of more than five octets.
constexpr TInt KErrBase128TooLong = -5037;
