/*
 * Checks a calendar time kept as separate fields, with an upper limit that both the constructor
 * and Set enforce. Values above the limit are replaced by it, while other field values are stored
 * as given. Two byte helpers, one that compares ranges and one that clears them, are tested at the
 * end with null pointers and negative lengths as well.
 */
#include <gtest/gtest.h>

#include "kvcommon/timedata.h"

namespace {

STimeData Make(int y, int mo, int d, int h, int mi, int s, int ms)
{
    return STimeData(y, mo, d, h, mi, s, ms);
}

void ExpectFields(const STimeData& t, int y, int mo, int d, int h, int mi, int s, int ms)
{
    EXPECT_EQ(t.iYear, y);
    EXPECT_EQ(t.iMonth, mo);
    EXPECT_EQ(t.iDay, d);
    EXPECT_EQ(t.iHour, h);
    EXPECT_EQ(t.iMinute, mi);
    EXPECT_EQ(t.iSecond, s);
    EXPECT_EQ(t.iMillisecond, ms);
}

TEST(TimeData, DefaultIsAllZero)
{
    ExpectFields(STimeData(), 0, 0, 0, 0, 0, 0, 0);
}

TEST(TimeData, ConstructorCapsAtTheEndOf2038Range)
{
    struct Case
    {
        STimeData in;
        bool capped;
    };
    // The limit itself, 3:14:08.000, is still allowed and one millisecond more is not. The
    // February row has smaller later fields, so it shows that the month decides before the day is
    // looked at.
    const Case cases[] = {
        {Make(2038, 1, 19, 3, 14, 8, 0), false},
        {Make(2038, 1, 19, 3, 14, 7, 999), false},
        {Make(2038, 1, 19, 3, 14, 8, 1), true},
        {Make(2038, 1, 19, 3, 14, 9, 0), true},
        {Make(2039, 1, 1, 0, 0, 0, 0), true},
        {Make(2038, 2, 1, 0, 0, 0, 0), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.in.iYear << "-" << c.in.iMonth << " " << c.in.iSecond
                                        << "." << c.in.iMillisecond);
        if (c.capped)
            ExpectFields(c.in, 2038, 1, 19, 3, 14, 8, 0);
        else
            EXPECT_LE(c.in.Compare(KTimeDataMax), 0);
    }
    ExpectFields(Make(2038, 1, 19, 3, 14, 7, 999), 2038, 1, 19, 3, 14, 7, 999);
}

TEST(TimeData, SetKeepsMillisecondAndReportsCap)
{
    STimeData t = Make(2020, 1, 1, 0, 0, 0, 250);
    EXPECT_EQ(t.Set(2024, 5, 6, 7, 8, 9), -1);
    ExpectFields(t, 2024, 5, 6, 7, 8, 9, 250);

    // Set returns 0 when it capped and -1 when it stored the fields. The kept 250 ms count too:
    // 3:14:08.250 is over the limit, so even the millisecond drops to 0.
    EXPECT_EQ(t.Set(2038, 1, 19, 3, 14, 8), 0);
    ExpectFields(t, 2038, 1, 19, 3, 14, 8, 0);

    t = Make(2020, 1, 1, 0, 0, 0, 250);
    EXPECT_EQ(t.Set(2040, 6, 1, 0, 0, 0), 0);
    ExpectFields(t, 2038, 1, 19, 3, 14, 8, 0);
}

TEST(TimeData, CompareIsFieldWiseWithoutNormalising)
{
    EXPECT_EQ(Make(2024, 5, 1, 0, 0, 0, 0).Compare(Make(2024, 4, 30, 23, 59, 59, 999)), 1);
    EXPECT_EQ(Make(2024, 4, 30, 23, 59, 59, 999).Compare(Make(2024, 5, 1, 0, 0, 0, 0)), -1);
    EXPECT_EQ(Make(2024, 5, 1, 0, 0, 0, 7).Compare(Make(2024, 5, 1, 0, 0, 0, 7)), 0);
    // Month 13 is not carried into the next year; it is just greater than 12.
    EXPECT_EQ(Make(2024, 13, 1, 0, 0, 0, 0).Compare(Make(2024, 12, 31, 0, 0, 0, 0)), 1);
    EXPECT_EQ(Make(-1, 1, 1, 0, 0, 0, 0).Compare(Make(0, 1, 1, 0, 0, 0, 0)), -1);
}

TEST(CompareBytes, OrderTable)
{
    const unsigned char abc[] = {'a', 'b', 'c'};
    const unsigned char abd[] = {'a', 'b', 'd'};
    const unsigned char hi[] = {0x80};
    const unsigned char lo[] = {0x7F};
    struct Case
    {
        const void* a;
        int aLen;
        const void* b;
        int bLen;
        int expected;
    };
    // Bytes compare as unsigned, so 0x80 is above 0x7F, and a shared prefix puts the shorter range
    // first. Two ranges of length 2 never reach the differing third byte. A negative first length
    // gives -1 even against a lower one.
    const Case cases[] = {
        {abc, 3, abd, 3, -1}, {abd, 3, abc, 3, 1},  {abc, 2, abc, 3, -1}, {abc, 3, abc, 2, 1},
        {abc, 2, abd, 2, 0},  {hi, 1, lo, 1, 1},    {lo, 1, hi, 1, -1},   {abc, -1, abc, -5, -1},
        {abc, 0, abc, -1, 1}, {nullptr, 0, nullptr, 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CompareBytes(c.a, c.aLen, c.b, c.bLen), c.expected)
            << "lengths " << c.aLen << " and " << c.bLen;
}

TEST(WipeBytes, ZeroesExactlyTheRange)
{
    unsigned char block[6] = {1, 2, 3, 4, 5, 6};
    WipeBytes(block + 1, 4);
    const unsigned char expected[6] = {1, 0, 0, 0, 0, 6};
    EXPECT_EQ(0, memcmp(block, expected, 6));
    // A null pointer or a negative length makes the call do nothing.
    WipeBytes(nullptr, 4);
    WipeBytes(block, -1);
    EXPECT_EQ(block[0], 1);
}

} // namespace
