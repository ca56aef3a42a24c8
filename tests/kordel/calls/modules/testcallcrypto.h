// What the call tests see of their test module's session crypto objects:
// the calls each took, in order. Blocks are texts: what a block holds names
// who made it, and a block "bad" is refused.
#pragma once

#include <string>
#include <vector>

#include "kvcommon/types.h"

// An own address whose objects make no key blocks.
inline constexpr char KNoKeyAddress[] = "nokey@test";
inline constexpr char KBadBlock[] = "bad";

class MTestCallCrypto
{
public:
    virtual std::vector<std::string> Calls() const = 0;
    virtual std::vector<std::string> Members() const = 0;

protected:
    ~MTestCallCrypto() = default;
};
