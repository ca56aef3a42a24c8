// The core of the certificate and CRL stores: a cache in front of an
// ordered list of fetchers and savers that the storage object owns.
#pragma once

#include <string>
#include <vector>

#include "vaultine/backend.h"
#include "vaultine/cache.h"
#include "vaultine/vector.h"

class CDataStore final
{
public:
    // Takes table, id column and its type from aPrototype (an empty adapter
    // of the store's kind) and makes a cache of KCacheCapacity entries.
    static constexpr TInt KCacheCapacity = 15;
    CDataStore(MCryptoHost* aHost, IDataAdapter& aPrototype,
               CCache::TClock aClock = &CCache::SystemSeconds);
    ~CDataStore();
    CDataStore(const CDataStore&) = delete;
    CDataStore& operator=(const CDataStore&) = delete;

    // The lists do not own the back-ends; a back-end leaves both lists
    // before it is deleted.
    void AddFetcher(IDataFetcher* aFetcher);
    void AddSaver(IDataSaver* aSaver);
    void RemoveFetcher(IDataFetcher* aFetcher) noexcept;
    void RemoveSaver(IDataSaver* aSaver) noexcept;

    // 0 and the cache's adapter for aKey (fetched into the cache when not
    // there); KErrNotFound, or a fetcher's error.
    TInt FindByKey(TFieldValue aKey, IDataAdapter*& aFound);
    // The same for an adapter equal to aAdapter; the fetchers are walked
    // key by key.
    TInt FindEqual(IDataAdapter& aAdapter, IDataAdapter*& aFound);
    // Every saver in order; the first error is returned and aAdapter stays
    // the caller's, as it does on a leave. On 0 the cache has taken
    // aAdapter in place of an equal entry. aId, when given, receives the id the savers left in an
    // integer id column.
    TInt Save(IDataAdapter* aAdapter, TInt* aId = nullptr);
    // Every saver in order, passing over those that lack the object; the
    // first other error is returned and the cache is left alone. When no
    // saver held the object, KErrNotFound and the cache keeps it; else the
    // cache drops its equal entry.
    TInt Delete(IDataAdapter& aAdapter);
    // A new list with every fetcher's keys in order (a fetcher whose table
    // cannot be opened is skipped); release it with ReleaseKeys.
    TInt ListKeys(CVector<TFieldValue>*& aKeys);
    // A new list of the cached adapters that match; they stay the cache's.
    CVector<IDataAdapter*>* SearchCacheL(const CSearchStructure& aCriteria);
    // Appends what each fetcher finds; the last error, or 0.
    TInt SearchFetchers(const CSearchStructure& aCriteria, CVector<IDataAdapter*>& aFound);

    CCache& Cache() noexcept { return *iCache; }
    TInt KeyColumn() const noexcept { return iCache->KeyColumn(); }
    const char* TableName() const noexcept { return iTable.c_str(); }
    IDataAdapter::DATATYPE KeyType() const noexcept { return iKeyType; }
    MCryptoHost* Host() const noexcept { return iHost; }

private:
    // The cache's entry for aFetched, which the cache takes.
    IDataAdapter* Cached(IDataAdapter* aFetched);

    THeldPtr<CCache> iCache;
    std::vector<IDataFetcher*> iFetchers;
    std::vector<IDataSaver*> iSavers;
    std::string iTable;
    IDataAdapter::DATATYPE iKeyType;
    MCryptoHost* iHost;
};
