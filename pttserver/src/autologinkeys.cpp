/*
 * Keeps automatic-login digests in an SQLite table, one row per address, and ties it to the user
 * directory. Attach loads the stored digests into the directory and then registers this object,
 * whose AutoLoginDigestChanged writes later changes back.
 */
#include "autologinkeys.h"

#include "sqlstatement.h"

namespace pttserver {

TAutoLoginKeys::TAutoLoginKeys(const std::filesystem::path& aDirectory)
    : iDb(OpenStoreDatabase(aDirectory))
{
    // The handle is closed here because a throwing constructor gets no destructor call.
    try {
        ExecuteSql(iDb, "CREATE TABLE IF NOT EXISTS auto_login ("
                        "address TEXT PRIMARY KEY, digest BLOB NOT NULL)");
    } catch (...) {
        sqlite3_close(iDb);
        throw;
    }
}

TAutoLoginKeys::~TAutoLoginKeys()
{
    sqlite3_close(iDb);
}

void TAutoLoginKeys::Attach(PravikPeer::TUserDirectory& aUsers)
{
    TSqlStatement query(iDb, "SELECT address, digest FROM auto_login");
    while (query.Step()) {
        const std::string digest = query.Blob(1);
        aUsers.RestoreAutoLoginDigest(
            query.Text(0),
            TSecret(reinterpret_cast<const TUint8*>(digest.data()), digest.size()));
    }
    // Registered after the loop, so restoring a digest cannot write back into the table being
    // read.
    aUsers.SetKeeper(this);
}

void TAutoLoginKeys::AutoLoginDigestChanged(const std::string& aAddress, const TSecret& aDigest)
{
    // Written before the login's answer goes out, so a key the client holds
    // is always one the store knows.
    if (aDigest.empty()) {
        // An empty digest withdraws the key; without its row, the next Attach has nothing to
        // restore.
        TSqlStatement(iDb, "DELETE FROM auto_login WHERE address = ?").Bind(aAddress).Step();
        return;
    }
    TSqlStatement(iDb, "INSERT OR REPLACE INTO auto_login (address, digest) VALUES (?, ?)")
        .Bind(aAddress)
        .BindBlob(std::string(reinterpret_cast<const char*>(aDigest.data()), aDigest.size()))
        .Step();
}

} // namespace pttserver
