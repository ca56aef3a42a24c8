/*
 * Exercises the heap byte buffer through its factories, appends, comparison, offset checks,
 * resizing, position, behaviour when allocation fails, and wiping. Each case builds its buffers
 * through leaving factories and puts them in a held pointer that releases them at scope end.
 * Contents are read back through a string helper, so embedded zeros compare like other bytes.
 * Failure cases rerun one operation under forced allocation failures and check that the old
 * contents are still there; the wiping case watches a block from before the operation until it is
 * freed.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "allocfail.h"
#include "kvcommon/kvstring.h"
#include "kvcommon/leave.h"

namespace {

using Held = THeldPtr<CBufData>;

// An empty buffer can have a null Ptr(), as the zero-length case below shows, so length 0 takes
// its own branch instead of building a string from that pointer.
std::string Str(const CKVString& s)
{
    return s.Length() ? std::string(reinterpret_cast<const char*>(s.Ptr()), size_t(s.Length()))
                      : std::string();
}

const TUint8* Bytes(const char* text)
{
    return reinterpret_cast<const TUint8*>(text);
}

TEST(BufData, Construction)
{
    Held zero(CBufData::NewL(0));
    EXPECT_EQ(zero->Length(), 0);
    EXPECT_EQ(zero->Ptr(), nullptr);

    Held four(CBufData::NewL(4));
    ASSERT_EQ(four->Length(), 4);
    EXPECT_EQ(std::string(4, '\0'), Str(*four));

    Held text(CBufData::NewFromTextL("hello"));
    EXPECT_EQ(Str(*text), "hello");
    // A negative length counts as no data, so the result is an empty buffer and not a leave.
    Held none(CBufData::NewFromDataL(Bytes("xyz"), -2));
    EXPECT_EQ(none->Length(), 0);

    // Adopting takes over the block without copying, which the equal pointers show. The buffer
    // frees it from then on, so the test must not delete it.
    TUint8* block = new TUint8[3]{'a', 'b', 'c'};
    Held adopted(CBufData::NewAdoptL(block, 3));
    EXPECT_EQ(adopted->Ptr(), block);
    EXPECT_EQ(Str(*adopted), "abc");

    EXPECT_TRUE(zero->IsEqual(*Held(CBufData::NewL(0))));
}

TEST(BufData, AppendAndClone)
{
    Held buf(CBufData::NewFromTextL("ab"));
    // Zero and negative lengths append nothing, and neither leaves.
    buf->AppendL(Bytes("cd"), 0);
    buf->AppendL(Bytes("cd"), -3);
    buf->AppendTextL("");
    EXPECT_EQ(Str(*buf), "ab");
    buf->AppendL(Bytes("cd"), 2);
    buf->AppendTextL("ef");
    EXPECT_EQ(Str(*buf), "abcdef");

    // The clone gets its own block but carries the position over, so wiping it below cannot touch
    // the original.
    buf->SetPosition(3);
    Held copy(buf->CloneL());
    EXPECT_TRUE(copy->IsEqual(*buf));
    EXPECT_NE(copy->Ptr(), buf->Ptr());
    EXPECT_EQ(copy->Position(), 3);
    copy->Wipe();
    EXPECT_EQ(Str(*copy), std::string(6, '\0'));
    EXPECT_FALSE(copy->IsEqual(*buf));
}

// A run of appends allocates a number of times that grows with the log of
// its length, so it copies each byte a bounded number of times.
TEST(BufData, AppendsGrowTheBlockAheadOfNeed)
{
    // The text is built outside the counted run, so that the string's own allocations do not add
    // to the expected 11: one for the buffer and ten for the blocks from 1 to 512.
    std::string expected;
    for (int i = 0; i < 512; ++i)
        expected += char(i);
    const int allocations = kvtest::RunWithAllocFailures([&] {
        Held buf(CBufData::NewL(0));
        for (char byte : expected)
            buf->AppendL(reinterpret_cast<const TUint8*>(&byte), 1);
        ASSERT_EQ(buf->Length(), 512);
        EXPECT_EQ(std::memcmp(buf->Ptr(), expected.data(), expected.size()), 0);
    });
    // The buffer, then blocks of 1, 2, 4, ... 512 bytes.
    EXPECT_EQ(allocations, 11);

    // Bytes of the buffer itself append whole, with room and without.
    Held self(CBufData::NewFromTextL("abc"));
    // The source lies inside the block that growing replaces, so the bytes must be copied before
    // the old block goes. The length runs 3, 6, 8, then 10.
    self->AppendL(self->Ptr(), self->Length());
    self->AppendL(self->Ptr(), 2);
    EXPECT_EQ(Str(*self), "abcabcab");
    self->AppendL(self->Ptr() + 6, 2);
    EXPECT_EQ(Str(*self), "abcabcabab");
}

TEST(BufData, CompareByByteOrder)
{
    Held ab(CBufData::NewFromTextL("ab"));
    Held abc(CBufData::NewFromTextL("abc"));
    Held b(CBufData::NewFromTextL("b"));
    // The first differing byte decides before length does: "b" sorts after the longer "abc", while
    // a prefix such as "ab" sorts before it.
    EXPECT_EQ(ab->Compare(*abc), -1);
    EXPECT_EQ(b->Compare(*abc), 1);
    EXPECT_EQ(abc->Compare(*abc), 0);
}

TEST(BufData, OffsetsWritesAndResizing)
{
    Held buf(CBufData::NewFromTextL("abcd"));
    // An offset equal to the length is valid and points just past the last byte. Beyond that and
    // below zero leave with different codes.
    EXPECT_EQ(buf->PtrAtL(4), buf->Ptr() + 4);
    EXPECT_EQ(TrapLeave([&] { buf->PtrAtL(5); }), KErrBeyondEnd);
    EXPECT_EQ(TrapLeave([&] { buf->PtrAtL(-1); }), KErrBadOffset);

    EXPECT_TRUE(buf->WriteAt(2, Bytes("XY"), 2));
    // Two bytes at offset 3 would end at 5, past the length of 4. The write is refused whole, so
    // not even the X lands.
    EXPECT_FALSE(buf->WriteAt(3, Bytes("XY"), 2));
    EXPECT_FALSE(buf->WriteAt(-1, Bytes("X"), 1));
    EXPECT_EQ(Str(*buf), "abXY");
    EXPECT_TRUE(buf->Copy(Bytes("12"), 2));
    EXPECT_FALSE(buf->Copy(Bytes("12345"), 5));
    EXPECT_EQ(Str(*buf), "12XY");

    // Growing fills the new tail with zeros and shrinking cuts the end, but a size of 0 leaves the
    // contents as they were.
    buf->ReAllocL(6);
    EXPECT_EQ(Str(*buf), std::string("12XY\0\0", 6));
    buf->ReAllocL(2);
    EXPECT_EQ(Str(*buf), "12");
    buf->ReAllocL(0);
    EXPECT_EQ(Str(*buf), "12");
}

TEST(BufData, PositionIsClamped)
{
    // The position stays within 0 to length - 1, so 5 becomes 2 for three bytes. An empty buffer
    // has no valid index and reports -1.
    Held three(CBufData::NewL(3));
    EXPECT_EQ(three->SetPosition(5), 2);
    EXPECT_EQ(three->SetPosition(-4), 0);
    EXPECT_EQ(three->SetPositionToEnd(), 2);
    // Shrinking pulls the position back as well: it was 2 and becomes 0, the last index of one
    // byte.
    three->ReAllocL(1);
    EXPECT_EQ(three->Position(), 0);

    Held empty(CBufData::NewL(0));
    EXPECT_EQ(empty->SetPosition(5), -1);
    EXPECT_EQ(empty->Position(), -1);
}

TEST(BufData, AllocatingOperationsLeaveTheBufferUnchangedOnFailure)
{
    Held buf(CBufData::NewFromTextL("abc"));
    const auto unchanged = [&] { EXPECT_EQ(Str(*buf), "abc"); };

    EXPECT_EQ(kvtest::RunWithAllocFailures([&] { buf->AppendL(Bytes("de"), 2); }, unchanged), 1);
    EXPECT_EQ(Str(*buf), "abcde");
    // Cutting back to three bytes restores "abc", which the shared check expects during the next
    // run.
    buf->ReAllocL(3);

    EXPECT_EQ(kvtest::RunWithAllocFailures([&] { buf->ReAllocL(10); }, unchanged), 1);
    EXPECT_EQ(buf->Length(), 10);
    buf->ReAllocL(3);

    CBufData* clone = nullptr;
    // Two allocations are expected, the new buffer object and its block.
    EXPECT_EQ(kvtest::RunWithAllocFailures([&] { clone = buf->CloneL(); }, unchanged), 2);
    Held cloneOwner(clone);
    EXPECT_TRUE(clone->IsEqual(*buf));

    CBufData* made = nullptr;
    kvtest::RunWithAllocFailures([&] { made = CBufData::NewFromTextL("fresh"); });
    Held madeOwner(made);
    EXPECT_EQ(Str(*made), "fresh");

    // The adopted block is freed even when the buffer cannot be made.
    CBufData* adopted = nullptr;
    // The block is made inside the run because a failed adoption has already freed the one it was
    // given, so each attempt needs a new one.
    kvtest::RunWithAllocFailures([&] {
        TUint8* block = new TUint8[2]{'h', 'i'};
        adopted = CBufData::NewAdoptL(block, 2);
    });
    Held adoptedOwner(adopted);
    EXPECT_EQ(Str(*adopted), "hi");
}

// A buffer may hold a key or plaintext, so every block it lets go of goes
// back to the heap zeroed, whichever operation drops it.
TEST(BufData, EveryBlockItFreesIsWipedFirst)
{
    const char secret[] = "key material";
    // The terminating zero is left out: 13 bytes in the array, 12 in the buffer.
    const TInt length = TInt(sizeof secret - 1);
    const struct
    {
        const char* iWhat;
        std::function<void(Held&)> iLetGo;
    } cases[] = {
        {"released", [](Held& aBuf) { aBuf.reset(); }},
        {"appended to", [](Held& aBuf) { aBuf->AppendL(Bytes("+"), 1); }},
        {"grown", [](Held& aBuf) { aBuf->ReAllocL(64); }},
        {"shrunk", [](Held& aBuf) { aBuf->ReAllocL(3); }},
        {"constructed again", [](Held& aBuf) { aBuf->ConstructL(Bytes("other"), 5); }},
    };
    for (const auto& c : cases) {
        Held buf(CBufData::NewFromDataL(Bytes(secret), length));
        // The watch takes the address before the operation, since Ptr() may name another block
        // afterwards. Even the append of one byte and the shrink to 3 are expected to give up the
        // original block.
        kvtest::TFreeWatch watch(buf->Ptr(), length);
        c.iLetGo(buf);
        EXPECT_TRUE(watch.Freed()) << c.iWhat;
        EXPECT_TRUE(watch.WipedWhenFreed()) << c.iWhat;
    }
}

} // namespace
