/*
 * Builds time values from separate fields or from decimal text, and writes them back as text. Both
 * routes run the fields through IsValidDate and leave with KErrStorageBadTime when it refuses
 * them. The stored fields pass through a capping setter, so a time parsed from text beyond
 * KTimeDataMax also keeps its text, which ToTextL gives back when asked for the same format. The
 * format code decides whether the year has two or four digits.
 */
#include "vaultine/timeobject.h"

#include "kvcommon/leave.h"
#include "kvcommon/numconv.h"
#include "vaultine/errors.h"

namespace {

// Codes above 99 carry a four-digit year.
constexpr TBool HasLongYear(TInt32 aFormat) noexcept
{
    return aFormat > 99;
}

// Callers pass two or four characters, so the value fits a TInt32. On failure aValue keeps what it
// had.
TBool ParseField(const TUint8* aText, TInt aLength, TInt32& aValue) noexcept
{
    TUint64 value = 0;
    if (!ParseDecimal(aText, aLength, value))
        return false;
    aValue = TInt32(value);
    return true;
}

// The fields as given, without the cap that STimeData's setters apply.
STimeData Uncapped(TInt32 aYear, TInt32 aMonth, TInt32 aDay, TInt32 aHour, TInt32 aMinute,
                   TInt32 aSecond, TInt32 aSubsecond = 0) noexcept
{
    STimeData time;
    time.iYear = aYear;
    time.iMonth = aMonth;
    time.iDay = aDay;
    time.iHour = aHour;
    time.iMinute = aMinute;
    time.iSecond = aSecond;
    time.iMillisecond = aSubsecond;
    return time;
}

void AppendNumberL(CBufData& aText, TInt32 aValue, TInt aWidth)
{
    CBufData* digits = FormatDecimalL(TUint64(aValue), '0', aWidth);
    // Held before the append, so the digits are freed even when AppendL leaves.
    THeldPtr<CBufData> held(digits);
    aText.AppendL(digits->Ptr(), digits->Length());
}

} // namespace

CTimeObject::~CTimeObject()
{
    if (iCappedText != nullptr)
        iCappedText->Release();
}

CTimeObject* CTimeObject::NewL(TInt32 aYear, TInt32 aMonth, TInt32 aDay, TInt32 aHour,
                               TInt32 aMinute, TInt32 aSecond, TInt32 aSubsecond)
{
    THeldPtr<CTimeObject> time(new CTimeObject);
    time->iFields.iMillisecond = aSubsecond;
    time->iFields.Set(aYear, aMonth, aDay, aHour, aMinute, aSecond);
    const STimeData& f = time->iFields;
    // Checks the fields as Set stored them, not the arguments.
    if (!IsValidDate(f.iYear, f.iMonth, f.iDay, f.iHour, f.iMinute, f.iSecond))
        User::Leave(KErrStorageBadTime);
    return time.release();
}

CTimeObject* CTimeObject::NewWithFormatL(TInt32 aYear, TInt32 aMonth, TInt32 aDay, TInt32 aHour,
                                         TInt32 aMinute, TInt32 aSecond, TInt32 aSubsecond,
                                         TInt32 aFormat)
{
    CTimeObject* time = NewL(aYear, aMonth, aDay, aHour, aMinute, aSecond, aSubsecond);
    time->iFormat = aFormat;
    return time;
}

CTimeObject* CTimeObject::NewFromTextL(const CKVString& aText, TInt32 aFormat)
{
    return NewFromTextL(aText.Ptr(), aText.Length(), aFormat);
}

CTimeObject* CTimeObject::NewFromTextL(const TUint8* aText, TInt aLength, TInt32 aFormat)
{
    THeldPtr<CTimeObject> time(new CTimeObject);
    if (!time->ParseText(aText, aLength, aFormat))
        User::Leave(KErrStorageBadTime);
    time->iFormat = aFormat;
    // ParseText sets this mark when the time lies past KTimeDataMax; other times keep no text and
    // are written from their fields.
    if (time->iCappedFormat != 0) {
        time->iCappedText = CBufData::NewFromDataL(aText, aLength);
        time->iCappedFormat = aFormat;
    }
    return time.release();
}

// Takes year, month, day, hour and minute, then optional seconds and an optional Z. For
// 991231235959Z with a two-digit year, 13 characters leave a rest of 3: two for the seconds, one
// for the Z. A false return leaves the object unchanged, because the fields are stored only after
// every check.
TBool CTimeObject::ParseText(const TUint8* aText, TInt aLength, TInt32 aFormat) noexcept
{
    if (aText == nullptr || aLength < 0)
        return false;
    const TInt yearLength = HasLongYear(aFormat) ? 4 : 2;
    TInt32 year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (aLength < yearLength + 8 || !ParseField(aText, yearLength, year))
        return false;
    // Two-digit years cover 1950 to 2049: 49 becomes 2049 and 50 becomes 1950.
    if (!HasLongYear(aFormat))
        year += year < 50 ? 2000 : 1900;
    const TUint8* p = aText + yearLength;
    if (!ParseField(p, 2, month) || !ParseField(p + 2, 2, day) || !ParseField(p + 4, 2, hour) ||
        !ParseField(p + 6, 2, minute))
        return false;
    p += 8;
    TInt rest = aLength - yearLength - 8;
    if (rest > 0 && *p == 'Z') {
        if (rest != 1)
            return false;
    } else if (rest > 0) {
        if (rest < 2 || !ParseField(p, 2, second))
            return false;
        rest -= 2;
        // After the seconds only a single Z may follow, so fractions and zone offsets are refused.
        if (rest > 1 || (rest == 1 && p[2] != 'Z'))
            return false;
    }
    if (!IsValidDate(year, month, day, hour, minute, second))
        return false;
    iFields.iMillisecond = 0;
    iFields.Set(year, month, day, hour, minute, second);
    // Marks the text for keeping.
    iCappedFormat =
        Uncapped(year, month, day, hour, minute, second).Compare(KTimeDataMax) > 0 ? aFormat : 0;
    return true;
}

CBufData* CTimeObject::ToTextL(TInt32 aFormat) const
{
    // The capped fields no longer hold the parsed time, so the kept text must answer here.
    if (iCappedText != nullptr && aFormat == iCappedFormat)
        return iCappedText->CloneL();
    const TInt32 year = iFields.iYear;
    // Null, not a leave, tells the caller that two digits cannot express this year; ParseText
    // would read it back in another century.
    if (!HasLongYear(aFormat) && (year < 1950 || year > 2049))
        return nullptr;
    THeldPtr<CBufData> text(CBufData::NewL(0));
    if (HasLongYear(aFormat))
        AppendNumberL(*text, year, 4);
    else
        AppendNumberL(*text, year >= 2000 ? year - 2000 : year - 1900, 2);
    AppendNumberL(*text, iFields.iMonth, 2);
    AppendNumberL(*text, iFields.iDay, 2);
    AppendNumberL(*text, iFields.iHour, 2);
    AppendNumberL(*text, iFields.iMinute, 2);
    // Non-zero seconds are written under every format, so they are not lost; zero seconds appear
    // only under these two.
    if (iFields.iSecond != 0 || aFormat == ETimeUtcSeconds || aFormat == ETimeGeneralizedSeconds)
        AppendNumberL(*text, iFields.iSecond, 2);
    text->AppendTextL("Z");
    return text.release();
}

TInt CTimeObject::Compare(TInt32 aYear, TInt32 aMonth, TInt32 aDay, TInt32 aHour,
                          TInt32 aMinute, TInt32 aSecond) const noexcept
{
    // Passing our own subsecond makes that field equal on both sides, so it never decides the
    // result. IsSameTime relies on this too.
    return iFields.Compare(
        Uncapped(aYear, aMonth, aDay, aHour, aMinute, aSecond, iFields.iMillisecond));
}

TBool CTimeObject::IsSameTime(const CTimeObject& aOther) const noexcept
{
    const STimeData& o = aOther.iFields;
    return Compare(o.iYear, o.iMonth, o.iDay, o.iHour, o.iMinute, o.iSecond) == 0;
}

TBool CTimeObject::IsValidDate(TInt32 aYear, TInt32 aMonth, TInt32 aDay, TInt32 aHour,
                               TInt32 aMinute, TInt32 aSecond) noexcept
{
    static constexpr TInt32 KDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month must be checked before it indexes KDays.
    if (aYear < 0 || aMonth < 1 || aMonth > 12 || aDay < 1)
        return false;
    TInt32 days = KDays[aMonth - 1];
    if (aMonth == 2 && aYear % 4 == 0)
        days = 29;
    return aDay <= days && aHour >= 0 && aHour <= 23 && aMinute >= 0 && aMinute <= 59 &&
           aSecond >= 0 && aSecond <= 59;
}
