/*
 * Checks the conversions between UTF-16 and UTF-8 on three levels: functions that fill a caller's
 * buffer, wrappers that return heap descriptors, and forms that return standard strings. Encode
 * and Decode hide the buffer handling of the first level, where one length argument carries the
 * capacity in and the length out. The two directions treat bad input differently: a lone surrogate
 * is encoded as three bytes, while each byte that cannot be decoded becomes a question mark. The
 * heap tests add failing allocations and a watch on freed memory, because secrets pass through the
 * wrappers.
 */
#include "kordel/textconv.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "allocfail.h"
#include "kvcommon/kvstring.h"

namespace {

// On success the result is cut to the length reported. On failure it comes back whole, with its
// 0xEE filling and four spare bytes, so it cannot be taken for converted text.
std::vector<TUint8> Encode(const std::u16string& aText, TInt aCapacity, TInt* aResult)
{
    std::vector<TUint8> out(size_t(aCapacity) + 4, 0xEE);
    TInt length = aCapacity;
    *aResult = ConvertUtf16ToUtf8(aText.data(), TInt(aText.size()), out.data(), &length);
    if (*aResult == 0)
        out.resize(size_t(length));
    return out;
}

std::u16string Decode(const std::vector<TUint8>& aBytes)
{
    // An empty vector may have a null data pointer, and a null source is an error even at length
    // 0. The address of this byte lets empty input be decoded.
    static const TUint8 KNothing = 0;
    // A byte yields at most one unit, so this has room to spare; the added one keeps a place for
    // the terminating zero when the input is empty.
    std::u16string out(aBytes.size() * 2 + 1, u'\0');
    TInt length = TInt(out.size());
    EXPECT_EQ(0, ConvertUtf8ToUtf16(aBytes.empty() ? &KNothing : aBytes.data(),
                                    TInt(aBytes.size()), out.data(), &length));
    out.resize(size_t(length));
    return out;
}

TEST(Utf16ToUtf8, EncodesEachFormAndSurrogates)
{
    // The pair D83D DE00 stands for 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600, which takes four
    // bytes. The literal with the lone D800 is split in two because the "a" would otherwise be
    // read as a further hex digit.
    struct TCase
    {
        std::u16string iText;
        std::vector<TUint8> iBytes;
    } cases[] = {
        {u"abc", {0x61, 0x62, 0x63}},
        {u"\u00e9", {0xC3, 0xA9}},
        {u"\u20ac", {0xE2, 0x82, 0xAC}},
        {u"\xD83D\xDE00", {0xF0, 0x9F, 0x98, 0x80}},
        // A lone high surrogate is a three-byte form by itself.
        {u"\xD800" u"a", {0xED, 0xA0, 0x80, 0x61}},
        {u"\xDC00", {0xED, 0xB0, 0x80}},
        {u"", {}},
    };
    for (const auto& c : cases) {
        TInt result;
        // Three bytes a unit are enough: a surrogate pair takes four bytes but counts as two
        // units. The extra one is for the terminating zero.
        EXPECT_EQ(c.iBytes, Encode(c.iText, TInt(c.iText.size()) * 3 + 1, &result));
        EXPECT_EQ(0, result);
    }
}

TEST(Utf16ToUtf8, NeedsRoomForTheTerminatingZero)
{
    TUint8 out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    TInt length = 4;
    ASSERT_EQ(0, ConvertUtf16ToUtf8(u"abc", 3, out, &length));
    EXPECT_EQ(3, length);
    EXPECT_EQ(0, out[3]);

    TUint8 small[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    // Three bytes hold "abc" but not its zero, so the call fails. The reported length excludes the
    // zero, yet the capacity must include it.
    length = 3;
    EXPECT_EQ(-1, ConvertUtf16ToUtf8(u"abc", 3, small, &length));
    EXPECT_EQ(3, length);
    EXPECT_EQ(0xEE, small[3]) << "wrote beyond the capacity";
    // A form that does not fit whole is not started.
    length = 2;
    TUint8 two[3] = {0xEE, 0xEE, 0xEE};
    EXPECT_EQ(-1, ConvertUtf16ToUtf8(u"a\u20ac", 2, two, &length));
    // One byte is left after "a" and the next form needs three, so that byte must stay as it was.
    EXPECT_EQ(0xEE, two[1]);
    EXPECT_EQ(-1, ConvertUtf16ToUtf8(nullptr, 0, out, &length));
    EXPECT_EQ(-1, ConvertUtf16ToUtf8(u"a", 1, out, nullptr));
}

TEST(Utf8ToUtf16, DecodesWellFormedText)
{
    EXPECT_EQ(u"\u00e9", Decode({0xC3, 0xA9}));
    EXPECT_EQ(u"\xD83D\xDE00", Decode({0xF0, 0x9F, 0x98, 0x80}));
    EXPECT_EQ(u"\U0010FFFF", Decode({0xF4, 0x8F, 0xBF, 0xBF}));
    EXPECT_EQ(u"a\u20acb", Decode({0x61, 0xE2, 0x82, 0xAC, 0x62}));
}

TEST(Utf8ToUtf16, EachBadByteBecomesOneQuestionMark)
{
    // After a bad byte, decoding resumes at the very next one. In C3 41 the C3 becomes a question
    // mark and 41 is read afresh as "A"; in the cut E2 82 the 82 is then a stray continuation and
    // gives a second mark.
    struct TCase
    {
        const char* iWhat;
        std::vector<TUint8> iBytes;
        std::u16string iText;
    } cases[] = {
        {"stray continuation", {0x61, 0x80, 0x62}, u"a?b"},
        {"no lead byte", {0xFE, 0xFF}, u"??"},
        {"overlong slash", {0xC0, 0xAF}, u"??"},
        {"overlong zero", {0xC0, 0x80, 0x61}, u"??a"},
        {"overlong three-byte", {0xE0, 0x80, 0xAF}, u"???"},
        {"encoded surrogate", {0xED, 0xA0, 0x80}, u"???"},
        {"beyond U+10FFFF", {0xF4, 0x90, 0x80, 0x80}, u"????"},
        {"five-byte form", {0xF8, 0x88, 0x80, 0x80, 0x80}, u"?????"},
        {"bad continuation", {0xC3, 0x41}, u"?A"},
        {"cut at the end", {0x61, 0xE2, 0x82}, u"a??"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.iText, Decode(c.iBytes)) << c.iWhat;
}

TEST(Utf8ToUtf16, ArbitraryBytesDecodeWithinBoundsToCleanText)
{
    // The fixed seed makes a failing round repeatable.
    std::mt19937 random(2024);
    for (TInt round = 0; round < 3000; ++round) {
        std::vector<TUint8> bytes(random() % 24);
        // Three bytes in four are drawn from 0x80 to 0xFF, so lead and continuation bytes meet
        // often; evenly spread bytes would be plain ASCII half of the time.
        for (TUint8& byte : bytes)
            byte = TUint8(random() % 4 ? 0x80 + random() % 0x80 : random() % 0x100);
        const std::u16string text = Decode(bytes);
        ASSERT_LE(text.size(), bytes.size());
        // What comes out is well-formed: encoding and decoding it again
        // changes nothing, and no unit is a lone surrogate.
        TInt result;
        // Encoding accepts a lone surrogate without an error, so a result of 0 proves little; it
        // is the decoded comparison that would turn such a unit into question marks.
        const std::vector<TUint8> again = Encode(text, TInt(text.size()) * 3 + 1, &result);
        ASSERT_EQ(0, result);
        ASSERT_EQ(text, Decode(again));
        for (size_t i = 0; i < text.size(); ++i) {
            if (text[i] >= 0xD800 && text[i] < 0xDC00) {
                ASSERT_LT(i + 1, text.size());
                ASSERT_TRUE(text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000);
                ++i;
            } else {
                ASSERT_FALSE(text[i] >= 0xDC00 && text[i] < 0xE000);
            }
        }
    }
}

TEST(Utf8ToUtf16, FullOutputAreaFails)
{
    const TUint8 bytes[] = {0xF0, 0x9F, 0x98, 0x80};
    TText16 out[3];
    TInt length = 2; // the pair fits, the zero does not
    EXPECT_EQ(-1, ConvertUtf8ToUtf16(bytes, 4, out, &length));
    length = 1; // the pair does not fit
    EXPECT_EQ(-1, ConvertUtf8ToUtf16(bytes, 4, out, &length));
    // Two units for the pair and one for the zero just fit, and the length reported is again
    // without the zero.
    length = 3;
    EXPECT_EQ(0, ConvertUtf8ToUtf16(bytes, 4, out, &length));
    EXPECT_EQ(2, length);
    EXPECT_EQ(-1, ConvertUtf8ToUtf16(nullptr, 0, out, &length));
}

TEST(HeapTextConversion, WrappersCutAtZeroAndSizeTheirBuffers)
{
    std::unique_ptr<HBufC8> empty(Utf16ToUtf8L(TPtrC16()));
    EXPECT_EQ(0, empty->Length());
    EXPECT_EQ(1, empty->MaxLength());

    std::unique_ptr<HBufC8> cut(ConvertToUtf8L(TPtrC16(u"ab\0cd", 5)));
    EXPECT_EQ(2, cut->Length());
    // The buffer is sized from the whole input, not from the part before the zero: 5 units * 6 + 1
    // = 31, where the two converted units would give 13.
    EXPECT_EQ(31, cut->MaxLength());

    std::unique_ptr<HBufC8> zero(Utf16ToUtf8ZL(TPtrC16(u"ab")));
    // This wrapper counts the terminating zero in the length, so "ab" has length 3 and is compared
    // with the literal including its own zero.
    ASSERT_EQ(3, zero->Length());
    EXPECT_EQ(0, TPtrC8(reinterpret_cast<const TUint8*>("ab"), 3).Compare(*zero));

    const TUint8 bytes[] = {0xC3, 0xA9, 0x00, 0x61};
    std::unique_ptr<HBufC16> text(Utf8ToUtf16L(TPtrC8(bytes, 4)));
    EXPECT_EQ(0, TPtrC16(u"\u00e9").Compare(*text));
    // Again all four bytes count, the ones behind the zero included: 4 * 2 + 1 = 9.
    EXPECT_EQ(9, text->MaxLength());

    EXPECT_EQ(nullptr, KVStringToUtf16L(nullptr));
    std::unique_ptr<CBufData> string(CBufData::NewFromDataL(bytes, 2));
    std::unique_ptr<HBufC16> fromString(KVStringToUtf16L(string.get()));
    EXPECT_EQ(0, TPtrC16(u"\u00e9").Compare(*fromString));
}

TEST(HeapTextConversion, FailedAllocationLeavesNothing)
{
    const TPtrC16 text(u"\u00e9t\u00e9");
    kvtest::RunWithAllocFailures([&] { delete Utf16ToUtf8ZL(text); });
    const TUint8 bytes[] = {0x61, 0x62};
    // Built before the failing runs, so that the allocations made to fail are those of the
    // conversion.
    std::unique_ptr<CBufData> string(CBufData::NewFromDataL(bytes, 2));
    kvtest::RunWithAllocFailures([&] { delete KVStringToUtf16L(string.get()); });
}

// Passwords and PINs pass through these wrappers: a caller that wipes the
// result it holds must be able to rely on no other copy going back unwiped.
TEST(HeapTextConversion, NoCopyButTheResultOutlivesTheConversion)
{
    // The accented letter makes the sizes differ: 16 units, 17 bytes in UTF-8 and 32 bytes in
    // UTF-16.
    const std::u16string secret = u"s\u00e9cret-pass-2468";
    const TPtrC16 text(secret.data(), TInt(secret.size()));
    const std::string utf8 = Utf16ToUtf8String(text);
    // The result is wiped before it is freed, so anything the watch sees must be another copy left
    // by the conversion.
    const auto wipeAndFree = [](auto* aResult) {
        aResult->Des().FillZ();
        delete aResult;
    };
    {
        kvtest::TFreedBytesWatch watch(utf8.data(), long(utf8.size()));
        wipeAndFree(Utf16ToUtf8L(text));
        EXPECT_FALSE(watch.Seen()) << "to UTF-8";
    }
    {
        kvtest::TFreedBytesWatch watch(utf8.data(), long(utf8.size()));
        wipeAndFree(Utf16ToUtf8ZL(text));
        EXPECT_FALSE(watch.Seen()) << "to UTF-8 with its zero";
    }
    {
        // Here the text to look for is the UTF-16 form, so its size is given in bytes, two for
        // each unit.
        kvtest::TFreedBytesWatch watch(secret.data(), long(secret.size() * 2));
        const TPtrC8 bytes(reinterpret_cast<const TUint8*>(utf8.data()), TInt(utf8.size()));
        wipeAndFree(Utf8ToUtf16L(bytes));
        EXPECT_FALSE(watch.Seen()) << "to UTF-16";
    }
    // The watch sees what it should: an unwiped copy.
    kvtest::TFreedBytesWatch watch(utf8.data(), long(utf8.size()));
    delete Utf16ToUtf8L(text);
    EXPECT_TRUE(watch.Seen());
}

TEST(ClientText, StringFormsKeepEveryUnit)
{
    // Unlike the heap wrappers, these forms do not stop at a zero. The explicit lengths are needed
    // because a plain literal would be cut there before the conversion saw it.
    EXPECT_EQ(std::string("a\0b", 3), Utf16ToUtf8String(TPtrC16(u"a\0b", 3)));
    EXPECT_EQ("\xF0\x9F\x98\x80", Utf16ToUtf8String(TPtrC16(u"\xD83D\xDE00")));
    EXPECT_EQ(u"", Utf8ToWide(""));
    EXPECT_EQ(std::u16string(u"a\0?", 3), Utf8ToWide(std::string("a\0\xFF", 3)));
    const std::u16string text = u"P\u00e4ivi \u0416 \xD83D\xDE00";
    EXPECT_EQ(text, Utf8ToWide(Utf16ToUtf8String(TPtrC16(text.data(), TInt(text.size())))));
}

} // namespace
