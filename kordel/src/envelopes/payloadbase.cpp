/*
 * Makes the owned copies of texts, byte strings, lists and times that the payload factories store
 * in their fields.
 */
#include "kordel/payloadbase.h"

#include "kordel/textconv.h"
#include "kordel/timehelp.h"

void TWipeText::operator()(HBufC16* aText) const noexcept
{
    if (aText == nullptr)
        return;
    // Wipes the whole capacity, not just the current length, since a shortened text can leave old
    // characters behind it. With room for 16 characters and a length of 4, all 32 bytes are
    // cleared. This must happen before the delete.
    WipeBytes(aText->Des().Ptr(), aText->MaxLength() * TInt(sizeof(TText16)));
    delete aText;
}

namespace NPayload {

TOwnedText TextL(const TDesC16& aText)
{
    return TOwnedText(CopyTextL(aText));
}

TOwnedBytes BytesL(const TDesC8& aBytes)
{
    return TOwnedBytes(CopyBytesL(aBytes));
}

TSecretText SecretTextL(const TDesC16& aText)
{
    return TSecretText(CopyTextL(aText));
}

void CopyTextListL(RTextList& aTarget, const RPointerArray<HBufC16>& aSource)
{
    CopyListL(aTarget, aSource, [](const HBufC16& aText) { return CopyTextL(aText); });
}

namespace {

template <typename T>
std::unique_ptr<CArrayFixFlat<T>> CopyValuesL(const CArrayFixFlat<T>& aSource)
{
    // The argument is the array's granularity, which must not be zero, so an empty source uses 1.
    // With 5 elements the granularity is 5, so the copy needs no repeated growing.
    auto copy = std::make_unique<CArrayFixFlat<T>>(aSource.Count() > 0 ? aSource.Count() : 1);
    for (TInt i = 0; i < aSource.Count(); ++i)
        copy->AppendL(aSource[i]);
    return copy;
}

} // namespace

std::unique_ptr<TIdList> IdListL(const TIdList& aSource)
{
    return CopyValuesL(aSource);
}

std::unique_ptr<TIdList64> IdListL(const TIdList64& aSource)
{
    return CopyValuesL(aSource);
}

STimeData CappedTime(const STimeData& aTime) noexcept
{
    STimeData capped;
    CopyTimeDataCapped(capped, aTime);
    return capped;
}

} // namespace NPayload
