// Reading what the server sent: the SIP stack posts every answer and
// indication with a CSipRecord holding the fields in wire order
// (docs/server-wire.md). A field that is missing or of another type reads as
// its empty value, so a short or odd answer is a refusal, never a crash.
#pragma once

#include <string>
#include <vector>

#include "envoq/envelope.h"
#include "kvcommon/timedata.h"
#include "quellin/siprecord.h"

namespace NSipAnswer {

template <typename T>
const T* Field(const TQelEnvelope& aEnvelope, std::size_t aIndex) noexcept
{
    const CSipRecord* record = aEnvelope.Payload<CSipRecord>();
    if (record == nullptr || aIndex >= record->iFields.size())
        return nullptr;
    return std::get_if<T>(&record->iFields[aIndex]);
}

inline TInt64 Number(const TQelEnvelope& aEnvelope, std::size_t aIndex,
                     TInt64 aDefault = 0) noexcept
{
    const TInt64* value = Field<TInt64>(aEnvelope, aIndex);
    return value != nullptr ? *value : aDefault;
}

inline std::u16string Text(const TQelEnvelope& aEnvelope, std::size_t aIndex)
{
    const std::u16string* value = Field<std::u16string>(aEnvelope, aIndex);
    return value != nullptr ? *value : std::u16string();
}

inline std::string Bytes(const TQelEnvelope& aEnvelope, std::size_t aIndex)
{
    const std::string* value = Field<std::string>(aEnvelope, aIndex);
    return value != nullptr ? *value : std::string();
}

inline std::vector<std::u16string> Texts(const TQelEnvelope& aEnvelope, std::size_t aIndex)
{
    const auto* value = Field<std::vector<std::u16string>>(aEnvelope, aIndex);
    return value != nullptr ? *value : std::vector<std::u16string>();
}

inline std::vector<TInt64> Numbers(const TQelEnvelope& aEnvelope, std::size_t aIndex)
{
    const auto* value = Field<std::vector<TInt64>>(aEnvelope, aIndex);
    return value != nullptr ? *value : std::vector<TInt64>();
}

// A time travels as its seven fields; anything else is the zero time.
inline STimeData Time(const std::vector<TInt64>& aFields) noexcept
{
    if (aFields.size() != 7)
        return STimeData();
    return STimeData(TInt32(aFields[0]), TInt32(aFields[1]), TInt32(aFields[2]),
                     TInt32(aFields[3]), TInt32(aFields[4]), TInt32(aFields[5]),
                     TInt32(aFields[6]));
}

inline TPtrC16 View(const std::u16string& aText) noexcept
{
    return TPtrC16(aText.data(), TInt(aText.size()));
}

inline TPtrC8 View(const std::string& aBytes) noexcept
{
    return TPtrC8(reinterpret_cast<const TUint8*>(aBytes.data()), TInt(aBytes.size()));
}

} // namespace NSipAnswer
