// The identifier of an ASN.1 element: class, form, tag number and the
// schema kind resolved from them.
#pragma once

#include "kvcommon/asn1kinds.h"
#include "kvcommon/kvbase.h"
#include "kvcommon/kvstring.h"
#include "kvcommon/types.h"

constexpr TInt32 KASN1Universal = 0x00;
constexpr TInt32 KASN1Application = 0x40;
constexpr TInt32 KASN1ContextSpecific = 0x80;
constexpr TInt32 KASN1Private = 0xC0;

// Identifier octets are at most 1 + 5 tag-number octets.
constexpr TInt KASN1MaxTagLength = 6;

class CASN1TagData final : public CKVBase
{
public:
    static CASN1TagData* NewL(TInt32 aClass, TBool aConstructed, TUint32 aNumber, TInt32 aKind);
    // Fields are set by DecodeL.
    static CASN1TagData* NewEmptyL();
    CASN1TagData* CloneL() const;
    void Release() override;

    TInt32 Class() const noexcept { return iClass; }
    TBool IsConstructed() const noexcept { return iConstructed; }
    TUint32 Number() const noexcept { return iNumber; }
    TInt32 Kind() const noexcept { return iKind; }
    void SetKind(TInt32 aKind) noexcept { iKind = TInt16(aKind); }
    // The identifier octet count of the last TagLength or DecodeL.
    TInt RecordedTagLength() const noexcept { return iTagLength; }

    TBool Matches(TInt32 aClass, TBool aConstructed, TUint32 aNumber) const noexcept;
    TBool Matches(const CASN1TagData& aOther) const noexcept;

    // Reads identifier octets from aData (aLength available); false when
    // ReadASN1Identifier refuses them. The kind is resolved from the schema.
    TBool DecodeL(const TUint8* aData, TInt aLength, TInt& aTagLength) noexcept;
    // Writes the identifier octets at aPosition and advances it; false, and
    // the position kept, when they do not fit.
    TBool EncodeTag(CBufData& aBuffer, TInt& aPosition) const noexcept;
    // Identifier octet count for the tag number; also recorded.
    TInt TagLength() noexcept;
    // Whether the recorded identifier octets are as few as DER allows.
    TBool IsMinimal() const noexcept;
    // Sets the kind from class and tag number by the schema (the form is not
    // looked at).
    void ResolveKind() noexcept;

private:
    // Elements hold their tag in place.
    friend class CASN1Prvok;
    CASN1TagData() = default;
    void Assign(const CASN1TagData& aOther) noexcept;

    TUint32 iNumber = 0;
    TInt16 iKind = eCommon;
    TUint8 iClass = KASN1Universal;
    TUint8 iTagLength = 0;
    TBool iConstructed = false;
};

// The count of identifier octets at aData, their tag number in aNumber; 0
// when they are incomplete, carry more than five tag-number octets or a
// number beyond 32 bits.
TInt ReadASN1Identifier(const TUint8* aData, TInt aLength, TUint32& aNumber) noexcept;

// The schema kind of a class and tag number; eCommon when not in it.
TInt32 ResolveASN1Kind(TInt32 aClass, TUint32 aNumber) noexcept;
