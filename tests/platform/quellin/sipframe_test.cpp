/*
 * Checks the frames that carry requests and answers, each a header with the body's length followed
 * by the body. A frame is encoded, its header removed by Body, and the rest read back by Decode;
 * the bad bodies are written by hand. A refusal must also leave the caller's output as it was, for
 * frames and for the UTF-8 conversion tested at the end.
 */
#include <gtest/gtest.h>

#include "kvcommon/leave.h"
#include "quellin/sipframe.h"
#include "quellin/siptext.h"
#include "tardel/base.h"

namespace {

// Takes a body without its header. The length comes from the string's size, so zero octets inside
// are kept.
TBool Decode(const std::string& aBody, TSipFrame& aFrame)
{
    return DecodeSipFrameL(reinterpret_cast<const TUint8*>(aBody.data()), TInt(aBody.size()),
                           aFrame);
}

std::string Body(const std::string& aFrame)
{
    return aFrame.substr(KSipFrameHeaderLength);
}

TEST(SipFrame, EveryKindOfFieldComesBackAsItWent)
{
    // The tag is above the signed 32-bit range and must not come back negative. Each kind of field
    // also appears empty, and the two empty lists must keep their own types to compare equal.
    const TSipFrame sent{TSipFrameKind::EAnswer,
                         4013,
                         0xfffffffe,
                         -1,
                         {TInt64(0), INT64_MIN, INT64_MAX, std::u16string(u"caf\u00e9 \U0001F600"),
                          std::u16string(), std::string("\x00\xff", 2), std::string(),
                          std::vector<std::u16string>{u"a", u""},
                          std::vector<std::u16string>(), std::vector<TInt64>{-5, 0, 7},
                          std::vector<TInt64>()}};
    const std::string frame = EncodeSipFrameL(sent);
    TUint8 header[KSipFrameHeaderLength];
    std::copy_n(frame.begin(), KSipFrameHeaderLength, header);
    ASSERT_EQ(SipFrameBodyLength(header), TInt(frame.size()) - KSipFrameHeaderLength);

    TSipFrame received;
    ASSERT_TRUE(Decode(Body(frame), received));
    EXPECT_EQ(received.iKind, sent.iKind);
    EXPECT_EQ(received.iCode, sent.iCode);
    EXPECT_EQ(received.iTag, sent.iTag);
    EXPECT_EQ(received.iParam, sent.iParam);
    EXPECT_EQ(received.iFields, sent.iFields);
}

TEST(SipFrame, HeadersOutsideTheLimitAreRefused)
{
    struct TCase
    {
        TUint32 iLength;
        TInt iExpected;
    };
    // Both ends of the range and their neighbours: 1 and the limit are accepted, 0 and the limit
    // plus one give -1.
    const TCase cases[] = {
        {0, -1}, {1, 1}, {KSipFrameLimit, TInt(KSipFrameLimit)}, {KSipFrameLimit + 1, -1},
        {0xffffffff, -1}};
    for (const TCase& test : cases) {
        // The length goes most significant octet first, so 1 is written as 00 00 00 01.
        const TUint8 header[KSipFrameHeaderLength] = {
            TUint8(test.iLength >> 24), TUint8(test.iLength >> 16), TUint8(test.iLength >> 8),
            TUint8(test.iLength)};
        EXPECT_EQ(SipFrameBodyLength(header), test.iExpected) << test.iLength;
    }
}

TEST(SipFrame, AFrameOverTheLimitIsNotEncoded)
{
    // The text alone fills the limit, so whatever the encoding adds takes the frame over it.
    const TSipFrame big{TSipFrameKind::ERequest, 30, 1, -1,
                        {std::string(KSipFrameLimit, 'x')}};
    EXPECT_EQ(TrapLeave([&] { EncodeSipFrameL(big); }), KErrTooBig);
}

TEST(SipFrame, AnythingButOneStrictFrameIsRefused)
{
    // A valid body to derive the bad ones from: SEQUENCE { 1, 26, 5, 0, {} }.
    const std::string good("\x30\x0e\x02\x01\x01\x02\x01\x1a\x02\x01\x05\x02\x01\x00\x30\x00", 16);
    TSipFrame frame;
    ASSERT_TRUE(Decode(good, frame));
    EXPECT_EQ(frame.iCode, 26);

    struct TCase
    {
        const char* iName;
        std::string iBody;
    };
    // Where a case adds or drops octets inside the frame, the outer length is adjusted, so only
    // the named flaw is left to refuse. A boolean field takes 5 octets in place of 2, hence 12 + 5
    // = 17 or 0x11.
    const TCase cases[] = {
        {"empty", ""},
        {"trailing octets", good + std::string("\x00", 1)},
        {"cut short", good.substr(0, 10)},
        {"long-form length", std::string("\x30\x81\x0e", 3) + good.substr(2)},
        {"kind 4", std::string("\x30\x0e\x02\x01\x04", 5) + good.substr(5)},
        {"a text as code", std::string("\x30\x0e\x02\x01\x01\x0c\x01\x1a", 8) + good.substr(8)},
        {"negative tag", std::string("\x30\x0e\x02\x01\x01\x02\x01\x1a\x02\x01\xff", 11) +
                             good.substr(11)},
        {"four parts",
         std::string("\x30\x0b\x02\x01\x01\x02\x01\x1a\x02\x01\x05\x30\x00", 13)},
        {"fields not a sequence", good.substr(0, 14) + std::string("\x31\x00", 2)},
        {"a boolean field", std::string("\x30\x11", 2) + good.substr(2, 12) +
                                std::string("\x30\x03\x01\x01\xff", 5)},
        {"bad UTF-8", std::string("\x30\x11", 2) + good.substr(2, 12) +
                          std::string("\x30\x03\x0c\x01\xff", 5)},
        {"a number in a text list", std::string("\x30\x13", 2) + good.substr(2, 12) +
                                        std::string("\x30\x05\x30\x03\x02\x01\x01", 7)},
        {"a text in a number list", std::string("\x30\x13", 2) + good.substr(2, 12) +
                                        std::string("\x30\x05\xa0\x03\x0c\x01\x61", 7)},
    };
    for (const TCase& test : cases) {
        TSipFrame refused;
        // A marker that a refused decode must not overwrite.
        refused.iCode = 99;
        EXPECT_FALSE(Decode(test.iBody, refused)) << test.iName;
        EXPECT_EQ(refused.iCode, 99) << test.iName;
    }
}

} // namespace

namespace {

TEST(SipText, PairsAreOneCharacterAndOnlyStrictUtf8IsRead)
{
    EXPECT_EQ(SipUtf8(u"\U0001F600"), "\xF0\x9F\x98\x80");
    // Half a pair alone becomes U+FFFD. The literal is split because the a would otherwise be read
    // as another hexadecimal digit of the escape before it.
    EXPECT_EQ(SipUtf8(std::u16string(1, char16_t(0xD800)) + u"a"), "\xEF\xBF\xBD" "a");
    EXPECT_EQ(SipUtf8(std::u16string(1, char16_t(0xDC00))), "\xEF\xBF\xBD");

    std::u16string text = u"kept";
    // In order: two overlong forms, a surrogate, a value above U+10FFFF, a five-octet form, a lone
    // continuation octet and a sequence cut short.
    const char* const refused[] = {"\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80",
                                   "\xF8\x88\x80\x80\x80", "\x80", "\xE2\x82"};
    for (const char* bytes : refused) {
        EXPECT_FALSE(SipUtf16(bytes, text)) << bytes;
        EXPECT_EQ(text, u"kept");
    }
    // Accepted values at the edges of the encoded lengths: the last of one octet, the first of
    // two, the last of three and the highest character of all.
    ASSERT_TRUE(SipUtf16("\x7F\xC2\x80\xEF\xBF\xBF\xF4\x8F\xBF\xBF", text));
    EXPECT_EQ(text, std::u16string(u"\x7F\x80\uFFFF\U0010FFFF"));
}

} // namespace
