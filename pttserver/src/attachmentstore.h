// The attachments users upload, kept as files in the data directory under
// names made from the server's own ids, with their owner and sizes in
// SQLite. A block is confirmed only once it is on disk. Safe to call from
// any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

struct sqlite3;

namespace pttserver {

struct TAttachmentRecord
{
    std::int64_t iId = 0;
    std::string iOwner;
    // What the upload may grow to, and what it holds.
    std::uint64_t iLimit = 0;
    std::uint64_t iSize = 0;
    bool iComplete = false;
};

class TAttachmentStore
{
public:
    // Announced sizes above this are refused.
    static constexpr std::uint64_t KMaxSize = std::uint64_t(1) << 30;
    // The largest block a client sends or asks for.
    static constexpr std::uint64_t KMaxBlock = std::uint64_t(1) << 20;

    enum class TResult
    {
        EOk,
        // No such attachment, or not the caller's.
        EUnknown,
        // An offset past what is held, or past the announced size.
        EOutOfRange,
        // The disk failed us.
        EFailed,
    };

    // Keeps its files in aDirectory/attachments; throws std::runtime_error.
    explicit TAttachmentStore(const std::filesystem::path& aDirectory);
    ~TAttachmentStore();
    TAttachmentStore(const TAttachmentStore&) = delete;
    TAttachmentStore& operator=(const TAttachmentStore&) = delete;

    // A new, empty upload of at most aLimit bytes: its id.
    std::int64_t Announce(const std::string& aOwner, std::uint64_t aLimit);
    // aOwner's bytes at aOffset, replacing what was there from aOffset on
    // (a block sent again after a lost confirmation); aLast completes the
    // upload once committed. A block whose bytes are held already is taken
    // as it stands, also once complete. Not yet durable: the next block can be placed while Commit
    // syncs this one, and nothing is confirmed before its Commit.
    TResult Place(const std::string& aOwner, std::int64_t aId, std::uint64_t aOffset,
                  std::string_view aBlock, bool aLast);
    // Puts everything placed so far for aId on disk; aLast then completes
    // the upload at aEnd bytes. Safe beside Place on another thread.
    TResult Commit(std::int64_t aId, bool aLast, std::uint64_t aEnd);
    std::optional<TAttachmentRecord> Find(std::int64_t aId);
    // Up to aLength bytes of a complete attachment from aOffset.
    TResult Read(std::int64_t aId, std::uint64_t aOffset, std::uint64_t aLength,
                 std::string& aBytes);
    // Only the owner's go; false for anyone else's or an unknown id.
    bool Delete(const std::string& aOwner, std::int64_t aId);

private:
    std::filesystem::path PathOf(std::int64_t aId, bool aComplete) const;
    std::optional<TAttachmentRecord> FindLocked(std::int64_t aId);
    // Whether aBlock's bytes are held at aOffset; false when the file
    // cannot be read.
    bool Holds(const TAttachmentRecord& aRecord, std::uint64_t aOffset, std::string_view aBlock,
               bool& aHolds);

    std::filesystem::path iDirectory;
    std::mutex iLock;
    sqlite3* iDb = nullptr;
};

// An upload block's answer that waits for the block to be on disk.
struct TPendingBlock
{
    std::uint32_t iTag = 0;
    std::int64_t iId = 0;
    std::int64_t iOffset = 0;
    // Where the block ends, which completes the upload when it is the last.
    std::uint64_t iEnd = 0;
    bool iLast = false;
    // Placed (EOk): the commit decides; anything else is the answer.
    TAttachmentStore::TResult iResult = TAttachmentStore::TResult::EOk;
};

} // namespace pttserver
