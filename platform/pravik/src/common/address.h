// Addresses are compared without regard to ASCII case, as the manager does.
#pragma once

#include <string>

inline std::string FoldedAddress(std::string aAddress)
{
    for (char& c : aAddress)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return aAddress;
}
