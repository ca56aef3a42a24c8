// Leaves of the message framework and its exception class.
#pragma once

#include <exception>
#include <memory>
#include <source_location>
#include <string>

#include "tardel/base.h"

// Leaves when aError is not KErrNone, recording aFile and aLine as where the
// leave was raised. A negative aError is the leave code; a positive one (a
// system error number) leaves KErrGeneral, since it has no engine code.
// aCode names the failing step for the caller and does not change the leave.
void LeaveIfErrorL(const char* aFile, TInt aLine, TInt aCode, TInt aError);

// The exception that devices and sockets throw, by value. Handler
// boundaries turn it into a code like a leave: iError when it is negative,
// otherwise iCode.
class QelException : public std::exception
{
public:
    QelException(const char* aFile, TInt aLine, TInt aCode, TInt aError, std::string aText)
        : iFile(aFile), iLine(aLine), iCode(aCode), iError(aError),
          iText(std::make_shared<const std::string>(std::move(aText)))
    {
    }
    const char* what() const noexcept override { return iText->c_str(); }
    // The code a handler boundary reports for it.
    TInt Code() const noexcept { return iError < 0 ? iError : iCode; }

    const char* iFile;
    TInt iLine;
    TInt iCode;
    TInt iError;
    // Shared, so that copies made while the exception propagates stay cheap
    // and cannot fail.
    std::shared_ptr<const std::string> iText;
};

// TrapLeave for handler boundaries: also turns a QelException into its code.
template <typename F>
TInt TrapHandler(F&& aFunction)
{
    try {
        return TrapLeave(std::forward<F>(aFunction));
    } catch (const QelException& exception) {
        return exception.Code() != KErrNone ? exception.Code() : KErrGeneral;
    }
}
