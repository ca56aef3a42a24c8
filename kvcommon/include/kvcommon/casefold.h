// The engine's one lower-case fold. It is locale-independent because it
// decides when two addresses are the same user, everywhere in the engine.
#pragma once

#include "kvcommon/types.h"

// ASCII letters only, as the C locale folds bytes.
constexpr TUint8 LowerCaseByte(TUint8 aByte) noexcept
{
    return (aByte >= 'A' && aByte <= 'Z') ? TUint8(aByte + ('a' - 'A')) : aByte;
}

// Simple (one-to-one) lower case of a UTF-16 unit over the Latin, Greek,
// Cyrillic, Armenian and full-width letters; other units are returned as
// they are.
TText16 LowerCaseUnit(TText16 aUnit) noexcept;
