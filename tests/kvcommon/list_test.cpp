/*
 * Exercises two containers that own their contents and keep a current position. CQelList links
 * CListPrvok nodes directly into a ring and answers a bad index with null, while CQelCBaseList
 * holds CKVBase pointers and leaves with KErrListIndex. Removing or replacing an entry hands
 * ownership back to the caller; whatever is still inside is released with the list. CKeyNode and
 * CCounted report their end through a pointer to an int in the test, so that int must outlive the
 * list and is declared before it.
 */
#include <gtest/gtest.h>

#include <vector>

#include "allocfail.h"
#include "kvcommon/leave.h"
#include "kvcommon/list.h"

namespace {

// A node with a key, to tell nodes apart and to search by key.
class CKeyNode final : public CListPrvok
{
public:
    CKeyNode(int aKey, int* aReleased = nullptr) : iKey(aKey), iReleased(aReleased) {}
    ~CKeyNode() override
    {
        if (iReleased)
            ++*iReleased;
    }
    // The cast is unchecked, so both the nodes and the search key must be CKeyNode objects. Zero
    // means a match; the test class gives no real order, just -1 for any difference.
    TInt Compare(const CListPrvok* aKey) const override
    {
        return static_cast<const CKeyNode*>(aKey)->iKey == iKey ? 0 : -1;
    }
    int iKey;
    int* iReleased;
};

// A list object that counts its releases.
class CCounted final : public CKVBase
{
public:
    explicit CCounted(int* aReleased) : iReleased(aReleased) {}
    // The object deletes itself, so it must come from new and must not be touched after this call.
    // The count goes through the pointer before the delete, while the member can still be read.
    void Release() override
    {
        ++*iReleased;
        delete this;
    }
    int* iReleased;
};

// Null maps to -1, which lets one comparison cover both a missing node and a wrong key. Test keys
// therefore have to stay non-negative.
int Key(CListPrvok* aNode)
{
    return aNode ? static_cast<CKeyNode*>(aNode)->iKey : -1;
}

// The keys in list order, checked against the backward links too.
std::vector<int> Keys(const CQelList& aList)
{
    std::vector<int> keys;
    for (TInt i = 0; i < aList.Count(); ++i) {
        CListPrvok* node = aList.AtNoMove(i);
        keys.push_back(Key(node));
        if (i > 0) {
            // Reading by index alone would miss a broken backward link, so each node after the
            // first must also name its neighbour. AtNoMove keeps the current position as the test
            // left it.
            EXPECT_EQ(node->PrevNode(), aList.AtNoMove(i - 1));
        }
    }
    return keys;
}

// Each test starts with 10, 20, 30 and with 30 as the current node, because it was appended last.
struct QelListOfThree : ::testing::Test
{
    void SetUp() override
    {
        list.reset(CQelList::NewL());
        for (int k : {10, 20, 30})
            list->Append(new CKeyNode(k));
    }
    THeldPtr<CQelList> list;
};

// Look-ups by index walk from the node found last; every change of the
// links must leave them finding the right node.
TEST(QelList, IndexLookUpsFollowEveryChange)
{
    THeldPtr<CQelList> list(CQelList::NewL());
    std::vector<int> expected;
    for (int k = 0; k < 40; ++k) {
        list->Append(new CKeyNode(k));
        expected.push_back(k);
    }
    const auto check = [&](const char* aAfter) {
        // ASSERT_EQ returns from this lambda only, so a wrong count skips the rest of one check
        // while the test itself carries on.
        ASSERT_EQ(list->Count(), TInt(expected.size())) << aAfter;
        // Forwards, backwards and in jumps, so each start is used.
        for (TInt i = 0; i < list->Count(); ++i)
            EXPECT_EQ(Key(list->AtNoMove(i)), expected[std::size_t(i)]) << aAfter << " " << i;
        for (TInt i = list->Count() - 1; i >= 0; i -= 3)
            EXPECT_EQ(Key(list->AtNoMove(i)), expected[std::size_t(i)]) << aAfter << " " << i;
        EXPECT_EQ(list->AtNoMove(list->Count()), nullptr);
    };
    check("appends");
    // Puts the remembered node at index 20 just before that node is removed and deleted. A list
    // that kept the old pointer would start its next walk from freed memory.
    list->AtNoMove(20);
    delete list->RemoveAt(20);
    expected.erase(expected.begin() + 20);
    check("removal at the hint");
    list->AtNoMove(10);
    // At moves the current position to index 5 while the insertion goes in front of it. A node
    // remembered at 5 or later now sits one place further on, so its stored index would be off by
    // one if it were not corrected.
    list->At(5);
    list->InsertBeforeCurrent(new CKeyNode(100));
    expected.insert(expected.begin() + 5, 100);
    check("insertion before the hint");
    CListPrvok* old = list->AtNoMove(12);
    auto* replacement = new CKeyNode(200);
    list->ReplaceNode(old, replacement);
    // ReplaceNode gave the old node back, so the test frees it. The look-up at 12 that follows
    // must reach the replacement without reading the freed node.
    delete old;
    expected[12] = 200;
    EXPECT_EQ(list->AtNoMove(12), replacement);
    check("replacement of the hint");
    delete list->RemoveFirst();
    expected.erase(expected.begin());
    check("removal of the first");
}

TEST(QelList, EmptyListGivesNullEverywhere)
{
    THeldPtr<CQelList> list(CQelList::NewL());
    EXPECT_TRUE(list->IsEmpty());
    EXPECT_EQ(list->First(), nullptr);
    EXPECT_EQ(list->Current(), nullptr);
    EXPECT_EQ(list->Next(), nullptr);
    EXPECT_EQ(list->Prev(), nullptr);
    EXPECT_EQ(list->PeekNext(), nullptr);
    EXPECT_EQ(list->At(0), nullptr);
    EXPECT_EQ(list->RemoveCurrent(), nullptr);
    EXPECT_EQ(list->RemoveFirst(), nullptr);
    // A null node is ignored, so the count stays 0 and no later walk meets it.
    list->Append(nullptr);
    EXPECT_EQ(list->Count(), 0);
}

TEST(QelList, NextOnOneNodeReturnsItAgain)
{
    THeldPtr<CQelList> list(CQelList::NewL());
    auto* only = new CKeyNode(1);
    list->Append(only);
    for (int i = 0; i < 3; ++i) {
        // With a single node, a step in either direction goes round the ring and lands on the same
        // node instead of giving null.
        EXPECT_EQ(list->Next(), only);
        EXPECT_EQ(list->Prev(), only);
    }
}

TEST_F(QelListOfThree, WalksWrapPastTheSentinel)
{
    EXPECT_EQ(Key(list->Current()), 30); // Append makes current
    EXPECT_EQ(Key(list->PeekNext()), 10);
    EXPECT_EQ(Key(list->Current()), 30);
    EXPECT_EQ(Key(list->Next()), 10);
    EXPECT_EQ(Key(list->Next()), 20);
    EXPECT_EQ(Key(list->Prev()), 10);
    EXPECT_EQ(Key(list->Prev()), 30);
    EXPECT_EQ(Key(list->At(1)), 20);
    EXPECT_EQ(Key(list->Current()), 20);
    EXPECT_EQ(Key(list->AtNoMove(0)), 10);
    EXPECT_EQ(Key(list->Current()), 20);
    // A bad index gives null and leaves the current node at 20; it neither wraps nor clamps.
    EXPECT_EQ(list->At(3), nullptr);
    EXPECT_EQ(list->At(-1), nullptr);
    EXPECT_EQ(Key(list->Current()), 20);
}

TEST_F(QelListOfThree, InsertsLinkBesideCurrentAndMakeItCurrent)
{
    // From 20 as current, 25 goes after it and becomes current, then 22 goes before 25. After
    // First, 5 goes before 10 and becomes the new head, which gives 5, 10, 20, 22, 25, 30.
    list->At(1);
    list->InsertAfterCurrent(new CKeyNode(25));
    EXPECT_EQ(Key(list->Current()), 25);
    list->InsertBeforeCurrent(new CKeyNode(22));
    EXPECT_EQ(Key(list->Current()), 22);
    list->First();
    list->InsertBeforeCurrent(new CKeyNode(5));
    EXPECT_EQ(Keys(*list), (std::vector<int>{5, 10, 20, 22, 25, 30}));
    EXPECT_EQ(list->Count(), 6);
}

TEST_F(QelListOfThree, RemovalsMoveCurrentAsSpecified)
{
    // Taking the first node makes the last node current.
    list->At(0);
    THeldPtr<CListPrvok> first(list->RemoveCurrent());
    EXPECT_EQ(Key(first.get()), 10);
    EXPECT_EQ(first->PrevNode(), nullptr);
    EXPECT_EQ(first->NextNode(), nullptr);
    EXPECT_EQ(Key(list->Current()), 30);

    // Taking the last node makes the one before it current.
    THeldPtr<CListPrvok> last(list->RemoveCurrent());
    EXPECT_EQ(Key(last.get()), 30);
    EXPECT_EQ(Key(list->Current()), 20);
    EXPECT_EQ(Keys(*list), (std::vector<int>{20}));

    // Removing the sole remaining node leaves no neighbour to move to, so the current position
    // becomes null.
    THeldPtr<CListPrvok> rest(list->RemoveAt(0));
    EXPECT_EQ(Key(rest.get()), 20);
    EXPECT_EQ(list->Current(), nullptr);
    EXPECT_EQ(list->RemoveAt(0), nullptr);
}

TEST_F(QelListOfThree, RemoveFirstAndRemoveByNode)
{
    THeldPtr<CListPrvok> first(list->RemoveFirst());
    EXPECT_EQ(Key(first.get()), 10);
    // Current was 30 after the set-up, so RemoveFirst moves it to the new first node whatever it
    // was before.
    EXPECT_EQ(Key(list->Current()), 20);

    // This node lives on the stack and was never linked. Remove must recognise that and return
    // null, not unlink it or pass it back as owned.
    CKeyNode stranger(99);
    EXPECT_EQ(list->Remove(&stranger), nullptr);
    CListPrvok* last = list->AtNoMove(1);
    THeldPtr<CListPrvok> removed(list->Remove(last));
    EXPECT_EQ(removed.get(), last);
    EXPECT_EQ(Keys(*list), (std::vector<int>{20}));
}

TEST_F(QelListOfThree, FindReturnsTheLastMatch)
{
    // The list is now 10, 20, 30, 20, so the match at index 3 must win over the one at index 1.
    auto* later = new CKeyNode(20);
    list->Append(later);
    list->First();
    CKeyNode key(20);
    EXPECT_EQ(list->Find(&key), later);
    EXPECT_EQ(list->Current(), later);
    CKeyNode missing(7);
    // A failed search returns null and leaves the current node where the last successful one put
    // it.
    EXPECT_EQ(list->Find(&missing), nullptr);
    EXPECT_EQ(list->Current(), later);
}

TEST_F(QelListOfThree, ReplaceNodeKeepsCountAndCurrentPosition)
{
    CListPrvok* middle = list->At(1);
    auto* replacement = new CKeyNode(21);
    EXPECT_EQ(list->ReplaceNode(middle, replacement), KErrNone);
    // The replaced node is detached and belongs to the caller again, so it is held here to be
    // freed.
    THeldPtr<CListPrvok> old(middle);
    EXPECT_EQ(old->NextNode(), nullptr);
    EXPECT_EQ(Keys(*list), (std::vector<int>{10, 21, 30}));
    EXPECT_EQ(list->Current(), replacement);
    EXPECT_EQ(Key(list->Next()), 30);
}

TEST(QelList, DestructionReleasesEveryNode)
{
    int released = 0;
    {
        THeldPtr<CQelList> list(CQelList::NewL());
        for (int k = 0; k < 4; ++k)
            list->Append(new CKeyNode(k, &released));
    }
    EXPECT_EQ(released, 4);
}

TEST(QelCBaseList, IndexErrorsLeave)
{
    int released = 0;
    THeldPtr<CQelCBaseList> list(CQelCBaseList::NewL());
    EXPECT_EQ(TrapLeave([&] { list->FirstObjectL(); }), KErrListIndex);
    EXPECT_EQ(TrapLeave([&] { list->NextObjectL(); }), KErrListIndex);
    EXPECT_EQ(TrapLeave([&] { list->CurrentObjectL(); }), KErrListIndex);
    EXPECT_EQ(TrapLeave([&] { list->RemoveAtL(0); }), KErrListIndex);
    list->AppendL(new CCounted(&released));
    // With one entry, -1 and 1 are the nearest indexes outside the range on either side.
    // ReplaceAtL has to refuse them before it changes anything, which the release count of 0
    // confirms.
    for (TInt index : {-1, 1}) {
        EXPECT_EQ(TrapLeave([&] { list->At(index); }), KErrListIndex) << index;
        EXPECT_EQ(TrapLeave([&] { list->ObjectAtL(index); }), KErrListIndex) << index;
        EXPECT_EQ(TrapLeave([&] { list->ReplaceAtL(index, nullptr); }), KErrListIndex) << index;
    }
    EXPECT_EQ(released, 0);
}

TEST(QelCBaseList, OwnershipMovesWithRemoveAndReplace)
{
    int released = 0;
    THeldPtr<CQelCBaseList> list(CQelCBaseList::NewL());
    CKVBase* a = new CCounted(&released);
    CKVBase* b = new CCounted(&released);
    CKVBase* c = new CCounted(&released);
    EXPECT_EQ(list->AppendL(a), 0);
    EXPECT_EQ(list->AppendL(b), 1);
    EXPECT_EQ(list->CurrentObjectL(), b);
    // Current is b at the end of the list, so the next object wraps round to a.
    EXPECT_EQ(list->NextObjectL(), a);
    EXPECT_EQ(list->FirstObjectL(), a);
    EXPECT_EQ(list->IndexOf(b), 1);
    EXPECT_EQ(list->IndexOf(c), -1);

    // Handed back, not released.
    EXPECT_EQ(list->ReplaceAtL(0, c), a);
    EXPECT_EQ(list->At(0), c);
    // The list goes from c, b to c, a, and the result is the index of the change. The second call
    // no longer finds b and returns -1.
    EXPECT_EQ(list->Replace(b, a), 1);
    EXPECT_EQ(list->Replace(b, a), -1);
    EXPECT_EQ(released, 0);
    THeldPtr<CKVBase> heldB(b);

    THeldPtr<CKVBase> removed(list->RemoveAtL(0));
    EXPECT_EQ(removed.get(), c);
    EXPECT_EQ(list->Remove(c), nullptr);
    EXPECT_EQ(list->Remove(a), a);
    EXPECT_EQ(list->Count(), 0);
    THeldPtr<CKVBase> heldA(a);

    list->AppendL(new CCounted(&released));
    // A null entry is allowed here, unlike in CQelList, so the destructor must skip it. Just one
    // counted object is released, since a, b and c are still held by the test.
    list->AppendL(nullptr);
    list.reset();
    EXPECT_EQ(released, 1);
}

TEST(QelCBaseList, AppendUnderAllocationFailure)
{
    int released = 0;
    THeldPtr<CQelCBaseList> list(CQelCBaseList::NewL());
    list->AppendL(new CCounted(&released));
    // The object is made once, outside the callable, so that repeated attempts append the same
    // one. A failed AppendL must not take or release it, or the next attempt would use a dead
    // object.
    CCounted* object = new CCounted(&released);
    kvtest::RunWithAllocFailures([&] { list->AppendL(object); },
                                 [&] {
                                     EXPECT_EQ(list->Count(), 1);
                                     EXPECT_EQ(released, 0);
                                 });
    EXPECT_EQ(list->Count(), 2);
    EXPECT_EQ(list->At(1), object);
}

} // namespace
