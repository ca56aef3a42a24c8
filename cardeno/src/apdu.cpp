/*
 * Builds one card command in a fixed buffer: Start writes the header, Append adds data and keeps
 * the length byte at iBytes[4] current, and Wipe clears the bytes after use.
 */
#include "cardeno/apdu.h"

#include <cstring>

#include "cardeno/errors.h"
#include "kvcommon/timedata.h"

namespace Cardeno {

void TApdu::Start(TUint8 aClass, TUint8 aIns, TUint8 aP1, TUint8 aP2) noexcept
{
    iBytes[0] = aClass;
    iBytes[1] = aIns;
    iBytes[2] = aP1;
    iBytes[3] = aP2;
    iBytes[4] = 0;
    iLength = KHeaderLength;
}

TInt TApdu::Append(const TUint8* aData, TInt aLength) noexcept
{
    if (aLength < 0 || (aData == nullptr && aLength > 0))
        return KErrCardArgument;
    // Compares against the room left, so a huge aLength cannot overflow a sum.
    if (aLength > KMaxData - DataLength())
        return KErrCardOverflow;
    if (aLength > 0)
        std::memcpy(iBytes + iLength, aData, size_t(aLength));
    iLength += aLength;
    iBytes[4] = TUint8(DataLength());
    return 0;
}

void TApdu::Wipe() noexcept
{
    WipeBytes(iBytes, KMaxLength);
    iLength = KHeaderLength;
}

} // namespace Cardeno
