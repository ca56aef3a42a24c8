// UTF-16 texts of the SIP stack in the UTF-8 form that frames carry.
#pragma once

#include <string>

// Surrogates are encoded one by one, as the base library does.
std::string SipUtf8(const std::u16string& aText);
// False, with aText untouched, when aUtf8 is not UTF-8.
bool SipUtf16(const std::string& aUtf8, std::u16string& aText);
