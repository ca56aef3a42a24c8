#include "kordel/zebuser.h"

void CZebUser::SetNameL(const TDesC16& aName)
{
    iName = NPayload::TextL(aName);
    iNameSet.store(aName.Length() > 0, std::memory_order_release);
}

void CZebUser::Reset() noexcept
{
    iNameSet.store(false, std::memory_order_release);
    iName.reset();
    iState = EOffline;
}
