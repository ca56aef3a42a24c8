// One prepared statement of the server's store with its values bound in
// order; never text pasted into SQL. Failures throw std::runtime_error.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace pttserver {

// The store's database under aDirectory (pttserver.db, made as needed), in
// WAL mode: every commit survives a crash or kill of the process; only a
// power loss may take the last ones.
sqlite3* OpenStoreDatabase(const std::filesystem::path& aDirectory);
void ExecuteSql(sqlite3* aDb, const char* aSql);

class TSqlStatement
{
public:
    TSqlStatement(sqlite3* aDb, const char* aSql) : iDb(aDb)
    {
        if (sqlite3_prepare_v2(aDb, aSql, -1, &iStatement, nullptr) != SQLITE_OK)
            Fail();
    }
    ~TSqlStatement() { sqlite3_finalize(iStatement); }
    TSqlStatement(const TSqlStatement&) = delete;
    TSqlStatement& operator=(const TSqlStatement&) = delete;

    TSqlStatement& Bind(const std::string& aText)
    {
        if (sqlite3_bind_text(iStatement, ++iBound, aText.data(), int(aText.size()),
                              SQLITE_TRANSIENT) != SQLITE_OK)
            Fail();
        return *this;
    }
    TSqlStatement& BindBlob(const std::string& aBytes)
    {
        if (sqlite3_bind_blob(iStatement, ++iBound, aBytes.data(), int(aBytes.size()),
                              SQLITE_TRANSIENT) != SQLITE_OK)
            Fail();
        return *this;
    }
    TSqlStatement& Bind(int aNumber) { return Bind(std::int64_t(aNumber)); }
    TSqlStatement& Bind(std::int64_t aNumber)
    {
        if (sqlite3_bind_int64(iStatement, ++iBound, aNumber) != SQLITE_OK)
            Fail();
        return *this;
    }
    // True while there is a row.
    bool Step()
    {
        const int result = sqlite3_step(iStatement);
        if (result != SQLITE_ROW && result != SQLITE_DONE)
            Fail();
        return result == SQLITE_ROW;
    }
    std::string Text(int aColumn)
    {
        const auto* text = sqlite3_column_text(iStatement, aColumn);
        return text != nullptr ? std::string(reinterpret_cast<const char*>(text),
                                             std::size_t(sqlite3_column_bytes(iStatement, aColumn)))
                               : std::string();
    }
    std::string Blob(int aColumn)
    {
        const void* data = sqlite3_column_blob(iStatement, aColumn);
        return data != nullptr ? std::string(static_cast<const char*>(data),
                                             std::size_t(sqlite3_column_bytes(iStatement, aColumn)))
                               : std::string();
    }
    int Number(int aColumn) { return sqlite3_column_int(iStatement, aColumn); }
    // The rows the last step changed.
    int Changes() const { return sqlite3_changes(iDb); }
    std::int64_t Number64(int aColumn) { return sqlite3_column_int64(iStatement, aColumn); }

private:
    [[noreturn]] void Fail() { throw std::runtime_error(sqlite3_errmsg(iDb)); }

    sqlite3* iDb;
    sqlite3_stmt* iStatement = nullptr;
    int iBound = 0;
};

} // namespace pttserver
