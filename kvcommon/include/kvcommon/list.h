// Lists: CQelList, an intrusive ring of CListPrvok nodes around a sentinel,
// and CQelCBaseList, a list of CKVBase objects carried by owning nodes.
#pragma once

#include "kvcommon/kvbase.h"
#include "kvcommon/types.h"

class CQelList;

// A list node. It belongs to at most one list at a time; unlinked nodes have
// null links.
class CListPrvok : public CKVBase
{
public:
    CListPrvok() = default;
    ~CListPrvok() override;
    void Release() override;
    // 0 when this node matches aKey. Plain nodes match every key; subclasses
    // compare their own contents.
    virtual TInt Compare(const CListPrvok* aKey) const;

    CListPrvok* PrevNode() const noexcept { return iPrev; }
    CListPrvok* NextNode() const noexcept { return iNext; }

protected:
    // The room of link aIndex (0 or 1), which a subclass may fill with a
    // word of its own (through memcpy) while no list holds the node; the
    // links are null again before a list takes it.
    void* LinkRoom(TInt aIndex) noexcept { return aIndex == 0 ? &iPrev : &iNext; }
    const void* LinkRoom(TInt aIndex) const noexcept { return aIndex == 0 ? &iPrev : &iNext; }

private:
    friend class CQelList;
    CListPrvok* iPrev = nullptr;
    CListPrvok* iNext = nullptr;
};

// A node that carries an object, and releases it when it owns it.
class CListData final : public CListPrvok
{
public:
    // Owns aObject (which may be null).
    static CListData* NewL(CKVBase* aObject);
    ~CListData() override;
    void Release() override;

    CKVBase* Object() const noexcept { return iObject; }
    // Carries and owns aObject from now on; the previous object is neither
    // released nor returned.
    void SetObject(CKVBase* aObject) noexcept;
    TBool Owns() const noexcept { return iOwns; }
    void SetOwns(TBool aOwns) noexcept { iOwns = aOwns; }

private:
    explicit CListData(CKVBase* aObject) noexcept : iObject(aObject) {}
    CKVBase* iObject;
    TBool iOwns = true;
};

// The ring: sentinel, first, ..., last, back to the sentinel. The list owns
// its linked nodes; removed nodes go to the caller unreleased. Missing nodes
// are reported as null, never by leaving.
class CQelList final : public CKVBase
{
public:
    static CQelList* NewL();
    // Releases every node, last first.
    ~CQelList() override;
    void Release() override;

    TInt Count() const noexcept { return iCount; }
    TBool IsEmpty() const noexcept { return iCount == 0; }

    // Positional operations make the node they return current. Look-ups by
    // index walk from the nearer end or from the node found last, so a walk
    // over every index is linear.
    CListPrvok* First() noexcept;
    CListPrvok* Current() const noexcept;
    CListPrvok* At(TInt aIndex) noexcept;
    CListPrvok* AtNoMove(TInt aIndex) const noexcept;
    // Step the current node, wrapping round the ring past the sentinel.
    CListPrvok* Next() noexcept;
    CListPrvok* Prev() noexcept;
    CListPrvok* PeekNext() const noexcept;
    CListPrvok* PeekPrev() const noexcept;

    // Link aNode (null is ignored) and make it current.
    void Append(CListPrvok* aNode) noexcept;
    void InsertAfterCurrent(CListPrvok* aNode) noexcept;
    void InsertBeforeCurrent(CListPrvok* aNode) noexcept;

    // The current node (the first when none is current); the node before it
    // becomes current, or the last node when the first was taken.
    CListPrvok* RemoveCurrent() noexcept;
    CListPrvok* RemoveAt(TInt aIndex) noexcept;
    // The new first node becomes current.
    CListPrvok* RemoveFirst() noexcept;
    // Searches from the end; null when aNode is not linked here.
    CListPrvok* Remove(CListPrvok* aNode) noexcept;

    // Puts the unlinked node aNew in the place of aOld, a node of this list,
    // whose links are cleared; aOld goes to the caller. The count stays, and
    // so does the current position: when aOld was current, aNew is.
    TInt ReplaceNode(CListPrvok* aOld, CListPrvok* aNew) noexcept;

    // The last node in list order whose Compare(aKey) is 0, made current.
    CListPrvok* Find(const CListPrvok* aKey) noexcept;

private:
    CQelList() noexcept;
    void LinkBetween(CListPrvok* aNode, CListPrvok* aPrev, CListPrvok* aNext) noexcept;
    void Unlink(CListPrvok* aNode) noexcept;
    CListPrvok* NodeAt(TInt aIndex) const noexcept;
    // aNode, or null for the sentinel.
    CListPrvok* Real(CListPrvok* aNode) const noexcept;

    // Part of the list itself, so an empty list is one allocation.
    CListPrvok iSentinelNode;
    CListPrvok* const iSentinel = &iSentinelNode;
    CListPrvok* iCurrent = iSentinel;
    TInt iCount = 0;
    // The node the last positional look-up found, and its index; forgotten
    // whenever the links change.
    mutable CListPrvok* iHint = nullptr;
    mutable TInt iHintIndex = 0;
};

// A list of CKVBase objects.
class CKVList : public CKVBase
{
public:
    virtual CKVBase* At(TInt aIndex) const = 0;
    // Takes the object out of the list; the caller owns it.
    virtual CKVBase* RemoveAtL(TInt aIndex) = 0;
    // Appends an object that the list then owns; returns its index.
    virtual TInt AppendL(CKVBase* aObject) = 0;
    virtual TInt Count() const = 0;
};

// Out-of-range indexes and operations on an empty list leave KErrListIndex.
class CQelCBaseList final : public CKVList
{
public:
    static CQelCBaseList* NewL();
    // Releases every object the list owns.
    ~CQelCBaseList() override;
    void Release() override;

    // The current node is unchanged.
    CKVBase* At(TInt aIndex) const override;
    CKVBase* RemoveAtL(TInt aIndex) override;
    // On a leave the list is unchanged and the caller still owns aObject.
    TInt AppendL(CKVBase* aObject) override;
    TInt Count() const override { return iList->Count(); }

    // The same as At, making that node current.
    CKVBase* ObjectAtL(TInt aIndex);
    CKVBase* FirstObjectL();
    CKVBase* CurrentObjectL() const;
    CKVBase* NextObjectL();
    // Index of the first node carrying aObject, -1 when none does.
    TInt IndexOf(const CKVBase* aObject) const noexcept;
    // Takes aObject out of the list; null when it is not in it.
    CKVBase* Remove(const CKVBase* aObject);
    // The node at aIndex carries and owns aObject; the previous object goes
    // back to the caller unreleased.
    CKVBase* ReplaceAtL(TInt aIndex, CKVBase* aObject);
    // The node carrying aOld carries and owns aNew; its index, or -1 (and
    // nothing changes) when aOld is not in the list.
    TInt Replace(const CKVBase* aOld, CKVBase* aNew) noexcept;

private:
    CQelCBaseList() = default;
    CListData* NodeL(TInt aIndex) const;

    CQelList* iList = nullptr;
};
