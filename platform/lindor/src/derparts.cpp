/*
 * Reads single elements out of a decoded ASN.1 tree and appends new ones to a tree under
 * construction. The two halves mirror each other: what an accessor returns, the matching builder
 * accepts. Accessors report unusable elements by null and an error code, and leave only when a
 * call beneath them does; builders leave. The builders that make a new element pass it through
 * AddChildL, which hands its ownership to the parent, so whoever holds the root holds everything.
 */
#include "derparts.h"

#include "cryptoapi/errors.h"
#include "kvcommon/asn1kinds.h"
#include "kvcommon/asn1parser.h"
#include "kvcommon/asn1values.h"
#include "kvcommon/errors.h"
#include "kvcommon/leave.h"

namespace {

// Lets callers of the accessors pass null when they do not want the code.
void SetError(TInt* aError, TInt aCode) noexcept
{
    if (aError != nullptr)
        *aError = aCode;
}

CKVString* Missing(TInt* aError) noexcept
{
    SetError(aError, KErrASN1Malformed);
    return nullptr;
}

} // namespace

CASN1Prvok* DecodeWholeL(const TUint8* aData, TInt aLength)
{
    if (aData == nullptr || aLength <= 0)
        return nullptr;
    return CASN1Parser::DecodeL(aData, aLength, true);
}

TBool IsUniversal(CASN1Prvok* aElement, TInt32 aKind) noexcept
{
    return aElement != nullptr && aElement->HasTag() && aElement->TagClass() == KASN1Universal &&
           aElement->Kind() == aKind;
}

TBool IsContext(CASN1Prvok* aElement, TUint32 aNumber) noexcept
{
    return aElement != nullptr && aElement->MatchesTag(KASN1ContextSpecific, true, aNumber);
}

CASN1Prvok* ChildOf(CASN1Prvok* aParent, TInt aIndex) noexcept
{
    return aParent == nullptr ? nullptr : aParent->Child(aIndex);
}

// Tag and length are included, so the result can go back through AddDerL.
CKVString* ElementDerL(CASN1Prvok* aElement, TInt* aError)
{
    if (aElement == nullptr)
        return Missing(aError);
    CBufData* der = aElement->EncodeL();
    SetError(aError, der == nullptr ? KErrASN1Malformed : KErrNone);
    return der;
}

CKVString* ContentL(CASN1Prvok* aElement, TInt* aError)
{
    // A constructed element holds children rather than plain content octets, so it is refused.
    if (aElement == nullptr || aElement->IsConstructed())
        return Missing(aError);
    CBufData* content = CBufData::NewFromDataL(aElement->ValuePtr(), aElement->ValueLength());
    SetError(aError, KErrNone);
    return content;
}

// The first content octet of a BIT STRING counts the unused bits at its end. Content 04 F0 gives
// the one byte F0 with 4 unused bits. Even an empty bit string has that octet, hence the minimum
// length of 1.
CKVString* BitsL(CASN1Prvok* aElement, TInt* aUnusedBits, TInt* aError)
{
    if (!IsUniversal(aElement, eUniBitString) || aElement->ValueLength() < 1)
        return Missing(aError);
    const TUint8* value = aElement->ValuePtr();
    CBufData* bits = CBufData::NewFromDataL(value + 1, aElement->ValueLength() - 1);
    if (aUnusedBits != nullptr)
        *aUnusedBits = value[0];
    SetError(aError, KErrNone);
    return bits;
}

// The tag decides the format code, and the text is returned as encoded, without a check of its
// digits.
CKVString* TimeTextL(CASN1Prvok* aElement, TInt* aFormat, TInt* aError)
{
    TInt format = 0;
    if (IsUniversal(aElement, eUniUTCTime))
        format = KFormatUtcTime;
    else if (IsUniversal(aElement, eUniGeneralisedTime))
        format = KFormatGeneralizedTime;
    else
        return Missing(aError);
    CKVString* text = ContentL(aElement, aError);
    if (aFormat != nullptr)
        *aFormat = format;
    return text;
}

// One octet up to 0x7F is the range where the octet equals the value: content 02 gives 2, while
// 128 needs the two octets 00 80 and gives -1.
TInt SmallInteger(CASN1Prvok* aElement) noexcept
{
    if (!IsUniversal(aElement, eUniInteger) || aElement->ValueLength() != 1 ||
        aElement->ValuePtr()[0] > 0x7F)
        return -1;
    return aElement->ValuePtr()[0];
}

CASN1Prvok& AddChildL(CASN1Prvok& aParent, CASN1Prvok* aChild)
{
    // Holds the child until the parent has accepted it, so a refusal or a leave frees it. After
    // that the tree owns it, and release() gives it up without deleting.
    TElementPtr child(aChild);
    if (aChild == nullptr || !aParent.AddChildL(aChild))
        User::Leave(KErrASN1Malformed);
    return *child.release();
}

void AddDerL(CASN1Prvok& aParent, const CKVString* aDer)
{
    if (aDer == nullptr)
        User::Leave(KErrASN1Malformed);
    // Null or empty input, or anything that is not one whole element, decodes to null or leaves;
    // AddChildL turns the null into a leave.
    AddChildL(aParent, DecodeWholeL(aDer->Ptr(), aDer->Length()));
}

void AddIntegerL(CASN1Prvok& aParent, const TUint8* aContent, TInt aLength)
{
    // The element joins the tree before its value is set. If the value is refused, it stays there
    // without one, so after a leave the tree must be dropped.
    CASN1Prvok& integer = AddChildL(aParent, CASN1UniInteger::NewL());
    if (aLength <= 0 || !integer.SetValueL(aContent, aLength))
        User::Leave(KErrASN1Malformed);
}

void AddSmallIntegerL(CASN1Prvok& aParent, TInt aValue)
{
    // From 0x80 on a single octet would read as a negative INTEGER.
    if (aValue < 0 || aValue > 0x7F)
        User::Leave(KErrASN1Malformed);
    const TUint8 value = TUint8(aValue);
    AddIntegerL(aParent, &value, 1);
}

void AddBitsL(CASN1Prvok& aParent, const CKVString* aBits, TInt aUnusedBits)
{
    if (aBits == nullptr || aUnusedBits < 0 || aUnusedBits > 7)
        User::Leave(KErrASN1Malformed);
    // Puts the count octet back in front of the bits, the reverse of BitsL: F0 with 4 unused bits
    // becomes 04 F0.
    THeldPtr<CBufData> value(CBufData::NewL(1));
    value->Ptr()[0] = TUint8(aUnusedBits);
    value->AppendL(aBits->Ptr(), aBits->Length());
    CASN1Prvok& bits = AddChildL(aParent, CASN1UniBitString::NewL());
    if (!bits.SetValueL(value->Ptr(), value->Length()))
        User::Leave(KErrASN1Malformed);
}

void AddTimeL(CASN1Prvok& aParent, const CKVString* aText, TInt aFormat)
{
    if (aText == nullptr || aText->Length() <= 0)
        User::Leave(KErrASN1Malformed);
    // Codes above 99 give GeneralizedTime and all others UTCTime, which sends 102 and 2 back to
    // the types TimeTextL read them from.
    CASN1Prvok* time = aFormat > 99 ? static_cast<CASN1Prvok*>(CASN1UniGeneralisedTime::NewL())
                                    : static_cast<CASN1Prvok*>(CASN1UniUTCTime::NewL());
    if (!AddChildL(aParent, time).SetValueL(aText->Ptr(), aText->Length()))
        User::Leave(KErrASN1Malformed);
}

CASN1Prvok& AddSequenceL(CASN1Prvok& aParent)
{
    return AddChildL(aParent, CASN1UniSequence::NewL());
}

CASN1Prvok& AddExplicitL(CASN1Prvok& aParent, TUint32 aNumber)
{
    return AddChildL(aParent, CASN1Prvok::NewByTagL(KASN1ContextSpecific, true, aNumber));
}

CBufData* EncodeTreeL(CASN1Prvok& aRoot)
{
    CBufData* der = aRoot.EncodeL();
    if (der == nullptr)
        User::Leave(KErrASN1Malformed);
    return der;
}
