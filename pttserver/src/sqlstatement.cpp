/*
 * Opens the store's SQLite connection and runs SQL that has no values to bind, turning SQLite's
 * error codes into exceptions.
 */
#include "sqlstatement.h"

namespace pttserver {

sqlite3* OpenStoreDatabase(const std::filesystem::path& aDirectory)
{
    std::filesystem::create_directories(aDirectory);
    const std::string file = (aDirectory / "pttserver.db").string();
    sqlite3* db = nullptr;
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) {
        // The message belongs to the handle, so it is copied before the close.
        const std::string reason = db != nullptr ? sqlite3_errmsg(db) : "out of memory";
        sqlite3_close(db);
        throw std::runtime_error(file + ": " + reason);
    }
    // A statement waits up to 5000 ms for another connection's lock before it fails as busy.
    sqlite3_busy_timeout(db, 5000);
    try {
        ExecuteSql(db, "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;");
    } catch (...) {
        sqlite3_close(db);
        throw;
    }
    return db;
}

void ExecuteSql(sqlite3* aDb, const char* aSql)
{
    char* error = nullptr;
    if (sqlite3_exec(aDb, aSql, nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string reason = error != nullptr ? error : "failed";
        sqlite3_free(error);
        throw std::runtime_error(reason);
    }
}

} // namespace pttserver
