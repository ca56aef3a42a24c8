/*
 * Checks how ASN.1 time texts become calendar fields and are written back in other formats. A text
 * goes through Parse into a time object, whose fields and format are compared with a table, and
 * Text then writes it out again. Running through the tests is the cap at 2038-01-19 03:14:08:
 * later times have their fields cut to it, while a parsed object still gives its original time in
 * its own format. Malformed texts and impossible dates must leave with an error code instead of
 * giving an object.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kvcommon/leave.h"
#include "vaultine/errors.h"
#include "vaultine/timeobject.h"

namespace {

// A null result means that the time has no text in this format. It becomes "(null)" so that a
// table row can state it like any other result.
std::string Text(const CTimeObject& aTime, TInt32 aFormat)
{
    THeldPtr<CBufData> text(aTime.ToTextL(aFormat));
    if (!text)
        return "(null)";
    return std::string(reinterpret_cast<const char*>(text->Ptr()), std::size_t(text->Length()));
}

// Passes the length without the terminating zero. A refused text leaves with TLeave, so a returned
// holder always has an object.
THeldPtr<CTimeObject> Parse(const char* aText, TInt32 aFormat)
{
    return THeldPtr<CTimeObject>(CTimeObject::NewFromTextL(
        reinterpret_cast<const TUint8*>(aText), TInt(std::strlen(aText)), aFormat));
}

TEST(TimeObject, ParsesAndWritesTheAsn1Texts)
{
    struct TCase
    {
        const char* iText;
        TInt32 iFormat;
        STimeData iFields;
        const char* iUtc;       // format 1
        const char* iUtcSec;    // format 2
        const char* iGenSec;    // format 102
    };
    // Two-digit years split at 50: 50 is 1950 and 49 is 2049. That is why 1949 has no two-digit
    // text, as 49 would read back as a century later. The row ending in 031409 is one second past
    // the cap, so its own format keeps 09 while the others write 08. The row without a Z is
    // accepted, and is written back with one.
    const TCase cases[] = {
        // 49 is 2049, which the cap makes 2038-01-19 03:14:08; the text's own
        // format still gives the text.
        {"4912310000Z", ETimeUtc, {2038, 1, 19, 3, 14, 8, 0}, "4912310000Z", "380119031408Z",
         "20380119031408Z"},
        {"3712310000Z", ETimeUtc, {2037, 12, 31, 0, 0, 0, 0}, "3712310000Z", "371231000000Z",
         "20371231000000Z"},
        {"500101000000Z", ETimeUtcSeconds, {1950, 1, 1, 0, 0, 0, 0}, "5001010000Z",
         "500101000000Z", "19500101000000Z"},
        {"2101011200Z", ETimeUtc, {2021, 1, 1, 12, 0, 0, 0}, "2101011200Z", "210101120000Z",
         "20210101120000Z"},
        {"210101120005", ETimeUtc, {2021, 1, 1, 12, 0, 5, 0}, "210101120005Z", "210101120005Z",
         "20210101120005Z"},
        {"20380119031409Z", ETimeGeneralizedSeconds, {2038, 1, 19, 3, 14, 8, 0}, "380119031408Z",
         "380119031408Z", "20380119031409Z"},
        {"19490601000000Z", ETimeGeneralizedSeconds, {1949, 6, 1, 0, 0, 0, 0}, "(null)", "(null)",
         "19490601000000Z"},
        {"200002291230Z", ETimeGeneralized, {2000, 2, 29, 12, 30, 0, 0}, "0002291230Z",
         "000229123000Z", "20000229123000Z"},
    };
    for (const TCase& c : cases) {
        THeldPtr<CTimeObject> time = Parse(c.iText, c.iFormat);
        STimeData fields;
        time->GetFields(fields);
        // Cleared so that the milliseconds cannot decide the comparison, since the table states
        // none.
        fields.iMillisecond = 0;
        EXPECT_EQ(fields.Compare(c.iFields), 0) << c.iText;
        EXPECT_EQ(time->Format(), c.iFormat);
        EXPECT_EQ(Text(*time, ETimeUtc), c.iUtc) << c.iText;
        EXPECT_EQ(Text(*time, ETimeUtcSeconds), c.iUtcSec) << c.iText;
        EXPECT_EQ(Text(*time, ETimeGeneralizedSeconds), c.iGenSec) << c.iText;
    }
}

TEST(TimeObject, RefusesMalformedTextsAndDates)
{
    const struct
    {
        const char* iText;
        TInt32 iFormat;
    } cases[] = {
        {"2101011200Z0", ETimeUtc},       // something after the Z
        {"2101011200+0100", ETimeUtc},    // an offset in place of the Z
        {"21010112005Z", ETimeUtc},       // one digit of seconds
        {"2101011200005Z", ETimeUtc},     // three digits of seconds
        {"210229120000Z", ETimeUtcSeconds}, // 29 February 2021
        {"210101240000Z", ETimeUtcSeconds}, // hour 24
        {"210101126000Z", ETimeUtcSeconds}, // minute 60
        {"211301120000Z", ETimeUtcSeconds}, // month 13
        {"210431120000Z", ETimeUtcSeconds}, // 31 April
        {"2101a11200Z", ETimeUtc},        // a letter
        {"21010112Z", ETimeUtc},          // too short
        {"2101011200Z", ETimeGeneralized}, // a two-digit year read as four
        {"", ETimeUtc},
    };
    for (const auto& c : cases) {
        // Returning normally is the failure here. Any code other than KErrStorageBadTime is
        // reported with the text that caused it.
        try {
            Parse(c.iText, c.iFormat);
            ADD_FAILURE() << "accepted " << c.iText;
        } catch (const TLeave& leave) {
            EXPECT_EQ(leave.Code(), KErrStorageBadTime) << c.iText;
        }
    }
    // The counterpart of the 29 February 2021 row: 2020 is a leap year, so the same day must pass.
    EXPECT_NO_THROW(Parse("200229120000Z", ETimeUtcSeconds));
}

TEST(TimeObject, ATextPastTheCapIsWrittenBackAsItCame)
{
    THeldPtr<CTimeObject> late = Parse("20991231235959Z", ETimeGeneralizedSeconds);
    // The comparison sees the capped fields, not the year 2099 of the text.
    EXPECT_EQ(late->Compare(2038, 1, 19, 3, 14, 8), 0);
    EXPECT_EQ(Text(*late, ETimeGeneralizedSeconds), "20991231235959Z");
    EXPECT_EQ(Text(*late, ETimeUtcSeconds), "380119031408Z");
    // Built from numbers, this one has no text to give back, so even its own format shows the cap.
    THeldPtr<CTimeObject> copy(CTimeObject::NewL(2099, 12, 31, 23, 59, 59, 0));
    EXPECT_EQ(Text(*copy, ETimeGeneralizedSeconds), "20380119031408Z");
}

TEST(TimeObject, FactoriesClampThenCheck)
{
    // All the fields are replaced by the cap, not just the year, so 5 May 2100 does not become 5
    // May 2038.
    THeldPtr<CTimeObject> late(CTimeObject::NewL(2100, 5, 5, 5, 5, 5, 7));
    STimeData fields;
    late->GetFields(fields);
    EXPECT_EQ(fields.Compare(KTimeDataMax), 0);
    EXPECT_EQ(late->Format(), ETimeGeneralizedSeconds);
    EXPECT_EQ(late->Compare(2038, 1, 19, 3, 14, 8), 0);
    // -1 means that the object is earlier than the fields given, here by the one second between 08
    // and 09.
    EXPECT_EQ(late->Compare(2038, 1, 19, 3, 14, 9), -1);

    THeldPtr<CTimeObject> utc(CTimeObject::NewWithFormatL(2021, 3, 4, 5, 6, 0, 250, ETimeUtc));
    EXPECT_EQ(utc->Format(), ETimeUtc);
    THeldPtr<CTimeObject> other(CTimeObject::NewL(2021, 3, 4, 5, 6, 0, 0));
    EXPECT_TRUE(utc->IsSameTime(*other)); // the sub-second field takes no part
    // The cap does not repair dates below it: a day that does not exist and a negative year are
    // both refused.
    EXPECT_THROW(CTimeObject::NewL(2021, 2, 29, 0, 0, 0, 0), TLeave);
    EXPECT_THROW(CTimeObject::NewL(-1, 1, 1, 0, 0, 0, 0), TLeave);
}

} // namespace
