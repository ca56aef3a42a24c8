#include "store.h"

#include <sqlite3.h>

#include <stdexcept>

namespace pttserver {

namespace {

constexpr int KSchemaVersion = 1;

const char* const KSchema = R"(
CREATE TABLE IF NOT EXISTS presence (
  address TEXT PRIMARY KEY, status INTEGER NOT NULL, text TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS preference (
  address TEXT NOT NULL, kind INTEGER NOT NULL, first TEXT NOT NULL, second TEXT NOT NULL,
  PRIMARY KEY (address, kind));
CREATE TABLE IF NOT EXISTS registration (
  address TEXT PRIMARY KEY, client TEXT NOT NULL, push_id TEXT NOT NULL);
PRAGMA user_version = 1;
)";

} // namespace

// One prepared statement with its values bound in order; never text pasted
// into SQL.
class TStore::TStatement
{
public:
    TStatement(sqlite3* aDb, const char* aSql) : iDb(aDb)
    {
        if (sqlite3_prepare_v2(aDb, aSql, -1, &iStatement, nullptr) != SQLITE_OK)
            Fail();
    }
    ~TStatement() { sqlite3_finalize(iStatement); }

    TStatement& Bind(const std::string& aText)
    {
        if (sqlite3_bind_text(iStatement, ++iBound, aText.data(), int(aText.size()),
                              SQLITE_TRANSIENT) != SQLITE_OK)
            Fail();
        return *this;
    }
    TStatement& Bind(int aNumber)
    {
        if (sqlite3_bind_int(iStatement, ++iBound, aNumber) != SQLITE_OK)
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
    int Number(int aColumn) { return sqlite3_column_int(iStatement, aColumn); }

private:
    [[noreturn]] void Fail() { throw std::runtime_error(sqlite3_errmsg(iDb)); }

    sqlite3* iDb;
    sqlite3_stmt* iStatement = nullptr;
    int iBound = 0;
};

TStore::TStore(const std::filesystem::path& aDirectory)
{
    std::filesystem::create_directories(aDirectory);
    const std::string file = (aDirectory / "pttserver.db").string();
    if (sqlite3_open(file.c_str(), &iDb) != SQLITE_OK) {
        const std::string reason = iDb != nullptr ? sqlite3_errmsg(iDb) : "out of memory";
        sqlite3_close(iDb);
        throw std::runtime_error(file + ": " + reason);
    }
    sqlite3_busy_timeout(iDb, 5000);
    try {
        // WAL with NORMAL keeps every commit through a crash or kill of the
        // process; only a power loss may take the last ones.
        Execute("PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;");
        TStatement version(iDb, "PRAGMA user_version");
        version.Step();
        if (version.Number(0) > KSchemaVersion)
            throw std::runtime_error(file + ": written by a newer server");
        Execute(KSchema);
    } catch (...) {
        sqlite3_close(iDb);
        throw;
    }
}

TStore::~TStore()
{
    sqlite3_close(iDb);
}

void TStore::Execute(const char* aSql)
{
    char* error = nullptr;
    if (sqlite3_exec(iDb, aSql, nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string reason = error != nullptr ? error : "failed";
        sqlite3_free(error);
        throw std::runtime_error(reason);
    }
}

void TStore::SetPresence(const std::string& aAddress, const TPresence& aPresence)
{
    std::lock_guard lock(iLock);
    TStatement(iDb, "INSERT OR REPLACE INTO presence (address, status, text) VALUES (?, ?, ?)")
        .Bind(aAddress)
        .Bind(aPresence.iStatus)
        .Bind(aPresence.iText)
        .Step();
}

std::optional<TPresence> TStore::Presence(const std::string& aAddress)
{
    std::lock_guard lock(iLock);
    TStatement query(iDb, "SELECT status, text FROM presence WHERE address = ?");
    if (!query.Bind(aAddress).Step())
        return std::nullopt;
    return TPresence{query.Number(0), query.Text(1)};
}

void TStore::SetPreference(const std::string& aAddress, int aKind, const std::string& aFirst,
                           const std::string& aSecond)
{
    std::lock_guard lock(iLock);
    TStatement(iDb, "INSERT OR REPLACE INTO preference (address, kind, first, second) "
                    "VALUES (?, ?, ?, ?)")
        .Bind(aAddress)
        .Bind(aKind)
        .Bind(aFirst)
        .Bind(aSecond)
        .Step();
}

std::optional<std::pair<std::string, std::string>> TStore::Preference(const std::string& aAddress,
                                                                      int aKind)
{
    std::lock_guard lock(iLock);
    TStatement query(iDb, "SELECT first, second FROM preference WHERE address = ? AND kind = ?");
    if (!query.Bind(aAddress).Bind(aKind).Step())
        return std::nullopt;
    return std::make_pair(query.Text(0), query.Text(1));
}

void TStore::SetRegistration(const std::string& aAddress, const TRegistration& aRegistration)
{
    std::lock_guard lock(iLock);
    TStatement(iDb, "INSERT OR REPLACE INTO registration (address, client, push_id) "
                    "VALUES (?, ?, ?)")
        .Bind(aAddress)
        .Bind(aRegistration.iClientText)
        .Bind(aRegistration.iPushId)
        .Step();
}

void TStore::RemoveRegistration(const std::string& aAddress)
{
    std::lock_guard lock(iLock);
    TStatement(iDb, "DELETE FROM registration WHERE address = ?").Bind(aAddress).Step();
}

std::optional<TRegistration> TStore::Registration(const std::string& aAddress)
{
    std::lock_guard lock(iLock);
    TStatement query(iDb, "SELECT client, push_id FROM registration WHERE address = ?");
    if (!query.Bind(aAddress).Step())
        return std::nullopt;
    return TRegistration{query.Text(0), query.Text(1)};
}

} // namespace pttserver
