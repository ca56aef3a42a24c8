// UTF-16 texts of the SIP stack in the UTF-8 form that frames carry:
// standard UTF-8, so a pair of surrogates is one four-byte character.
#pragma once

#include <string>

// A surrogate without its partner becomes U+FFFD.
std::string SipUtf8(const std::u16string& aText);
// False, with aText untouched, when aUtf8 is not strict UTF-8 (overlong
// forms, surrogates and values above U+10FFFF are refused).
bool SipUtf16(const std::string& aUtf8, std::u16string& aText);
