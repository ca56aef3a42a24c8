/*
 * Looks up, saves and deletes the rows of one table, with a cache in front of any number of
 * back-ends. A lookup asks the cache first and then the fetchers in the order they were added;
 * what they return is put in the cache, which owns the adapters handed out. Saves and deletes go
 * to the savers first, and the cache changes only after they succeed. Back-ends are not owned and
 * must be removed before they are destroyed.
 */
#include "vaultine/datastore.h"

#include "kvcommon/errors.h"
#include "kvcommon/leave.h"
#include "vaultine/errors.h"

// The prototype is only read here, for its key column, key type and table name, so it may go once
// the store is built.
CDataStore::CDataStore(MCryptoHost* aHost, IDataAdapter& aPrototype, CCache::TClock aClock)
    : iCache(CCache::NewL(aPrototype.KeyColumn(), KCacheCapacity, aClock)),
      iTable(aPrototype.TableName()), iKeyType(aPrototype.ColumnType(aPrototype.KeyColumn())),
      iHost(aHost)
{}

CDataStore::~CDataStore() = default;

void CDataStore::AddFetcher(IDataFetcher* aFetcher)
{
    iFetchers.push_back(aFetcher);
}

void CDataStore::AddSaver(IDataSaver* aSaver)
{
    iSavers.push_back(aSaver);
}

void CDataStore::RemoveFetcher(IDataFetcher* aFetcher) noexcept
{
    // Takes out each occurrence, so a back-end added twice is gone after one call.
    std::erase(iFetchers, aFetcher);
}

void CDataStore::RemoveSaver(IDataSaver* aSaver) noexcept
{
    std::erase(iSavers, aSaver);
}

IDataAdapter* CDataStore::Cached(IDataAdapter* aFetched)
{
    // The cache may keep an equal entry it already had and drop this one.
    THeldPtr<IDataAdapter> fetched(aFetched);
    // An equal entry wins over the fetched one, so pointers to it that were handed out earlier
    // stay valid.
    IDataAdapter* held = iCache->FindEqual(*fetched);
    if (held != nullptr)
        return held;
    // Added before the holder lets go: if Add leaves, the adapter is still freed.
    iCache->Add(fetched.get());
    return fetched.release();
}

TInt CDataStore::FindByKey(TFieldValue aKey, IDataAdapter*& aFound)
{
    if (IDataAdapter* cached = iCache->FindByKey(aKey)) {
        aFound = cached;
        return KErrNone;
    }
    for (IDataFetcher* fetcher : iFetchers) {
        IDataAdapter* fetched = nullptr;
        const TInt result = fetcher->FetchByKey(iTable.c_str(), iCache->KeyColumn(), aKey, fetched);
        // Only "not found" moves on to the next back-end; another error ends the search, even if a
        // later one has the row.
        if (result == KErrNotFound)
            continue;
        if (result != KErrNone)
            return result;
        aFound = Cached(fetched);
        return KErrNone;
    }
    return KErrNotFound;
}

TInt CDataStore::FindEqual(IDataAdapter& aAdapter, IDataAdapter*& aFound)
{
    if (IDataAdapter* cached = iCache->FindEqual(aAdapter)) {
        aFound = cached;
        return KErrNone;
    }
    // Back-ends cannot search for an equal row, so each key is listed, its row fetched and
    // compared. A miss in the cache therefore reads whole tables.
    for (IDataFetcher* fetcher : iFetchers) {
        CVector<TFieldValue>* raw = nullptr;
        if (const TInt error = fetcher->ListKeys(iTable.c_str(), raw); error != KErrNone)
            return error;
        TKeyListPtr keys(raw, TReleaseKeys{iKeyType});
        for (TInt k = 0; k < keys->Count(); ++k) {
            IDataAdapter* fetched = nullptr;
            const TInt result =
                fetcher->FetchByKey(iTable.c_str(), iCache->KeyColumn(), *keys->At(k), fetched);
            // The row may have gone since the keys were listed.
            if (result == KErrNotFound)
                continue;
            if (result != KErrNone)
                return result;
            // The comparison can leave; the fetched adapter must not be lost.
            THeldPtr<IDataAdapter> held(fetched);
            if (!held->IsEqual(aAdapter))
                continue;
            aFound = Cached(held.release());
            return KErrNone;
        }
    }
    return KErrNotFound;
}

TInt CDataStore::Save(IDataAdapter* aAdapter, TInt* aId)
{
    // A saver may write the id it gave into aAdapter, as the file back-end does, so the id is read
    // after this loop and the last saver's stands.
    for (IDataSaver* saver : iSavers)
        if (const TInt error = saver->Save(*aAdapter); error != KErrNone)
            return error;
    // Read before the cache may drop aAdapter for an equal entry.
    if (aId != nullptr && (iKeyType == IDataAdapter::EDataId || iKeyType == IDataAdapter::EDataInt)) {
        // Starts at -1. For other key types aId is left untouched.
        TFieldValue id = IntField(-1);
        User::LeaveIfError(aAdapter->GetField(id, iCache->KeyColumn()));
        *aId = FieldInt(id);
    }
    // An equal entry cached earlier can carry an id that no saver gave
    // (-1 from a save before any back-end was attached): the new one holds.
    iCache->Remove(*aAdapter);
    // From here the cache owns aAdapter; on an earlier error it is still the caller's.
    iCache->Add(aAdapter);
    return KErrNone;
}

TInt CDataStore::Delete(IDataAdapter& aAdapter)
{
    // A saver that does not hold the object is passed over: once another has
    // deleted it, the cache must not go on finding it.
    TBool deleted = iSavers.empty();
    // With no savers the row lives only in the cache, and removing it there is enough. With two,
    // "not found" from one and success from the other counts as deleted.
    for (IDataSaver* saver : iSavers) {
        const TInt error = saver->Delete(aAdapter);
        if (error == KErrNotFound)
            continue;
        if (error != KErrNone)
            return error;
        deleted = true;
    }
    if (!deleted)
        return KErrNotFound;
    iCache->Remove(aAdapter);
    return KErrNone;
}

TInt CDataStore::ListKeys(CVector<TFieldValue>*& aKeys)
{
    TKeyListPtr all(CVector<TFieldValue>::NewL(0, 5), TReleaseKeys{iKeyType});
    for (IDataFetcher* fetcher : iFetchers) {
        CVector<TFieldValue>* raw = nullptr;
        const TInt error = fetcher->ListKeys(iTable.c_str(), raw);
        // A back-end without an open table adds no keys and does not spoil the list. A key held by
        // two back-ends appears twice.
        if (error == KErrStorageOpen)
            continue;
        if (error != KErrNone)
            return error;
        TKeyListPtr keys(raw, TReleaseKeys{iKeyType});
        // If this leaves, keys still frees the values; after it, only the emptied-out list object
        // may be released, or they would be freed twice.
        all->AppendAll(*keys);
        // The values now belong to the combined list.
        keys.release()->Release();
    }
    aKeys = all.release();
    return KErrNone;
}

CVector<IDataAdapter*>* CDataStore::SearchCacheL(const CSearchStructure& aCriteria)
{
    THeldPtr<CVector<IDataAdapter*>> found(CVector<IDataAdapter*>::NewL(0, 5));
    IIterator<IDataAdapter*>* iterator = iCache->NewIterator();
    std::unique_ptr<IIterator<IDataAdapter*>, void (*)(IIterator<IDataAdapter*>*)> held(
        iterator, [](IIterator<IDataAdapter*>* aIterator) { aIterator->Release(); });
    for (; iterator->HasMore(); iterator->Next()) {
        IDataAdapter* entry = *iterator->Current();
        // The list only refers to entries the cache still owns; they must not be released through
        // it.
        if (entry != nullptr && aCriteria.Matches(*entry))
            found->Add(entry);
    }
    return found.release();
}

TInt CDataStore::SearchFetchers(const CSearchStructure& aCriteria, CVector<IDataAdapter*>& aFound)
{
    TInt result = KErrNone;
    // An error does not stop the loop, so aFound can hold matches although a code is returned;
    // with several errors the last one counts.
    for (IDataFetcher* fetcher : iFetchers)
        if (const TInt error = fetcher->Search(iTable.c_str(), aCriteria, aFound);
            error != KErrNone)
            result = error;
    return result;
}
