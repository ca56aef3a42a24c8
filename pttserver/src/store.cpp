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
CREATE TABLE IF NOT EXISTS missed_event (
  id INTEGER PRIMARY KEY AUTOINCREMENT, address TEXT NOT NULL, contact TEXT NOT NULL,
  name TEXT NOT NULL, time INTEGER NOT NULL, count INTEGER NOT NULL, UNIQUE (address, contact));
CREATE TABLE IF NOT EXISTS recent_item (
  id INTEGER PRIMARY KEY AUTOINCREMENT, address TEXT NOT NULL, peer TEXT NOT NULL,
  name TEXT NOT NULL, text TEXT NOT NULL, time INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS recent_read (address TEXT PRIMARY KEY, item INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS credential (address TEXT PRIMARY KEY, verifier TEXT NOT NULL);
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
    TStatement& Bind(std::int64_t aNumber)
    {
        if (sqlite3_bind_int64(iStatement, ++iBound, aNumber) != SQLITE_OK)
            Fail();
        return *this;
    }
    std::int64_t Number64(int aColumn) { return sqlite3_column_int64(iStatement, aColumn); }
    // The rows the last step changed.
    int Changes() const { return sqlite3_changes(iDb); }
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

void TStore::AddMissedEvent(const std::string& aAddress, const TMissedEvent& aEvent)
{
    std::lock_guard lock(iLock);
    TStatement(iDb, "INSERT INTO missed_event (address, contact, name, time, count) "
                    "VALUES (?, ?, ?, ?, 1) ON CONFLICT (address, contact) DO UPDATE SET "
                    "count = count + 1, time = excluded.time, name = excluded.name")
        .Bind(aAddress)
        .Bind(aEvent.iContact)
        .Bind(aEvent.iName)
        .Bind(aEvent.iTime)
        .Step();
}

std::vector<TMissedEvent> TStore::MissedEvents(const std::string& aAddress)
{
    std::lock_guard lock(iLock);
    TStatement query(iDb, "SELECT id, contact, name, time, count FROM missed_event "
                          "WHERE address = ? ORDER BY id");
    query.Bind(aAddress);
    std::vector<TMissedEvent> events;
    while (query.Step())
        events.push_back({query.Number64(0), query.Text(1), query.Text(2), query.Number64(3),
                          query.Number64(4)});
    return events;
}

void TStore::MarkMissedEventRead(const std::string& aAddress, std::int64_t aId)
{
    std::lock_guard lock(iLock);
    TStatement(iDb, "UPDATE missed_event SET count = 0 WHERE address = ? AND id = ?")
        .Bind(aAddress)
        .Bind(aId)
        .Step();
}

void TStore::RemoveMissedEvent(const std::string& aAddress, std::int64_t aId)
{
    std::lock_guard lock(iLock);
    TStatement(iDb, "DELETE FROM missed_event WHERE address = ? AND id = ?")
        .Bind(aAddress)
        .Bind(aId)
        .Step();
}

void TStore::AddRecentItem(const std::string& aAddress, const TRecentItem& aItem)
{
    std::lock_guard lock(iLock);
    TStatement(iDb, "INSERT INTO recent_item (address, peer, name, text, time) "
                    "VALUES (?, ?, ?, ?, ?)")
        .Bind(aAddress)
        .Bind(aItem.iPeer)
        .Bind(aItem.iName)
        .Bind(aItem.iText)
        .Bind(aItem.iTime)
        .Step();
}

std::vector<TRecentItem> TStore::RecentItems(const std::string& aAddress)
{
    std::lock_guard lock(iLock);
    TStatement query(iDb, "SELECT id, peer, name, text, time FROM recent_item "
                          "WHERE address = ? ORDER BY id DESC");
    query.Bind(aAddress);
    std::vector<TRecentItem> items;
    while (query.Step())
        items.push_back({query.Number64(0), query.Text(1), query.Text(2), query.Text(3),
                         query.Number64(4)});
    return items;
}

bool TStore::RemoveRecentItem(const std::string& aAddress, std::int64_t aId)
{
    std::lock_guard lock(iLock);
    TStatement remove(iDb, "DELETE FROM recent_item WHERE address = ? AND id = ?");
    remove.Bind(aAddress).Bind(aId).Step();
    return remove.Changes() > 0;
}

void TStore::SetRecentRead(const std::string& aAddress, std::int64_t aId)
{
    std::lock_guard lock(iLock);
    TStatement(iDb, "INSERT OR REPLACE INTO recent_read (address, item) VALUES (?, ?)")
        .Bind(aAddress)
        .Bind(aId)
        .Step();
}

std::optional<std::int64_t> TStore::RecentRead(const std::string& aAddress)
{
    std::lock_guard lock(iLock);
    TStatement query(iDb, "SELECT item FROM recent_read WHERE address = ?");
    if (!query.Bind(aAddress).Step())
        return std::nullopt;
    return query.Number64(0);
}

void TStore::SetVerifier(const std::string& aAddress, const std::string& aVerifier)
{
    std::lock_guard lock(iLock);
    TStatement(iDb, "INSERT OR REPLACE INTO credential (address, verifier) VALUES (?, ?)")
        .Bind(aAddress)
        .Bind(aVerifier)
        .Step();
}

std::vector<std::pair<std::string, std::string>> TStore::Verifiers()
{
    std::lock_guard lock(iLock);
    TStatement query(iDb, "SELECT address, verifier FROM credential");
    std::vector<std::pair<std::string, std::string>> verifiers;
    while (query.Step())
        verifiers.emplace_back(query.Text(0), query.Text(1));
    return verifiers;
}

} // namespace pttserver
