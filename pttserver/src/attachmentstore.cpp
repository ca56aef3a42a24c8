/*
 * Keeps uploaded attachments as one file per id, with the owner, the limit and the final size in
 * an SQLite row. An upload goes through Announce, then Place and Commit for its blocks; the Commit
 * of the last block renames the .part file to .bin and marks the row complete, and Read serves
 * complete attachments only. iLock guards the database handle and the file changes, but Commit
 * syncs outside it. While an upload is open its size is the length of the .part file, and the size
 * column counts only after completion.
 */
#include "attachmentstore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "sqlstatement.h"

namespace pttserver {

namespace {

// AUTOINCREMENT keeps SQLite from giving a deleted row's id out again, so an old id cannot come to
// mean a newer attachment. The size column stays 0 until Commit completes the upload.
const char* const KSchema = R"(
CREATE TABLE IF NOT EXISTS attachment (
  id INTEGER PRIMARY KEY AUTOINCREMENT, owner TEXT NOT NULL, size_limit INTEGER NOT NULL,
  size INTEGER NOT NULL DEFAULT 0, complete INTEGER NOT NULL DEFAULT 0);
)";

// Closes on every path out.
class TFile
{
public:
    // The mode matters only when aFlags has O_CREAT: a new file is then readable and writable by
    // its owner alone.
    TFile(const std::filesystem::path& aPath, int aFlags)
        : iFd(::open(aPath.c_str(), aFlags | O_CLOEXEC, 0600))
    {
    }
    ~TFile()
    {
        if (iFd >= 0)
            ::close(iFd);
    }
    // A copy would close the same descriptor twice, the second time perhaps one that was reused
    // meanwhile.
    TFile(const TFile&) = delete;
    TFile& operator=(const TFile&) = delete;
    bool IsOpen() const noexcept { return iFd >= 0; }
    int Fd() const noexcept { return iFd; }

private:
    int iFd;
};

// pwrite may take fewer bytes than offered, so the loop goes on from where it stopped: of 10 bytes
// at offset 100, if 4 are written, the other 6 go to offset 104. On failure the bytes written so
// far stay in the file.
bool WriteAll(int aFd, std::string_view aBytes, std::uint64_t aOffset)
{
    while (!aBytes.empty()) {
        const ssize_t written = ::pwrite(aFd, aBytes.data(), aBytes.size(), off_t(aOffset));
        if (written < 0)
            return false;
        aBytes.remove_prefix(std::size_t(written));
        aOffset += std::uint64_t(written);
    }
    return true;
}

// Fills aBytes to the size it already has, so the caller sets the length wanted beforehand.
bool ReadAll(int aFd, std::string& aBytes, std::uint64_t aOffset)
{
    std::size_t done = 0;
    while (done < aBytes.size()) {
        const ssize_t read = ::pread(aFd, aBytes.data() + done, aBytes.size() - done,
                                     off_t(aOffset + done));
        // A return of 0 is the end of the file; with bytes still wanted it counts as a failure, or
        // the loop would not end.
        if (read <= 0)
            return false;
        done += std::size_t(read);
    }
    return true;
}

// A rename is kept only once its directory is on disk too.
bool SyncDirectory(const std::filesystem::path& aDirectory)
{
    TFile directory(aDirectory, O_RDONLY | O_DIRECTORY);
    return directory.IsOpen() && ::fsync(directory.Fd()) == 0;
}

} // namespace

TAttachmentStore::TAttachmentStore(const std::filesystem::path& aDirectory)
    : iDirectory(aDirectory / "attachments"), iDb(OpenStoreDatabase(aDirectory))
{
    // The destructor does not run when a constructor throws, so the database handle is closed here
    // before the exception goes on.
    try {
        ExecuteSql(iDb, KSchema);
        std::filesystem::create_directories(iDirectory);
        // Set explicitly, since the directory may exist already with wider permissions.
        std::filesystem::permissions(iDirectory, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace);
    } catch (...) {
        sqlite3_close(iDb);
        throw;
    }
}

TAttachmentStore::~TAttachmentStore()
{
    sqlite3_close(iDb);
}

std::filesystem::path TAttachmentStore::PathOf(std::int64_t aId, bool aComplete) const
{
    // Only the server's own number names a file.
    return iDirectory / (std::to_string(aId) + (aComplete ? ".bin" : ".part"));
}

std::int64_t TAttachmentStore::Announce(const std::string& aOwner, std::uint64_t aLimit)
{
    // The lock spans the insert and the id query: the last rowid belongs to the shared handle, and
    // another insert in between would change it.
    std::lock_guard lock(iLock);
    TSqlStatement(iDb, "INSERT INTO attachment (owner, size_limit) VALUES (?, ?)")
        .Bind(aOwner)
        .Bind(std::int64_t(aLimit))
        .Step();
    const std::int64_t id = sqlite3_last_insert_rowid(iDb);
    // An earlier server's leftover under the same number is not this one's.
    std::error_code ignored;
    // FindLocked takes an open upload's size from this file, so leftover bytes would count as
    // received.
    std::filesystem::remove(PathOf(id, false), ignored);
    return id;
}

// The caller holds iLock. The mutex is not recursive, so methods that already hold it call this
// one and not Find.
std::optional<TAttachmentRecord> TAttachmentStore::FindLocked(std::int64_t aId)
{
    TSqlStatement query(iDb, "SELECT owner, size_limit, size, complete FROM attachment "
                             "WHERE id = ?");
    if (!query.Bind(aId).Step())
        return std::nullopt;
    TAttachmentRecord record{aId, query.Text(0), std::uint64_t(query.Number64(1)),
                             std::uint64_t(query.Number64(2)), query.Number(3) != 0};
    if (!record.iComplete) {
        // Before the first block there is no .part file, and the failed stat gives size 0.
        struct stat status{};
        record.iSize = ::stat(PathOf(aId, false).c_str(), &status) == 0
                           ? std::uint64_t(status.st_size)
                           : 0;
    }
    return record;
}

std::optional<TAttachmentRecord> TAttachmentStore::Find(std::int64_t aId)
{
    std::lock_guard lock(iLock);
    return FindLocked(aId);
}

// The return value says whether the comparison could be made, aHolds how it came out.
bool TAttachmentStore::Holds(const TAttachmentRecord& aRecord, std::uint64_t aOffset,
                             std::string_view aBlock, bool& aHolds)
{
    aHolds = false;
    // A block reaching past the held bytes is simply not held: with 100 bytes, a 20-byte block at
    // 90 finds 10 left. Testing the offset first keeps the unsigned subtraction from wrapping.
    if (aOffset > aRecord.iSize || aRecord.iSize - aOffset < aBlock.size())
        return true;
    TFile file(PathOf(aRecord.iId, aRecord.iComplete), O_RDONLY);
    std::string held(aBlock.size(), '\0');
    if (!file.IsOpen() || !ReadAll(file.Fd(), held, aOffset))
        return false;
    aHolds = held == aBlock;
    return true;
}

TAttachmentStore::TResult TAttachmentStore::Place(const std::string& aOwner, std::int64_t aId,
                                                  std::uint64_t aOffset, std::string_view aBlock,
                                                  bool aLast)
{
    std::lock_guard lock(iLock);
    const auto record = FindLocked(aId);
    if (!record || record->iOwner != aOwner)
        return TResult::EUnknown;
    // The offset may equal the size, which appends, but not exceed it, so no gap arises. With a
    // limit of 1000, a block at 900 may have 100 bytes but not 101; the subtraction avoids an
    // overflow that adding offset and length could have.
    if (aOffset > record->iSize || aOffset > record->iLimit ||
        aBlock.size() > record->iLimit - aOffset)
        return TResult::EOutOfRange;
    // A block sent again whose bytes are there already changes nothing: a
    // late copy from a connection given up on must not cut off what a newer
    // one placed after it, nor reopen a complete upload. The last block
    // must still end the upload.
    if (aOffset < record->iSize || record->iComplete) {
        bool holds = false;
        if (!Holds(*record, aOffset, aBlock, holds))
            return TResult::EFailed;
        // A matching last block that ends short of the held size still goes on: with 300 bytes
        // held and a last block of 100 at offset 100, the file is cut to 100 and written up to
        // 200, the end Commit expects.
        if (holds && (!aLast || aOffset + aBlock.size() == record->iSize))
            return TResult::EOk;
    }
    // From here on the file changes, which a complete upload no longer allows.
    if (record->iComplete)
        return TResult::EOutOfRange;
    TFile file(PathOf(aId, false), O_WRONLY | O_CREAT);
    if (!file.IsOpen() ||
        (aOffset < record->iSize && ::ftruncate(file.Fd(), off_t(aOffset)) != 0) ||
        !WriteAll(file.Fd(), aBlock, aOffset))
        return TResult::EFailed;
    return TResult::EOk;
}

TAttachmentStore::TResult TAttachmentStore::Commit(std::int64_t aId, bool aLast,
                                                   std::uint64_t aEnd)
{
    // The sync goes without the lock: the next block is placed meanwhile,
    // and a sync of the file covers every byte written to it before.
    const std::filesystem::path part = PathOf(aId, false);
    {
        TFile file(part, O_WRONLY);
        if (!file.IsOpen()) {
            // Completed already, by the same last block before.
            const auto record = Find(aId);
            // Find takes iLock itself, so this must stay ahead of the lock below.
            return record && record->iComplete ? TResult::EOk : TResult::EFailed;
        }
        if (::fdatasync(file.Fd()) != 0)
            return TResult::EFailed;
    }
    if (!aLast)
        return TResult::EOk;
    std::lock_guard lock(iLock);
    // Looked up afresh, because the upload may have been deleted or completed while the sync ran
    // without the lock.
    const auto record = FindLocked(aId);
    if (!record)
        return TResult::EUnknown;
    if (record->iComplete)
        return TResult::EOk;
    // Only what the last block ends with is the upload.
    if (record->iSize != aEnd)
        return TResult::EOutOfRange;
    const std::filesystem::path complete = PathOf(aId, true);
    // The row is marked complete only after the rename is on disk, so it does not promise a .bin
    // file that a crash could take back.
    if (::rename(part.c_str(), complete.c_str()) != 0 || !SyncDirectory(iDirectory))
        return TResult::EFailed;
    TSqlStatement(iDb, "UPDATE attachment SET complete = 1, size = ? WHERE id = ?")
        .Bind(std::int64_t(aEnd))
        .Bind(aId)
        .Step();
    return TResult::EOk;
}

TAttachmentStore::TResult TAttachmentStore::Read(std::int64_t aId, std::uint64_t aOffset,
                                                 std::uint64_t aLength, std::string& aBytes)
{
    std::lock_guard lock(iLock);
    const auto record = FindLocked(aId);
    if (!record || !record->iComplete)
        return TResult::EUnknown;
    // An offset equal to the size is allowed and reads nothing. The length bound also limits the
    // buffer allocated below.
    if (aOffset > record->iSize || aLength > KMaxBlock)
        return TResult::EOutOfRange;
    // Cut to what is left: 500 bytes asked at offset 900 of 1000 give 100.
    aBytes.assign(std::size_t(std::min(aLength, record->iSize - aOffset)), '\0');
    TFile file(PathOf(aId, true), O_RDONLY);
    if (!file.IsOpen() || !ReadAll(file.Fd(), aBytes, aOffset))
        return TResult::EFailed;
    return TResult::EOk;
}

bool TAttachmentStore::Delete(const std::string& aOwner, std::int64_t aId)
{
    std::lock_guard lock(iLock);
    TSqlStatement remove(iDb, "DELETE FROM attachment WHERE id = ? AND owner = ?");
    remove.Bind(aId).Bind(aOwner).Step();
    // No row changed means an unknown id or another owner; returning here leaves the files
    // untouched.
    if (remove.Changes() == 0)
        return false;
    std::error_code ignored;
    // The deleted row no longer tells which name is in use, so both are tried and a missing file
    // is no error.
    std::filesystem::remove(PathOf(aId, false), ignored);
    std::filesystem::remove(PathOf(aId, true), ignored);
    return true;
}

} // namespace pttserver
