// Unsigned multi-precision integers: the digits and the algorithms under
// RSA and finite-field Diffie-Hellman.
#pragma once

#include "kvcommon/kvbase.h"
#include "kvcommon/kvstring.h"
#include "kvcommon/types.h"

#include <cstddef>

// Number-layer error codes.
constexpr TInt KErrBigNoNumber = -2;     // an integer holder without a number
constexpr TInt KErrBigNegative = -10;    // subtraction below zero
constexpr TInt KErrBigTooLarge = -40;    // value does not fit its place
constexpr TInt KErrBigDivByZero = -41;   // division, modulo or remainder by zero

// An unsigned integer of 32-bit words, least significant first. Every block of
// words is zero-filled when allocated and wiped before it is freed, so no
// digits are left behind in freed memory. Operations that change the value
// either complete or, when they leave, keep the old value.
class CBigNumber : public CKVBase
{
public:
    static CBigNumber* NewL(TUint32 aWord = 0);
    static CBigNumber* NewCopyL(const CBigNumber& aOther);
    ~CBigNumber() override;
    // Value zero: words wiped and freed; the object stays usable.
    virtual void Clear() noexcept;
    void Release() override;

    // Value setting.
    void SetWordL(TUint32 aWord);
    void AssignL(const CBigNumber& aOther);
    // Big-endian bytes; leading zeros do not count.
    void SetBytesL(const TUint8* aBytes, TInt aLength);
    // Exchanges values without allocating.
    void Swap(CBigNumber& aOther) noexcept;

    // Inspection.
    TInt WordCount() const noexcept { return iUsed; }
    const TUint32* Words() const noexcept { return iWords; }
    TUint32 Word(TInt aIndex) const noexcept { return aIndex < iUsed ? iWords[aIndex] : 0; }
    TInt BitLength() const noexcept;
    TInt ByteLength() const noexcept { return (BitLength() + 7) / 8; }
    bool IsZero() const noexcept { return iUsed == 0; }
    bool IsOdd() const noexcept { return iUsed > 0 && (iWords[0] & 1u) != 0; }
    // -1, 0 or 1.
    TInt Compare(const CBigNumber& aOther) const noexcept;
    TInt CompareWord(TUint32 aWord) const noexcept;
    bool TestBit(TInt aBit) const noexcept;

    // Arithmetic in place. The operand may be this number itself.
    void AddL(const CBigNumber& aOther);
    void AddWordL(TUint32 aWord);
    // Leave KErrBigNegative, the value then being zero, when the result would
    // go below zero.
    void SubtractL(const CBigNumber& aOther);
    void SubtractWordL(TUint32 aWord);
    void MultiplyL(const CBigNumber& aOther);
    void MultiplyWordL(TUint32 aWord);
    void ShiftLeftL(TInt aBits);
    void ShiftRightL(TInt aBits);
    void SetBitL(TInt aBit);

    // aQuotient and aRemainder may be null, or either operand. Leaves
    // KErrBigDivByZero for a zero divisor.
    static void DivideL(const CBigNumber& aDividend, const CBigNumber& aDivisor,
                        CBigNumber* aQuotient, CBigNumber* aRemainder);
    void ModL(const CBigNumber& aModulus);
    void DivideByL(const CBigNumber& aDivisor);
    // This mod aValue for aValue below 2^16, the number unchanged.
    TUint32 ModSmallL(TUint32 aValue) const;
    void GcdL(const CBigNumber& aOther);
    // This^-1 mod aModulus, for a value coprime to the modulus.
    void ModInverseL(const CBigNumber& aModulus);
    void ModMulL(const CBigNumber& aFactor, const CBigNumber& aModulus);
    // This^aExponent mod aModulus.
    void ModExpL(const CBigNumber& aExponent, const CBigNumber& aModulus);

    // Conversions. A length of -1 gives exactly ByteLength() bytes; a longer
    // one pads with leading zeros; a shorter one leaves KErrBigTooLarge.
    CBufData* ToBytesL(TInt aLength) const;
    void WriteBytesL(TUint8* aOutput, TInt aLength) const;
    CBufData* ToDecimalL() const;

    // Room for at least aWords words, keeping the value.
    void ReserveL(TInt aWords);
    // Takes over words that the caller filled into ReserveL's room, then
    // recounts the significant ones.
    TUint32* MutableWords() noexcept { return iWords; }
    void Normalize(TInt aUpperBound) noexcept;

protected:
    CBigNumber() = default;

private:
    TInt iCapacity = 0;
    TInt iUsed = 0;
    TUint32* iWords = nullptr;
};

// Owner of a temporary number inside the layer.
using TBigPtr = THeldPtr<CBigNumber>;
inline TBigPtr NewBigL(TUint32 aWord = 0) { return TBigPtr(CBigNumber::NewL(aWord)); }
inline TBigPtr CopyBigL(const CBigNumber& aOther) { return TBigPtr(CBigNumber::NewCopyL(aOther)); }

// Overwrites aBytes bytes with zeros in a way the compiler keeps even when
// the memory is freed right after.
void WipeMemory(void* aData, std::size_t aBytes) noexcept;
// Wipes and frees a word block from AllocWordsL.
void FreeWords(TUint32* aWords, TInt aCount) noexcept;
// aCount zero words; leaves as an allocation failure for 2^30 words or more.
TUint32* AllocWordsL(TInt aCount);
