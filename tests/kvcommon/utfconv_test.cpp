/*
 * Tests conversion between UTF-8 and UTF-16 buffers in both directions. Without an output pointer
 * a call only measures; with one, the count is the capacity on entry and the number of units or
 * bytes on return. The decoder is strict and limited to forms of one to three bytes, while the
 * encoder turns each 16-bit unit into bytes by itself, surrogates included. The two also differ on
 * failure: the decoder reports what it converted before the error, the encoder sets the count to
 * zero when room runs out.
 */
#include "kvcommon/utfconv.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<TUint8> Bytes(std::initializer_list<int> aValues)
{
    std::vector<TUint8> out;
    for (int v : aValues)
        out.push_back(TUint8(v));
    return out;
}

TEST(Utf8ToUtf16, DecodesInBothModes)
{
    const auto input = Bytes({0x41, 0xC3, 0xA9, 0xE2, 0x82, 0xAC, 0x00, 0xEF, 0xBF, 0xBD});
    // The negative start value shows that the incoming count is not read as a capacity when there
    // is no output.
    TInt count = -7;
    ASSERT_EQ(Utf8ToUtf16Buf(input.data(), TInt(input.size()), nullptr, &count), KErrNone);
    // Ten bytes make five units, because the zero byte is an ordinary character and does not end
    // the text.
    EXPECT_EQ(count, 5);

    TText16 out[5] = {};
    count = 5;
    ASSERT_EQ(Utf8ToUtf16Buf(input.data(), TInt(input.size()), out, &count), KErrNone);
    EXPECT_EQ(count, 5);
    EXPECT_EQ(std::u16string(out, 5), (std::u16string{u'A', u'\u00E9', u'\u20AC', 0, u'\uFFFD'}));
}

TEST(Utf8ToUtf16, StopsWhenTheOutputIsFull)
{
    const auto input = Bytes({0x41, 0xC3, 0xA9, 0xE2, 0x82, 0xAC});
    // The filler value in the third place shows whether anything is written beyond the stated
    // capacity of 2.
    TText16 out[3] = {0x7777, 0x7777, 0x7777};
    TInt count = 2;
    EXPECT_EQ(Utf8ToUtf16Buf(input.data(), 6, out, &count), KErrUtfNoRoom);
    // The count holds the units that were written, so a caller can still use the converted
    // beginning.
    EXPECT_EQ(count, 2);
    EXPECT_EQ(out[0], u'A');
    EXPECT_EQ(out[1], u'\u00E9');
    EXPECT_EQ(out[2], 0x7777);
    count = 3;
    EXPECT_EQ(Utf8ToUtf16Buf(input.data(), 6, out, &count), KErrNone);
    EXPECT_EQ(count, 3);
}

TEST(Utf8ToUtf16, RefusesMalformedSequencesAfterCountingWhatCameBefore)
{
    struct TCase
    {
        std::vector<TUint8> iInput;
        TInt iUnitsBefore;
    };
    const TCase cases[] = {
        {Bytes({0x41, 0xC3}), 1},              // truncated two-byte form
        {Bytes({0x41, 0x42, 0xE2, 0x82}), 2},  // truncated three-byte form
        {Bytes({0x80}), 0},                    // continuation first
        {Bytes({0xC0, 0x80}), 0},              // overlong
        {Bytes({0xC1, 0xBF}), 0},              // overlong
        {Bytes({0xC3, 0x41}), 0},              // bad continuation
        {Bytes({0xE0, 0x80, 0x80}), 0},        // overlong
        {Bytes({0x41, 0xED, 0xA0, 0x80}), 1},  // surrogate D800
        {Bytes({0xED, 0xBF, 0xBF}), 0},        // surrogate DFFF
        {Bytes({0xEF, 0xBF, 0xBE}), 0},        // non-character FFFE
        {Bytes({0xEF, 0xBF, 0xBF}), 0},        // non-character FFFF
        {Bytes({0xF0, 0x9F, 0x98, 0x80}), 0},  // four-byte form
        {Bytes({0xFF}), 0},
    };
    for (const TCase& c : cases) {
        // Measuring and writing must fail with the same code and the same count, or a size taken
        // from the first pass would not fit the second.
        for (bool withOutput : {false, true}) {
            TText16 out[8] = {};
            TInt count = 8;
            EXPECT_EQ(Utf8ToUtf16Buf(c.iInput.data(), TInt(c.iInput.size()),
                                     withOutput ? out : nullptr, &count),
                      KErrUtfMalformed);
            EXPECT_EQ(count, c.iUnitsBefore);
        }
    }
    // The largest accepted values at each boundary.
    const auto edges = Bytes({0xDF, 0xBF, 0xED, 0x9F, 0xBF, 0xEE, 0x80, 0x80, 0xEF, 0xBF, 0xBD});
    TText16 out[4] = {};
    TInt count = 4;
    ASSERT_EQ(Utf8ToUtf16Buf(edges.data(), TInt(edges.size()), out, &count), KErrNone);
    EXPECT_EQ(std::u16string(out, 4), (std::u16string{u'\u07FF', u'\uD7FF', u'\uE000', u'\uFFFD'}));
}

TEST(Utf8ToUtf16, MissingPointersAndEmptyInput)
{
    const TUint8 input[1] = {0x41};
    TInt count = 3;
    EXPECT_EQ(Utf8ToUtf16Buf(nullptr, 1, nullptr, &count), KErrUtfArgument);
    // The count pointer is required in both modes, since it carries the result.
    EXPECT_EQ(Utf8ToUtf16Buf(input, 1, nullptr, nullptr), KErrUtfArgument);
    EXPECT_EQ(Utf8ToUtf16Buf(input, 0, nullptr, &count), KErrNone);
    EXPECT_EQ(count, 0);
    // A capacity of 0 is enough for nothing but fits an empty text.
    TText16 out[1];
    count = 0;
    EXPECT_EQ(Utf8ToUtf16Buf(input, 0, out, &count), KErrNone);
    EXPECT_EQ(Utf8ToUtf16Buf(input, 1, out, &count), KErrUtfNoRoom);
}

TEST(Utf16ToUtf8, EncodesEachUnitOnItsOwn)
{
    const std::u16string text = u"A\u00E9\u20AC";
    TInt count = 0;
    ASSERT_EQ(Utf16ToUtf8Buf(text.data(), 3, nullptr, &count), KErrNone);
    EXPECT_EQ(count, 6);
    TUint8 out[8] = {};
    count = 8;
    ASSERT_EQ(Utf16ToUtf8Buf(text.data(), 3, out, &count), KErrNone);
    EXPECT_EQ(count, 6);
    EXPECT_EQ(std::vector<TUint8>(out, out + 6), Bytes({0x41, 0xC3, 0xA9, 0xE2, 0x82, 0xAC}));

    // A surrogate pair is not combined: two three-byte units.
    const TText16 pair[2] = {0xD83D, 0xDE00};
    // 0xD83D splits into 1101, 100000 and 111101, which gives ED A0 BD. The decoder refuses such
    // surrogate forms, so text with pairs does not survive a round trip.
    count = 8;
    ASSERT_EQ(Utf16ToUtf8Buf(pair, 2, out, &count), KErrNone);
    EXPECT_EQ(std::vector<TUint8>(out, out + count), Bytes({0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80}));

    // These units lie on both sides of each length change and take 1, 2, 2 and 3 bytes, filling
    // the 8 bytes exactly.
    const TText16 edges[4] = {0x7F, 0x80, 0x7FF, 0x800};
    count = 8;
    ASSERT_EQ(Utf16ToUtf8Buf(edges, 4, out, &count), KErrNone);
    EXPECT_EQ(std::vector<TUint8>(out, out + count),
              Bytes({0x7F, 0xC2, 0x80, 0xDF, 0xBF, 0xE0, 0xA0, 0x80}));
}

TEST(Utf16ToUtf8, TooSmallBufferSetsCountToZero)
{
    const std::u16string text = u"A\u00E9\u20AC";
    TUint8 out[6] = {0, 0, 0, 0, 0, 0x55};
    // The first two characters take 3 bytes, and the third needs 3 more where only 2 are left. It
    // must be left out whole, not cut in the middle.
    TInt count = 5;
    EXPECT_EQ(Utf16ToUtf8Buf(text.data(), 3, out, &count), KErrUtfNoRoom);
    EXPECT_EQ(count, 0);
    // The units before the one that did not fit are written; nothing beyond.
    EXPECT_EQ(std::vector<TUint8>(out, out + 3), Bytes({0x41, 0xC3, 0xA9}));
    EXPECT_EQ(out[3], 0);
    EXPECT_EQ(out[5], 0x55);

    count = 4;
    EXPECT_EQ(Utf16ToUtf8Buf(text.data(), 0, out, &count), KErrNone);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(Utf16ToUtf8Buf(nullptr, 1, out, &count), KErrUtfArgument);
}

TEST(Utf16ToUtf8, RoundTripsEveryBmpCharacterOutsideTheSurrogates)
{
    std::u16string all;
    // The counter is wider than 16 bits on purpose: a 16-bit one would wrap to 0 and never reach
    // the end value.
    for (TUint unit = 0; unit < 0x10000; ++unit) {
        // The decoder refuses surrogates and the two values FFFE and FFFF, so they cannot make the
        // trip back.
        if ((unit >= 0xD800 && unit <= 0xDFFF) || unit >= 0xFFFE)
            continue;
        all.push_back(TText16(unit));
    }
    TInt bytes = 0;
    ASSERT_EQ(Utf16ToUtf8Buf(all.data(), TInt(all.size()), nullptr, &bytes), KErrNone);
    std::vector<TUint8> encoded(std::size_t(bytes), 0);
    // The measured size is passed on as the exact capacity, so this call also proves that the
    // measuring pass did not come out too small.
    ASSERT_EQ(Utf16ToUtf8Buf(all.data(), TInt(all.size()), encoded.data(), &bytes), KErrNone);
    std::u16string decoded(all.size(), u'\0');
    TInt units = TInt(decoded.size());
    ASSERT_EQ(Utf8ToUtf16Buf(encoded.data(), bytes, decoded.data(), &units), KErrNone);
    EXPECT_EQ(units, TInt(all.size()));
    EXPECT_EQ(decoded, all);
}

} // namespace
