/*
 * Checks the error channel built on the TLeave exception, in which negative results raise a leave
 * and TrapLeave hands its code back as a return value, and pins the byte order that FourCC packs.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

#include "kvcommon/leave.h"

namespace {

TEST(Leave, CarriesCodeAndWhereItWasRaised)
{
    try {
        User::Leave(-5071);
        FAIL() << "no leave";
    } catch (const TLeave& leave) {
        EXPECT_EQ(leave.Code(), -5071);
        EXPECT_NE(std::strstr(leave.File(), "leave_test.cpp"), nullptr);
        EXPECT_GT(leave.Line(), 0u);
    }
}

TEST(Leave, TrapTurnsLeavesAndOutOfMemoryIntoCodes)
{
    EXPECT_EQ(TrapLeave([] {}), KErrNone);
    EXPECT_EQ(TrapLeave([] { User::Leave(KErrOverflow); }), KErrOverflow);
    EXPECT_EQ(TrapLeave([] { User::LeaveNoMemory(); }), KErrNoMemory);
    EXPECT_EQ(TrapLeave([] { throw std::bad_alloc(); }), KErrNoMemory);
    // Leaves and bad_alloc become codes, but a logic_error must pass through, so TrapLeave cannot
    // hide a programming error behind a return value.
    EXPECT_THROW(TrapLeave([] { throw std::logic_error("bug"); }), std::logic_error);
}

TEST(Leave, LeaveIfErrorPassesNonNegativeResults)
{
    EXPECT_EQ(User::LeaveIfError(0), 0);
    EXPECT_EQ(User::LeaveIfError(17), 17);
    EXPECT_EQ(TrapLeave([] { User::LeaveIfError(-3003); }), -3003);
}

TEST(FourCC, FirstCharacterInTopByte)
{
    static_assert(FourCC("KD00") == 0x4B443030u);
    EXPECT_EQ(FourCC("RTPV"), 0x52545056u);
}

} // namespace
