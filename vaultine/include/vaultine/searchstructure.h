// The query the stores hand to the cache and the back-ends: criteria of the
// form column equals value, and an optional column to order by.
#pragma once

#include "kvcommon/kvbase.h"
#include "vaultine/dataadapter.h"
#include "vaultine/vector.h"

class CSearchStructure : public CKVBase
{
public:
    static CSearchStructure* NewL();
    // Releases the time and byte-string values it holds.
    ~CSearchStructure() override;
    void Release() override { delete this; }

    TInt FieldAt(TInt aIndex) const { return *iFields->At(aIndex); }
    IDataAdapter::DATATYPE TypeAt(TInt aIndex) const { return *iTypes->At(aIndex); }
    TFieldValue ValueAt(TInt aIndex) const { return *iValues->At(aIndex); }
    TBool HasField(TInt aColumn) const;
    TInt Count() const { return iFields->Count(); }
    // True when the adapter satisfies every criterion.
    TBool Matches(IDataAdapter& aAdapter) const;

    // Integers are kept as they are; a time (type 3) or byte string (type 5)
    // is copied, so the caller keeps aValue.
    void AddCriterionL(TInt aColumn, IDataAdapter::DATATYPE aType, TFieldValue aValue);
    void SetOrderBy(TInt aColumn) noexcept { iOrderBy = aColumn; }
    TInt OrderBy() const noexcept { return iOrderBy; }

protected:
    CSearchStructure() = default;
    void ConstructL();

private:
    TBool MatchesCriterion(IDataAdapter& aAdapter, TInt aIndex) const;

    TInt iOrderBy = -1;
    CVector<TInt>* iFields = nullptr;
    CVector<IDataAdapter::DATATYPE>* iTypes = nullptr;
    CVector<TFieldValue>* iValues = nullptr;
};

// The records that hold the same object as an adapter: its match columns.
class CDataAdapterSearchStructure final : public CSearchStructure
{
public:
    static CDataAdapterSearchStructure* NewL(IDataAdapter& aAdapter);

private:
    CDataAdapterSearchStructure() = default;
};
