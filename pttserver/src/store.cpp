#include "store.h"

#include <stdexcept>

#include "sqlstatement.h"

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

TStore::TStore(const std::filesystem::path& aDirectory) : iDb(OpenStoreDatabase(aDirectory))
{
    try {
        TSqlStatement version(iDb, "PRAGMA user_version");
        version.Step();
        if (version.Number(0) > KSchemaVersion)
            throw std::runtime_error(aDirectory.string() + ": written by a newer server");
        ExecuteSql(iDb, KSchema);
    } catch (...) {
        sqlite3_close(iDb);
        throw;
    }
}

TStore::~TStore()
{
    sqlite3_close(iDb);
}

void TStore::SetPresence(const std::string& aAddress, const TPresence& aPresence)
{
    std::lock_guard lock(iLock);
    TSqlStatement(iDb, "INSERT OR REPLACE INTO presence (address, status, text) VALUES (?, ?, ?)")
        .Bind(aAddress)
        .Bind(aPresence.iStatus)
        .Bind(aPresence.iText)
        .Step();
}

std::optional<TPresence> TStore::Presence(const std::string& aAddress)
{
    std::lock_guard lock(iLock);
    TSqlStatement query(iDb, "SELECT status, text FROM presence WHERE address = ?");
    if (!query.Bind(aAddress).Step())
        return std::nullopt;
    return TPresence{query.Number(0), query.Text(1)};
}

void TStore::SetPreference(const std::string& aAddress, int aKind, const std::string& aFirst,
                           const std::string& aSecond)
{
    std::lock_guard lock(iLock);
    TSqlStatement(iDb, "INSERT OR REPLACE INTO preference (address, kind, first, second) "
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
    TSqlStatement query(iDb,
                        "SELECT first, second FROM preference WHERE address = ? AND kind = ?");
    if (!query.Bind(aAddress).Bind(aKind).Step())
        return std::nullopt;
    return std::make_pair(query.Text(0), query.Text(1));
}

void TStore::SetRegistration(const std::string& aAddress, const TRegistration& aRegistration)
{
    std::lock_guard lock(iLock);
    TSqlStatement(iDb, "INSERT OR REPLACE INTO registration (address, client, push_id) "
                    "VALUES (?, ?, ?)")
        .Bind(aAddress)
        .Bind(aRegistration.iClientText)
        .Bind(aRegistration.iPushId)
        .Step();
}

void TStore::RemoveRegistration(const std::string& aAddress)
{
    std::lock_guard lock(iLock);
    TSqlStatement(iDb, "DELETE FROM registration WHERE address = ?").Bind(aAddress).Step();
}

std::optional<TRegistration> TStore::Registration(const std::string& aAddress)
{
    std::lock_guard lock(iLock);
    TSqlStatement query(iDb, "SELECT client, push_id FROM registration WHERE address = ?");
    if (!query.Bind(aAddress).Step())
        return std::nullopt;
    return TRegistration{query.Text(0), query.Text(1)};
}

} // namespace pttserver
