// The storage module's date-time value, written and read as ASN.1 UTCTime or
// GeneralizedTime text. Fields never pass 2038-01-19 03:14:08.
#pragma once

#include "kvcommon/kvbase.h"
#include "kvcommon/kvstring.h"
#include "kvcommon/timedata.h"
#include "kvcommon/types.h"

enum TTimeFormat : TInt32
{
    ETimeUtc = 1,                  // YYMMDDhhmm[ss]Z, seconds only when not 0
    ETimeUtcSeconds = 2,           // YYMMDDhhmmssZ
    ETimeGeneralized = 101,        // YYYYMMDDhhmm[ss]Z
    ETimeGeneralizedSeconds = 102, // YYYYMMDDhhmmssZ
};

class CTimeObject final : public CKVBase
{
public:
    // Each factory leaves KErrStorageBadTime when no valid time results.
    static CTimeObject* NewL(TInt32 aYear, TInt32 aMonth, TInt32 aDay, TInt32 aHour,
                             TInt32 aMinute, TInt32 aSecond, TInt32 aSubsecond);
    static CTimeObject* NewWithFormatL(TInt32 aYear, TInt32 aMonth, TInt32 aDay, TInt32 aHour,
                                       TInt32 aMinute, TInt32 aSecond, TInt32 aSubsecond,
                                       TInt32 aFormat);
    static CTimeObject* NewFromTextL(const CKVString& aText, TInt32 aFormat);
    static CTimeObject* NewFromTextL(const TUint8* aText, TInt aLength, TInt32 aFormat);

    ~CTimeObject() override;
    void Release() override { delete this; }

    // The ASN.1 text, owned by the caller; null for a two-digit format and a
    // year outside 1950 to 2049. A time read from a text later than the cap
    // gives that text back in its own format, so a certificate valid beyond
    // 2038 is built back unchanged.
    CBufData* ToTextL(TInt32 aFormat) const;
    CBufData* ToTextL() const { return ToTextL(iFormat); }
    void GetFields(STimeData& aFields) const noexcept { aFields = iFields; }
    // -1, 0 or 1: this time against the given one, year first; the
    // sub-second field takes no part.
    TInt Compare(TInt32 aYear, TInt32 aMonth, TInt32 aDay, TInt32 aHour, TInt32 aMinute,
                 TInt32 aSecond) const noexcept;
    // Equal in the six fields that text carries.
    TBool IsSameTime(const CTimeObject& aOther) const noexcept;
    TInt32 Format() const noexcept { return iFormat; }

    static TBool IsValidDate(TInt32 aYear, TInt32 aMonth, TInt32 aDay, TInt32 aHour,
                             TInt32 aMinute, TInt32 aSecond) noexcept;

private:
    CTimeObject() = default;
    TBool ParseText(const TUint8* aText, TInt aLength, TInt32 aFormat) noexcept;

    STimeData iFields;
    TInt32 iFormat = ETimeGeneralizedSeconds;
    // The text of a time that the cap changed, with the format it was read in.
    CBufData* iCappedText = nullptr;
    TInt32 iCappedFormat = 0;
};
