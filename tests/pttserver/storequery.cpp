/*
 * Opens the store read-only for a single query and closes it again, so a failure at any step gives
 * the same empty string as a missing row.
 */
#include "storequery.h"

#include <sqlite3.h>

namespace servertest {

std::string QueryStore(const std::filesystem::path& aData, const char* aSql,
                       const std::string& aArgument)
{
    sqlite3* db = nullptr;
    std::string value;
    if (sqlite3_open_v2((aData / "pttserver.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) ==
        SQLITE_OK) {
        sqlite3_stmt* query = nullptr;
        // A NULL or zero-length value has a null blob and stays empty; the byte count keeps
        // embedded zeros.
        if (sqlite3_prepare_v2(db, aSql, -1, &query, nullptr) == SQLITE_OK &&
            sqlite3_bind_text(query, 1, aArgument.c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK &&
            sqlite3_step(query) == SQLITE_ROW && sqlite3_column_blob(query, 0) != nullptr)
            value.assign(static_cast<const char*>(sqlite3_column_blob(query, 0)),
                         std::size_t(sqlite3_column_bytes(query, 0)));
        sqlite3_finalize(query);
    }
    // Runs after a failed open too, which can still leave a handle to free.
    sqlite3_close(db);
    return value;
}

} // namespace servertest
