/*
 * Covers the conversions between numbers, text and byte buffers: hexadecimal, decimal, base-128
 * groups, single bits and byte counts, as well as shifting bytes inside a buffer. Results that
 * need a new buffer come back as owned pointers, which the tests keep in Held. Functions that
 * write into a given buffer or value are also tried with sizes that do not fit. Many cases are
 * tables that run a function and its inverse over the same data.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kvcommon/leave.h"
#include "kvcommon/numconv.h"

namespace {

using Bytes = std::vector<TUint8>;
using Held = THeldPtr<CBufData>;

// Null and an empty string both become an empty vector, so tests that must tell the two apart
// compare the pointer itself.
Bytes Of(const CKVString* s)
{
    return s ? Bytes(s->Ptr(), s->Ptr() + s->Length()) : Bytes();
}

Held Buf(const Bytes& b)
{
    return Held(CBufData::NewFromDataL(b.data(), TInt(b.size())));
}

TEST(NumConv, HexText)
{
    const TUint8 data[] = {0x0A, 0xFF};
    char text[6] = {};
    // The output length must match exactly: two digits per byte and a space between bytes make 5
    // characters for 2 bytes. Even a larger size, 6, is refused.
    EXPECT_TRUE(BytesToHexSpaced(data, 2, text, 5));
    EXPECT_EQ(std::string(text, 5), "0A FF");
    EXPECT_FALSE(BytesToHexSpaced(data, 2, text, 6));
    EXPECT_TRUE(BytesToHex(data, 2, text, 4));
    EXPECT_EQ(std::string(text, 4), "0AFF");
    EXPECT_FALSE(BytesToHex(data, 2, text, 5));
    // The flag picks the half of the byte: true gives the high four bits, C of 0xC5, and false the
    // low four, 5.
    EXPECT_EQ(HexDigit(0xC5, true), 'C');
    EXPECT_EQ(HexDigit(0xC5, false), '5');
}

TEST(NumConv, DecimalText)
{
    struct Case
    {
        TUint64 value;
        TUint8 fill;
        TInt width;
        std::string text;
    };
    // Width is a minimum and never cuts digits: 10000 stays whole at width 4, and 0 still prints
    // one digit at width 0.
    for (const Case& c : std::vector<Case>{{7, '0', 4, "0007"},
                                           {10000, '0', 4, "10000"},
                                           {0, ' ', 0, "0"},
                                           {42, ' ', 3, " 42"},
                                           {UINT64_MAX, '0', 1, "18446744073709551615"}}) {
        Held text(FormatDecimalL(c.value, c.fill, c.width));
        EXPECT_EQ(std::string(text->Ptr(), text->Ptr() + text->Length()), c.text);
    }

    TUint64 value = 99;
    EXPECT_TRUE(ParseDecimal(reinterpret_cast<const TUint8*>("004711"), 6, value));
    EXPECT_EQ(value, 4711u);
    EXPECT_FALSE(ParseDecimal(reinterpret_cast<const TUint8*>("12a4"), 4, value));
    EXPECT_TRUE(ParseDecimal(reinterpret_cast<const TUint8*>("18446744073709551615"), 20, value));
    EXPECT_EQ(value, UINT64_MAX);
    // One more would wrap round: refused rather than a wrong number.
    EXPECT_FALSE(ParseDecimal(reinterpret_cast<const TUint8*>("18446744073709551616"), 20, value));
}

TEST(NumConv, Base128Numbers)
{
    struct Case
    {
        TUint32 value;
        Bytes octets;
    };
    // Groups of seven bits go highest first, with the top bit set on all but the last. 840 is 6 *
    // 128 + 72, hence 0x86, 0x48. A full 32-bit value needs five groups, the first holding just
    // its top four bits.
    const std::vector<Case> cases{{0, {0x00}},
                                  {127, {0x7F}},
                                  {128, {0x81, 0x00}},
                                  {840, {0x86, 0x48}},
                                  {0xFFFFFFFFu, {0x8F, 0xFF, 0xFF, 0xFF, 0x7F}}};
    for (const Case& c : cases) {
        // Six bytes are the start offset of 1 plus the longest encoding of five octets.
        Held buffer(CBufData::NewL(6));
        TInt position = 1;
        EXPECT_EQ(Base128EncodeTo(c.value, *buffer, position), TInt(c.octets.size()));
        EXPECT_EQ(position, 1 + TInt(c.octets.size()));
        EXPECT_EQ(Bytes(buffer->Ptr() + 1, buffer->Ptr() + position), c.octets);
        EXPECT_EQ(Base128Decode(c.octets.data(), TInt(c.octets.size())), c.value);
    }

    // Too short for the octets: nothing written, position kept.
    Held small(CBufData::NewL(2));
    TInt position = 1;
    EXPECT_EQ(Base128EncodeTo(128, *small, position), -1);
    EXPECT_EQ(position, 1);
    EXPECT_EQ(Of(small.get()), (Bytes{0, 0}));

    EXPECT_EQ(Base128Decode(nullptr, 3), 0u);
    // Six groups would put the leading 1 at bit 35, which a 32-bit result cannot hold, so the
    // decoder leaves.
    const TUint8 six[] = {0x81, 0x80, 0x80, 0x80, 0x80, 0x00};
    EXPECT_EQ(TrapLeave([&] { Base128Decode(six, 6); }), KErrBase128TooLong);
}

TEST(NumConv, Base128AndBinaryStrings)
{
    struct Case
    {
        Bytes binary;
        Bytes base128;
    };
    // The bytes are one big-endian number cut anew into groups of seven bits: 0x0100 is 256, or 2
    // * 128 + 0, giving 0x82, 0x00. The way back must yield the shortest byte form, with no
    // leading zero byte except for zero itself.
    const std::vector<Case> cases{
        {{0x01, 0x00}, {0x82, 0x00}},
        {{0x80}, {0x81, 0x00}},
        {{0x00}, {0x00}},
        {{0x7F}, {0x7F}},
        {{0xFF, 0xFF, 0xFF, 0xFF}, {0x8F, 0xFF, 0xFF, 0xFF, 0x7F}},
        // 2^64: more than 32 bits pass through whole.
        {{0x01, 0, 0, 0, 0, 0, 0, 0, 0}, {0x82, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00}},
    };
    for (const Case& c : cases) {
        Held toBase(BinaryToBase128L(*Buf(c.binary)));
        EXPECT_EQ(Of(toBase.get()), c.base128);
        Held toBinary(Base128ToBinaryL(*Buf(c.base128)));
        EXPECT_EQ(Of(toBinary.get()), c.binary);
    }
    // Leading zero bytes of the number make no empty groups.
    EXPECT_EQ(Of(Held(BinaryToBase128L(*Buf({0x00, 0x00, 0x80}))).get()), (Bytes{0x81, 0x00}));
    // Empty input gives null, not an empty buffer.
    EXPECT_EQ(BinaryToBase128L(*Buf({})), nullptr);
    EXPECT_EQ(Base128ToBinaryL(*Buf({})), nullptr);
}

TEST(NumConv, BitsAndByteCounts)
{
    // Each bit takes one byte, lowest bit first, so 0x80000005 sets entries 0, 2 and 31.
    Held bits(IntToBitsL(0x80000005u));
    ASSERT_EQ(bits->Length(), 32);
    EXPECT_EQ(bits->Ptr()[0], 1);
    EXPECT_EQ(bits->Ptr()[1], 0);
    EXPECT_EQ(bits->Ptr()[2], 1);
    EXPECT_EQ(bits->Ptr()[31], 1);
    EXPECT_EQ(BitsToInt(*bits), 0x80000005u);
    // Any non-zero byte counts as a set bit, and fewer than 32 entries are accepted: bits 1 and 3
    // make 2 + 8 = 10.
    EXPECT_EQ(BitsToInt(*Buf({0, 7, 0, 1})), 0x0Au);

    struct Case
    {
        TUint32 value;
        TInt count;
    };
    for (const Case& c : std::vector<Case>{
             {0, 1}, {255, 1}, {256, 2}, {0xFFFF, 2}, {0x10000, 3}, {0x1000000, 4}, {0xFFFFFFFF, 4}})
        EXPECT_EQ(ByteCount(c.value), c.count) << c.value;
}

TEST(NumConv, Gaps)
{
    struct Case
    {
        TInt index;
        Bytes open;
        Bytes close;
    };
    const Bytes start{1, 2, 3, 4};
    // The length never changes. Opening at 2 moves the 3 up over the 4 and leaves the old 3 in the
    // gap; closing at 2 moves the 4 down and leaves a second 4 at the end. At the last index or
    // outside the buffer nothing moves.
    for (const Case& c : std::vector<Case>{{0, {1, 1, 2, 3}, {2, 3, 4, 4}},
                                           {2, {1, 2, 3, 3}, {1, 2, 4, 4}},
                                           {3, start, start},
                                           {4, start, start},
                                           {-1, start, start}}) {
        Held open(Buf(start));
        OpenGap(c.index, *open);
        EXPECT_EQ(Of(open.get()), c.open) << c.index;
        Held close(Buf(start));
        CloseGap(c.index, *close);
        EXPECT_EQ(Of(close.get()), c.close) << c.index;
    }
}

} // namespace
