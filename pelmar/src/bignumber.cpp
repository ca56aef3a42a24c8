/*
 * Keeps an unsigned integer in a heap block of 32-bit words, lowest first, and does arithmetic,
 * comparison and conversion on it. Methods that may need more words call ReserveL first, work on
 * the block in place, and then let Normalize recount iUsed, the number of significant words. Two
 * rules tie them together: the word at iUsed - 1 is nonzero, and the words from iUsed up to
 * iCapacity are zero. Code that writes through MutableWords must call Normalize afterwards to
 * restore the first rule.
 */
#include "bignumber.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string.h>
#include <new>

#include "kvcommon/leave.h"

namespace {

constexpr TInt KMaxWords = 1 << 30;

} // namespace

TUint32* AllocWordsL(TInt aCount)
{
    // A negative count would become a huge size in the cast below, so it fails here like an
    // exhausted heap.
    if (aCount < 0 || aCount >= KMaxWords)
        throw std::bad_alloc();
    if (aCount == 0)
        return nullptr;
    // The empty parentheses zero the block. AddL, AddWordL and SetBitL use words past iUsed and
    // count on finding 0 there.
    return new TUint32[std::size_t(aCount)]();
}

void WipeMemory(void* aData, std::size_t aBytes) noexcept
{
    if (aData != nullptr && aBytes > 0)
        explicit_bzero(aData, aBytes);
}

// aCount must be the capacity of the block, not the words in use, or its tail would be freed
// without being wiped.
void FreeWords(TUint32* aWords, TInt aCount) noexcept
{
    if (aWords == nullptr)
        return;
    WipeMemory(aWords, std::size_t(aCount) * sizeof(TUint32));
    delete[] aWords;
}

CBigNumber* CBigNumber::NewL(TUint32 aWord)
{
    // The holder frees the object if setting the value leaves; release() then hands it to the
    // caller.
    TBigPtr self(new CBigNumber);
    self->SetWordL(aWord);
    return self.release();
}

CBigNumber* CBigNumber::NewCopyL(const CBigNumber& aOther)
{
    TBigPtr self(new CBigNumber);
    self->AssignL(aOther);
    return self.release();
}

CBigNumber::~CBigNumber()
{
    FreeWords(iWords, iCapacity);
}

void CBigNumber::Clear() noexcept
{
    FreeWords(iWords, iCapacity);
    iWords = nullptr;
    iCapacity = 0;
    iUsed = 0;
}

void CBigNumber::Release()
{
    delete this;
}

void CBigNumber::ReserveL(TInt aWords)
{
    if (aWords <= iCapacity)
        return;
    // Allocating comes before anything is touched, so a failure leaves the old value whole. The
    // new block has exactly aWords words, with no slack for later growth.
    TUint32* grown = AllocWordsL(aWords);
    if (iUsed > 0)
        std::memcpy(grown, iWords, std::size_t(iUsed) * sizeof(TUint32));
    FreeWords(iWords, iCapacity);
    iWords = grown;
    iCapacity = aWords;
}

// Searches down from aUpperBound for the highest nonzero word, so it can raise iUsed as well as
// lower it. Words at or above the bound are not looked at; the caller must know that they are
// zero. Words 7, 0, 0 with a bound of 3 give iUsed 1, and all zeros give 0, the one form of the
// value zero.
void CBigNumber::Normalize(TInt aUpperBound) noexcept
{
    TInt used = std::min(aUpperBound, iCapacity);
    while (used > 0 && iWords[used - 1] == 0)
        --used;
    iUsed = used;
}

void CBigNumber::SetWordL(TUint32 aWord)
{
    // Room is made before the wipe, so a failed allocation keeps the old value. Setting zero needs
    // no room and keeps the block.
    if (aWord != 0)
        ReserveL(1);
    if (iCapacity > 0)
        WipeMemory(iWords, std::size_t(iCapacity) * sizeof(TUint32));
    if (aWord != 0)
        iWords[0] = aWord;
    iUsed = aWord != 0 ? 1 : 0;
}

void CBigNumber::AssignL(const CBigNumber& aOther)
{
    // Without this return the wipe below would destroy the source as well.
    if (&aOther == this)
        return;
    ReserveL(aOther.iUsed);
    if (iCapacity > 0)
        WipeMemory(iWords, std::size_t(iCapacity) * sizeof(TUint32));
    if (aOther.iUsed > 0)
        std::memcpy(iWords, aOther.iWords, std::size_t(aOther.iUsed) * sizeof(TUint32));
    iUsed = aOther.iUsed;
}

void CBigNumber::SetBytesL(const TUint8* aBytes, TInt aLength)
{
    while (aLength > 0 && *aBytes == 0) {
        ++aBytes;
        --aLength;
    }
    const TInt words = aLength > 0 ? (aLength + 3) / 4 : 0;
    ReserveL(words);
    if (iCapacity > 0)
        WipeMemory(iWords, std::size_t(iCapacity) * sizeof(TUint32));
    for (TInt i = 0; i < aLength; ++i) {
        const TInt fromEnd = aLength - 1 - i;
        // The distance from the last byte picks the word and the shift. For 01 02 03 04 05 there
        // are two words: the first byte has fromEnd 4 and goes to word 1, the other four make word
        // 0 = 0x02030405.
        iWords[fromEnd / 4] |= TUint32(aBytes[i]) << (8 * (fromEnd % 4));
    }
    Normalize(words);
}

void CBigNumber::Swap(CBigNumber& aOther) noexcept
{
    std::swap(iCapacity, aOther.iCapacity);
    std::swap(iUsed, aOther.iUsed);
    std::swap(iWords, aOther.iWords);
}

TInt CBigNumber::BitLength() const noexcept
{
    if (iUsed == 0)
        return 0;
    // The top word is nonzero, so its width is at least 1: two words with 5 on top give 32 + 3 =
    // 35 bits.
    return 32 * (iUsed - 1) + std::bit_width(iWords[iUsed - 1]);
}

TInt CBigNumber::Compare(const CBigNumber& aOther) const noexcept
{
    // With no leading zero words, the longer number is the larger one.
    if (iUsed != aOther.iUsed)
        return iUsed < aOther.iUsed ? -1 : 1;
    for (TInt i = iUsed - 1; i >= 0; --i) {
        if (iWords[i] != aOther.iWords[i])
            return iWords[i] < aOther.iWords[i] ? -1 : 1;
    }
    return 0;
}

TInt CBigNumber::CompareWord(TUint32 aWord) const noexcept
{
    if (iUsed > 1)
        return 1;
    const TUint32 value = iUsed == 1 ? iWords[0] : 0;
    return value < aWord ? -1 : (value > aWord ? 1 : 0);
}

bool CBigNumber::TestBit(TInt aBit) const noexcept
{
    if (aBit < 0 || aBit / 32 >= iUsed)
        return false;
    return (iWords[aBit / 32] >> (aBit % 32)) & 1u;
}

void CBigNumber::AddL(const CBigNumber& aOther)
{
    if (&aOther == this) {
        ShiftLeftL(1);
        return;
    }
    const TInt longest = std::max(iUsed, aOther.iUsed);
    ReserveL(longest + 1);
    TUint64 carry = 0;
    for (TInt i = 0; i < longest; ++i) {
        // When this number is the shorter one, iWords[i] past iUsed is a zero from the reserved
        // room, while Word(i) supplies zeros for a shorter operand.
        carry += TUint64(iWords[i]) + aOther.Word(i);
        iWords[i] = TUint32(carry);
        carry >>= 32;
    }
    iWords[longest] = TUint32(carry);
    Normalize(longest + 1);
}

void CBigNumber::AddWordL(TUint32 aWord)
{
    ReserveL(iUsed + 1);
    TUint64 carry = aWord;
    // The loop ends by index iUsed at the latest, as the zero word there absorbs the last carry.
    // 0xFFFFFFFF + 1 gives words 0 and 1.
    for (TInt i = 0; carry != 0; ++i) {
        carry += iWords[i];
        iWords[i] = TUint32(carry);
        carry >>= 32;
    }
    Normalize(iUsed + 1);
}

void CBigNumber::SubtractL(const CBigNumber& aOther)
{
    if (Compare(aOther) < 0) {
        Clear();
        User::Leave(KErrBigNegative);
    }
    // The comparison above ensures that no borrow is left after the top word. For 2^32 - 1, word 0
    // gives -1, stored as 0xFFFFFFFF with borrow 1, and word 1 becomes 0.
    TInt64 borrow = 0;
    for (TInt i = 0; i < iUsed; ++i) {
        const TInt64 diff = TInt64(iWords[i]) - aOther.Word(i) - borrow;
        iWords[i] = TUint32(diff);
        borrow = diff < 0 ? 1 : 0;
    }
    Normalize(iUsed);
}

void CBigNumber::SubtractWordL(TUint32 aWord)
{
    if (CompareWord(aWord) < 0) {
        Clear();
        User::Leave(KErrBigNegative);
    }
    TUint32 borrow = aWord;
    for (TInt i = 0; borrow != 0; ++i) {
        const TUint32 before = iWords[i];
        iWords[i] = before - borrow;
        borrow = before < borrow ? 1 : 0;
    }
    Normalize(iUsed);
}

void CBigNumber::MultiplyL(const CBigNumber& aOther)
{
    if (iUsed == 0 || aOther.iUsed == 0) {
        SetWordL(0);
        return;
    }
    const TInt size = iUsed + aOther.iUsed + 1;
    // The product gets its own block because both operands are read until the last row, also when
    // aOther is this number.
    TUint32* product = AllocWordsL(size);
    for (TInt k = 0; k < iUsed; ++k) {
        const TUint64 factor = iWords[k];
        if (factor == 0)
            continue;
        TUint64 carry = 0;
        for (TInt j = 0; j < aOther.iUsed; ++j) {
            // This cannot overflow: (2^32 - 1)^2 plus two more terms of at most 2^32 - 1 is at
            // most 2^64 - 1.
            carry += factor * aOther.iWords[j] + product[k + j];
            product[k + j] = TUint32(carry);
            carry >>= 32;
        }
        product[k + aOther.iUsed] = TUint32(carry);
    }
    FreeWords(iWords, iCapacity);
    iWords = product;
    iCapacity = size;
    Normalize(size);
}

void CBigNumber::MultiplyWordL(TUint32 aWord)
{
    if (aWord == 0 || iUsed == 0) {
        SetWordL(0);
        return;
    }
    ReserveL(iUsed + 1);
    TUint64 carry = 0;
    for (TInt i = 0; i < iUsed; ++i) {
        carry += TUint64(iWords[i]) * aWord;
        iWords[i] = TUint32(carry);
        carry >>= 32;
    }
    iWords[iUsed] = TUint32(carry);
    Normalize(iUsed + 1);
}

void CBigNumber::ShiftLeftL(TInt aBits)
{
    if (aBits <= 0 || iUsed == 0)
        return;
    const TInt wordShift = aBits / 32;
    const TInt bitShift = aBits % 32;
    const TInt size = iUsed + wordShift + 1;
    ReserveL(size);
    // Going from the top down keeps each source word unread by no one but this loop until it has
    // been used, since targets lie at or above their sources. Shifting 0x80000001 by 36 gives
    // wordShift 1 and bitShift 4: word 2 becomes 8, word 1 becomes 0x10 and word 0 is cleared
    // below.
    for (TInt i = iUsed; i >= 0; --i) {
        const TUint64 high = i < iUsed ? TUint64(iWords[i]) << bitShift : 0;
        const TUint64 low = i > 0 ? TUint64(iWords[i - 1]) << bitShift : 0;
        iWords[i + wordShift] = TUint32(high) | TUint32(low >> 32);
    }
    std::fill(iWords, iWords + wordShift, 0u);
    Normalize(size);
}

void CBigNumber::ShiftRightL(TInt aBits)
{
    if (aBits <= 0 || iUsed == 0)
        return;
    const TInt wordShift = aBits / 32;
    const TInt bitShift = aBits % 32;
    if (wordShift >= iUsed) {
        SetWordL(0);
        return;
    }
    const TInt kept = iUsed - wordShift;
    // Targets lie at or below their sources here, so the loop runs upwards. Each result is cut
    // from a 64-bit window of two neighbouring words; Word gives 0 above the top.
    for (TInt i = 0; i < kept; ++i) {
        const TUint64 pair = TUint64(iWords[i + wordShift]) |
                             (TUint64(Word(i + wordShift + 1)) << 32);
        iWords[i] = TUint32(pair >> bitShift);
    }
    std::fill(iWords + kept, iWords + iUsed, 0u);
    Normalize(kept);
}

void CBigNumber::SetBitL(TInt aBit)
{
    if (aBit < 0)
        return;
    const TInt word = aBit / 32;
    ReserveL(word + 1);
    iWords[word] |= 1u << (aBit % 32);
    // No Normalize is needed: if iUsed grows, its new top word has just had a bit set.
    iUsed = std::max(iUsed, word + 1);
}

void CBigNumber::WriteBytesL(TUint8* aOutput, TInt aLength) const
{
    const TInt bytes = ByteLength();
    if (aLength < bytes)
        User::Leave(KErrBigTooLarge);
    for (TInt i = 0; i < aLength; ++i) {
        const TInt fromEnd = aLength - 1 - i;
        // Positions beyond the number's own bytes get 0 without reading iWords, which may be null
        // for the value zero.
        aOutput[i] = fromEnd < bytes ? TUint8(iWords[fromEnd / 4] >> (8 * (fromEnd % 4))) : 0;
    }
}

CBufData* CBigNumber::ToBytesL(TInt aLength) const
{
    const TInt length = aLength < 0 ? ByteLength() : aLength;
    if (length < ByteLength())
        User::Leave(KErrBigTooLarge);
    THeldPtr<CBufData> bytes(CBufData::NewL(length));
    WriteBytesL(bytes->Ptr(), length);
    return bytes.release();
}

// Divides a copy by 10 again and again and writes the digits from the end of the scratch buffer
// backwards. 255 yields 5, 5, 2 and so reads "255"; the do loop runs once even for zero, giving
// "0".
CBufData* CBigNumber::ToDecimalL() const
{
    // A decimal digit takes at least 3.3 bits, so bits * 0.302 + 1 is room enough.
    const TInt room = BitLength() * 302 / 1000 + 2;
    TBigPtr rest = CopyBigL(*this);
    THeldPtr<CBufData> scratch(CBufData::NewL(room));
    TInt count = 0;
    do {
        TUint64 remainder = 0;
        TUint32* words = rest->MutableWords();
        for (TInt i = rest->WordCount() - 1; i >= 0; --i) {
            const TUint64 current = (remainder << 32) | words[i];
            // The quotient fits one word because the remainder carried in is at most 9.
            words[i] = TUint32(current / 10);
            remainder = current % 10;
        }
        rest->Normalize(rest->WordCount());
        scratch->Ptr()[room - 1 - count] = TUint8('0' + remainder);
        ++count;
    } while (!rest->IsZero());
    return CBufData::NewFromDataL(scratch->Ptr() + room - count, count);
}
