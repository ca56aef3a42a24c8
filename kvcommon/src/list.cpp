/*
 * Keeps a circular doubly linked list closed by a sentinel node, plus a wrapper that stores
 * objects in it. CQelList handles bare nodes and remembers a current node, which insertions,
 * removals and most lookups move, and a hint that speeds access by index. CQelCBaseList wraps each
 * object in a CListData node and turns a bad index or missing node into a leave with
 * KErrListIndex. A list releases the nodes still linked when it is destroyed; a removed node or
 * object passes to the caller.
 */
#include "kvcommon/list.h"

#include <cstdlib>
#include <memory>

#include "kvcommon/errors.h"
#include "kvcommon/leave.h"

CListPrvok::~CListPrvok()
{
    iPrev = nullptr;
    iNext = nullptr;
}

void CListPrvok::Release()
{
    delete this;
}

// Equal to anything by default, so Find on nodes that do not override this stops at the last node.
TInt CListPrvok::Compare(const CListPrvok*) const
{
    return 0;
}

CListData* CListData::NewL(CKVBase* aObject)
{
    return new CListData(aObject);
}

CListData::~CListData()
{
    if (iOwns && iObject != nullptr)
        iObject->Release();
}

void CListData::Release()
{
    delete this;
}

// The old object is not released here, so whoever replaces it must take charge of it.
void CListData::SetObject(CKVBase* aObject) noexcept
{
    iObject = aObject;
    iOwns = true;
}

CQelList* CQelList::NewL()
{
    return new CQelList;
}

CQelList::CQelList() noexcept
{
    // An empty list is the sentinel linked to itself, so linking and unlinking never meet a null
    // neighbour.
    iSentinel->iPrev = iSentinel;
    iSentinel->iNext = iSentinel;
}

CQelList::~CQelList()
{
    // Last first; the neighbours of a node about to go need no new links.
    CListPrvok* node = iSentinel->iPrev;
    while (node != iSentinel) {
        // Read before Release, which may delete the node.
        CListPrvok* previous = node->iPrev;
        node->iPrev = nullptr;
        node->iNext = nullptr;
        node->Release();
        node = previous;
    }
    iSentinel->iPrev = iSentinel;
    iSentinel->iNext = iSentinel;
    iCount = 0;
}

void CQelList::Release()
{
    delete this;
}

CListPrvok* CQelList::Real(CListPrvok* aNode) const noexcept
{
    return aNode == iSentinel ? nullptr : aNode;
}

CListPrvok* CQelList::First() noexcept
{
    if (iCount == 0)
        return nullptr;
    iCurrent = iSentinel->iNext;
    return iCurrent;
}

CListPrvok* CQelList::Current() const noexcept
{
    return Real(iCurrent);
}

// Const, yet it updates the hint, so calls from several threads need a lock even for reading.
CListPrvok* CQelList::NodeAt(TInt aIndex) const noexcept
{
    if (aIndex < 0 || aIndex >= iCount)
        return nullptr;
    // Walk from the nearer end, or from the node last found when that is
    // nearer still, so that a walk by index is linear.
    CListPrvok* node = iSentinel->iNext;
    TInt at = 0;
    // With 10 nodes and index 7, the end is 2 steps away and beats the start; a hint at 6 is 1
    // step away and beats both.
    if (iCount - 1 - aIndex < aIndex) {
        node = iSentinel->iPrev;
        at = iCount - 1;
    }
    if (iHint != nullptr && std::abs(iHintIndex - aIndex) < std::abs(at - aIndex)) {
        node = iHint;
        at = iHintIndex;
    }
    for (; at < aIndex; ++at)
        node = node->iNext;
    for (; at > aIndex; --at)
        node = node->iPrev;
    iHint = node;
    iHintIndex = aIndex;
    return node;
}

CListPrvok* CQelList::At(TInt aIndex) noexcept
{
    CListPrvok* node = NodeAt(aIndex);
    if (node != nullptr)
        iCurrent = node;
    return node;
}

CListPrvok* CQelList::AtNoMove(TInt aIndex) const noexcept
{
    return NodeAt(aIndex);
}

// Wraps from the last node to the first, so it returns null only on an empty list, and a loop over
// Next must stop by count.
CListPrvok* CQelList::PeekNext() const noexcept
{
    if (iCount == 0)
        return nullptr;
    CListPrvok* node = iCurrent->iNext;
    return node == iSentinel ? node->iNext : node;
}

CListPrvok* CQelList::PeekPrev() const noexcept
{
    if (iCount == 0)
        return nullptr;
    CListPrvok* node = iCurrent->iPrev;
    return node == iSentinel ? node->iPrev : node;
}

CListPrvok* CQelList::Next() noexcept
{
    CListPrvok* node = PeekNext();
    if (node != nullptr)
        iCurrent = node;
    return node;
}

CListPrvok* CQelList::Prev() noexcept
{
    CListPrvok* node = PeekPrev();
    if (node != nullptr)
        iCurrent = node;
    return node;
}

// aNode must not be linked anywhere yet. It becomes current, and the hint is dropped because the
// indexes after it have shifted.
void CQelList::LinkBetween(CListPrvok* aNode, CListPrvok* aPrev, CListPrvok* aNext) noexcept
{
    aNode->iPrev = aPrev;
    aNode->iNext = aNext;
    aPrev->iNext = aNode;
    aNext->iPrev = aNode;
    ++iCount;
    iHint = nullptr;
    iCurrent = aNode;
}

// Leaves iCurrent alone, so the caller must move it off the node. The null links mark the node as
// unlinked, which ReplaceNode tests.
void CQelList::Unlink(CListPrvok* aNode) noexcept
{
    aNode->iPrev->iNext = aNode->iNext;
    aNode->iNext->iPrev = aNode->iPrev;
    aNode->iPrev = nullptr;
    aNode->iNext = nullptr;
    --iCount;
    iHint = nullptr;
}

void CQelList::Append(CListPrvok* aNode) noexcept
{
    if (aNode != nullptr)
        LinkBetween(aNode, iSentinel->iPrev, iSentinel);
}

void CQelList::InsertAfterCurrent(CListPrvok* aNode) noexcept
{
    // When current is the sentinel, the node goes first; InsertBeforeCurrent puts it last in that
    // case.
    if (aNode != nullptr)
        LinkBetween(aNode, iCurrent, iCurrent->iNext);
}

void CQelList::InsertBeforeCurrent(CListPrvok* aNode) noexcept
{
    if (aNode != nullptr)
        LinkBetween(aNode, iCurrent->iPrev, iCurrent);
}

CListPrvok* CQelList::RemoveCurrent() noexcept
{
    if (iCount == 0)
        return nullptr;
    // Stepping back afterwards makes Next return the node that followed the removed one: from A B
    // C, removing B leaves A current and Next gives C, while removing A leaves C current and Next
    // gives B.
    CListPrvok* node = iCurrent == iSentinel ? iSentinel->iNext : iCurrent;
    CListPrvok* before = node->iPrev;
    Unlink(node);
    // Taking the first node moves current round to the last one (or to the
    // sentinel once the list is empty).
    iCurrent = before == iSentinel ? iSentinel->iPrev : before;
    return node;
}

CListPrvok* CQelList::RemoveAt(TInt aIndex) noexcept
{
    return At(aIndex) != nullptr ? RemoveCurrent() : nullptr;
}

CListPrvok* CQelList::RemoveFirst() noexcept
{
    if (iCount == 0)
        return nullptr;
    CListPrvok* node = iSentinel->iNext;
    Unlink(node);
    // Unlike RemoveCurrent, this moves current forward to the new first node, or to the sentinel
    // if none is left.
    iCurrent = iSentinel->iNext;
    return node;
}

CListPrvok* CQelList::Remove(CListPrvok* aNode) noexcept
{
    if (aNode == nullptr)
        return nullptr;
    // The search proves that aNode is in this list before its links are touched; if it is not
    // found, current stays put.
    for (CListPrvok* node = iSentinel->iPrev; node != iSentinel; node = node->iPrev) {
        if (node == aNode) {
            iCurrent = node;
            return RemoveCurrent();
        }
    }
    return nullptr;
}

// Index and count stay the same, so the hint can pass to aNew. aNew must be unlinked, and aOld is
// not released. KErrNone comes back even when nothing was replaced.
TInt CQelList::ReplaceNode(CListPrvok* aOld, CListPrvok* aNew) noexcept
{
    if (aOld == nullptr || aNew == nullptr || aOld->iPrev == nullptr || aOld == aNew)
        return KErrNone;
    aNew->iPrev = aOld->iPrev;
    aNew->iNext = aOld->iNext;
    aNew->iPrev->iNext = aNew;
    aNew->iNext->iPrev = aNew;
    aOld->iPrev = nullptr;
    aOld->iNext = nullptr;
    if (iCurrent == aOld)
        iCurrent = aNew;
    if (iHint == aOld)
        iHint = aNew;
    return KErrNone;
}

CListPrvok* CQelList::Find(const CListPrvok* aKey) noexcept
{
    for (CListPrvok* node = iSentinel->iPrev; node != iSentinel; node = node->iPrev) {
        if (node->Compare(aKey) == 0) {
            iCurrent = node;
            return node;
        }
    }
    return nullptr;
}

CQelCBaseList* CQelCBaseList::NewL()
{
    std::unique_ptr<CQelCBaseList> self(new CQelCBaseList);
    self->iList = CQelList::NewL();
    return self.release();
}

CQelCBaseList::~CQelCBaseList()
{
    if (iList != nullptr)
        iList->Release();
}

void CQelCBaseList::Release()
{
    delete this;
}

CListData* CQelCBaseList::NodeL(TInt aIndex) const
{
    CListPrvok* node = iList->AtNoMove(aIndex);
    if (node == nullptr)
        User::Leave(KErrListIndex);
    // The cast holds because AppendL links CListData nodes.
    return static_cast<CListData*>(node);
}

CKVBase* CQelCBaseList::At(TInt aIndex) const
{
    return NodeL(aIndex)->Object();
}

// Unlike At, this makes the node current, so NextObjectL goes on from it.
CKVBase* CQelCBaseList::ObjectAtL(TInt aIndex)
{
    CListPrvok* node = iList->At(aIndex);
    if (node == nullptr)
        User::Leave(KErrListIndex);
    return static_cast<CListData*>(node)->Object();
}

TInt CQelCBaseList::AppendL(CKVBase* aObject)
{
    CListData* node = CListData::NewL(aObject);
    iList->Append(node);
    return iList->Count() - 1;
}

CKVBase* CQelCBaseList::RemoveAtL(TInt aIndex)
{
    auto* node = static_cast<CListData*>(iList->RemoveAt(aIndex));
    if (node == nullptr)
        User::Leave(KErrListIndex);
    CKVBase* object = node->Object();
    // Must come before Release, or the node's destructor could release the object being returned.
    node->SetOwns(false);
    node->Release();
    return object;
}

CKVBase* CQelCBaseList::FirstObjectL()
{
    CListPrvok* node = iList->First();
    if (node == nullptr)
        User::Leave(KErrListIndex);
    return static_cast<CListData*>(node)->Object();
}

CKVBase* CQelCBaseList::CurrentObjectL() const
{
    CListPrvok* node = iList->Current();
    if (node == nullptr)
        User::Leave(KErrListIndex);
    return static_cast<CListData*>(node)->Object();
}

CKVBase* CQelCBaseList::NextObjectL()
{
    CListPrvok* node = iList->Next();
    if (node == nullptr)
        User::Leave(KErrListIndex);
    return static_cast<CListData*>(node)->Object();
}

TInt CQelCBaseList::IndexOf(const CKVBase* aObject) const noexcept
{
    const TInt count = iList->Count();
    CListPrvok* node = count > 0 ? iList->AtNoMove(0) : nullptr;
    // Steps from node to node without moving current. The count ends the loop before the sentinel
    // could be cast to CListData. With duplicates the first index is returned.
    for (TInt i = 0; i < count; ++i, node = node->NextNode()) {
        if (static_cast<CListData*>(node)->Object() == aObject)
            return i;
    }
    return -1;
}

CKVBase* CQelCBaseList::Remove(const CKVBase* aObject)
{
    const TInt index = IndexOf(aObject);
    return index < 0 ? nullptr : RemoveAtL(index);
}

CKVBase* CQelCBaseList::ReplaceAtL(TInt aIndex, CKVBase* aObject)
{
    CListData* node = NodeL(aIndex);
    // The old object goes to the caller unreleased, while the node owns the new one.
    CKVBase* previous = node->Object();
    node->SetObject(aObject);
    return previous;
}

TInt CQelCBaseList::Replace(const CKVBase* aOld, CKVBase* aNew) noexcept
{
    const TInt index = IndexOf(aOld);
    if (index >= 0)
        static_cast<CListData*>(iList->AtNoMove(index))->SetObject(aNew);
    return index;
}
