/*
 * Holds search criteria as three parallel vectors of column, type and value, and tests adapters
 * against them in memory. AddCriterionL keeps copies of byte strings and times, which the
 * destructor releases, so callers keep what they passed in. Matches joins the criteria with AND
 * and reads the columns it compares through the adapter's GetField.
 * CDataAdapterSearchStructure::NewL derives the criteria from an adapter's match columns, to find
 * the stored record equal to it.
 */
#include "vaultine/searchstructure.h"

#include "kvcommon/errors.h"
#include "kvcommon/leave.h"
#include "vaultine/timeobject.h"

CSearchStructure* CSearchStructure::NewL()
{
    THeldPtr<CSearchStructure> search(new CSearchStructure);
    search->ConstructL();
    return search.release();
}

void CSearchStructure::ConstructL()
{
    iFields = CVector<TInt>::NewL(0, 2);
    iTypes = CVector<IDataAdapter::DATATYPE>::NewL(0, 2);
    iValues = CVector<TFieldValue>::NewL(0, 2);
}

CSearchStructure::~CSearchStructure()
{
    // After a leave in ConstructL some vectors may be missing. A null iFields skips the loop, and
    // when only a later one is missing the count is still 0, so iTypes and iValues are not
    // touched.
    if (iFields != nullptr)
        for (TInt i = 0; i < Count(); ++i)
            ReleaseFieldValue(*iTypes->At(i), *iValues->At(i));
    for (CKVBase* vector : {static_cast<CKVBase*>(iFields), static_cast<CKVBase*>(iTypes),
                            static_cast<CKVBase*>(iValues)})
        if (vector != nullptr)
            vector->Release();
}

TBool CSearchStructure::HasField(TInt aColumn) const
{
    for (TInt i = 0; i < Count(); ++i)
        if (FieldAt(i) == aColumn)
            return true;
    return false;
}

void CSearchStructure::AddCriterionL(TInt aColumn, IDataAdapter::DATATYPE aType,
                                     TFieldValue aValue)
{
    TFieldValue value = aValue;
    if (aType == IDataAdapter::EDataTime) {
        STimeData f;
        // The copy is built from the date and time fields alone; the format of the original is not
        // carried over.
        static_cast<const CTimeObject*>(aValue)->GetFields(f);
        value = CTimeObject::NewL(f.iYear, f.iMonth, f.iDay, f.iHour, f.iMinute, f.iSecond,
                                  f.iMillisecond);
    } else if (aType == IDataAdapter::EDataBytes) {
        const auto* bytes = static_cast<const CKVString*>(aValue);
        value = CBufData::NewFromDataL(bytes->Ptr(), bytes->Length());
    }
    // Room first, the column vector last: it gives the count, so a failure
    // part-way leaves spare elements in the others that nothing reads, and
    // the next criterion reuses them.
    const TInt count = Count();
    try {
        iValues->Resize(count + 1);
        iTypes->Resize(count + 1);
        iFields->Resize(count + 1);
    } catch (...) {
        // For the integer kinds value is still the caller's aValue, so null is passed and only a
        // copy made here is released.
        ReleaseFieldValue(aType, value == aValue ? nullptr : value);
        throw;
    }
    iValues->Set(count, value);
    iTypes->Set(count, aType);
    iFields->Set(count, aColumn);
}

// An empty structure matches every adapter.
TBool CSearchStructure::Matches(IDataAdapter& aAdapter) const
{
    for (TInt i = 0; i < Count(); ++i)
        if (!MatchesCriterion(aAdapter, i))
            return false;
    return true;
}

TBool CSearchStructure::MatchesCriterion(IDataAdapter& aAdapter, TInt aIndex) const
{
    const TInt column = FieldAt(aIndex);
    const IDataAdapter::DATATYPE type = TypeAt(aIndex);
    if (column < 0 || column >= aAdapter.ColumnCount() || aAdapter.ColumnType(column) != type)
        return false;
    // Bool and id criteria pass on column and type alone; their values are not compared here.
    if (type == IDataAdapter::EDataBool || type == IDataAdapter::EDataId)
        return true;
    TFieldValue value = nullptr;
    if (aAdapter.GetField(value, column) != KErrNone)
        return false;
    TBool equal = false;
    switch (type) {
    case IDataAdapter::EDataInt:
        equal = FieldInt(value) == FieldInt(ValueAt(aIndex));
        break;
    case IDataAdapter::EDataChar:
        // Only the low byte counts, so -1 and 255 are the same char.
        equal = TUint8(FieldInt(value)) == TUint8(FieldInt(ValueAt(aIndex)));
        break;
    case IDataAdapter::EDataBytes:
        equal = value != nullptr &&
                static_cast<CKVString*>(value)->IsEqual(*static_cast<CKVString*>(ValueAt(aIndex)));
        break;
    case IDataAdapter::EDataTime:
        equal = value != nullptr && static_cast<CTimeObject*>(value)->IsSameTime(
                                        *static_cast<CTimeObject*>(ValueAt(aIndex)));
        break;
    default:
        break;
    }
    // The switch has no early return, so the value GetField handed out is released whether it
    // matched or not.
    ReleaseFieldValue(type, value);
    return equal;
}

CDataAdapterSearchStructure* CDataAdapterSearchStructure::NewL(IDataAdapter& aAdapter)
{
    THeldPtr<CDataAdapterSearchStructure> search(new CDataAdapterSearchStructure);
    search->ConstructL();
    for (TInt i = 0; i < aAdapter.ColumnCount(); ++i) {
        if (!aAdapter.IsMatchColumn(i))
            continue;
        const IDataAdapter::DATATYPE type = aAdapter.ColumnType(i);
        TFieldValue value = nullptr;
        User::LeaveIfError(aAdapter.GetField(value, i));
        struct TRelease
        {
            IDataAdapter::DATATYPE iType;
            TFieldValue iValue;
            ~TRelease() { ReleaseFieldValue(iType, iValue); }
        } fetched{type, value};
        // AddCriterionL copies the value, so fetched can release the original at the end of the
        // turn, also when the call leaves.
        search->AddCriterionL(i, type, value);
    }
    return search.release();
}
