/*
 * Frees the key and adapter lists together with their contents, which is needed because a CVector
 * never releases what its elements point to; a null list is accepted.
 */
#include "vaultine/backend.h"

void ReleaseKeys(CVector<TFieldValue>* aKeys, IDataAdapter::DATATYPE aType) noexcept
{
    if (aKeys == nullptr)
        return;
    for (TInt i = 0; i < aKeys->Count(); ++i)
        ReleaseFieldValue(aType, *aKeys->At(i));
    aKeys->Release();
}

void ReleaseAdapterList(CVector<IDataAdapter*>* aList) noexcept
{
    if (aList == nullptr)
        return;
    for (TInt i = 0; i < aList->Count(); ++i)
        if (*aList->At(i) != nullptr)
            (*aList->At(i))->Release();
    aList->Release();
}
