// The number interface the key classes compute with, and the integer holder
// under it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kvcommon/leave.h"
#include "kvnumber.h"

namespace {

// Builds a number on the heap from one 32-bit word; the returned holder owns it, so temporaries
// such as Number(13) live until the end of the full expression that uses them.
TNumberPtr Number(TUint32 aWord)
{
    return TNumberPtr(CKVNumberImpl::NewL(aWord));
}

// The holder frees the string when this returns, so the bytes are copied out first. The default -1
// asks for no padding: zero then gives no bytes.
std::vector<TUint8> Bytes(const CKVNumber& aNumber, TInt aLength = -1)
{
    THeldPtr<CKVString> bytes(aNumber.ToBytesL(aLength));
    return {bytes->Ptr(), bytes->Ptr() + bytes->Length()};
}

TEST(KVNumber, OperationsThroughTheInterface)
{
    // Read with the first byte as the highest: 00 00 01 00 is 256 = 2^8, so 9 bits and 2 bytes.
    // Asking for 4 bytes brings the two zeros back; asking for 1 leaves instead of cutting the
    // value.
    const TUint8 raw[] = {0, 0, 1, 0};
    TNumberPtr n(CKVNumberImpl::NewFromBytesL(raw, 4));
    EXPECT_TRUE(n->IsEqualWord(256));
    EXPECT_EQ(n->BitLength(), 9);
    EXPECT_EQ(n->ByteLength(), 2);
    EXPECT_EQ(Bytes(*n, 4), std::vector<TUint8>(raw, raw + 4));
    EXPECT_EQ(TrapLeave([&] { THeldPtr<CKVString> b(n->ToBytesL(1)); }), KErrBigTooLarge);
    TNumberPtr empty(CKVNumberImpl::NewFromBytesL(nullptr, 0));
    EXPECT_TRUE(empty->IsEqualWord(0));
    EXPECT_TRUE(Bytes(*empty).empty());

    // Comparisons, word and number forms.
    TNumberPtr seven = Number(7);
    EXPECT_TRUE(seven->IsLessWord(8) && !seven->IsLessWord(7));
    EXPECT_TRUE(seven->IsGreaterWord(6) && !seven->IsGreaterWord(7));
    EXPECT_TRUE(seven->IsGreaterOrEqualWord(7) && seven->IsLessOrEqualWord(7));
    EXPECT_TRUE(seven->IsLess(*n) && n->IsGreater(*seven) && n->IsGreaterOrEqual(*n));
    EXPECT_TRUE(seven->IsLessOrEqual(*seven) && !n->IsLessOrEqual(*seven));

    // Chained changes return the number itself.
    TNumberPtr x(CKVNumberImpl::NewCopyL(*seven));
    // 7 + 3 = 10, times 256 = 2560, less 60 = 2500, divided by 10 = 250. A call that returned a
    // copy would lose its change from x.
    x->AddWordL(3).MultiplyL(*n).SubtractWordL(60).DivideWordL(10);
    EXPECT_TRUE(x->IsEqualWord((10 * 256 - 60) / 10));
    EXPECT_TRUE(seven->IsEqualWord(7)) << "a copy is independent";
    x->ModWordL(7);
    EXPECT_TRUE(x->IsEqualWord(250 % 7));
    // 256 shifted up 40 is 2^48, past one 32-bit word, and down 39 it is 2^9 = 512.
    x->AssignL(*n).ShiftLeftL(40).ShiftRightL(39);
    EXPECT_TRUE(x->IsEqualWord(512));
    x->AssignWordL(0).SetBitL(70);
    EXPECT_TRUE(x->TestBit(70) && !x->TestBit(69) && !x->TestBit(1000));
    EXPECT_EQ(x->BitLength(), 71);
    // 2^70 does not fit 64 bits, so it is split as 2^63 * 2^7: 808 * 128 = 103424, which leaves
    // 424.
    EXPECT_EQ(x->ModSmallL(1000), TUint32(((1ull << 63) % 1000) * 128 % 1000));

    TNumberPtr power = Number(4);
    power->ModExpL(*Number(13), *Number(497));
    EXPECT_TRUE(power->IsEqualWord(445));
    power->AssignWordL(3).ModInverseL(*Number(11));
    EXPECT_TRUE(power->IsEqualWord(4));
    power->ModMulL(*Number(5), *Number(11));
    EXPECT_TRUE(power->IsEqualWord(9));
    TNumberPtr gcd = Number(0);
    Number(65537)->GcdL(*Number(65536), *gcd);
    EXPECT_TRUE(gcd->IsEqualWord(1));

    TNumberPtr big = Number(1234567);
    big->MultiplyL(*Number(1000000)).AddWordL(890123);
    THeldPtr<CKVString> digits(big->ToDecimalL());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(digits->Ptr()), std::size_t(digits->Length())),
              "1234567890123");

    big->Wipe();
    EXPECT_TRUE(big->IsEqualWord(0));
    big->AddWordL(5);
    EXPECT_TRUE(big->IsEqualWord(5)) << "a wiped number stays usable";
}

TEST(KVNumber, ErrorCodes)
{
    TNumberPtr five = Number(5);
    EXPECT_EQ(TrapLeave([&] { five->SubtractL(*Number(7)); }), KErrBigNegative);
    // A subtraction that would go below zero leaves the number at 0, not at its old 5, so it is
    // set again. The refused divisions below keep the 5.
    EXPECT_TRUE(five->IsEqualWord(0));
    five->AssignWordL(5);
    EXPECT_EQ(TrapLeave([&] { five->ModWordL(0); }), KErrBigDivByZero);
    EXPECT_EQ(TrapLeave([&] { five->DivideWordL(0); }), KErrBigDivByZero);
    EXPECT_EQ(TrapLeave([&] { five->ModL(*Number(0)); }), KErrBigDivByZero);
    EXPECT_EQ(TrapLeave([&] { (void)five->ModSmallL(0); }), KErrBigDivByZero);
    EXPECT_TRUE(five->IsEqualWord(5));
}

TEST(Integer, HolderOperations)
{
    THeldPtr<CInteger> a(CInteger::NewL(0xF0F0));
    THeldPtr<CInteger> b(CInteger::NewL(0x0FF0));
    a->XorL(*b);
    EXPECT_EQ(a->LowWordL(), 0xFF00u);
    a->XorL(*a);
    EXPECT_EQ(a->LowWordL(), 0u);
    const TUint8 raw[] = {1, 0, 0, 0, 0};
    a->AssignBytesL(raw, 5);
    // 01 00 00 00 00 is 2^32, one more than a word holds, so LowWordL answers with all ones and
    // not with the low 32 bits, which are 0.
    EXPECT_EQ(a->LowWordL(), 0xFFFFFFFFu) << "more than one word";
    a->MultiplyWordL(3);
    b->AssignWordL(3);
    a->DivideL(*b);
    // 3 * 2^32 / 3 is 2^32 again, five bytes; six are asked for, so one zero goes in front.
    THeldPtr<CBufData> bytes(a->ToBufferL(6));
    EXPECT_EQ(std::vector<TUint8>(bytes->Ptr(), bytes->Ptr() + 6),
              (std::vector<TUint8>{0, 1, 0, 0, 0, 0}));
    THeldPtr<CBufData> source(CBufData::NewFromDataL(raw, 2));
    b->AssignBufferL(*source);
    EXPECT_EQ(b->LowWordL(), 0x100u);
    a->AssignL(*b);
    EXPECT_EQ(a->LowWordL(), 0x100u);
}

} // namespace
