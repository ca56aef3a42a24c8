// The back-ends answer codes: a leave inside becomes the result, except a
// lack of memory, which goes on up as allocation failures do.
#pragma once

#include "kvcommon/leave.h"

template <typename F>
TInt TrapDataLeave(F&& aFunction)
{
    try {
        return aFunction();
    } catch (const TLeave& leave) {
        if (leave.Code() == KErrNoMemory)
            throw;
        return leave.Code();
    }
}
