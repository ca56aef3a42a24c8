// The SQL database object on SQLite. Text 1 of Open is the database file;
// texts 2 and 3 are not used. Rows are collected when a statement runs, so
// a cursor outlives the statement.
#include <sqlite3.h>

#include <cstdio>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "cryptoapi/errors.h"
#include "cryptoapi/sqldatabase.h"
#include "kvcommon/errors.h"
#include "names.h"
#include "objects.h"

namespace {

// Times are kept as sortable text.
constexpr char KTimeFormat[] = "%04d-%02d-%02d %02d:%02d:%02d";

// Only a time with fields in their ranges has that text, and reads back.
bool HasTimeText(const STimeData& aTime) noexcept
{
    // The ranges keep the fields at fixed widths, which makes text order the same as time order:
    // the year 987 is written 0987. A year of 10000 would sort before 2024.
    return aTime.iYear >= 0 && aTime.iYear <= 9999 && aTime.iMonth >= 1 && aTime.iMonth <= 12 &&
           aTime.iDay >= 1 && aTime.iDay <= 31 && aTime.iHour >= 0 && aTime.iHour <= 23 &&
           aTime.iMinute >= 0 && aTime.iMinute <= 59 && aTime.iSecond >= 0 &&
           aTime.iSecond <= 59;
}

using TCell = std::variant<std::monostate, sqlite3_int64, std::string>;
using TRow = std::vector<TCell>;

// A view of one row that holds only a reference, so the row must stay in place for as long as the
// view is used.
class TRowView final : public MSqlRow
{
public:
    explicit TRowView(const TRow& aRow) noexcept : iRow(aRow) {}
    TInt ColumnCount() const override { return TInt(iRow.size()); }
    // Gives false and leaves aValue alone unless the cell is an integer that fits 32 bits:
    // 3000000000 is refused, and so is the text "42".
    TBool IntAt(TInt aIndex, TInt& aValue) const override
    {
        const auto* value = Cell<sqlite3_int64>(aIndex);
        if (value == nullptr || *value < INT32_MIN || *value > INT32_MAX)
            return false;
        aValue = TInt(*value);
        return true;
    }
    TBool TimeAt(TInt aIndex, STimeData& aTime) const override
    {
        const auto* text = Cell<std::string>(aIndex);
        STimeData time;
        // Catches anything after the seconds. "2024-01-02 03:04:05" fills 6 fields and is
        // accepted, the same text with a Z after it fills 7, and a date alone fills 3. Parsing
        // into a local leaves aTime untouched on failure.
        char end = 0;
        if (text == nullptr || std::sscanf(text->c_str(), "%d-%d-%d %d:%d:%d%c", &time.iYear,
                                           &time.iMonth, &time.iDay, &time.iHour, &time.iMinute,
                                           &time.iSecond, &end) != 6)
            return false;
        aTime = time;
        return true;
    }
    // Null means that the index is out of range or that the cell holds NULL or an integer. An
    // empty text is still a string cell and does not count as missing.
    CKVString* BytesAtL(TInt aIndex) const override
    {
        const auto* bytes = Cell<std::string>(aIndex);
        if (bytes == nullptr)
            return nullptr;
        return CBufData::NewFromDataL(reinterpret_cast<const TUint8*>(bytes->data()),
                                      TInt(bytes->size()));
    }

private:
    template <typename T>
    const T* Cell(TInt aIndex) const noexcept
    {
        if (aIndex < 0 || std::size_t(aIndex) >= iRow.size())
            return nullptr;
        // get_if gives null when the cell holds another type, so callers need one check for both a
        // bad index and a wrong type.
        return std::get_if<T>(&iRow[std::size_t(aIndex)]);
    }
    const TRow& iRow;
};

// Owns the rows of one query. iView holds the view of row iPosition, or nothing once the rows are
// used up. iRows does not change after construction, so the view's reference stays good.
class CCursor final : public CSqlCursor
{
public:
    explicit CCursor(std::vector<TRow>&& aRows) : iRows(std::move(aRows))
    {
        if (!iRows.empty())
            iView.emplace_back(iRows.front());
    }
    void Release() override { delete this; }
    const MSqlRow* CurrentRow() const override { return HasRow() ? &iView.back() : nullptr; }
    TBool HasRow() const override { return iPosition < iRows.size(); }
    // Replaces the view, so a pointer from CurrentRow must not be used after this call. Past the
    // last row it does nothing.
    void Next() override
    {
        if (!HasRow())
            return;
        ++iPosition;
        // A view has a reference member and cannot be assigned, so the old one is removed and a
        // new one made.
        iView.clear();
        if (HasRow())
            iView.emplace_back(iRows[iPosition]);
    }

private:
    std::vector<TRow> iRows;
    std::size_t iPosition = 0;
    std::vector<TRowView> iView;
};

// One connection, with at most one prepared statement and the rows of the last run. The order is
// Open, Prepare, Bind for the parameters, Step, then CursorL; Execute joins Prepare and Step when
// there is nothing to bind.
class CSqlDatabase final : public CBaseSqlDatabase
{
public:
    explicit CSqlDatabase(MCryptoHost* aHost) noexcept : CBaseSqlDatabase(aHost)
    {
        SetType(ECryptoTypeSqlDatabase);
    }
    ~CSqlDatabase() override { Close(); }
    void Release() override { delete this; }

    // Accepts mode 3 only. Once the arguments pass, the present database is closed before the new
    // one is tried, so a failed open leaves the object closed.
    TInt Open(const char* aText1, const char*, const char*, TInt aMode) override
    {
        if (aText1 == nullptr || aMode != 3)
            return KErrCryptoArgument;
        Close();
        sqlite3* database = nullptr;
        const int rc = sqlite3_open_v2(aText1, &database,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        if (rc != SQLITE_OK) {
            // SQLite usually hands out a connection even when opening fails, and it has to be
            // closed all the same. Closing null does nothing.
            sqlite3_close(database);
            return KErrCryptoLibrary;
        }
        iDatabase = database;
        return KErrNone;
    }
    TBool IsOpen() const override { return iDatabase != nullptr; }
    void Close() override
    {
        // The statement goes first: sqlite3_close refuses to close a connection that still has
        // one.
        Finalise();
        if (iDatabase != nullptr) {
            sqlite3_close(iDatabase);
            iDatabase = nullptr;
        }
    }
    TInt Execute(const char* aStatement) override
    {
        const TInt result = Prepare(aStatement);
        return result == KErrNone ? Step() : result;
    }
    // Drops the earlier statement and rows before anything is checked, so after a failure CursorL
    // yields an empty cursor, not the rows of an older query.
    TInt Prepare(const char* aStatement) override
    {
        Finalise();
        iRows.clear();
        if (iDatabase == nullptr || aStatement == nullptr)
            return KErrCryptoNotInitialised;
        const char* tail = nullptr;
        // Empty text or a lone comment succeeds in SQLite but gives no statement, hence the second
        // test.
        if (sqlite3_prepare_v2(iDatabase, aStatement, -1, &iStatement, &tail) != SQLITE_OK ||
            iStatement == nullptr)
            return KErrCryptoLibrary;
        // One statement only: anything but blanks after it is refused.
        while (*tail == ' ' || *tail == '\n' || *tail == '\t')
            ++tail;
        // "SELECT 1; " passes, as only a blank follows the statement. "SELECT 1; SELECT 2" is
        // refused, and the first statement is finalised so that Step cannot run it.
        if (*tail != 0) {
            Finalise();
            return KErrCryptoArgument;
        }
        return KErrNone;
    }
    TInt Bind(TInt aIndex, TInt aType, const void* aValue, TBool aTakeOwnership) override;
    TInt Step() override;
    // Reads every row into iRows; sqlite's last result.
    int StepRows();
    // The rows leave the database first, so a cursor that cannot be made
    // frees them rather than keeping them until the next query.
    CSqlCursor* CursorL() override
    {
        // The rows are handed over, not copied: a second call for the same query gets an empty
        // cursor.
        std::vector<TRow> rows = std::exchange(iRows, {});
        return new CCursor(std::move(rows));
    }

private:
    void Finalise() noexcept
    {
        // Finalising null does nothing, so this may be called whether or not a statement is there.
        sqlite3_finalize(iStatement);
        iStatement = nullptr;
    }

    sqlite3* iDatabase = nullptr;
    sqlite3_stmt* iStatement = nullptr;
    std::vector<TRow> iRows;
};

TInt CSqlDatabase::Bind(TInt aIndex, TInt aType, const void* aValue, TBool aTakeOwnership)
{
    // Only byte strings can be handed over; for other types aTakeOwnership has no effect. The
    // guard releases the string on each way out, errors included. That may happen right after
    // binding because SQLite has made its own copy by then.
    if (aType == ESqlBytes && aTakeOwnership && aValue != nullptr) {
        // Made by the caller's module: freed through its own Release.
        struct TReleaseString
        {
            CKVString* iString;
            ~TReleaseString() { iString->Release(); }
        } owned{static_cast<CKVString*>(const_cast<void*>(aValue))};
        return Bind(aIndex, aType, aValue, false);
    }
    if (iStatement == nullptr)
        return KErrCryptoNotInitialised;
    if (aValue == nullptr || aIndex < 0)
        return KErrCryptoArgument;
    // Callers count parameters from 0 and SQLite from 1: index 0 binds the first one.
    const int index = aIndex + 1;
    int rc = SQLITE_MISUSE;
    switch (aType) {
    case ESqlInt:
    case ESqlId:
        rc = sqlite3_bind_int(iStatement, index, *static_cast<const TInt*>(aValue));
        break;
    case ESqlBool:
    case ESqlChar:
        // These types are read as a single unsigned byte, so a char of 200 is bound as 200 and not
        // as a negative number.
        rc = sqlite3_bind_int(iStatement, index, *static_cast<const TUint8*>(aValue));
        break;
    case ESqlTime: {
        const auto& t = *static_cast<const STimeData*>(aValue);
        if (!HasTimeText(t))
            return KErrCryptoArgument;
        char text[64];
        const int length = std::snprintf(text, sizeof(text), KTimeFormat, t.iYear, t.iMonth,
                                         t.iDay, t.iHour, t.iMinute, t.iSecond);
        // SQLITE_TRANSIENT makes SQLite copy the text, which is needed because the buffer is gone
        // when Bind returns. The text is 19 characters long.
        rc = sqlite3_bind_text(iStatement, index, text, length, SQLITE_TRANSIENT);
        break;
    }
    case ESqlBytes: {
        const auto& bytes = *static_cast<const CKVString*>(aValue);
        // A blob with a null pointer would be bound as NULL. The zero-length zeroblob keeps an
        // empty string apart from a missing value.
        rc = bytes.Length() > 0 ? sqlite3_bind_blob(iStatement, index, bytes.Ptr(), bytes.Length(),
                                                    SQLITE_TRANSIENT)
                                : sqlite3_bind_zeroblob(iStatement, index, 0);
        break;
    }
    default:
        return KErrCryptoNotSupported;
    }
    return rc == SQLITE_OK ? KErrNone : KErrCryptoArgument;
}

// Runs the statement to its end in one call and finalises it. A second Step without a new Prepare
// returns KErrCryptoNotInitialised, and parameters have to be bound again for another run.
TInt CSqlDatabase::Step()
{
    if (iStatement == nullptr)
        return KErrCryptoNotInitialised;
    iRows.clear();
    int rc = SQLITE_ROW;
    try {
        rc = StepRows();
    } catch (...) {
        // Out of memory part-way: keep neither the rows read nor the query.
        std::vector<TRow>().swap(iRows);
        Finalise();
        throw;
    }
    Finalise();
    return rc == SQLITE_DONE ? KErrNone : KErrCryptoLibrary;
}

int CSqlDatabase::StepRows()
{
    int rc = SQLITE_ROW;
    // Ends on SQLITE_DONE or on an error, and Step tells the two apart by the returned code.
    while ((rc = sqlite3_step(iStatement)) == SQLITE_ROW) {
        const int count = sqlite3_column_count(iStatement);
        TRow row;
        row.reserve(std::size_t(count));
        for (int i = 0; i < count; ++i) {
            switch (sqlite3_column_type(iStatement, i)) {
            case SQLITE_INTEGER:
                row.emplace_back(sqlite3_column_int64(iStatement, i));
                break;
            case SQLITE_NULL:
                row.emplace_back(std::monostate{});
                break;
            default: {
                // Covers text, blobs and floating-point values; SQLite turns the last into text.
                // The pointer is asked for before the length, because that call may convert the
                // value and the length must be that of the converted form.
                const auto* bytes = static_cast<const char*>(sqlite3_column_blob(iStatement, i));
                const int length = sqlite3_column_bytes(iStatement, i);
                // SQLite gives a null pointer for an empty blob. It becomes an empty string, so
                // that BytesAtL does not take it for NULL.
                row.emplace_back(bytes == nullptr ? std::string()
                                                  : std::string(bytes, std::size_t(length)));
            }
            }
        }
        iRows.push_back(std::move(row));
    }
    return rc;
}

} // namespace

CBaseCryptoObject* NewSqlDatabaseL(MCryptoHost* aHost)
{
    return NamedL(new CSqlDatabase(aHost), KNameSqlDatabase, sizeof(KNameSqlDatabase));
}
