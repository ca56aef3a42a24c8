/*
 * Drives the array classes with one or a few elements and checks their contents, their error codes
 * and who deletes the objects they point to. The operations are passed as callables, so that
 * TrapLeave can turn a leave into a code to compare and the allocation-failure helper can run a
 * growth under failing allocations. Both compare the count with the one from before, because a
 * refused operation must change nothing. TCounted shows ownership by counting destructor calls in
 * an integer of the test, which must outlive it.
 */
#include <gtest/gtest.h>

#include <functional>

#include "allocfail.h"
#include "tardel/arrays.h"
#include "tardel/des.h"

namespace {

struct TCounted : CBase
{
    explicit TCounted(int& aDeleted) : iDeleted(aDeleted) {}
    ~TCounted() override { ++iDeleted; }
    int& iDeleted;
};

TInt LeaveCode(const std::function<void()>& aOperation)
{
    return TrapLeave(aOperation);
}

TEST(Arrays, IndexChecksLeaveWithThePlatformCodes)
{
    RPointerArray<HBufC16> texts;
    RArray<TUint32> values;
    CArrayFixFlat<TUint64> flat(4);
    HBufC16* text = HBufC16::NewL(2);
    texts.AppendL(text);
    values.AppendL(7);
    flat.AppendL(9);

    // Each array holds one element, so index 1 is the first one out of range. Inserting at 1 would
    // be a plain append, which is why the insert cases use 2. The pointer array takes the entry
    // first and the index second, the flat array the other way round.
    const struct
    {
        const char* iWhat;
        std::function<void()> iOperation;
        TInt iCode;
    } cases[] = {
        {"pointer [-1]", [&] { (void)texts[-1]; }, KErrIndexOutOfRange},
        {"pointer [count]", [&] { (void)texts[1]; }, KErrIndexOutOfRange},
        {"pointer remove at count", [&] { texts.Remove(1); }, KErrIndexOutOfRange},
        {"pointer append null", [&] { texts.AppendL(nullptr); }, KErrArgument},
        {"pointer insert beyond count", [&] { texts.InsertL(text, 2); }, KErrIndexOutOfRange},
        {"value [count]", [&] { (void)values[1]; }, KErrIndexOutOfRange},
        {"value remove -1", [&] { values.Remove(-1); }, KErrIndexOutOfRange},
        {"flat At(count)", [&] { (void)flat.At(1); }, KErrIndexOutOfRange},
        {"flat [-1]", [&] { (void)flat[-1]; }, KErrIndexOutOfRange},
        {"flat delete past end", [&] { flat.Delete(0, 2); }, KErrIndexOutOfRange},
        {"flat insert beyond count", [&] { flat.InsertL(2, 1); }, KErrIndexOutOfRange},
    };
    for (const auto& test : cases)
        EXPECT_EQ(LeaveCode(test.iOperation), test.iCode) << test.iWhat;

    // Nothing changed.
    EXPECT_EQ(texts.Count(), 1);
    EXPECT_EQ(texts[0], text);
    EXPECT_EQ(values.Count(), 1);
    EXPECT_EQ(flat.Count(), 1);
    EXPECT_EQ(texts.Append(nullptr), KErrArgument);
    // The pointer array was not asked to destroy its objects, so the text is still the test's to
    // delete.
    delete text;
}

TEST(Arrays, KeepOrderFindAndRemove)
{
    CArrayFixFlat<TUint32> ids(2);
    for (TUint32 id : {5u, 6u, 7u, 8u})
        ids.AppendL(id);
    ids.InsertL(0, 4);
    // After the insert the array is 4, 5, 6, 7, 8; two elements from index 1 go, leaving 4, 7, 8.
    ids.Delete(1, 2);
    ASSERT_EQ(ids.Count(), 3);
    EXPECT_EQ(ids[0], 4u);
    EXPECT_EQ(ids[1], 7u);
    EXPECT_EQ(ids.At(2), 8u);
    EXPECT_EQ(ids.Find(8), 2);
    EXPECT_EQ(ids.Find(5), KErrNotFound);

    RArray<TInt> values;
    values.AppendL(1);
    values.InsertL(0, 0);
    values.Remove(1);
    ASSERT_EQ(values.Count(), 1);
    EXPECT_EQ(values[0], 0);
}

TEST(Arrays, ResetAndDestroyDeletesTheObjectsResetDoesNot)
{
    int deleted = 0;
    // This object is on the stack, so an array that deleted it would destroy it twice.
    TCounted kept(deleted);
    RPointerArray<TCounted> borrowed;
    borrowed.AppendL(&kept);
    borrowed.Reset();
    EXPECT_EQ(borrowed.Count(), 0);
    EXPECT_EQ(deleted, 0);

    RPointerArray<TCounted> owned;
    owned.AppendL(new TCounted(deleted));
    owned.AppendL(new TCounted(deleted));
    EXPECT_EQ(owned.Find(&kept), KErrNotFound);
    owned.ResetAndDestroy();
    // Counts just the two heap objects, as kept is alive until the test ends.
    EXPECT_EQ(deleted, 2);
    EXPECT_EQ(owned.Count(), 0);
}

TEST(Arrays, FailedGrowthLeavesTheArrayAsItWas)
{
    CArrayFixFlat<TUint32> ids(1);
    RPointerArray<TCounted> pointers;
    int deleted = 0;
    TCounted item(deleted);
    for (TUint32 round = 0; round < 3; ++round) {
        // Taken outside the callables: a successful append makes the count before + 1, so the
        // check can hold only while the append has failed.
        const TInt before = ids.Count();
        kvtest::RunWithAllocFailures([&] { ids.AppendL(round); },
                                     [&] { EXPECT_EQ(ids.Count(), before); });
        kvtest::RunWithAllocFailures([&] { pointers.InsertL(&item, 0); },
                                     [&] { EXPECT_EQ(pointers.Count(), TInt(round)); });
    }
    EXPECT_EQ(ids.Count(), 3);
    EXPECT_EQ(ids[2], 2u);
    EXPECT_EQ(pointers.Count(), 3);
}

TEST(Descriptors, AreTheBaseLibrarys)
{
    // One definition: a platform descriptor is the base library's type.
    static_assert(std::is_same_v<TPtrC16, TPtrCT<TText16>>);
    HBufC16* text = HBufC16::NewL(4);
    text->Des().Copy(u"abc");
    EXPECT_EQ(text->Length(), 3);
    delete text;
}

} // namespace
