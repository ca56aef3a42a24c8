// The back-end interfaces of the stores: fetchers read records, savers
// write and delete them. Allocation failures leave; every other failure is
// the result.
#pragma once

#include <memory>

#include "vaultine/dataadapter.h"
#include "vaultine/searchstructure.h"
#include "vaultine/vector.h"

class IDataFetcher
{
public:
    // 0 and a new adapter (the caller's), KErrNotFound when no record has
    // aKey in aColumn, or an error.
    virtual TInt FetchByKey(const char* aTable, TInt aColumn, TFieldValue aKey,
                            IDataAdapter*& aAdapter) = 0;
    // 0 and a new list with the key column value of every record: integers
    // in the word, byte strings owned by the list's holder.
    virtual TInt ListKeys(const char* aTable, CVector<TFieldValue>*& aKeys) = 0;
    // Appends a new adapter for each matching record; 0 or an error.
    virtual TInt Search(const char* aTable, const CSearchStructure& aCriteria,
                        CVector<IDataAdapter*>& aFound) = 0;

protected:
    ~IDataFetcher() = default;
};

class IDataSaver
{
public:
    // Stores the object unless an equal record exists, and gives the
    // adapter the stored record's id.
    virtual TInt Save(IDataAdapter& aAdapter) = 0;
    // Removes the record equal to the adapter; KErrNotFound when none is.
    virtual TInt Delete(IDataAdapter& aAdapter) = 0;

protected:
    ~IDataSaver() = default;
};

// Releases a key list and the byte strings in it; aType is the key
// column's type.
void ReleaseKeys(CVector<TFieldValue>* aKeys, IDataAdapter::DATATYPE aType) noexcept;
// Releases the adapters in aList (null slots skipped), then the list.
void ReleaseAdapterList(CVector<IDataAdapter*>* aList) noexcept;

// Owners that release a key list or an adapter list on unwinding.
struct TReleaseKeys
{
    IDataAdapter::DATATYPE iType;
    void operator()(CVector<TFieldValue>* aKeys) const noexcept { ReleaseKeys(aKeys, iType); }
};
using TKeyListPtr = std::unique_ptr<CVector<TFieldValue>, TReleaseKeys>;
struct TReleaseAdapterList
{
    void operator()(CVector<IDataAdapter*>* aList) const noexcept { ReleaseAdapterList(aList); }
};
using TAdapterListPtr = std::unique_ptr<CVector<IDataAdapter*>, TReleaseAdapterList>;
