// Helpers of the symmetric-cipher module's tests.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "cirlen/aes.h"
#include "kvcommon/types.h"

namespace cirlentest {

using TBytes = std::vector<TUint8>;

inline TBytes Hex(const std::string& aText)
{
    TBytes out;
    std::string digits;
    for (char c : aText) {
        if (c != ' ')
            digits.push_back(c);
    }
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(TUint8(std::stoi(digits.substr(i, 2), nullptr, 16)));
    return out;
}

inline TBytes Random(std::mt19937& aRandom, std::size_t aLength)
{
    TBytes out(aLength);
    for (TUint8& b : out)
        b = TUint8(aRandom());
    return out;
}

inline TBytes Reversed(const TBytes& aBytes)
{
    return TBytes(aBytes.rbegin(), aBytes.rend());
}

// The AES engines: the portable tables, the AES instructions on 128-bit
// registers, and on 256-bit registers. Where the processor lacks one, the
// object falls back to the one before it.
enum TAesEngine { EAesPortable, EAesInstructions, EAesWide };
inline constexpr TAesEngine KAesEngines[] = {EAesPortable, EAesInstructions, EAesWide};

inline const char* AesEngineName(TAesEngine aEngine)
{
    return aEngine == EAesPortable ? "Portable" : (aEngine == EAesInstructions ? "Instructions" : "Wide");
}

inline CAES* NewAesL(TAesEngine aEngine)
{
    CAES* aes = CAES::NewL(nullptr);
    aes->SetHardwareAllowed(aEngine != EAesPortable);
    aes->SetWideAllowed(aEngine == EAesWide);
    return aes;
}

} // namespace cirlentest
