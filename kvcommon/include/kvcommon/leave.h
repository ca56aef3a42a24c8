// Leaves: an operation whose name ends in L may raise a negative error code as
// a TLeave exception. Handler boundaries turn a leave back into a code with
// TrapLeave. Allocation failures raise std::bad_alloc, which unwinds the same
// way and traps as KErrNoMemory.
#pragma once

#include <exception>
#include <new>
#include <source_location>
#include <utility>

#include "kvcommon/errors.h"
#include "kvcommon/types.h"

class TLeave final : public std::exception
{
public:
    TLeave(TInt aCode, const char* aFile, TUint32 aLine) noexcept
        : iCode(aCode), iFile(aFile), iLine(aLine)
    {
    }
    TInt Code() const noexcept { return iCode; }
    // Where the leave was raised, for error reports.
    const char* File() const noexcept { return iFile; }
    TUint32 Line() const noexcept { return iLine; }
    const char* what() const noexcept override { return "leave"; }

private:
    TInt iCode;
    const char* iFile;
    TUint32 iLine;
};

namespace User {

[[noreturn]] void Leave(TInt aCode,
                        std::source_location aWhere = std::source_location::current());

// Leaves with aResult when it is negative; otherwise returns it.
inline TInt LeaveIfError(TInt aResult,
                         std::source_location aWhere = std::source_location::current())
{
    if (aResult < 0)
        Leave(aResult, aWhere);
    return aResult;
}

[[noreturn]] inline void LeaveNoMemory(
    std::source_location aWhere = std::source_location::current())
{
    Leave(KErrNoMemory, aWhere);
}

} // namespace User

// Runs aFunction and returns KErrNone, the code it left with, or KErrNoMemory
// when an allocation failed. Any other exception is a bug and is not caught.
template <typename F>
TInt TrapLeave(F&& aFunction)
{
    try {
        std::forward<F>(aFunction)();
        return KErrNone;
    } catch (const TLeave& leave) {
        return leave.Code();
    } catch (const std::bad_alloc&) {
        return KErrNoMemory;
    }
}
