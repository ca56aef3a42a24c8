/*
 * Keeps offline messages, reports for their senders and user certificates in one SQLite database
 * over a single connection. A message enters through Add, is handed out by NextWaiting until
 * Acknowledge or MarkRead sets its acknowledged flag, and stays stored until Delete. Those two
 * only answer a report; it is stored for the sender when the caller passes it to KeepReport, and
 * TakeReports returns it later. Methods that query hold iLock for their whole length and must not
 * call each other, as the mutex is not recursive.
 */
#include "offmsgstore.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <sstream>

#include "sqlstatement.h"

namespace pttserver {

namespace {

// AUTOINCREMENT keeps the id of a deleted message from being given out again, so an id that a
// report names cannot come to mean another message. An empty time means not set. IF NOT EXISTS
// leaves an existing table as it is: a column added here does not reach a database already made.
const char* const KSchema = R"(
CREATE TABLE IF NOT EXISTS offmsg (
  id INTEGER PRIMARY KEY AUTOINCREMENT, sender TEXT NOT NULL, recipient TEXT NOT NULL,
  status INTEGER NOT NULL, security INTEGER NOT NULL, content BLOB NOT NULL,
  attachments TEXT NOT NULL, sent TEXT NOT NULL, expires TEXT NOT NULL,
  delivered TEXT NOT NULL DEFAULT '', read TEXT NOT NULL DEFAULT '',
  acknowledged INTEGER NOT NULL DEFAULT 0);
CREATE INDEX IF NOT EXISTS offmsg_waiting ON offmsg (recipient, acknowledged, id);
CREATE TABLE IF NOT EXISTS offmsg_report (
  seq INTEGER PRIMARY KEY AUTOINCREMENT, sender TEXT NOT NULL, message INTEGER NOT NULL,
  status INTEGER NOT NULL, time TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS user_certificate (
  address TEXT PRIMARY KEY, serial TEXT NOT NULL, der BLOB NOT NULL);
CREATE INDEX IF NOT EXISTS user_certificate_serial ON user_certificate (serial);
)";

// RowOf reads these by position, from 0 for id to 10 for read; change both together.
const char* const KColumns = "id, sender, recipient, status, security, content, attachments, "
                             "sent, expires, delivered, read";

// Ids 3 and 17 become "3,17"; no ids become the empty text, which Carries leaves out of its
// search.
std::string JoinIds(const std::vector<std::int64_t>& aIds)
{
    std::string text;
    for (std::int64_t id : aIds)
        text += (text.empty() ? "" : ",") + std::to_string(id);
    return text;
}

std::vector<std::int64_t> SplitIds(const std::string& aText)
{
    std::vector<std::int64_t> ids;
    std::istringstream in(aText);
    for (std::string part; std::getline(in, part, ',');)
        ids.push_back(std::stoll(part));
    return ids;
}

TOffMsg RowOf(TSqlStatement& aRow)
{
    // The values also follow the order of TOffMsg's members, which this initialises by position.
    return {aRow.Number64(0), aRow.Text(1),  aRow.Text(2),           aRow.Number64(3),
            aRow.Number64(4), aRow.Blob(5),  SplitIds(aRow.Text(6)), aRow.Text(7),
            aRow.Text(8),     aRow.Text(9),  aRow.Text(10)};
}

} // namespace

TOffMsgStore::TOffMsgStore(const std::filesystem::path& aDirectory)
    : iDb(OpenStoreDatabase(aDirectory))
{
    try {
        ExecuteSql(iDb, KSchema);
    } catch (...) {
        // A constructor that throws gets no destructor call, so the connection is closed here.
        sqlite3_close(iDb);
        throw;
    }
}

TOffMsgStore::~TOffMsgStore()
{
    sqlite3_close(iDb);
}

TOffMsg TOffMsgStore::Add(TOffMsg aMessage)
{
    aMessage.iSent = NowText();
    aMessage.iDelivered.clear();
    aMessage.iRead.clear();
    std::lock_guard lock(iLock);
    TSqlStatement(iDb, "INSERT INTO offmsg (sender, recipient, status, security, content, "
                       "attachments, sent, expires) VALUES (?, ?, ?, ?, ?, ?, ?, ?)")
        .Bind(aMessage.iSender)
        .Bind(aMessage.iRecipient)
        .Bind(aMessage.iStatus)
        .Bind(aMessage.iSecurity)
        .BindBlob(aMessage.iContent)
        .Bind(JoinIds(aMessage.iAttachments))
        .Bind(aMessage.iSent)
        .Bind(aMessage.iExpires)
        .Step();
    // The last id belongs to the connection, not to the statement: read after unlocking, it could
    // be that of another thread's message.
    aMessage.iId = sqlite3_last_insert_rowid(iDb);
    return aMessage;
}

TWaiting TOffMsgStore::NextWaiting(const std::string& aRecipient, std::int64_t aAfter)
{
    std::lock_guard lock(iLock);
    TWaiting waiting;
    // Counts every unacknowledged message, whatever aAfter is: with 4, 7 and 9 waiting and aAfter
    // 4, iWaiting is 3 and the message is 7. The comparison yields 1 or 0 per row, and coalesce
    // turns the NULL that sum gives for no rows into 0.
    TSqlStatement count(iDb, "SELECT count(*), coalesce(sum(read = ''), 0) FROM offmsg "
                             "WHERE recipient = ? AND acknowledged = 0");
    if (count.Bind(aRecipient).Step()) {
        waiting.iWaiting = count.Number64(0);
        waiting.iUnread = count.Number64(1);
    }
    const std::string sql = std::string("SELECT ") + KColumns +
                            " FROM offmsg WHERE recipient = ? AND acknowledged = 0 AND id > ? "
                            "ORDER BY id LIMIT 1";
    TSqlStatement next(iDb, sql.c_str());
    if (next.Bind(aRecipient).Bind(aAfter).Step())
        waiting.iMessage = RowOf(next);
    return waiting;
}

std::optional<std::pair<std::string, TOffMsgReport>> TOffMsgStore::Acknowledge(
    const std::string& aRecipient, const std::string& aSender, std::int64_t aId)
{
    std::lock_guard lock(iLock);
    TSqlStatement find(iDb, "SELECT sender, delivered FROM offmsg WHERE recipient = ? AND id = ?");
    if (!find.Bind(aRecipient).Bind(aId).Step())
        return std::nullopt;
    const std::string sender = find.Text(0);
    if (!aSender.empty() && aSender != sender)
        return std::nullopt;
    // Taken before the update, which fills the delivery time in. A repeated acknowledgement still
    // runs the update, but CASE keeps the first time and no second report is answered.
    const bool first = find.Text(1).empty();
    const std::string now = NowText();
    TSqlStatement(iDb, "UPDATE offmsg SET acknowledged = 1, "
                       "delivered = CASE delivered WHEN '' THEN ? ELSE delivered END "
                       "WHERE recipient = ? AND id = ?")
        .Bind(now)
        .Bind(aRecipient)
        .Bind(aId)
        .Step();
    if (!first)
        return std::nullopt;
    return std::make_pair(sender, TOffMsgReport{aId, KDelivered, now});
}

std::optional<TOffMsgReport> TOffMsgStore::MarkRead(const std::string& aRecipient,
                                                    const std::string& aSender, std::int64_t aId)
{
    std::lock_guard lock(iLock);
    TSqlStatement find(iDb, "SELECT delivered, read FROM offmsg "
                            "WHERE recipient = ? AND sender = ? AND id = ?");
    if (!find.Bind(aRecipient).Bind(aSender).Bind(aId).Step())
        return std::nullopt;
    const std::string read = find.Text(1);
    // Read before: the answer has status 0 and the first reading time, and the row stays as it is.
    if (!read.empty())
        return TOffMsgReport{aId, 0, read};
    // 3 when the message has no delivery time yet, 2 when an earlier Acknowledge already set it.
    const std::int64_t status = KRead | (find.Text(0).empty() ? KDelivered : 0);
    const std::string now = NowText();
    TSqlStatement(iDb, "UPDATE offmsg SET acknowledged = 1, read = ?, "
                       "delivered = CASE delivered WHEN '' THEN ? ELSE delivered END "
                       "WHERE recipient = ? AND id = ?")
        .Bind(now)
        .Bind(now)
        .Bind(aRecipient)
        .Bind(aId)
        .Step();
    return TOffMsgReport{aId, status, now};
}

void TOffMsgStore::Delete(const std::string& aRecipient, const std::vector<std::int64_t>& aIds)
{
    std::lock_guard lock(iLock);
    // One transaction, so the ids are deleted together or not at all.
    ExecuteSql(iDb, "BEGIN");
    try {
        for (std::int64_t id : aIds)
            TSqlStatement(iDb, "DELETE FROM offmsg WHERE recipient = ? AND id = ?")
                .Bind(aRecipient)
                .Bind(id)
                .Step();
        ExecuteSql(iDb, "COMMIT");
    } catch (...) {
        // The rollback's own result is ignored, so that the error that broke the deletion is the
        // one thrown on.
        sqlite3_exec(iDb, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

bool TOffMsgStore::Carries(const std::string& aRecipient, const std::string& aSender,
                           std::int64_t aAttachment)
{
    std::lock_guard lock(iLock);
    TSqlStatement query(iDb, "SELECT attachments FROM offmsg "
                             "WHERE recipient = ? AND sender = ? AND attachments != ''");
    query.Bind(aRecipient).Bind(aSender);
    while (query.Step()) {
        // Compared as whole numbers: a search of the text for 7 would also hit "17,70".
        for (std::int64_t id : SplitIds(query.Text(0))) {
            if (id == aAttachment)
                return true;
        }
    }
    return false;
}

void TOffMsgStore::KeepReport(const std::string& aSender, const TOffMsgReport& aReport)
{
    std::lock_guard lock(iLock);
    TSqlStatement(iDb, "INSERT INTO offmsg_report (sender, message, status, time) "
                       "VALUES (?, ?, ?, ?)")
        .Bind(aSender)
        .Bind(aReport.iMessage)
        .Bind(aReport.iStatus)
        .Bind(aReport.iTime)
        .Step();
}

std::vector<TOffMsgReport> TOffMsgStore::TakeReports(const std::string& aSender)
{
    // Reading and deleting share one lock; a report kept in between would otherwise be deleted
    // unread. Afterwards the store no longer has what it returned.
    std::lock_guard lock(iLock);
    std::vector<TOffMsgReport> reports;
    TSqlStatement query(iDb, "SELECT message, status, time FROM offmsg_report "
                             "WHERE sender = ? ORDER BY seq");
    query.Bind(aSender);
    while (query.Step())
        reports.push_back({query.Number64(0), query.Number64(1), query.Text(2)});
    TSqlStatement(iDb, "DELETE FROM offmsg_report WHERE sender = ?").Bind(aSender).Step();
    return reports;
}

void TOffMsgStore::SetCertificate(const std::string& aAddress, const std::string& aSerialHex,
                                  const std::string& aDer)
{
    std::lock_guard lock(iLock);
    // The address is the key, so a new certificate replaces the user's old one, and the old serial
    // goes with it.
    TSqlStatement(iDb, "INSERT OR REPLACE INTO user_certificate (address, serial, der) "
                       "VALUES (?, ?, ?)")
        .Bind(aAddress)
        .Bind(aSerialHex)
        .BindBlob(aDer)
        .Step();
}

std::optional<std::string> TOffMsgStore::CertificateOf(const std::string& aAddress)
{
    std::lock_guard lock(iLock);
    TSqlStatement query(iDb, "SELECT der FROM user_certificate WHERE address = ?");
    if (!query.Bind(aAddress).Step())
        return std::nullopt;
    return query.Blob(0);
}

std::optional<std::string> TOffMsgStore::CertificateBySerial(const std::string& aSerialHex)
{
    std::lock_guard lock(iLock);
    // SQLite compares this text with regard to case, so the serial must be written as it was
    // stored.
    TSqlStatement query(iDb, "SELECT der FROM user_certificate WHERE serial = ?");
    if (!query.Bind(aSerialHex).Step())
        return std::nullopt;
    return query.Blob(0);
}

std::string TOffMsgStore::TimeText(int aYear, int aMonth, int aDay, int aHour, int aMinute,
                                   int aSecond)
{
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", aYear, aMonth, aDay, aHour,
                  aMinute, aSecond);
    return text;
}

std::string TOffMsgStore::NowText()
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(
        std::chrono::system_clock::now());
    std::tm utc{};
    // gmtime_r fills the caller's own struct, so this needs no lock and can be called with iLock
    // held or not. It counts years from 1900 and months from 0: 126 and 11 become 2026 and 12.
    gmtime_r(&seconds, &utc);
    return TimeText(utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min,
                    utc.tm_sec);
}

} // namespace pttserver
