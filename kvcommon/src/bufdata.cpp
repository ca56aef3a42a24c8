/*
 * Implements a growable byte buffer that owns one heap block, with iLength bytes in use out of
 * iCapacity allocated. Whatever replaces the block in ConstructL, AppendL or ReAllocL allocates
 * and fills the new one first and only then wipes and frees the old, so a failed allocation leaves
 * the buffer unchanged. WriteAt and Copy stay within the present length and never grow it. A
 * cursor, iPosition, is kept apart from the data and is fitted to the length when asked for.
 */
#include <algorithm>
#include <cstring>
#include <memory>

#include "kvcommon/errors.h"
#include "kvcommon/kvstring.h"
#include "kvcommon/leave.h"
#include "kvcommon/timedata.h"

namespace {

constexpr TInt KMaxLength = 0x7FFFFFFF;

// Every block a buffer lets go of may have held a key or plaintext.
void FreeBlock(TUint8* aBlock, TInt aLength) noexcept
{
    // Callers pass iCapacity rather than iLength, so the wipe covers the block as allocated.
    WipeBytes(aBlock, aLength);
    delete[] aBlock;
}

} // namespace

void CKVString::Wipe()
{
    // Writes through a pointer the string hands out as const, so its bytes must lie in writable
    // memory.
    WipeBytes(const_cast<TUint8*>(Ptr()), Length());
}

CBufData* CBufData::NewL(TInt aLength)
{
    return NewFromDataL(nullptr, aLength);
}

CBufData* CBufData::NewFromTextL(const char* aText)
{
    const TInt length = aText ? TInt(std::strlen(aText)) : 0;
    return NewFromDataL(reinterpret_cast<const TUint8*>(aText), length);
}

CBufData* CBufData::NewFromDataL(const TUint8* aData, TInt aLength)
{
    std::unique_ptr<CBufData> self(new CBufData);
    self->ConstructL(aData, aLength);
    return self.release();
}

CBufData* CBufData::NewAdoptL(TUint8* aData, TInt aLength)
{
    // Ownership passes at the call: if creating the object throws, the guard frees aData. The
    // block must come from new[], since FreeBlock ends with delete[].
    std::unique_ptr<TUint8[]> guard(aData);
    CBufData* self = new CBufData;
    self->Adopt(guard.release(), aLength);
    return self;
}

CBufData::~CBufData()
{
    FreeBlock(iData, iCapacity);
}

void CBufData::ConstructL(TInt aLength)
{
    ConstructL(nullptr, aLength);
}

void CBufData::ConstructL(const TUint8* aData, TInt aLength)
{
    TUint8* block = nullptr;
    if (aLength > 0) {
        // The block is zeroed, which is what NewL relies on when it passes no data. A length of
        // zero or less leaves no block at all.
        block = new TUint8[aLength]();
        if (aData != nullptr)
            std::memcpy(block, aData, static_cast<std::size_t>(aLength));
    }
    FreeBlock(iData, iCapacity);
    iData = block;
    iLength = aLength > 0 ? aLength : 0;
    iCapacity = iLength;
}

void CBufData::Adopt(TUint8* aData, TInt aLength) noexcept
{
    // The old pointer is overwritten without being freed, so this belongs on a buffer that holds
    // no block yet, as in NewAdoptL.
    iData = aData;
    iLength = aData != nullptr && aLength > 0 ? aLength : 0;
    iCapacity = iLength;
}

void CBufData::Release()
{
    delete this;
}

void CBufData::AppendTextL(const char* aText)
{
    if (aText != nullptr)
        AppendL(reinterpret_cast<const TUint8*>(aText), TInt(std::strlen(aText)));
}

void CBufData::AppendL(const TUint8* aData, TInt aLength)
{
    if (aLength <= 0)
        return;
    if (TInt64(iLength) + aLength > KMaxLength)
        User::Leave(KErrOverflow);
    const TInt length = iLength + aLength;
    if (length <= iCapacity) {
        std::memcpy(iData + iLength, aData, static_cast<std::size_t>(aLength));
        iLength = length;
        return;
    }
    // Doubling keeps a run of appends linear in the bytes appended. aData
    // may lie in the old block, so it goes before that block does.
    const TInt capacity = TInt(std::clamp<TInt64>(TInt64(iCapacity) * 2, length, KMaxLength));
    // Unlike the other blocks this one is not zeroed; bytes past iLength stay unset, and PtrAtL
    // and WriteAt stop short of them. A full buffer of 10 appending 3 gets 20, appending 50 gets
    // 60.
    TUint8* block = new TUint8[capacity];
    if (iLength > 0)
        std::memcpy(block, iData, static_cast<std::size_t>(iLength));
    std::memcpy(block + iLength, aData, static_cast<std::size_t>(aLength));
    FreeBlock(iData, iCapacity);
    iData = block;
    iLength = length;
    iCapacity = capacity;
}

bool CBufData::IsEqual(const CKVString& aOther) const
{
    return CompareBytes(iData, iLength, aOther.Ptr(), aOther.Length()) == 0;
}

CBufData* CBufData::CloneL() const
{
    CBufData* copy = NewFromDataL(iData, iLength);
    copy->iPosition = iPosition;
    return copy;
}

TInt CBufData::Compare(const CKVString& aOther) const noexcept
{
    return CompareBytes(iData, iLength, aOther.Ptr(), aOther.Length());
}

TUint8* CBufData::PtrAtL(TInt aOffset)
{
    if (aOffset < 0)
        User::Leave(KErrBadOffset);
    // An offset equal to the length is allowed and gives the end of the data, which must not be
    // read. The pointer dies with the block when the buffer is next reallocated.
    if (aOffset > iLength)
        User::Leave(KErrBeyondEnd);
    return iData + aOffset;
}

bool CBufData::WriteAt(TInt aOffset, const TUint8* aData, TInt aLength) noexcept
{
    if (aOffset < 0 || aLength < 0 || TInt64(aOffset) + aLength > iLength)
        return false;
    // With no bytes to copy aData may be null. Otherwise it must not overlap the target, as memcpy
    // requires.
    if (aLength > 0)
        std::memcpy(iData + aOffset, aData, static_cast<std::size_t>(aLength));
    return true;
}

bool CBufData::Copy(const TUint8* aData, TInt aLength) noexcept
{
    return WriteAt(0, aData, aLength);
}

void CBufData::ReAllocL(TInt aLength)
{
    if (aLength <= 0)
        return;
    TUint8* block = new TUint8[aLength]();
    // A shorter request cuts the data and a longer one adds zero bytes, because iLength moves
    // along with the capacity.
    const TInt kept = iLength < aLength ? iLength : aLength;
    if (kept > 0)
        std::memcpy(block, iData, static_cast<std::size_t>(kept));
    FreeBlock(iData, iCapacity);
    iData = block;
    iLength = aLength;
    iCapacity = aLength;
}

TInt CBufData::Position() noexcept
{
    // The clamp is stored, not just returned: with 4 bytes, SetPosition(9) leaves 3. An empty
    // buffer gives -1, so check before using the result as an index.
    if (iPosition > iLength - 1)
        iPosition = iLength - 1;
    return iPosition;
}

TInt CBufData::SetPosition(TInt aIndex) noexcept
{
    iPosition = aIndex < 0 ? 0 : aIndex;
    return Position();
}

TInt CBufData::SetPositionToEnd() noexcept
{
    iPosition = iLength - 1;
    return iPosition;
}
