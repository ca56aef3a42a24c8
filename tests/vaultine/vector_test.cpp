/*
 * Checks how the vector's count and capacity move together, and that its elements survive growing,
 * shrinking and copying. Capacity is kept in steps of a granularity given at creation, and most
 * expectations are pairs of count and capacity worked out from it. Filled gives the tests a vector
 * whose values tell their position, so a lost or shifted element shows up after a reallocation.
 */
#include <gtest/gtest.h>

#include "allocfail.h"
#include "vaultine/vector.h"

namespace {

using Vector = CVector<TInt>;

// A pair that serves as input with the expected capacity in one test, and as the expected state
// after a step in another.
struct TShape
{
    TInt iCount;
    TInt iCapacity;
};

// Element i holds i * 10, so each value shows where it belongs.
THeldPtr<Vector> Filled(TInt aCount, TInt aGranularity)
{
    THeldPtr<Vector> vector(Vector::NewL(aCount, aGranularity));
    for (TInt i = 0; i < aCount; ++i)
        vector->Set(i, i * 10);
    return vector;
}

TEST(Vector, CapacityIsTheNextMultipleOfTheGranularityAboveTheCount)
{
    // The capacity is (count / 5 + 1) * 5, so an exact multiple still gets a further step: 5 gives
    // 10 and 10 gives 15, while 7 also gives 10.
    for (auto [count, capacity] : {TShape{0, 5}, TShape{5, 10}, TShape{7, 10}, TShape{10, 15}}) {
        THeldPtr<Vector> vector(Vector::NewL(count, 5));
        EXPECT_EQ(vector->Count(), count);
        EXPECT_EQ(vector->Capacity(), capacity) << count;
    }
}

TEST(Vector, AppendGrowsByOneGranularityStep)
{
    THeldPtr<Vector> vector(Vector::NewL(0, 5));
    for (TInt i = 0; i < 5; ++i)
        vector->Append(i);
    EXPECT_EQ(vector->Capacity(), 5);
    // The first five fill the capacity exactly without growing it, and the sixth adds one step of
    // 5.
    vector->Add(5);
    EXPECT_EQ(vector->Capacity(), 10);
    ASSERT_EQ(vector->Count(), 6);
    for (TInt i = 0; i < 6; ++i)
        EXPECT_EQ(*vector->At(i), i);
    EXPECT_EQ(*vector->Last(), 5);
}

TEST(Vector, GrowResizeAndRemoveLastFollowTheGranularity)
{
    struct TCase
    {
        const char* iName;
        void (*iStep)(Vector&);
        TShape iAfter;
    };
    // Each step starts from 7 elements with room for 10. Grow(3) makes exactly 10 and still fits,
    // while Grow(4) makes 11 and moves the capacity to 15.
    const TCase cases[] = {
        {"Grow(3) fits", [](Vector& v) { v.Grow(3); }, {10, 10}},
        {"Grow(4) reallocates", [](Vector& v) { v.Grow(4); }, {11, 15}},
        {"Grow(0) nothing", [](Vector& v) { v.Grow(0); }, {7, 10}},
        {"Resize(3) reallocates", [](Vector& v) { v.Resize(3); }, {3, 10}},
        {"Resize(5) sets the count", [](Vector& v) { v.Resize(5); }, {5, 10}},
        {"Resize(12) grows", [](Vector& v) { v.Resize(12); }, {12, 15}},
        {"RemoveLast from 7", [](Vector& v) { v.RemoveLast(); }, {6, 10}},
        {"Compact", [](Vector& v) { v.Compact(); }, {7, 7}},
    };
    for (const TCase& c : cases) {
        THeldPtr<Vector> vector = Filled(7, 5);
        c.iStep(*vector);
        EXPECT_EQ(vector->Count(), c.iAfter.iCount) << c.iName;
        EXPECT_EQ(vector->Capacity(), c.iAfter.iCapacity) << c.iName;
        // Compares only elements that were there before the step and are still counted; the values
        // of slots added by Grow or Resize are not checked.
        for (TInt i = 0; i < std::min(7, vector->Count()); ++i)
            EXPECT_EQ(*vector->At(i), i * 10) << c.iName;
    }
    THeldPtr<Vector> six = Filled(6, 5);
    // Going from 6 to 5 lands on a multiple of the granularity and gives a step back, from 10 to
    // 5. In the table, going from 7 to 6 left the capacity at 10.
    six->RemoveLast();
    EXPECT_EQ(six->Capacity(), 5);
    THeldPtr<Vector> full = Filled(5, 5);
    full->Resize(5);
    full->Compact();
    // Compact also replaces the granularity, here 5, with 1.
    EXPECT_EQ(full->Granularity(), 1);
}

TEST(Vector, CloneAppendAllAndIterate)
{
    THeldPtr<Vector> vector = Filled(3, 2);
    THeldPtr<Vector> copy(vector->CloneL());
    EXPECT_EQ(copy->Granularity(), 2);
    copy->AppendAll(*vector);
    // Source and target are the same vector, so the elements must stay readable while it grows.
    // The count goes from 3 to 6 to 12, and the pattern 0, 10, 20 repeats four times.
    copy->AppendAll(*copy);
    ASSERT_EQ(copy->Count(), 12);
    IIterator<TInt>* iterator = copy->NewIterator();
    TInt seen = 0;
    for (; iterator->HasMore(); iterator->Next(), ++seen)
        EXPECT_EQ(*iterator->Current(), (seen % 3) * 10);
    iterator->Release();
    EXPECT_EQ(seen, 12);
    TInt out[3] = {};
    vector->CopyTo(out, 3);
    EXPECT_EQ(out[2], 20);
}

TEST(Vector, SizesBeyondThirtyTwoBitsFailAsAllocationsDo)
{
    // The count still fits in a TInt, but at 8 bytes per element it needs about 17 thousand
    // million bytes, past what 32 bits can express. It has to fail rather than wrap round to a
    // small block.
    EXPECT_THROW(CVector<long long>::NewL(0x7FFFFFF0, 1), std::bad_alloc);
}

TEST(Vector, AFailedGrowthKeepsTheElements)
{
    THeldPtr<Vector> vector = Filled(5, 5);
    kvtest::RunWithAllocFailures([&] { vector->Append(50); },
                                 [&] {
                                     ASSERT_EQ(vector->Count(), 5);
                                     EXPECT_EQ(*vector->At(4), 40);
                                 });
    EXPECT_EQ(vector->Count(), 6);
}

} // namespace
