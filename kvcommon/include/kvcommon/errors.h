// Error codes of the base library. Codes are negative; 0 is success.
// Each code keeps one meaning across every library that uses it.
#pragma once

#include "kvcommon/types.h"

constexpr TInt KErrNone = 0;
// Out of memory (also what a trapped std::bad_alloc becomes).
constexpr TInt KErrNoMemory = -4;
// Descriptor overflow or index out of range.
constexpr TInt KErrOverflow = -9;
// A negative buffer offset (and bad ASN.1 length octets).
constexpr TInt KErrBadOffset = -130;
// A buffer offset beyond the length.
constexpr TInt KErrBeyondEnd = -131;
// Cleanup stack: a null pointer pushed.
constexpr TInt KErrCleanupNullItem = -3002;
// Cleanup stack: pop on an empty stack, or fewer entries than asked for.
constexpr TInt KErrCleanupEmpty = -3003;
// Cleanup stack: the top entry is not the expected one.
constexpr TInt KErrCleanupWrongItem = -3004;
