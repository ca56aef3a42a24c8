/*
 * Covers the descriptors, views over memory that carry a length and, when modifiable, a maximum,
 * in 8-bit and 16-bit forms, and a small digit parser. Read-only views are cut, compared and
 * searched; modifiable ones are changed in place over a local array or a heap buffer. An operation
 * that would exceed the maximum is expected to leave with KErrOverflow and keep the old contents.
 * Some append cases also print a message, so those tests capture standard output and compare its
 * exact text.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "allocfail.h"
#include "kvcommon/des.h"
#include "kvcommon/leave.h"
#include "kvcommon/numtext.h"

namespace {

std::string Str(const TDesC8& d)
{
    return std::string(reinterpret_cast<const char*>(d.Ptr()), size_t(d.Length()));
}

int LeaveCode(const std::function<void()>& f)
{
    return TrapLeave(f);
}

TEST(Descriptor, ViewsAndBounds)
{
    const TPtrC8 text("abcdef");
    EXPECT_EQ(text.Length(), 6);
    EXPECT_EQ(Str(text.Left(2)), "ab");
    // Left and Right trim a count that is out of range, but Mid does not. Mid(6, 0) is an empty
    // view at the end, while Mid(4, 3) would reach 7 of 6 and leaves.
    EXPECT_EQ(Str(text.Left(99)), "abcdef");
    EXPECT_EQ(Str(text.Right(2)), "ef");
    EXPECT_EQ(Str(text.Right(-1)), "");
    EXPECT_EQ(Str(text.Mid(1, 3)), "bcd");
    EXPECT_EQ(Str(text.Mid(6, 0)), "");
    EXPECT_EQ(LeaveCode([&] { text.Mid(4, 3); }), KErrOverflow);
    EXPECT_EQ(LeaveCode([&] { text.Mid(-1, 1); }), KErrOverflow);
    EXPECT_EQ(text.AtC(5), 'f');
    EXPECT_EQ(LeaveCode([&] { text.AtC(6); }), KErrOverflow);
    EXPECT_EQ(LeaveCode([&] { text.AtC(-1); }), KErrOverflow);

    const TPtrC8 empty;
    EXPECT_EQ(empty.Length(), 0);
    EXPECT_EQ(empty.Ptr(), nullptr);
    EXPECT_EQ(TPtrC16(static_cast<const char16_t*>(nullptr)).Length(), 0);
    EXPECT_EQ(TPtrC16(u"h\u00e9llo").Length(), 5);
}

TEST(Descriptor, CompareTellsWhereTheyPart)
{
    struct Case
    {
        const char* a;
        const char* b;
        int expected;
    };
    // The sign gives the order and the size tells where they part. A difference at index i gives i
    // + 1, so "abc" and "abd" give -3. When one is a prefix of the other it is the shorter length
    // plus 2, so "abc" against "ab" gives 4.
    const Case cases[] = {
        {"abc", "abd", -3}, {"abd", "abc", 3}, {"abc", "ab", 4},
        {"ab", "abc", -4},  {"ab", "ab", 0},   {"", "", 0},
        {"", "a", -2},      {"b", "abc", 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TPtrC8(c.a).Compare(TPtrC8(c.b)), c.expected) << c.a << " vs " << c.b;
    // Bytes compare as unsigned: 0x80 ranks above 0x7F, though it would be negative as a signed
    // char.
    const TUint8 high[] = {0x80};
    const TUint8 low[] = {0x7F};
    EXPECT_EQ(TPtrC8(high, 1).Compare(TPtrC8(low, 1)), 1);
    EXPECT_EQ(TPtrC16(u"\u00e9").Compare(TPtrC16(u"z")), 1);
}

TEST(Descriptor, FindGivesTheLastOccurrence)
{
    struct Case
    {
        const char* text;
        const char* pattern;
        int expected;
    };
    // The last match counts, but not one that overlaps an earlier match: "aa" in "aaa" gives 0 and
    // not 1. An empty pattern is not found.
    const Case cases[] = {
        {"xabyab", "ab", 4}, {"aab", "ab", 1},  {"ab", "abc", -1}, {"", "a", -1},
        {"abc", "", -1},     {"aaab", "aab", 1}, {"abcabd", "abd", 3}, {"aaa", "aa", 0},
        {"xyz", "q", -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TPtrC8(c.text).Find(TPtrC8(c.pattern)), c.expected)
            << "'" << c.pattern << "' in '" << c.text << "'";
    EXPECT_EQ(TPtrC16(u"a\u263ab\u263a").Find(TPtrC16(u"\u263a")), 3);
}

TEST(Descriptor, ModifiersLeaveWithoutChangingWhenTheResultDoesNotFit)
{
    TUint8 store[8] = {};
    TPtr8 des(store, 8);
    // Six of the eight places are used, so three more do not fit but two do.
    des.Copy(TPtrC8("abcdef"));
    testing::internal::CaptureStdout();
    EXPECT_EQ(LeaveCode([&] { des.Append(TPtrC8("xyz")); }), KErrOverflow);
    // The number is part of the expected text and differs between the overflow here and the two
    // null cases in the next test.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nTDes8::Append == NULL 389");

    // Sizes that do not fit are mixed with invalid arguments: a negative length, and deletions
    // starting at 7 or -1 when the length is 6. All work on the same descriptor, so its contents
    // are checked after each.
    const std::function<void()> overflowing[] = {
        [&] { des.Append(reinterpret_cast<const TUint8*>("xyz"), 3); },
        [&] { des.Append(reinterpret_cast<const TUint8*>("x"), -1); },
        [&] { des.AppendFill('z', 3); },
        [&] { des.Copy(TPtrC8("123456789")); },
        [&] { des.Fill('q', 9); },
        [&] { des.FillZ(9); },
        [&] { des.AppendNum(123); },
        [&] { des.Delete(7, 1); },
        [&] { des.Delete(-1, 1); },
    };
    for (const auto& op : overflowing) {
        EXPECT_EQ(LeaveCode(op), KErrOverflow);
        EXPECT_EQ(Str(des), "abcdef");
    }
    // Fills the last two places, showing that the maximum itself can be reached and only the ninth
    // character leaves.
    des.Append('g');
    des.Append(TChar('h'));
    EXPECT_EQ(Str(des), "abcdefgh");
    EXPECT_EQ(LeaveCode([&] { des.Append('i'); }), KErrOverflow);
}

TEST(Descriptor, AppendReportsNullDescriptors)
{
    TUint8 store[4] = {};
    TPtr8 des(store, 4);
    testing::internal::CaptureStdout();
    // A null source prints its message but does not leave, and the length stays 0. A null target,
    // below, does both.
    des.Append(TPtrC8());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nTDes8::Append == NULL 381");
    EXPECT_EQ(des.Length(), 0);

    TPtr8 nullTarget(nullptr, 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(LeaveCode([&] { nullTarget.Append(TPtrC8("ab")); }), KErrOverflow);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nTDes8::Append == NULL 372");
}

TEST(Descriptor, ModifierResults)
{
    TUint8 store[32] = {};
    TPtr8 des(store, 32);
    des.Copy(TPtrC8("abc"));
    des.AppendFill('-', 2);
    EXPECT_EQ(Str(des), "abc--");
    des.Fill('x', 3);
    EXPECT_EQ(Str(des), "xxx");
    // Without an argument FillZ clears the current length and keeps it; with one it also sets the
    // length.
    des.FillZ();
    EXPECT_EQ(des.Length(), 3);
    EXPECT_EQ(store[0], 0);
    des.FillZ(2);
    EXPECT_EQ(des.Length(), 2);

    des.Num(0);
    EXPECT_EQ(Str(des), "0");
    des.Num(UINT64_MAX);
    EXPECT_EQ(Str(des), "18446744073709551615");
    des.AppendNum(42);
    EXPECT_EQ(Str(des), "1844674407370955161542");

    des.Copy(TPtrC8("abcdef"));
    // Deleting at the very end is allowed and removes nothing. A count that is too large is cut to
    // what remains, so Delete(2, 100) turns "adef" into "ad".
    des.Delete(6, 5);
    EXPECT_EQ(Str(des), "abcdef");
    des.Delete(1, 2);
    EXPECT_EQ(Str(des), "adef");
    des.Delete(2, 100);
    EXPECT_EQ(Str(des), "ad");
    des.Delete(0, 0);
    EXPECT_EQ(Str(des), "ad");

    des.Copy(TPtrC8("MiXeD 123 \xC4"));
    // The result is the length, 11. Only the ASCII letters change, and the byte 0xC4 stays as it
    // is.
    EXPECT_EQ(des.LowerCase(), 11);
    EXPECT_EQ(Str(des), "mixed 123 \xC4");
}

TEST(Descriptor, NarrowingCopyAndWideModifiers)
{
    TUint8 bytes[4] = {};
    TPtr8 narrow(bytes, 4);
    // A unit that does not fit in a byte becomes 0x01, not its low byte 0x3A; 0xFF still fits and
    // is kept.
    const char16_t wide[] = {0x41, 0x263A, 0xFF};
    narrow.Copy(TPtrC16(wide, 3));
    ASSERT_EQ(narrow.Length(), 3);
    EXPECT_EQ(bytes[0], 0x41);
    EXPECT_EQ(bytes[1], 0x01);
    EXPECT_EQ(bytes[2], 0xFF);

    char16_t units[16] = {};
    TPtr16 text(units, 16);
    text.Copy(u"Stra\u00dfe \u00c9T\u0130 \u0416\u0401 \u03a3");
    text.LowerCase();
    EXPECT_EQ(text.Compare(TPtrC16(u"stra\u00dfe \u00e9ti \u0436\u0451 \u03c3")), 0);
    text.Num(907);
    EXPECT_EQ(text.Compare(TPtrC16(u"907")), 0);
}

TEST(Descriptor, HeapBufferWrittenThroughDes)
{
    std::unique_ptr<HBufC8> buf(HBufC8::NewL(5));
    EXPECT_EQ(buf->Length(), 0);
    EXPECT_NE(buf->Ptr(), nullptr);
    // Changes made through this view also update the buffer's own length, as the 3 below shows.
    TPtr8 des = buf->Des();
    des.Copy(TPtrC8("hey"));
    EXPECT_EQ(buf->Length(), 3);
    // A copy of the view still writes the buffer's length.
    TPtr8 again = des;
    again.Append(TPtrC8("!!"));
    EXPECT_EQ(Str(*buf), "hey!!");
    EXPECT_EQ(LeaveCode([&] { buf->Des().Append('x'); }), KErrOverflow);

    // The inner view writes into the same storage but has its own length, so the buffer still
    // holds five characters.
    TPtr8 middle = buf->Des().MidTPtr(1, 2);
    EXPECT_EQ(Str(middle), "ey");
    middle.Copy(TPtrC8("EY"));
    EXPECT_EQ(Str(*buf), "hEY!!");

    // Zero capacity still gives a non-null pointer, so a null check does not tell whether there is
    // room.
    std::unique_ptr<HBufC16> empty(HBufC16::NewL(0));
    EXPECT_NE(empty->Ptr(), nullptr);
    EXPECT_EQ(LeaveCode([&] { empty->Des().Append(u'x'); }), KErrOverflow);
    EXPECT_EQ(LeaveCode([] { HBufC8::NewL(-1); }), KErrOverflow);

    // A plain view copied keeps its own length.
    TUint8 store[4] = {};
    TPtr8 first(store, 4);
    TPtr8 second = first;
    second.Append('a');
    EXPECT_EQ(first.Length(), 0);
    EXPECT_EQ(second.Length(), 1);
}

TEST(Descriptor, HeapBufferSurvivesAllocationFailure)
{
    HBufC16* made = nullptr;
    const int allocations = kvtest::RunWithAllocFailures([&] { made = HBufC16::NewL(10); });
    // One allocation is for the buffer object and one for its storage.
    EXPECT_EQ(allocations, 2);
    ASSERT_NE(made, nullptr);
    delete made;
}

TEST(NumberText, ParseDigits16)
{
    EXPECT_EQ(ParseDigits16(u"2038", 4), 2038u);
    // A character that is not a digit still takes up a decimal place and counts as 0, so "20x8"
    // gives 2008, not 208.
    EXPECT_EQ(ParseDigits16(u"20x8", 4), 2008u);
    EXPECT_EQ(ParseDigits16(u"12345", 2), 12u);
    EXPECT_EQ(ParseDigits16(u"", 0), 0u);
}

} // namespace
