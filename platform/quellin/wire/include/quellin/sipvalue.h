// One value of a call of the SIP stack or of its answer: a number, a text,
// bytes (a session id is its 16 bytes), a text list or a number list (a
// date-time is its seven fields).
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "kvcommon/types.h"

using TSipValue = std::variant<TInt64, std::u16string, std::string, std::vector<std::u16string>,
                               std::vector<TInt64>>;
