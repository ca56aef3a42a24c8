// The ASN.1 element tree. An element is a list node among its siblings; a
// constructed element owns the list of its children, a primitive one its
// content octets. A constructed element decoded lazily keeps its raw content
// as its value until a children operation first needs the children. A large
// tree decoded deeply in one go is checked through at decoding but keeps one
// copy of the input, which its elements' values point into, and makes the
// root's children at once and each level below when it is first needed: its
// values and children read as those of a tree made in full.
#pragma once

#include <cstddef>
#include <new>

#include "kvcommon/asn1tag.h"
#include "kvcommon/kvstring.h"
#include "kvcommon/list.h"
#include "kvcommon/types.h"

// Nesting levels a decoded tree may have; deeper input is refused with
// KErrASN1TooDeep rather than recursing without bound.
constexpr TInt KASN1MaxDepth = 64;

class CASN1Arena;

class CASN1Prvok : public CListPrvok
{
public:
    // A plain element for aTag, which it takes over (and releases on a leave).
    static CASN1Prvok* NewL(CASN1TagData* aTag);
    // A new element of the value class aTag's kind selects; kinds outside the
    // schema give a plain element. aTag is taken over.
    static CASN1Prvok* NewForTagL(CASN1TagData* aTag);
    // The element for that identifier, its kind resolved by the schema.
    static CASN1Prvok* NewByTagL(TInt32 aClass, TBool aConstructed, TUint32 aNumber);
    // A new element of a schema kind; null outside 0 to 240.
    static CASN1Prvok* NewElementL(TInt32 aKind);

    ~CASN1Prvok() override;
    void Release() override;
    // 0 when class, form and tag number equal those of aKey (an element).
    TInt Compare(const CListPrvok* aKey) const override;
    // Releases value, tag and children; the definite form again.
    virtual void Reset();
    // 1 when the value is valid for the element's type.
    virtual TInt CheckValue() const;
    virtual TInt CheckForm() const;
    virtual CBufData* CloneValueL() const;

    const CASN1TagData* Tag() const noexcept { return iTag; }
    // The tag's kind, eCommon without a tag.
    TInt32 Kind() const noexcept;
    // Constructed by its tag (false without a tag).
    TBool IsConstructed() const noexcept;
    CASN1Prvok* Parent() const noexcept { return iParent; }
    TBool IsDefinite() const noexcept { return iDefinite; }
    TInt ContentLength() const noexcept { return iContentLength; }
    // The whole encoding as found by decoding.
    TInt DecodedLength() const noexcept { return iEncodedLength; }

    // Children. Deferred content is decoded by the first of these that needs
    // it: KErrASN1Malformed (or KErrASN1TooDeep) when it cannot be, leaving
    // the element as it was.
    CQelList* ChildrenL();
    // The operations without L give 0 or null (and, for Child, the code)
    // when deferred content cannot be decoded.
    TInt ChildCount() noexcept;
    CASN1Prvok* Child(TInt aIndex, TInt& aError) noexcept;
    // The same without the code, for callers that only test for null.
    CASN1Prvok* Child(TInt aIndex) noexcept;
    CASN1Prvok* ChildAt(TInt32 aKind, TInt aIndex) noexcept;
    CASN1Prvok* ChildAtL(TInt32 aKind, TInt aIndex, TInt aError);
    CASN1Prvok* ChildByPathL(const TInt* aPath, TInt aCount);
    // The tree operations take over a child only when they return true.
    TBool AddChildL(CASN1Prvok* aChild);
    TBool InsertChildL(CASN1Prvok* aChild, TInt aIndex);
    // The child goes back to the caller, unreleased.
    TBool RemoveChildL(CASN1Prvok* aChild);
    // The last child with that identifier, or null.
    CASN1Prvok* FindChildByTagL(TInt32 aClass, TBool aConstructed, TUint32 aNumber, TInt32 aKind);
    // The last child with the identifier of a schema kind, or null.
    CASN1Prvok* FindChildL(TInt32 aKind);

    // Content octets of a primitive element.
    const TUint8* ValuePtr() const noexcept;
    TInt ValueLength() const noexcept;
    // False, and nothing changed, on a constructed element.
    TBool SetValueL(const TUint8* aData, TInt aLength);
    TBool SetValueFromL(const CKVString& aString);
    // Any element: a copy of the value, or null; replace the value.
    CBufData* GetOctetsL() const;
    void SetOctetsL(const TUint8* aData, TInt aLength);
    void SetOctetsL(const CKVString& aString);

    // A new tag of that class and number, keeping form and kind.
    void SetTagL(TInt32 aClass, TUint32 aNumber);
    // A new element of the class the new tag's kind selects takes aElement's
    // place among its siblings, with its children or a copy of its value.
    // aElement keeps no children; the caller releases it.
    static CASN1Prvok* RetagL(CASN1Prvok* aElement, TInt32 aClass, TUint32 aNumber);
    // A deep copy through an encoding; null when that fails.
    CASN1Prvok* CloneL() const;
    // The same; a failure leaves KErrCleanupNullItem.
    CASN1Prvok* CloneOrLeaveL() const;

    // Coding. DecodeL reads length octets and content (aData starts after
    // the identifier, aAvailable counts from there to the end of the input);
    // aConsumed gets the whole encoded length. Bad input gives false, never a
    // leave; a failed element holds nothing decoded.
    TBool DecodeL(const TUint8* aData, TInt aAvailable, TInt& aConsumed, TBool aStrict,
                  TBool aDeep);
    // The content length, or KErrASN1NoEndOfContents / KErrASN1BadLength.
    TInt DecodeLength(const TUint8* aData, TInt aAvailable, TInt& aLengthOctets) noexcept;
    TBool DecodeChildrenL(const TUint8* aData, TInt aAvailable, TInt& aConsumed, TBool aStrict,
                          TBool aDeep);
    // The whole encoded length, or -1; records content lengths on the way.
    TInt EncodedLength() noexcept;
    // Writes the encoding recorded by EncodedLength; false when it does not
    // fit (the buffer is never grown).
    TBool EncodeTo(CBufData& aBuffer, TInt& aPosition) const noexcept;
    CBufData* EncodeL();
    // The encoding under another class and tag number (form kept).
    CBufData* EncodeImplicitL(TInt32 aClass, TUint32 aNumber);
    // A primitive element's value; a constructed one's children encodings.
    CBufData* ContentL();

    // Tag-wise comparison of two trees; primitive contents are not compared.
    // Identifiers must match unless aMode has bit 0x100. Children are
    // compared pairwise when both have as many; otherwise the trees differ
    // when the first has fewer or the mode is 1, mode 2 accepts a second
    // without children, mode 4 compares the second's children with the
    // first's leading ones, and any other mode accepts.
    static TBool IsEqualTree(CASN1Prvok* aFirst, CASN1Prvok* aSecond, TInt aMode);
    // IsEqualTree against the tree that aData decodes to; false when it
    // does not decode.
    static TBool CompareEncodedL(CASN1Prvok* aElement, const TUint8* aData, TInt aLength,
                                 TInt aMode);

    // An element's allocation holds, besides the element, the arena it lives
    // in (if any) and room for a decoded value; operator delete frees it.
    static void* operator new(std::size_t aSize);
    static void operator delete(void* aElement) noexcept;

protected:
    // Keeps a copy of aTag (none for null).
    explicit CASN1Prvok(const CASN1TagData* aTag) noexcept;

private:
    friend class CASN1Parser;
    // Elements made on the way come from aArena when there is one: only a
    // decoding in one go (DecodeTreeL) passes one, so that no other call
    // shares it.
    // aShare: aData lies in aArena's copy of a checked input, and values
    // point into it rather than copy it.
    TInt DecodeAtL(const TUint8* aData, TInt aAvailable, TInt& aConsumed, TBool aStrict,
                   TBool aDeep, TInt aDepth, CASN1Arena* aArena = nullptr, TBool aShare = false);
    TInt DecodeChildrenAtL(const TUint8* aData, TInt aBudget, TBool aStrict, TBool aDeep,
                           TInt aDepth, CASN1Arena* aArena = nullptr, TBool aShare = false);
    // KErrNone when the elements filling aBudget octets at aData, at aDepth,
    // and all levels below decode as a non-strict deep decoding takes them;
    // else the code that decoding gives.
    static TInt CheckContents(const TUint8* aData, TInt aBudget, TInt aDepth) noexcept;
    // The deep decoding of a non-strict tree: checked, then made level by
    // level as it is walked.
    static CASN1Prvok* DecodeCheckedTreeL(const CASN1TagData& aTag, TInt aTagLength,
                                          const TUint8* aData, TInt aLength, TBool aWhole,
                                          TInt& aError);
    // Makes every level below that is not made yet.
    void MakeChildrenL();
    // The arena the element lives in, or null.
    CASN1Arena* Arena() const noexcept;
    // A new tree from the encoding at aData, or null with aError set.
    static CASN1Prvok* DecodeTreeL(const TUint8* aData, TInt aLength, TBool aWhole,
                                   TBool aStrict, TBool aDeep, TInt& aError);
    // A new element of the class aTag's kind selects, with a copy of aTag
    // and aRoom octets of room for its value, in aArena when there is one.
    static CASN1Prvok* NewOfKindL(const CASN1TagData& aTag, TInt aRoom, CASN1Arena* aArena);
    TInt Depth() const noexcept;
    TBool EncodeContentTo(CBufData& aBuffer, TInt& aPosition) const noexcept;

    // From aArena when there is one, else from the heap.
    static void* operator new(std::size_t aSize, TInt aRoom, CASN1Arena* aArena);
    static void operator delete(void* aElement, TInt, CASN1Arena*) noexcept;
    // A new element of class T for aTag with aRoom octets of room for its
    // value after it.
    template <typename T>
    static T* NewWithRoom(const CASN1TagData& aTag, TInt aRoom, CASN1Arena* aArena);
    // The value: a copy of the octets, in the room when it fits, else in a
    // block of its own; content length = aLength.
    void SetValueCopyL(const TUint8* aData, TInt aLength);
    // No value; its own block is freed.
    void ClearValue() noexcept;
    void FreeValueBlock() noexcept;

    // The tag lives in the element: iTag is &iTagData, or null after Reset.
    CASN1TagData iTagData;
    CASN1TagData* iTag = nullptr;
    CASN1Prvok* iParent = nullptr;
    CQelList* iChildren = nullptr;
    // The value's octets: in the room after the element or in a block of
    // their own (iValueInRoom false), or none (iHasValue false).
    TUint8* iValueData = nullptr;
    TInt iValueLength = 0;
    TInt iRoom = 0;
    TUint16 iRoomOffset = 0;
    TBool iHasValue = false;
    TBool iValueInRoom = false;
    // The value points into the arena's copy of the input and is not owned.
    TBool iValueShared = false;
    // Constructed, checked, its children not made yet: the shared value is
    // their raw content and reads as no value.
    TBool iDeferred = false;
    TInt iContentLength = 0;
    TInt iEncodedLength = 0;
    TBool iDefinite = true;
    TBool iStrict = false;
};
