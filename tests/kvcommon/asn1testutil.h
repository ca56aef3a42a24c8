// Helpers shared by the ASN.1 tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kvcommon/asn1element.h"

namespace asn1test {

using Bytes = std::vector<TUint8>;

// "30 01 FF" -> {0x30, 0x01, 0xFF}.
inline Bytes Hex(const std::string& aText)
{
    Bytes bytes;
    std::string digits;
    for (char c : aText) {
        if (c != ' ')
            digits += c;
    }
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
        bytes.push_back(TUint8(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return bytes;
}

inline Bytes Of(const CKVString* aString)
{
    return aString != nullptr ? Bytes(aString->Ptr(), aString->Ptr() + aString->Length())
                              : Bytes();
}

// The element's encoding, or empty when it cannot be encoded.
inline Bytes Encoding(CASN1Prvok& aElement)
{
    THeldPtr<CBufData> encoded(aElement.EncodeL());
    return Of(encoded.get());
}

} // namespace asn1test
