// What the certificate and CRL stores do alike, over a store's core and its
// adapter kind.
#pragma once

#include <initializer_list>

#include "kvcommon/errors.h"
#include "kvcommon/leave.h"
#include "vaultine/certificateadapter.h"
#include "vaultine/crladapter.h"
#include "vaultine/datastore.h"

inline CBaseCertificate* ObjectOf(CCertificateDataAdapter& aAdapter) noexcept
{
    return aAdapter.Certificate();
}
inline CBaseCrl* ObjectOf(CCRLDataAdapter& aAdapter) noexcept
{
    return aAdapter.Crl();
}

// A byte-string column and the value it must hold.
struct TBytesCriterion
{
    TInt iColumn;
    const CKVString* iValue;
};

// The value of the adapter's id column.
TInt AdapterIdL(IDataAdapter& aAdapter);
// The digest column of a CCertificateStore::TDigestKind, or -1.
TInt DigestColumn(const CDataStore& aStore, TInt aKind) noexcept;
// 0 and the id of the first cached adapter that meets every criterion, else
// of the first one the back-ends find (those are released, the cache is
// left as it was); KErrNotFound when none does.
TInt FindFirstIdL(CDataStore& aStore, std::initializer_list<TBytesCriterion> aCriteria,
                  TInt& aId);
// A new list of the ids the back-ends find (the cache is not searched),
// ordered by aOrderBy where the back-end orders (-1: no order); their last
// error goes to aError.
CVector<TInt>* ListFoundIdsL(CDataStore& aStore, TBytesCriterion aCriterion, TInt aOrderBy,
                             TInt* aError);

// A copy of the object stored under aId, the caller's.
template <typename TAdapter, typename TObject>
TInt GetCopyL(CDataStore& aStore, TInt aId, TObject*& aObject)
{
    if (aId < 0)
        return KErrNotFound;
    IDataAdapter* found = nullptr;
    if (const TInt error = aStore.FindByKey(IntField(aId), found); error != KErrNone)
        return error;
    auto* adapter = dynamic_cast<TAdapter*>(found);
    if (adapter == nullptr || ObjectOf(*adapter) == nullptr)
        return KErrNotFound;
    aObject = ObjectOf(*adapter)->CopyL();
    return KErrNone;
}

// Saves an adapter over a copy of aObject; aId as the savers left it.
template <typename TAdapter, typename TObject>
TInt SaveCopyL(CDataStore& aStore, const TObject& aObject, TInt& aId)
{
    THeldPtr<TAdapter> adapter(TAdapter::NewFromObjectL(aObject.CopyL(), aStore.Host()));
    TInt id = -1;
    if (const TInt error = aStore.Save(adapter.get(), &id); error != KErrNone)
        return error;
    adapter.release(); // the cache's now
    aId = id;
    return KErrNone;
}

// Deletes the stored object equal to aObject; takes aObject over.
template <typename TAdapter, typename TObject>
TInt DeleteObjectL(CDataStore& aStore, TObject* aObject)
{
    THeldPtr<TAdapter> adapter(TAdapter::NewFromObjectL(aObject, aStore.Host()));
    return aStore.Delete(*adapter);
}

template <typename TAdapter, typename TObject>
TInt DeleteByIdL(CDataStore& aStore, TInt aId)
{
    TObject* copy = nullptr;
    if (const TInt error = GetCopyL<TAdapter>(aStore, aId, copy); error != KErrNone)
        return error;
    return DeleteObjectL<TAdapter>(aStore, copy);
}
