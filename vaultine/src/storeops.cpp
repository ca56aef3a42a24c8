/*
 * Looks up ids for the certificate and CRL stores from byte-string criteria. FindFirstIdL asks the
 * cache first and the back-ends only when it has no match, while ListFoundIdsL goes to the
 * back-ends alone. Both turn the criteria into a CSearchStructure and reduce the adapters found to
 * their ids.
 */
#include "storeops.h"

#include "vaultine/backend.h"
#include "vaultine/certificatestore.h"
#include "vaultine/searchstructure.h"

namespace {

THeldPtr<CSearchStructure> CriteriaL(std::initializer_list<TBytesCriterion> aCriteria)
{
    THeldPtr<CSearchStructure> criteria(CSearchStructure::NewL());
    // AddCriterionL takes a non-const value but only reads and copies the string, so the caller's
    // stays unchanged.
    for (const TBytesCriterion& criterion : aCriteria)
        criteria->AddCriterionL(criterion.iColumn, IDataAdapter::EDataBytes,
                                const_cast<CKVString*>(criterion.iValue));
    return criteria;
}

} // namespace

TInt AdapterIdL(IDataAdapter& aAdapter)
{
    TFieldValue id = IntField(-1);
    User::LeaveIfError(aAdapter.GetField(id, aAdapter.KeyColumn()));
    return FieldInt(id);
}

TInt DigestColumn(const CDataStore& aStore, TInt aKind) noexcept
{
    // The six digest columns follow the id column in kind order.
    if (aKind < CCertificateStore::EDigestKindSha1 || aKind > CCertificateStore::EDigestKindRipemd160)
        return -1;
    // With the id in column 0, kind 3 is column 3.
    return aStore.KeyColumn() + aKind;
}

TInt FindFirstIdL(CDataStore& aStore, std::initializer_list<TBytesCriterion> aCriteria,
                  TInt& aId)
{
    THeldPtr<CSearchStructure> criteria = CriteriaL(aCriteria);
    {
        // Only the list is released here, as the adapters in it still belong to the cache.
        THeldPtr<CVector<IDataAdapter*>> cached(aStore.SearchCacheL(*criteria));
        if (cached->Count() > 0) {
            aId = AdapterIdL(**cached->At(0));
            return KErrNone;
        }
    }
    // A back-end that fails part-way still answers with what the others found.
    TAdapterListPtr found(CVector<IDataAdapter*>::NewL(0, 5));
    aStore.SearchFetchers(*criteria, *found);
    if (found->Count() == 0)
        return KErrNotFound;
    aId = AdapterIdL(**found->At(0));
    return KErrNone;
}

CVector<TInt>* ListFoundIdsL(CDataStore& aStore, TBytesCriterion aCriterion, TInt aOrderBy,
                             TInt* aError)
{
    if (aError != nullptr)
        *aError = KErrNone;
    THeldPtr<CSearchStructure> criteria = CriteriaL({aCriterion});
    criteria->SetOrderBy(aOrderBy);
    TAdapterListPtr found(CVector<IDataAdapter*>::NewL(0, 5));
    const TInt result = aStore.SearchFetchers(*criteria, *found);
    THeldPtr<CVector<TInt>> ids(CVector<TInt>::NewL(0, 5));
    // Ids are collected even after an error, so aError may report a failure next to a partial
    // list.
    for (TInt i = 0; i < found->Count(); ++i)
        ids->Append(AdapterIdL(**found->At(i)));
    if (aError != nullptr)
        *aError = result;
    return ids.release();
}
