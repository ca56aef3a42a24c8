/*
 * Checks the building of one short command frame: a five-byte header whose last byte counts the
 * data, data appended behind it, and refusals that leave the frame as it was.
 */
#include <gtest/gtest.h>

#include "cardeno/apdu.h"
#include "cardeno/errors.h"
#include "testutil.h"

using namespace Cardeno;
using cardtest::Filled;
using cardtest::Hex;

TEST(CardApdu, BuildsTheShortForms)
{
    TApdu apdu;
    apdu.Start(0xA0, 0x43, 0x07);
    EXPECT_EQ(cardtest::TBytes(apdu.Ptr(), apdu.Ptr() + apdu.Length()), Hex("A0 43 07 00 00"));
    const cardtest::TBytes data = Hex("01 02 03");
    ASSERT_EQ(apdu.Append(data.data(), 3), 0);
    ASSERT_EQ(apdu.AppendByte(0x04), 0);
    EXPECT_EQ(cardtest::TBytes(apdu.Ptr(), apdu.Ptr() + apdu.Length()),
              Hex("A0 43 07 00 04 01 02 03 04"));
}

TEST(CardApdu, RefusesWhatDoesNotFitAndChangesNothing)
{
    TApdu apdu;
    apdu.Start(0xA0, 0x52, 0);
    const cardtest::TBytes data = Filled(255);
    ASSERT_EQ(apdu.Append(data.data(), 250), 0);
    // 250 + 6 = 256 is more than the one length byte can count, so not even the part that would
    // fit is added: the length stays 5 + 250 = 255.
    EXPECT_EQ(apdu.Append(data.data(), 6), KErrCardOverflow);
    EXPECT_EQ(apdu.Append(nullptr, 1), KErrCardArgument);
    EXPECT_EQ(apdu.Append(data.data(), -1), KErrCardArgument);
    EXPECT_EQ(apdu.Length(), 255);
    EXPECT_EQ(apdu.Append(data.data(), 5), 0);
    EXPECT_EQ(apdu.Length(), TApdu::KHeaderLength + TApdu::KMaxData);
    EXPECT_EQ(apdu.Ptr()[4], 255);
    apdu.Wipe();
    EXPECT_EQ(apdu.Length(), TApdu::KHeaderLength);
    EXPECT_EQ(apdu.Ptr()[10], 0);
}
