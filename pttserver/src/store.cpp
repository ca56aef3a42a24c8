/*
 * Reads and writes the server's lasting state through one SQLite connection that all methods
 * share. Each method takes iLock, prepares a TSqlStatement, binds its values in the order of the
 * question marks and steps it. The statement is finalized before the lock is released, and an
 * SQLite failure leaves the method as an exception. Look-ups of a single row return nothing when
 * there is no row, which differs from a row with empty text.
 */
#include "store.h"

#include <stdexcept>

#include "sqlstatement.h"

namespace pttserver {

namespace {

// Must equal the user_version that KSchema sets at its end.
constexpr int KSchemaVersion = 1;

// Runs at every start. IF NOT EXISTS keeps existing tables and their rows, so a column changed
// here does not reach a database that already has the table. AUTOINCREMENT never gives out a
// deleted row's id again, so an old id cannot come to mean a newer row.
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

TStore::TStore(const std::filesystem::path& aDirectory) : iDb(OpenStoreDatabase(aDirectory))
{
    try {
        TSqlStatement version(iDb, "PRAGMA user_version");
        version.Step();
        // A new database reports 0 and passes, as does 1; a 2 is refused. The check must precede
        // the schema, which would overwrite the newer number with 1.
        if (version.Number(0) > KSchemaVersion)
            throw std::runtime_error(aDirectory.string() + ": written by a newer server");
        ExecuteSql(iDb, KSchema);
    } catch (...) {
        // The destructor does not run when the constructor throws, so the connection is closed
        // here. The version statement is already finalized, as it is local to the try block.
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
    // The temporary statement lives until the semicolon, so it is stepped and finalized while the
    // lock is held.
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
    // Braces fill the fields in their declared order, so the SELECT's columns must keep that order
    // too. The other look-ups rely on the same.
    return TPresence{query.Number(0), query.Text(1)};
}

void TStore::SetPreference(const std::string& aAddress, int aKind, const std::string& aFirst,
                           const std::string& aSecond)
{
    std::lock_guard lock(iLock);
    // The key is address and kind together, so this replaces one kind and leaves the user's others
    // alone.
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
    // Deleting a registration that does not exist changes no row and is no error.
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

// The first event from a contact makes a row with count 1, the next raises it to 2 and takes over
// the newer time and name. The row keeps its id throughout. aEvent's own iId and iCount are not
// used.
void TStore::AddMissedEvent(const std::string& aAddress, const TMissedEvent& aEvent)
{
    std::lock_guard lock(iLock);
    TSqlStatement(iDb, "INSERT INTO missed_event (address, contact, name, time, count) "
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
    // Ordered by id, so by when each contact's row was made; a later event from the same contact
    // does not move it.
    TSqlStatement query(iDb, "SELECT id, contact, name, time, count FROM missed_event "
                          "WHERE address = ? ORDER BY id");
    query.Bind(aAddress);
    std::vector<TMissedEvent> events;
    while (query.Step())
        events.push_back({query.Number64(0), query.Text(1), query.Text(2), query.Number64(3),
                          query.Number64(4)});
    return events;
}

// The row stays with count 0 and still appears in MissedEvents; the contact's next event brings it
// back to 1 under the same id.
void TStore::MarkMissedEventRead(const std::string& aAddress, std::int64_t aId)
{
    std::lock_guard lock(iLock);
    TSqlStatement(iDb, "UPDATE missed_event SET count = 0 WHERE address = ? AND id = ?")
        .Bind(aAddress)
        .Bind(aId)
        .Step();
}

// Unlike marking as read, this drops the row, so the contact's next event starts a new one with a
// higher id, at the end of the list.
void TStore::RemoveMissedEvent(const std::string& aAddress, std::int64_t aId)
{
    std::lock_guard lock(iLock);
    TSqlStatement(iDb, "DELETE FROM missed_event WHERE address = ? AND id = ?")
        .Bind(aAddress)
        .Bind(aId)
        .Step();
}

// The database assigns the id; aItem.iId is ignored. Each call adds a row, even for a peer already
// listed.
void TStore::AddRecentItem(const std::string& aAddress, const TRecentItem& aItem)
{
    std::lock_guard lock(iLock);
    TSqlStatement(iDb, "INSERT INTO recent_item (address, peer, name, text, time) "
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
    // Newest means last added: the order follows the id, not the item's time.
    TSqlStatement query(iDb, "SELECT id, peer, name, text, time FROM recent_item "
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
    TSqlStatement remove(iDb, "DELETE FROM recent_item WHERE address = ? AND id = ?");
    remove.Bind(aAddress).Bind(aId).Step();
    // SQLite counts changes per connection, so this must be read under the same lock as the
    // delete, before another thread's write replaces the count.
    return remove.Changes() > 0;
}

// Keeps one id per user, stored as given: it is not looked up in recent_item, and a lower id
// replaces a higher one.
void TStore::SetRecentRead(const std::string& aAddress, std::int64_t aId)
{
    std::lock_guard lock(iLock);
    TSqlStatement(iDb, "INSERT OR REPLACE INTO recent_read (address, item) VALUES (?, ?)")
        .Bind(aAddress)
        .Bind(aId)
        .Step();
}

std::optional<std::int64_t> TStore::RecentRead(const std::string& aAddress)
{
    std::lock_guard lock(iLock);
    TSqlStatement query(iDb, "SELECT item FROM recent_read WHERE address = ?");
    if (!query.Bind(aAddress).Step())
        return std::nullopt;
    return query.Number64(0);
}

// A later verifier for the same address replaces the earlier one, so Verifiers returns at most one
// pair per address.
void TStore::SetVerifier(const std::string& aAddress, const std::string& aVerifier)
{
    std::lock_guard lock(iLock);
    TSqlStatement(iDb, "INSERT OR REPLACE INTO credential (address, verifier) VALUES (?, ?)")
        .Bind(aAddress)
        .Bind(aVerifier)
        .Step();
}

std::vector<std::pair<std::string, std::string>> TStore::Verifiers()
{
    std::lock_guard lock(iLock);
    // There is no ORDER BY, so callers cannot rely on the order of the pairs.
    TSqlStatement query(iDb, "SELECT address, verifier FROM credential");
    std::vector<std::pair<std::string, std::string>> verifiers;
    while (query.Step())
        verifiers.emplace_back(query.Text(0), query.Text(1));
    return verifiers;
}

} // namespace pttserver
