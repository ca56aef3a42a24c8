// A first-in first-out queue of 16-byte blocks for one AES stream. Read
// nodes go back to the tail and are reused; they are freed with the queue.
#pragma once

#include "kvcommon/types.h"

namespace Cardeno {

class CBlockQueue
{
public:
    static constexpr TInt KBlockSize = 16;
    static constexpr TInt KInitialNodes = 5;

    CBlockQueue();
    ~CBlockQueue();
    CBlockQueue(const CBlockQueue&) = delete;
    CBlockQueue& operator=(const CBlockQueue&) = delete;

    void SetLimit(TInt aNodes) noexcept { iLimit = aNodes; }
    // Queues aData; a trailing part short of a block waits for more. False
    // when a block finds no node within the limit: the bytes before it stay
    // queued, the rest is refused.
    bool Write(const TUint8* aData, TUint32 aLength);
    // Moves the first whole block to aBlock; false when there is none.
    bool Take(TUint8* aBlock) noexcept;

    // Bytes queued, whole blocks and the partial one.
    TUint64 Bytes() const noexcept { return iBytes; }
    TInt Blocks() const noexcept { return iUsed; }
    TInt Nodes() const noexcept { return iNodes; }
    TInt MostNodes() const noexcept { return iMostNodes; }

private:
    struct TNode
    {
        TUint8 iBlock[KBlockSize];
        TInt iFill;
        TNode* iNext;
    };

    bool StoreBlock();
    void FreeNodes() noexcept;
    TNode* AddNode();

    TInt iLimit = KInitialNodes;
    TInt iNodes = 0;
    TInt iUsed = 0;
    TInt iMostNodes = 0;
    TUint64 iBytes = 0;
    // From the head: the used nodes, then the free ones from iWrite on.
    TNode* iHead = nullptr;
    TNode* iWrite = nullptr;
    TNode* iTail = nullptr;
    TUint8 iPartial[KBlockSize] = {};
    TInt iPartialFill = 0;
};

} // namespace Cardeno
