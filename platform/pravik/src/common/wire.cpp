/*
 * Encodes length-prefixed fields and reads integers, raw bytes and fields back through Take. Take
 * alone moves the read position and checks what is left, so the other readers touch input only
 * after it succeeds.
 */
#include "wire.h"

#include "cryptoapi/securityerrors.h"
#include "kvcommon/leave.h"

void TWireWriter::Field(const TUint8* aData, std::size_t aLength)
{
    // Checked before anything is written: a length of 65536 would be cut to 0 in the 16-bit
    // prefix.
    if (aLength > 0xFFFF)
        User::Leave(KErrSecurityMalformed);
    U16(TUint(aLength));
    Raw(aData, aLength);
}

bool TWireReader::Take(std::size_t aLength, const TUint8*& aOut)
{
    // With 3 bytes left, a U32 fails, and so does a later U8 although it would fit; callers can
    // therefore chain reads and test once.
    if (!iOk || aLength > iLeft) {
        iOk = false;
        return false;
    }
    aOut = iData;
    iData += aLength;
    iLeft -= aLength;
    iOffset += aLength;
    return true;
}

bool TWireReader::U8(TUint& aValue)
{
    const TUint8* p = nullptr;
    if (!Take(1, p))
        return false;
    aValue = p[0];
    return true;
}

bool TWireReader::U16(TUint& aValue)
{
    const TUint8* p = nullptr;
    if (!Take(2, p))
        return false;
    // Bytes 01 02 give 258.
    aValue = TUint(p[0]) << 8 | p[1];
    return true;
}

bool TWireReader::U32(TUint32& aValue)
{
    const TUint8* p = nullptr;
    if (!Take(4, p))
        return false;
    aValue = TUint32(p[0]) << 24 | TUint32(p[1]) << 16 | TUint32(p[2]) << 8 | p[3];
    return true;
}

bool TWireReader::Raw(TUint8* aOut, std::size_t aLength)
{
    const TUint8* p = nullptr;
    if (!Take(aLength, p))
        return false;
    if (aLength > 0)
        std::memcpy(aOut, p, aLength);
    return true;
}

bool TWireReader::Field(TBytes& aOut)
{
    TUint length = 0;
    const TUint8* p = nullptr;
    if (!U16(length) || !Take(length, p))
        return false;
    aOut.assign(p, p + length);
    return true;
}

bool TWireReader::Field(std::string& aOut)
{
    TUint length = 0;
    const TUint8* p = nullptr;
    if (!U16(length) || !Take(length, p))
        return false;
    aOut.assign(reinterpret_cast<const char*>(p), length);
    return true;
}
