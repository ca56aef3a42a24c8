// Taking certificates and CRLs apart into DER pieces, and putting them back
// together, with the base library's ASN.1 codec; DER in, the same DER out.
#pragma once

#include "cryptoapi/certificate.h"
#include "kvcommon/asn1element.h"
#include "kvcommon/kvbase.h"
#include "kvcommon/kvstring.h"

using TElementPtr = THeldPtr<CASN1Prvok>;

// Format codes of the two ASN.1 time types as the storage reads them.
constexpr TInt KFormatUtcTime = 2;
constexpr TInt KFormatGeneralizedTime = 102;

// The whole of aData as one element tree, decoded at once; null when it is
// not exactly one valid element.
CASN1Prvok* DecodeWholeL(const TUint8* aData, TInt aLength);
TBool IsUniversal(CASN1Prvok* aElement, TInt32 aKind) noexcept;
TBool IsContext(CASN1Prvok* aElement, TUint32 aNumber) noexcept;
// The n-th child, or null (also for a null parent).
CASN1Prvok* ChildOf(CASN1Prvok* aParent, TInt aIndex) noexcept;

// Accessor helpers: a new byte string, or null with the error in aError.
CKVString* ElementDerL(CASN1Prvok* aElement, TInt* aError);
CKVString* ContentL(CASN1Prvok* aElement, TInt* aError);
CKVString* BitsL(CASN1Prvok* aElement, TInt* aUnusedBits, TInt* aError);
CKVString* TimeTextL(CASN1Prvok* aElement, TInt* aFormat, TInt* aError);
// The small non-negative INTEGER content of aElement; -1 when it has none.
TInt SmallInteger(CASN1Prvok* aElement) noexcept;

// Builders; each appends to aParent and leaves KErrASN1Malformed on input
// that is not what it should be.
void AddDerL(CASN1Prvok& aParent, const CKVString* aDer);
void AddIntegerL(CASN1Prvok& aParent, const TUint8* aContent, TInt aLength);
void AddSmallIntegerL(CASN1Prvok& aParent, TInt aValue);
void AddBitsL(CASN1Prvok& aParent, const CKVString* aBits, TInt aUnusedBits);
void AddTimeL(CASN1Prvok& aParent, const CKVString* aText, TInt aFormat);
// Takes aChild (null leaves); on a leave it is released.
CASN1Prvok& AddChildL(CASN1Prvok& aParent, CASN1Prvok* aChild);
CASN1Prvok& AddSequenceL(CASN1Prvok& aParent);
CASN1Prvok& AddExplicitL(CASN1Prvok& aParent, TUint32 aNumber);
// The encoding of a finished tree, owned by the caller.
CBufData* EncodeTreeL(CASN1Prvok& aRoot);

// An extension: an element of its owner's tree.
class TDerExtension final : public MCertExtension
{
public:
    explicit TDerExtension(CASN1Prvok* aElement) noexcept : iElement(aElement) {}
    CKVString* EncodingL(TInt* aError) const override { return ElementDerL(iElement, aError); }

private:
    CASN1Prvok* iElement;
};
