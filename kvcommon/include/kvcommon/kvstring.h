// Owned byte strings: the abstract CKVString and its buffer CBufData.
#pragma once

#include "kvcommon/kvbase.h"
#include "kvcommon/types.h"

class CKVString : public CKVBase
{
public:
    // Appends zero-terminated text without its zero.
    virtual void AppendTextL(const char* aText) = 0;
    // Appends aLength bytes; a length of 0 or less appends nothing.
    virtual void AppendL(const TUint8* aData, TInt aLength) = 0;
    // The first byte, or null when the string never held bytes.
    virtual const TUint8* Ptr() const = 0;
    virtual TInt Length() const = 0;
    // Same length and same bytes.
    virtual bool IsEqual(const CKVString& aOther) const = 0;
    // A new string with a copy of the bytes; the caller owns it.
    virtual CKVString* CloneL() const = 0;

    // Overwrites every byte with zero, for secrets.
    void Wipe();
};

// Every block it frees, on destruction or when it grows, shrinks or is
// replaced, is wiped first: buffers carry keys and plaintext.
class CBufData final : public CKVString
{
public:
    // aLength zero bytes.
    static CBufData* NewL(TInt aLength);
    static CBufData* NewFromTextL(const char* aText);
    static CBufData* NewFromDataL(const TUint8* aData, TInt aLength);
    // Takes over a block allocated with new TUint8[aLength]; nothing is copied.
    static CBufData* NewAdoptL(TUint8* aData, TInt aLength);
    ~CBufData() override;

    // Second phase on an empty buffer: aLength zero bytes, optionally
    // overwritten with a copy of aData.
    void ConstructL(TInt aLength);
    void ConstructL(const TUint8* aData, TInt aLength);
    // Hands a new[] block to an empty buffer, without copying.
    void Adopt(TUint8* aData, TInt aLength) noexcept;

    void Release() override;
    void AppendTextL(const char* aText) override;
    void AppendL(const TUint8* aData, TInt aLength) override;
    const TUint8* Ptr() const override { return iData; }
    TUint8* Ptr() { return iData; }
    TInt Length() const override { return iLength; }
    bool IsEqual(const CKVString& aOther) const override;
    CBufData* CloneL() const override;

    // -1, 0 or 1 by the byte-string order.
    TInt Compare(const CKVString& aOther) const noexcept;
    // The byte at aOffset; aOffset == Length() is allowed (one past the end).
    // Leaves KErrBadOffset for a negative offset and KErrBeyondEnd past it.
    TUint8* PtrAtL(TInt aOffset);
    // Copies in place without growing; false, and nothing copied, when the
    // bytes do not fit.
    bool WriteAt(TInt aOffset, const TUint8* aData, TInt aLength) noexcept;
    bool Copy(const TUint8* aData, TInt aLength) noexcept;
    // Resizes, keeping the leading bytes and zero-filling growth. A length of
    // 0 or less does nothing.
    void ReAllocL(TInt aLength);

    // The cursor is kept at most Length() - 1 (-1 on an empty buffer).
    TInt Position() noexcept;
    TInt SetPosition(TInt aIndex) noexcept;
    TInt SetPositionToEnd() noexcept;

private:
    CBufData() = default;

    TUint8* iData = nullptr;
    TInt iLength = 0;
    // Room in iData: appends grow it ahead of need.
    TInt iCapacity = 0;
    TInt iPosition = 0;
};
