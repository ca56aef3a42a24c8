#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kvcommon/oidtext.h"

namespace {

std::vector<unsigned char> Encode(const std::string& text)
{
    unsigned char out[KMaxOidEncodingLength] = {};
    const int n = EncodeOidText(text.data(), int(text.size()), out);
    return std::vector<unsigned char>(out, out + n);
}

TEST(EncodeOidText, KnownEncodings)
{
    struct Case
    {
        const char* text;
        std::vector<unsigned char> der;
    };
    const Case cases[] = {
        {"1.2.840.10045.3.1.7", {0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07}},
        {"1.3.132.0.35", {0x06, 0x05, 0x2B, 0x81, 0x04, 0x00, 0x23}},
        {"2.5.4.3", {0x06, 0x03, 0x55, 0x04, 0x03}},
        // Separators may be any mix of dots, tabs and spaces, leading ones skipped.
        {" .1 2\t840.113549", {0x06, 0x06, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D}},
        {"2.175.1", {0x06, 0x02, 0xFF, 0x01}},
        {"1.2.18446744073709551615",
         {0x06, 0x0B, 0x2A, 0x81, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Encode(c.text), c.der) << c.text;
}

TEST(EncodeOidText, RefusedTexts)
{
    const char* refused[] = {
        "3.1.2.3.4",                 // first arc above 2
        "1.0.8571.2",                // second arc 0
        "1.40.1.2",                  // second arc too large under 1
        "2.176.1.2",                 // second arc too large under 2
        "1.2.34",                    // 6 characters
        "1.2.3.x",                   // not a digit
        "1.2.3.4-5",                 // not a separator
        "1.2.18446744073709551616",  // arc overflows 64 bits
        "   ....\t\t",               // no arcs
    };
    for (const char* text : refused)
        EXPECT_TRUE(Encode(text).empty()) << text;

    std::string tooLong = "1.2";
    while (tooLong.size() < 65)
        tooLong += ".1";
    EXPECT_TRUE(Encode(tooLong.substr(0, 65)).empty());
    EXPECT_FALSE(Encode(tooLong.substr(0, 63)).empty());
}

TEST(EncodeOidText, LongestTextFitsTheOutput)
{
    // 64 characters of one-digit arcs: the densest encoding there is.
    std::string text = "1.2";
    while (text.size() + 2 <= 64)
        text += ".9";
    text += "9";
    ASSERT_EQ(text.size(), 64u);
    const std::vector<unsigned char> der = Encode(text);
    ASSERT_FALSE(der.empty());
    EXPECT_LE(der.size(), size_t(KMaxOidEncodingLength));
    EXPECT_EQ(der[1], der.size() - 2);
}

} // namespace
