/*
 * Converts text between UTF-16 and UTF-8 one code point at a time. SipUtf8 takes any input,
 * joining surrogate pairs and replacing stray halves, and has Append write the bytes of each code.
 * SipUtf16 goes the other way but refuses the whole input at the first bad sequence. Neither keeps
 * state between calls.
 */
#include "quellin/siptext.h"

namespace {

constexpr char32_t KReplacement = 0xFFFD;

bool IsHigh(char32_t aUnit) { return aUnit >= 0xD800 && aUnit <= 0xDBFF; }
bool IsLow(char32_t aUnit) { return aUnit >= 0xDC00 && aUnit <= 0xDFFF; }

// Uses the shortest form, so U+20AC becomes E2 82 AC. Surrogates are not checked here; SipUtf8
// replaces them first.
void Append(std::string& aOut, char32_t aCode)
{
    if (aCode < 0x80) {
        aOut.push_back(char(aCode));
    } else if (aCode < 0x800) {
        aOut.push_back(char(0xC0 | (aCode >> 6)));
        aOut.push_back(char(0x80 | (aCode & 0x3F)));
    } else if (aCode < 0x10000) {
        aOut.push_back(char(0xE0 | (aCode >> 12)));
        aOut.push_back(char(0x80 | ((aCode >> 6) & 0x3F)));
        aOut.push_back(char(0x80 | (aCode & 0x3F)));
    } else {
        aOut.push_back(char(0xF0 | (aCode >> 18)));
        aOut.push_back(char(0x80 | ((aCode >> 12) & 0x3F)));
        aOut.push_back(char(0x80 | ((aCode >> 6) & 0x3F)));
        aOut.push_back(char(0x80 | (aCode & 0x3F)));
    }
}

} // namespace

std::string SipUtf8(const std::u16string& aText)
{
    std::string out;
    out.reserve(aText.size());
    for (std::size_t i = 0; i < aText.size(); ++i) {
        char32_t code = aText[i];
        if (IsHigh(code) && i + 1 < aText.size() && IsLow(aText[i + 1])) {
            // D83D DE00 gives 0x10000 + 0xF400 + 0x200, which is U+1F600.
            code = 0x10000 + ((code - 0xD800) << 10) + (char32_t(aText[i + 1]) - 0xDC00);
            ++i;
        } else if (IsHigh(code) || IsLow(code)) {
            code = KReplacement;
        }
        Append(out, code);
    }
    return out;
}

bool SipUtf16(const std::string& aUtf8, std::u16string& aText)
{
    std::u16string out;
    out.reserve(aUtf8.size());
    for (std::size_t i = 0; i < aUtf8.size();) {
        const auto lead = static_cast<unsigned char>(aUtf8[i]);
        std::size_t length = 0;
        char32_t code = 0;
        char32_t least = 0;
        // 80 to BF cannot lead, C0 and C1 could only start overlong forms, and F5 and above would
        // pass U+10FFFF. least is the smallest code that needs the chosen length.
        if (lead < 0x80) {
            length = 1;
            code = lead;
        } else if (lead >= 0xC2 && lead < 0xE0) {
            length = 2;
            code = lead & 0x1F;
            least = 0x80;
        } else if (lead >= 0xE0 && lead < 0xF0) {
            length = 3;
            code = lead & 0x0F;
            least = 0x800;
        } else if (lead >= 0xF0 && lead < 0xF5) {
            length = 4;
            code = lead & 0x07;
            least = 0x10000;
        } else {
            return false;
        }
        // Keeps the loop below from reading past the end when the last sequence is cut off.
        if (i + length > aUtf8.size())
            return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(aUtf8[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (next & 0x3F);
        }
        // Catches what the lead byte lets through: E0 80 80 is below least, ED A0 80 is a
        // surrogate and F4 90 80 80 is 0x110000.
        if (code < least || code > 0x10FFFF || IsHigh(code) || IsLow(code))
            return false;
        if (code >= 0x10000) {
            out.push_back(char16_t(0xD800 + ((code - 0x10000) >> 10)));
            out.push_back(char16_t(0xDC00 + ((code - 0x10000) & 0x3FF)));
        } else {
            out.push_back(char16_t(code));
        }
        i += length;
    }
    aText = std::move(out);
    return true;
}
