/*
 * Stores adapters in an SQL database, one table per adapter kind, by building statement text and
 * binding the values to its placeholders. ListKeys, Search, Save and Delete run their L
 * counterparts inside TrapDataLeave. Saving and deleting first go through FindStoredL, which
 * searches by the adapter's match columns; that search also opens the database, so the statements
 * run after it need no EnsureOpen of their own. SearchL makes an adapter for each row and fills it
 * with ReadRowL. TStatement owns the bound byte strings until they are handed to the database.
 */
#include "vaultine/sqloperator.h"

#include <vector>

#include "cryptoapi/errors.h"
#include "kvcommon/errors.h"
#include "kvcommon/leave.h"
#include "objectfields.h"
#include "trapdata.h"
#include "vaultine/errors.h"
#include "vaultine/timeobject.h"

namespace {

constexpr TInt32 KSqlDatabaseObjectId = 58;

// A statement's text and the values bound to its placeholders, in order.
class TStatement
{
public:
    TStatement() = default;
    TStatement(const TStatement&) = delete;
    TStatement& operator=(const TStatement&) = delete;
    ~TStatement()
    {
        for (TBinding& binding : iBindings)
            if (binding.iBytes != nullptr)
                binding.iBytes->Release();
    }

    std::string iText;

    // Takes over a value that GetField handed out, or copies a criterion's
    // when aCopy is set.
    void AddL(IDataAdapter::DATATYPE aType, TFieldValue aValue, TBool aCopy)
    {
        try {
            // Making room first means the push_back at the end cannot reallocate and fail after
            // the value has been taken over. If there is no room, a value meant to be taken over
            // is released here, and one meant to be copied stays the caller's.
            iBindings.reserve(iBindings.size() + 1);
        } catch (...) {
            if (!aCopy)
                ReleaseFieldValue(aType, aValue);
            throw;
        }
        TBinding binding;
        binding.iType = CSQLOperator::SqlType(aType);
        switch (aType) {
        case IDataAdapter::EDataTime: {
            auto* time = static_cast<CTimeObject*>(aValue);
            time->GetFields(binding.iTime);
            if (!aCopy)
                time->Release();
            break;
        }
        case IDataAdapter::EDataBytes:
            binding.iBytes = aCopy ? static_cast<CKVString*>(aValue)->CloneL()
                                   : static_cast<CKVString*>(aValue);
            break;
        case IDataAdapter::EDataBool:
        case IDataAdapter::EDataChar:
            binding.iByte = TUint8(FieldInt(aValue));
            break;
        default:
            binding.iInt = FieldInt(aValue);
            break;
        }
        iBindings.push_back(binding);
    }
    void AddIntL(TInt aValue) { AddL(IDataAdapter::EDataInt, IntField(aValue), true); }
    std::size_t Count() const noexcept { return iBindings.size(); }

    // Prepares the text and binds every value; byte strings are handed
    // over with aHandOver.
    TInt Run(CBaseSqlDatabase& aDatabase, TBool aHandOver)
    {
        // Bind runs only after a successful Prepare, and the first failing Bind stops the loop and
        // skips Step, so a statement with missing values is never executed.
        TInt result = aDatabase.Prepare(iText.c_str());
        for (std::size_t i = 0; result == KErrNone && i < iBindings.size(); ++i) {
            TBinding& b = iBindings[i];
            // Int and id values use this default; the pointers lead into iBindings, which must not
            // grow before Step has returned.
            const void* value = &b.iInt;
            if (b.iType == ESqlBytes)
                value = b.iBytes;
            else if (b.iType == ESqlTime)
                value = &b.iTime;
            else if (b.iType == ESqlBool || b.iType == ESqlChar)
                value = &b.iByte;
            result = aDatabase.Bind(TInt(i), b.iType, value, aHandOver && b.iType == ESqlBytes);
            // Cleared whatever Bind returned: the string counts as given away even on failure, and
            // the destructor must not release it a second time. A statement run this way cannot be
            // run again with its byte strings.
            if (aHandOver && b.iType == ESqlBytes)
                b.iBytes = nullptr;
        }
        return result == KErrNone ? aDatabase.Step() : result;
    }

private:
    // iType tells which value field is in use. iBytes is a plain pointer released by TStatement
    // and not here, so that push_back can copy a binding without a double release.
    struct TBinding
    {
        TInt iType = ESqlInt;
        TInt iInt = 0;
        TUint8 iByte = 0;
        STimeData iTime;
        CKVString* iBytes = nullptr;
    };
    std::vector<TBinding> iBindings;
};

// A new empty adapter of one of our tables, or null for any other name.
THeldPtr<IDataAdapter> TableAdapterL(const char* aTable, MCryptoHost* aHost)
{
    return THeldPtr<IDataAdapter>(CreateDataAdapter(aTable, aHost));
}

struct TReleaseCursor
{
    void operator()(CSqlCursor* aCursor) const noexcept { aCursor->Release(); }
};
using TCursorPtr = std::unique_ptr<CSqlCursor, TReleaseCursor>;

// Fills an empty adapter from a row whose cells follow the adapter's
// columns, then one format cell per time column.
TInt ReadRowL(IDataAdapter& aAdapter, const MSqlRow& aRow)
{
    // Format cells start right after the last column and are used up in the order of the time
    // columns: with 6 columns, times in columns 2 and 4 have their codes in cells 6 and 7.
    TInt format = aAdapter.ColumnCount();
    for (TInt i = 0; i < aAdapter.ColumnCount(); ++i) {
        TFieldValue value = nullptr;
        switch (aAdapter.ColumnType(i)) {
        case IDataAdapter::EDataInt:
        case IDataAdapter::EDataId: {
            TInt number = 0;
            if (!aRow.IntAt(i, number))
                return KErrStorageRead;
            value = IntField(number);
            break;
        }
        case IDataAdapter::EDataTime: {
            STimeData t;
            TInt code = 0;
            if (!aRow.TimeAt(i, t) || !aRow.IntAt(format++, code))
                return KErrStorageRead;
            value = CTimeObject::NewWithFormatL(t.iYear, t.iMonth, t.iDay, t.iHour, t.iMinute,
                                                t.iSecond, 0, code);
            break;
        }
        case IDataAdapter::EDataBytes:
            value = aRow.BytesAtL(i);
            if (value == nullptr)
                return KErrStorageRead;
            break;
        default:
            continue;
        }
        aAdapter.SetField(value, i);
    }
    return aAdapter.IsSet() ? KErrNone : KErrStorageRead;
}

} // namespace

TInt CSQLOperator::SqlType(IDataAdapter::DATATYPE aType) noexcept
{
    // Indexed by the DATATYPE value, so the order here must follow that enum; a type outside the
    // table is bound as an integer.
    static constexpr TInt KCodes[] = {ESqlBool, ESqlInt,   ESqlChar, ESqlTime,
                                      ESqlId,   ESqlBytes, ESqlObject, ESqlList};
    return aType >= 0 && aType <= IDataAdapter::EDataList ? KCodes[aType] : ESqlInt;
}

CSQLOperator* CSQLOperator::NewL(MCryptoHost* aHost, const char* aText1, const char* aText2,
                                 const char* aText3)
{
    if (aText1 == nullptr)
        User::Leave(KErrCryptoArgument);
    THeldPtr<CSQLOperator> op(new CSQLOperator(aHost));
    op->iText1 = aText1;
    // The flags keep a null text apart from an empty one, since Open passes null to the database
    // for the former.
    op->iHasText2 = aText2 != nullptr;
    op->iHasText3 = aText3 != nullptr;
    op->iText2 = op->iHasText2 ? aText2 : "";
    op->iText3 = op->iHasText3 ? aText3 : "";
    op->iDatabase = NewOutsideObjectL<CBaseSqlDatabase>(aHost, KSqlDatabaseObjectId,
                                                        ECryptoTypeSqlDatabase);
    return op.release();
}

CSQLOperator::~CSQLOperator()
{
    // Null when NewOutsideObjectL left inside NewL and the half-made operator is being destroyed.
    if (iDatabase != nullptr) {
        iDatabase->Close();
        iDatabase->Release();
    }
}

TInt CSQLOperator::Open()
{
    return iDatabase->Open(iText1.c_str(), iHasText2 ? iText2.c_str() : nullptr,
                           iHasText3 ? iText3.c_str() : nullptr, 3);
}

TInt CSQLOperator::EnsureOpen()
{
    return iDatabase->IsOpen() ? KErrNone : Open();
}

TInt CSQLOperator::OpenTableL(const char* aTable, THeldPtr<IDataAdapter>& aTableAdapter)
{
    aTableAdapter = TableAdapterL(aTable, iHost);
    // A name without an adapter is refused here, before callers put it into the SQL text, where a
    // table name cannot be a placeholder.
    if (!aTableAdapter)
        return KErrStorageOpen;
    return EnsureOpen();
}

TInt CSQLOperator::ListKeys(const char* aTable, CVector<TFieldValue>*& aKeys)
{
    return TrapDataLeave([&] { return ListKeysL(aTable, aKeys); });
}

TInt CSQLOperator::ListKeysL(const char* aTable, CVector<TFieldValue>*& aKeys)
{
    THeldPtr<IDataAdapter> table;
    TInt result = OpenTableL(aTable, table);
    if (result != KErrNone)
        return result;
    TStatement statement;
    statement.iText = std::string("SELECT ") + table->ColumnName(table->KeyColumn()) + " FROM " +
                      aTable + ";";
    if ((result = statement.Run(*iDatabase, false)) != KErrNone)
        return result;
    TCursorPtr cursor(iDatabase->CursorL());
    THeldPtr<CVector<TFieldValue>> keys(CVector<TFieldValue>::NewL(0, 5));
    for (; cursor->HasRow(); cursor->Next()) {
        const MSqlRow* row = cursor->CurrentRow();
        TInt key = 0;
        if (row == nullptr)
            return KErrStorageNoRow;
        // Rows that are not a single integer cell are passed over without an error; aKeys is set
        // only once all rows are done.
        if (row->ColumnCount() == 1 && row->IntAt(0, key))
            keys->Append(IntField(key));
    }
    aKeys = keys.release();
    return KErrNone;
}

TInt CSQLOperator::Search(const char* aTable, const CSearchStructure& aCriteria,
                          CVector<IDataAdapter*>& aFound)
{
    return TrapDataLeave([&] { return SearchL(aTable, aCriteria, aFound); });
}

TInt CSQLOperator::SearchL(const char* aTable, const CSearchStructure& aCriteria,
                           CVector<IDataAdapter*>& aFound)
{
    THeldPtr<IDataAdapter> table;
    TInt result = OpenTableL(aTable, table);
    if (result != KErrNone)
        return result;
    TStatement statement;
    statement.iText = std::string("SELECT * FROM ") + aTable;
    for (TInt i = 0; i < aCriteria.Count(); ++i) {
        const TInt column = aCriteria.FieldAt(i);
        // A criterion on a column the table lacks matches nothing.
        if (column < 0 || column >= table->ColumnCount() ||
            table->ColumnType(column) != aCriteria.TypeAt(i))
            return KErrNone;
        // The first criterion brings WHERE and later ones AND, as in WHERE a = ? AND b = ?, and
        // AddL is called in the same order, so the values meet their own placeholders. Without
        // criteria the whole table is selected.
        statement.iText += std::string(i == 0 ? " WHERE " : " AND ") + table->ColumnName(column) +
                           " = ?";
        statement.AddL(aCriteria.TypeAt(i), aCriteria.ValueAt(i), true);
    }
    const TInt order = aCriteria.OrderBy();
    // A column name cannot be bound, so it comes from the adapter; an index outside the table,
    // such as -1, adds no ordering.
    if (order >= 0 && order < table->ColumnCount())
        statement.iText += std::string(" ORDER BY ") + table->ColumnName(order);
    statement.iText += ";";
    if ((result = statement.Run(*iDatabase, false)) != KErrNone)
        return result;
    // Declared after the statement, so the cursor is released first and the byte strings, which
    // were bound without being handed over, outlive it.
    TCursorPtr cursor(iDatabase->CursorL());
    for (; cursor->HasRow(); cursor->Next()) {
        const MSqlRow* row = cursor->CurrentRow();
        if (row == nullptr)
            return KErrStorageNoRow;
        THeldPtr<IDataAdapter> adapter = TableAdapterL(aTable, iHost);
        if ((result = ReadRowL(*adapter, *row)) != KErrNone)
            return result;
        aFound.Append(adapter.get());
        adapter.release();
    }
    return KErrNone;
}

TInt CSQLOperator::FetchByKey(const char* aTable, TInt aColumn, TFieldValue aKey,
                              IDataAdapter*& aAdapter)
{
    return TrapDataLeave([&]() -> TInt {
        THeldPtr<IDataAdapter> table = TableAdapterL(aTable, iHost);
        if (!table)
            return KErrStorageOpen;
        THeldPtr<CSearchStructure> criteria(CSearchStructure::NewL());
        // The type comes from the empty table adapter, as it is not passed along with aKey;
        // AddCriterionL copies the key, so it stays the caller's.
        criteria->AddCriterionL(aColumn, table->ColumnType(aColumn), aKey);
        TAdapterListPtr found(CVector<IDataAdapter*>::NewL(0, 5));
        const TInt result = SearchL(aTable, *criteria, *found);
        if (result != KErrNone)
            return result;
        if (found->Count() == 0)
            return KErrNotFound;
        aAdapter = *found->At(0);
        // The first adapter now belongs to the caller; nulling its slot keeps the list from
        // releasing it along with the rest.
        found->Set(0, nullptr);
        return KErrNone;
    });
}

TInt CSQLOperator::FindStoredL(IDataAdapter& aAdapter, TFieldValue& aKey)
{
    THeldPtr<CDataAdapterSearchStructure> criteria(CDataAdapterSearchStructure::NewL(aAdapter));
    TAdapterListPtr found(CVector<IDataAdapter*>::NewL(0, 5));
    const TInt result = SearchL(aAdapter.TableName(), *criteria, *found);
    if (result != KErrNone)
        return result;
    if (found->Count() == 0)
        return KErrNotFound;
    IDataAdapter& first = **found->At(0);
    // Only the first match counts. GetField hands out a value of its own, so aKey outlives the
    // adapters in found.
    return first.GetField(aKey, first.KeyColumn());
}

TInt CSQLOperator::Save(IDataAdapter& aAdapter)
{
    return TrapDataLeave([&] { return SaveL(aAdapter); });
}

TInt CSQLOperator::SaveL(IDataAdapter& aAdapter)
{
    const TInt key = aAdapter.KeyColumn();
    TFieldValue stored = nullptr;
    TInt result = FindStoredL(aAdapter, stored);
    // An equal record is already there: the adapter takes its key and nothing is written, so
    // saving the same object twice adds one row.
    if (result == KErrNone) {
        aAdapter.SetField(stored, key);
        return KErrNone;
    }
    if (result != KErrNotFound)
        return result;
    TStatement statement;
    std::string columns, formatColumns;
    std::vector<TInt> formats;
    for (TInt i = 0; i < aAdapter.ColumnCount(); ++i) {
        const IDataAdapter::DATATYPE type = aAdapter.ColumnType(i);
        TFieldValue value = nullptr;
        if ((result = aAdapter.GetField(value, i)) != KErrNone)
            return result;
        // Without an id of its own the record gets the database's.
        if (type == IDataAdapter::EDataId && FieldInt(value) < 0)
            continue;
        // Format codes are set aside and bound after all the columns, in the order ReadRowL
        // expects: a time column t adds t_type at the end of the column list.
        if (type == IDataAdapter::EDataTime) {
            formats.push_back(static_cast<CTimeObject*>(value)->Format());
            formatColumns += std::string(formatColumns.empty() ? "" : ", ") +
                             aAdapter.ColumnName(i) + "_type";
        }
        columns += std::string(columns.empty() ? "" : ", ") + aAdapter.ColumnName(i);
        statement.AddL(type, value, false);
    }
    for (TInt format : formats)
        statement.AddIntL(format);
    // One mark per bound value, formats included: 3 columns, one of them a time, give ?, ?, ?, ?.
    std::string placeholders;
    for (std::size_t i = 0; i < statement.Count(); ++i)
        placeholders += i == 0 ? "?" : ", ?";
    statement.iText = std::string("INSERT INTO ") + aAdapter.TableName() + " (" + columns +
                      (formatColumns.empty() ? "" : ", " + formatColumns) + ") VALUES (" +
                      placeholders + ");";
    if ((result = statement.Run(*iDatabase, true)) != KErrNone)
        return result;
    // Searched again because an id chosen by the database is not known here; the key found then
    // goes back into the adapter.
    if ((result = FindStoredL(aAdapter, stored)) != KErrNone)
        return result;
    aAdapter.SetField(stored, key);
    return KErrNone;
}

TInt CSQLOperator::Delete(IDataAdapter& aAdapter)
{
    return TrapDataLeave([&] { return DeleteL(aAdapter); });
}

TInt CSQLOperator::DeleteL(IDataAdapter& aAdapter)
{
    TFieldValue stored = nullptr;
    TInt result = FindStoredL(aAdapter, stored);
    if (result != KErrNone)
        return result;
    const TInt key = aAdapter.KeyColumn();
    TStatement statement;
    statement.iText = std::string("DELETE FROM ") + aAdapter.TableName() + " WHERE " +
                      aAdapter.ColumnName(key) + " = ? ;";
    // Deletes by the stored key, not by the key in aAdapter, which may differ or not be set yet.
    statement.AddL(aAdapter.ColumnType(key), stored, false);
    return statement.Run(*iDatabase, true);
}
