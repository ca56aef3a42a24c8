/*
 * Keeps a byte stream as 16-byte blocks in a linked list whose used nodes come first and whose
 * free ones follow from iWrite. Write gathers bytes in iPartial and StoreBlock moves each full
 * block to a node, adding one only within the limit; Take empties the head and puts it back at the
 * tail. Between calls iBytes equals 16 times iUsed plus iPartialFill.
 */
#include "blockqueue.h"

#include <algorithm>
#include <cstring>

#include "kvcommon/timedata.h"

namespace Cardeno {

CBlockQueue::CBlockQueue()
{
    // A constructor that throws gets no destructor call, so the nodes already added are freed
    // here.
    try {
        for (TInt i = 0; i < KInitialNodes; ++i)
            AddNode();
    } catch (...) {
        FreeNodes();
        throw;
    }
    iWrite = iHead;
}

CBlockQueue::~CBlockQueue()
{
    FreeNodes();
}

void CBlockQueue::FreeNodes() noexcept
{
    while (iHead) {
        TNode* next = iHead->iNext;
        WipeBytes(iHead->iBlock, KBlockSize);
        delete iHead;
        iHead = next;
    }
    iTail = iWrite = nullptr;
    WipeBytes(iPartial, KBlockSize);
}

CBlockQueue::TNode* CBlockQueue::AddNode()
{
    auto* node = new TNode{};
    if (iTail)
        iTail->iNext = node;
    else
        iHead = node;
    iTail = node;
    ++iNodes;
    iMostNodes = std::max(iMostNodes, iNodes);
    return node;
}

bool CBlockQueue::StoreBlock()
{
    if (!iWrite) {
        if (iNodes >= iLimit)
            return false;
        iWrite = AddNode();
    }
    std::memcpy(iWrite->iBlock, iPartial, KBlockSize);
    iWrite->iFill = KBlockSize;
    iWrite = iWrite->iNext;
    ++iUsed;
    iPartialFill = 0;
    return true;
}

bool CBlockQueue::Write(const TUint8* aData, TUint32 aLength)
{
    TUint32 done = 0;
    while (done < aLength) {
        const TUint32 step = std::min<TUint32>(aLength - done, TUint32(KBlockSize - iPartialFill));
        std::memcpy(iPartial + iPartialFill, aData + done, step);
        iPartialFill += TInt(step);
        if (iPartialFill == KBlockSize) {
            // A block that finds no node is not accepted: its last byte stays
            // out, so the queue holds whole stored blocks and a short part.
            bool stored = false;
            try {
                stored = StoreBlock();
            } catch (...) {
                iPartialFill = KBlockSize - 1;
                iBytes += step - 1;
                throw;
            }
            if (!stored) {
                // With 10 bytes waiting and 6 arriving, 5 are counted and kept; the sixth must be
                // given again.
                iPartialFill = KBlockSize - 1;
                iBytes += step - 1;
                return false;
            }
        }
        iBytes += step;
        done += step;
    }
    return true;
}

bool CBlockQueue::Take(TUint8* aBlock) noexcept
{
    if (iUsed == 0)
        return false;
    TNode* node = iHead;
    std::memcpy(aBlock, node->iBlock, KBlockSize);
    WipeBytes(node->iBlock, KBlockSize);
    node->iFill = 0;
    --iUsed;
    iBytes -= KBlockSize;
    // The only node: it stays in place, as relinking would make it follow itself.
    if (node == iTail) {
        iWrite = node;
        return true;
    }
    // Back to the tail as a free node.
    iHead = node->iNext;
    node->iNext = nullptr;
    iTail->iNext = node;
    iTail = node;
    // A null iWrite meant that all nodes were in use; this one is now the first free one.
    if (!iWrite)
        iWrite = node;
    return true;
}

} // namespace Cardeno
