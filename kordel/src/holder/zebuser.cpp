#include "kordel/zebuser.h"

void CZebUser::SetAddressL(const TDesC16& aAddress)
{
    TOwnedText address = NPayload::TextL(aAddress);
    address->Des().LowerCase();
    iAddress = std::move(address);
}

TPtrC16 CZebUser::Address() const noexcept
{
    return iAddress ? TPtrC16(*iAddress) : TPtrC16();
}

void CZebUser::SetNameL(const TDesC16& aName)
{
    iName = NPayload::TextL(aName);
    iNameSet.store(aName.Length() > 0, std::memory_order_release);
}

void CZebUser::Reset() noexcept
{
    iNameSet.store(false, std::memory_order_release);
    iName.reset();
    iAddress.reset();
    iNumericId = 0;
    iState = EOffline;
}
