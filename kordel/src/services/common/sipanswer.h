// The SIP stack's answers and indications carry the server's fields in
// order (a CSipRecord). A missing or mistyped field reads as empty here, so
// a malformed answer fails to match instead of leaving out of a state.
#pragma once

#include <string>
#include <vector>

#include "envoq/envelope.h"
#include "kvcommon/timedata.h"
#include "quellin/siprecord.h"
#include "tardel/des.h"

namespace NSipAnswer {

inline const CSipRecord* Of(const TQelEnvelope& aEnvelope) noexcept
{
    return aEnvelope.Payload<CSipRecord>();
}

template <typename T>
const T* Field(const CSipRecord* aRecord, std::size_t aIndex) noexcept
{
    if (aRecord == nullptr || aIndex >= aRecord->iFields.size())
        return nullptr;
    return std::get_if<T>(&aRecord->iFields[aIndex]);
}

inline TInt64 Number(const CSipRecord* aRecord, std::size_t aIndex, TInt64 aDefault = 0) noexcept
{
    const TInt64* value = Field<TInt64>(aRecord, aIndex);
    return value != nullptr ? *value : aDefault;
}

inline TPtrC16 Text(const CSipRecord* aRecord, std::size_t aIndex) noexcept
{
    const std::u16string* value = Field<std::u16string>(aRecord, aIndex);
    return value != nullptr ? TPtrC16(value->data(), TInt(value->size())) : TPtrC16();
}

inline TPtrC8 Bytes(const CSipRecord* aRecord, std::size_t aIndex) noexcept
{
    const std::string* value = Field<std::string>(aRecord, aIndex);
    return value != nullptr
               ? TPtrC8(reinterpret_cast<const TUint8*>(value->data()), TInt(value->size()))
               : TPtrC8();
}

inline const std::vector<std::u16string>& Texts(const CSipRecord* aRecord,
                                                std::size_t aIndex) noexcept
{
    static const std::vector<std::u16string> KNone;
    const auto* value = Field<std::vector<std::u16string>>(aRecord, aIndex);
    return value != nullptr ? *value : KNone;
}

inline const std::vector<TInt64>& Numbers(const CSipRecord* aRecord, std::size_t aIndex) noexcept
{
    static const std::vector<TInt64> KNone;
    const auto* value = Field<std::vector<TInt64>>(aRecord, aIndex);
    return value != nullptr ? *value : KNone;
}

// A time travels as its seven fields; anything else is the zero time.
inline STimeData Time(const CSipRecord* aRecord, std::size_t aIndex) noexcept
{
    const std::vector<TInt64>& fields = Numbers(aRecord, aIndex);
    if (fields.size() != 7)
        return STimeData();
    return STimeData(TInt32(fields[0]), TInt32(fields[1]), TInt32(fields[2]), TInt32(fields[3]),
                     TInt32(fields[4]), TInt32(fields[5]), TInt32(fields[6]));
}

// The content type of server data (4009) and of a confirmation (4045).
constexpr std::size_t KDataContentType = 0;
constexpr std::size_t KDataText = 1;
constexpr std::size_t KDataBytes = 2;
constexpr std::size_t KConfirmResult = 0;
constexpr std::size_t KConfirmNewVersion = 1;
constexpr std::size_t KConfirmText = 2;
constexpr std::size_t KConfirmContentType = 4;
constexpr std::size_t KConfirmRequestNumber = 6;

inline TBool IsText(const TDesC16& aText, const char16_t* aExpected) noexcept
{
    return aText.Compare(TPtrC16(aExpected)) == 0;
}

} // namespace NSipAnswer
