/*
 * Throws any error but KErrNone as a TLeave; positive codes become KErrGeneral.
 */
#include "envoq/errors.h"

void LeaveIfErrorL(const char* aFile, TInt aLine, TInt /*aCode*/, TInt aError)
{
    if (aError == KErrNone)
        return;
    throw TLeave(aError < 0 ? aError : KErrGeneral, aFile, TUint32(aLine));
}
