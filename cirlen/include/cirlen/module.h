// The symmetric-cipher module's object table, as GetCryptoObjectL offers it.
#pragma once

#include <span>

#include "kvcommon/cryptoobject.h"

// Object ids of the rows.
enum TCirlenObjectId : TInt32
{
    ECirlenAes = 7,
    ECirlenGost = 8,
    ECirlenSerpent = 9,
    ECirlenBlockMode = 10,
    ECirlenCipherStream = 11,
};

// The five rows in table order.
std::span<const TCryptoObjectRow> CirlenObjectTable() noexcept;
