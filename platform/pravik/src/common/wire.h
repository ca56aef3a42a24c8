// Byte writer and bounds-checked reader for the module's binary formats:
// big-endian integers and byte fields with a length prefix.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "kvcommon/types.h"

using TBytes = std::vector<TUint8>;

class TWireWriter
{
public:
    void U8(TUint aValue) { iBytes.push_back(TUint8(aValue)); }
    void U16(TUint aValue)
    {
        U8(aValue >> 8);
        U8(aValue);
    }
    void U32(TUint32 aValue)
    {
        U16(aValue >> 16);
        U16(aValue & 0xFFFF);
    }
    void Raw(const TUint8* aData, std::size_t aLength)
    {
        if (aLength > 0)
            iBytes.insert(iBytes.end(), aData, aData + aLength);
    }
    void Raw(const TBytes& aData) { Raw(aData.data(), aData.size()); }
    // A field of at most 65535 bytes after its 16-bit length; leaves
    // KErrSecurityMalformed for a longer one.
    void Field(const TUint8* aData, std::size_t aLength);
    void Field(const TBytes& aData) { Field(aData.data(), aData.size()); }
    void Field(const std::string& aText)
    {
        Field(reinterpret_cast<const TUint8*>(aText.data()), aText.size());
    }

    TBytes& Bytes() { return iBytes; }

private:
    TBytes iBytes;
};

// Every read fails (returns false) once the input runs short, and stays failed.
class TWireReader
{
public:
    TWireReader(const TUint8* aData, std::size_t aLength) : iData(aData), iLeft(aLength) {}

    bool U8(TUint& aValue);
    bool U16(TUint& aValue);
    bool U32(TUint32& aValue);
    bool Raw(TUint8* aOut, std::size_t aLength);
    bool Field(TBytes& aOut);
    bool Field(std::string& aOut);
    // True when everything was read and nothing failed.
    bool AtEnd() const { return iOk && iLeft == 0; }
    // Bytes consumed so far.
    std::size_t Offset() const { return iOffset; }

private:
    bool Take(std::size_t aLength, const TUint8*& aOut);

    const TUint8* iData;
    std::size_t iLeft;
    std::size_t iOffset = 0;
    bool iOk = true;
};
