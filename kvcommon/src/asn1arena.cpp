#include "asn1arena.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// The first block is sized by its hint; blocks after it, needed when the
// hint fell short or as a large tree is walked, grow from KMinBlock to
// KMaxBlock, which bounds what the last one leaves unused.
constexpr std::size_t KMinFirstBlock = 64;
constexpr std::size_t KMaxFirstBlock = std::size_t(1) << 26;
constexpr std::size_t KMinBlock = 1024;
constexpr std::size_t KMaxBlock = 64 * 1024;
constexpr std::size_t KAlign = 8;

} // namespace

CASN1Arena* CASN1Arena::NewL(std::size_t aHint)
{
    const std::size_t size = std::clamp(aHint, KMinFirstBlock, KMaxFirstBlock);
    auto* first = static_cast<TBlock*>(::operator new(sizeof(TBlock) + size));
    first->iNext = nullptr;
    first->iSize = size;
    first->iSecret = false;
    CASN1Arena* self;
    try {
        self = new CASN1Arena(first);
    } catch (...) {
        ::operator delete(first);
        throw;
    }
    return self;
}

CASN1Arena::CASN1Arena(TBlock* aFirst) noexcept
    : iBlocks(aFirst), iFree(reinterpret_cast<unsigned char*>(aFirst + 1)), iLeft(aFirst->iSize),
      iNextSize(KMinBlock)
{
}

CASN1Arena::~CASN1Arena()
{
    while (iBlocks != nullptr) {
        TBlock* next = iBlocks->iNext;
        if (iBlocks->iSecret)
            explicit_bzero(iBlocks + 1, iBlocks->iSize);
        ::operator delete(iBlocks);
        iBlocks = next;
    }
}

void* CASN1Arena::AllocL(std::size_t aBytes, bool aSecret)
{
    const std::size_t bytes = (aBytes + KAlign - 1) & ~(KAlign - 1);
    const std::lock_guard<std::mutex> hold(iLock);
    if (bytes > iLeft) {
        const std::size_t size = std::max(iNextSize, bytes);
        auto* block = static_cast<TBlock*>(::operator new(sizeof(TBlock) + size));
        block->iNext = iBlocks;
        block->iSize = size;
        block->iSecret = false;
        iBlocks = block;
        iFree = reinterpret_cast<unsigned char*>(block + 1);
        iLeft = size;
        // A block made to measure for one large request leaves the growth
        // of the others as it was.
        iNextSize = std::min(iNextSize * 2, KMaxBlock);
    }
    iBlocks->iSecret = iBlocks->iSecret || aSecret;
    void* memory = iFree;
    iFree += bytes;
    iLeft -= bytes;
    return memory;
}

void CASN1Arena::Drop(long aCount) noexcept
{
    if (iUsers.fetch_sub(aCount, std::memory_order_acq_rel) == aCount)
        delete this;
}
