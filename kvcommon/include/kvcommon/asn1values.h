// The universal value classes: the element with the checks and the typed
// getters and setters of its type. NewL() gives an element with the type's
// universal tag; NewL(tag) takes over a given tag.
#pragma once

#include "kvcommon/asn1element.h"

// The two constructors every value class has.
template <typename TClass, TUint32 KNumber, bool KConstructed, TInt32 KKind>
class TASN1UniNew
{
public:
    // The element keeps a copy of aTag, which goes either way.
    static TClass* NewL(CASN1TagData* aTag)
    {
        THeldPtr<CASN1TagData> tag(aTag);
        return new TClass(aTag);
    }
    static TClass* NewL()
    {
        return NewL(CASN1TagData::NewL(KASN1Universal, KConstructed, KNumber, KKind));
    }
};

class CASN1UniBoolean final : public CASN1Prvok,
                              public TASN1UniNew<CASN1UniBoolean, 1, false, eUniBoolean>
{
public:
    explicit CASN1UniBoolean(const CASN1TagData* aTag) noexcept : CASN1Prvok(aTag) {}
    using TASN1UniNew::NewL;
    // 1 for exactly one octet 00 or FF.
    TInt CheckValue() const override;
    TBool GetBool() const noexcept;
    void SetBool(TBool aValue);
};

class CASN1UniInteger final : public CASN1Prvok,
                              public TASN1UniNew<CASN1UniInteger, 2, false, eUniInteger>
{
public:
    explicit CASN1UniInteger(const CASN1TagData* aTag) noexcept : CASN1Prvok(aTag) {}
    using TASN1UniNew::NewL;
    // 1 when there is at least one octet.
    TInt CheckValue() const override;
    // Minimal two's-complement big-endian octets.
    void SetInt(TInt32 aValue);
    void SetInt64(TInt64 aValue);
    // False (and 0) without octets or with more than fit.
    TBool GetInt(TInt32& aValue) const noexcept;
    TBool GetInt64(TInt64& aValue) const noexcept;
};

class CASN1UniBitString final : public CASN1Prvok,
                                public TASN1UniNew<CASN1UniBitString, 3, false, eUniBitString>
{
public:
    explicit CASN1UniBitString(const CASN1TagData* aTag) noexcept : CASN1Prvok(aTag) {}
    using TASN1UniNew::NewL;
    // 1 without a value or when the unused-bits octet is valid, else -1.
    TInt CheckValue() const override;
    // The octets after the unused-bits octet, or null below two octets.
    CBufData* GetBitsL(TInt& aUnused) const;
    // Named bit n of the string as bit n of aWord; false beyond 4 octets.
    TBool GetBitsAsInt(TUint32& aWord, TInt& aUnused) const noexcept;
    // False, and the previous value kept, when the bits do not pass the check.
    TBool SetBitsL(const TUint8* aBits, TInt aLength, TInt aUnused);
    TBool SetBitsL(TUint32 aFlags);
    TInt UnusedBits() const noexcept { return iUnusedBits; }

private:
    // The bit check over a candidate value; records the unused-bits count.
    TBool CheckBits(const TUint8* aValue, TInt aLength) const noexcept;
};

class CASN1UniOctetString final
    : public CASN1Prvok,
      public TASN1UniNew<CASN1UniOctetString, 4, false, eUniOctetString>
{
public:
    explicit CASN1UniOctetString(const CASN1TagData* aTag) noexcept : CASN1Prvok(aTag) {}
    using TASN1UniNew::NewL;
};

class CASN1UniObjectIdentifier final
    : public CASN1Prvok,
      public TASN1UniNew<CASN1UniObjectIdentifier, 6, false, eUniObjectIdentifier>
{
public:
    explicit CASN1UniObjectIdentifier(const CASN1TagData* aTag) noexcept : CASN1Prvok(aTag) {}
    using TASN1UniNew::NewL;
};

class CASN1UniUTF8String final
    : public CASN1Prvok,
      public TASN1UniNew<CASN1UniUTF8String, 12, false, eUniUTF8String>
{
public:
    explicit CASN1UniUTF8String(const CASN1TagData* aTag) noexcept : CASN1Prvok(aTag) {}
    using TASN1UniNew::NewL;
};

class CASN1UniSequence final : public CASN1Prvok,
                               public TASN1UniNew<CASN1UniSequence, 16, true, eUniSequence>
{
public:
    explicit CASN1UniSequence(const CASN1TagData* aTag) noexcept : CASN1Prvok(aTag) {}
    using TASN1UniNew::NewL;
};

class CASN1UniSet final : public CASN1Prvok,
                          public TASN1UniNew<CASN1UniSet, 17, true, eUniSet>
{
public:
    explicit CASN1UniSet(const CASN1TagData* aTag) noexcept : CASN1Prvok(aTag) {}
    using TASN1UniNew::NewL;
};

class CASN1UniPrintableString final
    : public CASN1Prvok,
      public TASN1UniNew<CASN1UniPrintableString, 19, false, eUniPrintableString>
{
public:
    explicit CASN1UniPrintableString(const CASN1TagData* aTag) noexcept : CASN1Prvok(aTag) {}
    using TASN1UniNew::NewL;
};

class CASN1UniUTCTime final : public CASN1Prvok,
                              public TASN1UniNew<CASN1UniUTCTime, 23, false, eUniUTCTime>
{
public:
    explicit CASN1UniUTCTime(const CASN1TagData* aTag) noexcept : CASN1Prvok(aTag) {}
    using TASN1UniNew::NewL;
};

class CASN1UniGeneralisedTime final
    : public CASN1Prvok,
      public TASN1UniNew<CASN1UniGeneralisedTime, 24, false, eUniGeneralisedTime>
{
public:
    explicit CASN1UniGeneralisedTime(const CASN1TagData* aTag) noexcept : CASN1Prvok(aTag) {}
    using TASN1UniNew::NewL;
    // Four zero-padded digits for 0 to 9993; null otherwise.
    virtual CBufData* FormatNumberL(TInt aValue) const;
    // Four digits of the value at aPosition, which advances by 4.
    virtual TBool ReadNumber(TInt& aValue, TInt& aPosition) const noexcept;
};
