// The 16-byte session identifier.
#pragma once

#include "kvcommon/des.h"
#include "kvcommon/types.h"

struct TGuid
{
    // The bytes as they lie in memory: a 32-bit word, two 16-bit words, then
    // eight single bytes, the words little-endian as peers send them.
    TUint8 iBytes[16] = {};

    bool operator==(const TGuid& aOther) const noexcept;

    // Compares the GUID with the literal aValue: false unless aValue is 0,
    // then true when all 16 bytes are 0.
    bool IsNull(TInt aValue) const noexcept;

    // The 36-character lower-case text 8-4-4-4-12: the three words most
    // significant digit first, then the last eight bytes in memory order.
    HBufC16* TextL() const;
};

static_assert(sizeof(TGuid) == 16);
