// Storage for the elements of a tree decoded in one go and for the copy of
// the input its values point into: blocks from the heap handed out in order,
// so a deep decoding makes a few allocations rather than one per element.
// Each element counts as a user; the blocks go with the last of them.
// Elements made later, as the tree is walked, come from it too, possibly
// for parts of the tree that different threads now hold.
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>

class CASN1Arena
{
public:
    // The first block holds about aHint bytes.
    static CASN1Arena* NewL(std::size_t aHint);
    // aBytes bytes, 8-aligned; leaves when a new block cannot be had.
    // aSecret: the block they are in is wiped when freed.
    void* AllocL(std::size_t aBytes, bool aSecret = false);
    // aCount more users (the elements of a level count at once).
    void Retain(long aCount = 1) noexcept { iUsers.fetch_add(aCount, std::memory_order_relaxed); }
    // aCount users fewer; frees the arena once no user is left.
    void Drop(long aCount = 1) noexcept;

private:
    struct TBlock
    {
        TBlock* iNext;
        std::size_t iSize;
        bool iSecret;
    };
    explicit CASN1Arena(TBlock* aFirst) noexcept;
    ~CASN1Arena();

    std::atomic<long> iUsers{1};
    std::mutex iLock; // over the blocks and the free space
    TBlock* iBlocks;
    unsigned char* iFree;
    std::size_t iLeft;
    std::size_t iNextSize;
};

// Holds the maker's use of an arena.
struct TASN1ArenaUse
{
    explicit TASN1ArenaUse(CASN1Arena* aArena) noexcept : iArena(aArena) {}
    ~TASN1ArenaUse()
    {
        if (iArena != nullptr)
            iArena->Drop();
    }
    TASN1ArenaUse(const TASN1ArenaUse&) = delete;
    TASN1ArenaUse& operator=(const TASN1ArenaUse&) = delete;
    CASN1Arena* iArena;
};
