/*
 * Checks capped time copying and the byte order of GUID text. The time tests copy values below, at
 * and beyond KTimeDataMax and look at both the result and what was stored. The GUID tests fill
 * iBytes directly, format with TextL, and compare the narrowed text or parse it back into bytes.
 */
#include "kordel/guid.h"
#include "kordel/timehelp.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

namespace {

// CopyTimeDataCapped answers -1 for a source earlier than the maximum, and 0 both for the maximum
// itself and for a later source, which is stored as the maximum.
TEST(TimeHelpers, CopyCapsLaterValues)
{
    struct TCase
    {
        STimeData iSource;
        STimeData iStored;
        TInt iResult;
    } cases[] = {
        {STimeData(2020, 5, 6, 7, 8, 9, 10), STimeData(2020, 5, 6, 7, 8, 9, 10), -1},
        {KTimeDataMax, KTimeDataMax, 0},
    };
    for (const auto& c : cases) {
        STimeData stored;
        EXPECT_EQ(c.iResult, CopyTimeDataCapped(stored, c.iSource));
        EXPECT_EQ(0, stored.Compare(c.iStored));
    }
    // The constructor caps, so build the late value field by field.
    STimeData late;
    late.iYear = 2040;
    late.iMonth = 1;
    late.iDay = 1;
    STimeData stored;
    EXPECT_EQ(0, CopyTimeDataCapped(stored, late));
    EXPECT_EQ(0, stored.Compare(KTimeDataMax));
    // One millisecond past the maximum must also be capped, so the comparison has to reach the
    // smallest field.
    late = KTimeDataMax;
    late.iMillisecond = 1;
    CopyTimeDataCapped(stored, late);
    EXPECT_EQ(0, stored.iMillisecond);
}

TEST(TimeHelpers, UniversalTimeIsPlausibleAndCapped)
{
    STimeData now;
    SetUniversalTime(now);
    EXPECT_LE(now.Compare(KTimeDataMax), 0);
    EXPECT_GE(now.iYear, 2024);
    EXPECT_GE(now.iMonth, 1);
    EXPECT_LE(now.iMonth, 12);
    EXPECT_LT(now.iMillisecond, 1000);
}

// The list may hold at most 16 bytes, since the index is not checked against iBytes.
TGuid MakeGuid(std::initializer_list<TUint8> aBytes)
{
    TGuid guid;
    TInt i = 0;
    for (TUint8 byte : aBytes)
        guid.iBytes[i++] = byte;
    return guid;
}

std::string Narrow(const HBufC16& aText)
{
    std::string text;
    for (TInt i = 0; i < aText.Length(); ++i)
        text += char(aText.Ptr()[i]);
    return text;
}

// The two values differ only in byte 15, so a comparison that stopped early would call them equal.
TEST(Guid, ComparesAllBytesAndTestsNull)
{
    const TGuid zero;
    TGuid one = zero;
    one.iBytes[15] = 1;
    EXPECT_TRUE(zero == TGuid());
    EXPECT_FALSE(zero == one);
    EXPECT_TRUE(zero.IsNull(0));
    EXPECT_FALSE(one.IsNull(0));
    EXPECT_FALSE(zero.IsNull(1));
}

TEST(Guid, TextShowsWordsMostSignificantFirst)
{
    const TGuid guid = MakeGuid({0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA,
                                 0xBB, 0xCC, 0xDD, 0xEE, 0xFF});
    std::unique_ptr<HBufC16> text(guid.TextL());
    EXPECT_EQ("33221100-5544-7766-8899-aabbccddeeff", Narrow(*text));
    std::unique_ptr<HBufC16> zero(TGuid().TextL());
    EXPECT_EQ("00000000-0000-0000-0000-000000000000", Narrow(*zero));
}

TEST(Guid, TextReadsBackToTheSameBytes)
{
    TGuid guid;
    // The odd multiplier gives 16 different bytes (0x07, 0xA4, 0x41 and so on), so two swapped
    // bytes would show.
    for (TInt i = 0; i < 16; ++i)
        guid.iBytes[i] = TUint8(0x9D * i + 7);
    std::unique_ptr<HBufC16> text(guid.TextL());
    unsigned int word = 0, half1 = 0, half2 = 0, tail[8] = {};
    ASSERT_EQ(11, std::sscanf(Narrow(*text).c_str(), "%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x",
                              &word, &half1, &half2, &tail[0], &tail[1], &tail[2], &tail[3],
                              &tail[4], &tail[5], &tail[6], &tail[7]));
    TGuid back;
    // Byte 0 is the lowest byte of the first word: 33221100 gives 0x00, 0x11, 0x22, 0x33.
    for (TInt i = 0; i < 4; ++i)
        back.iBytes[i] = TUint8(word >> (8 * i));
    back.iBytes[4] = TUint8(half1);
    back.iBytes[5] = TUint8(half1 >> 8);
    back.iBytes[6] = TUint8(half2);
    back.iBytes[7] = TUint8(half2 >> 8);
    for (TInt i = 0; i < 8; ++i)
        back.iBytes[8 + i] = TUint8(tail[i]);
    EXPECT_TRUE(back == guid);
}

} // namespace
