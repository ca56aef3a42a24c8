// Root of the heap classes of the manager, the voice engine and the object
// model, and the platform's own error codes.
#pragma once

#include "kvcommon/errors.h"
#include "kvcommon/leave.h"
#include "kvcommon/types.h"

// A failure without a code of its own: the base library's "not there"
// code (KErrNotFound, -1), which also means no handler with an id.
constexpr TInt KErrGeneral = KErrNotFound;
// An interface id that the object does not offer.
constexpr TInt KErrNotSupported = -2;
// An argument that the operation cannot take ("Invalid argument").
constexpr TInt KErrArgument = -6;
// An array would exceed 0x7fffffff elements ("Array is too big").
constexpr TInt KErrTooBig = -7;
// An array index at or beyond the count, or negative ("Index out of range"):
// the base library's code for a descriptor or index out of range.
constexpr TInt KErrIndexOutOfRange = KErrOverflow;

class CBase
{
public:
    CBase(const CBase&) = delete;
    CBase& operator=(const CBase&) = delete;
    virtual ~CBase() = default;

protected:
    CBase() = default;
};
