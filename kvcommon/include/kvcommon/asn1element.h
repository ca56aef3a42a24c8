// The ASN.1 element tree. An element is a list node among its siblings; a
// constructed element owns its children, a primitive one its content octets.
// A constructed element decoded lazily keeps its raw content as its value
// until a children operation first needs the children. The children of one
// decoding are made in one block, so a decoded tree costs one small slot per
// element; they are linked into a list only when ChildrenL asks for one or
// the level is changed, and until then the links' room holds their parent
// and content. A decoded tree keeps one copy of its input, which
// the values point into. A large tree decoded deeply in one go is checked
// through at decoding and makes the root's children at once and each level
// below when it is first needed: it reads as a tree made in full.
#pragma once

#include <cstddef>
#include <cstring>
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

    // The tag: none after Reset; class, number and kind 0 and eCommon then.
    TBool HasTag() const noexcept { return iKind != KNoTag; }
    TInt32 TagClass() const noexcept { return iClassAndTagLength & KClassBits; }
    TUint32 TagNumber() const noexcept { return Is(EExtra) ? iExtra->iNumber : iOwn.iNumber; }
    // True when the element has a tag of that class, form and number.
    TBool MatchesTag(TInt32 aClass, TBool aConstructed, TUint32 aNumber) const noexcept;
    // The tag's kind, eCommon without a tag.
    TInt32 Kind() const noexcept { return HasTag() ? TInt32(iKind) : TInt32(eCommon); }
    // Constructed by its tag (false without a tag).
    TBool IsConstructed() const noexcept { return Is(EConstructed); }
    CASN1Prvok* Parent() const noexcept
    {
        return Is(EExtra) ? iExtra->iParent : static_cast<CASN1Prvok*>(Room<CListPrvok*>(KParentRoom));
    }
    TBool IsDefinite() const noexcept { return (iFlags & EDefinite) != 0; }
    TInt ContentLength() const noexcept
    {
        return Is(EExtra) ? iExtra->iContentLength : iOwn.iContentLength;
    }
    // The list links; null while no list holds the element.
    CListPrvok* PrevNode() const noexcept { return Is(EExtra) ? CListPrvok::PrevNode() : nullptr; }
    CListPrvok* NextNode() const noexcept { return Is(EExtra) ? CListPrvok::NextNode() : nullptr; }
    // The whole encoding as found by decoding.
    TInt DecodedLength() const noexcept { return iEncodedLength; }

    // Children. Deferred content is decoded by the first of these that needs
    // it: KErrASN1Malformed (or KErrASN1TooDeep) when it cannot be, leaving
    // the element as it was. ChildrenL links the children into their list.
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

    // An element made on its own starts its allocation with the room of its
    // extra fields; one in an arena goes back to it. Only elements that a
    // block of children does not hold are deleted one by one.
    static void* operator new(std::size_t aSize);
    static void operator delete(CASN1Prvok* aElement, std::destroying_delete_t) noexcept;
    // For a new-expression whose constructor fails (none does).
    static void operator delete(void* aMemory) noexcept;

protected:
    // Takes the fields of aTag (none for null).
    explicit CASN1Prvok(const CASN1TagData* aTag) noexcept
    {
        if (aTag != nullptr)
            SetTag(*aTag);
    }

private:
    friend class CASN1Parser;
    // The children one decoding made: the count, then that many element
    // slots. A level in an arena of its own has that arena just before.
    struct TChildBlock
    {
        TInt iCount;
        TInt iCapacity;
    };
    // The fields that list links would displace: in the links' room while a
    // block of children holds the element (no list does then), here once it
    // is listed or when it was made on its own.
    struct TExtra
    {
        CASN1Prvok* iParent;
        void* iContent;
        // Where the element lives: null on the heap.
        CASN1Arena* iArena;
        TUint32 iNumber;
        TInt iContentLength;
    };
    // Elements made on the way come from aArena when there is one, else each
    // level from an arena of its own.
    // aShare: aData lies in aArena's copy of the input, and values point
    // into it rather than copy it.
    TInt DecodeAtL(const TUint8* aData, TInt aAvailable, TInt& aConsumed, TBool aStrict,
                   TBool aDeep, TInt aDepth, CASN1Arena* aArena = nullptr, TBool aShare = false);
    // aList: the children go into it, which the element then holds.
    TInt DecodeChildrenAtL(const TUint8* aData, TInt aBudget, TBool aStrict, TBool aDeep,
                           TInt aDepth, CASN1Arena* aArena = nullptr, TBool aShare = false,
                           CQelList* aList = nullptr);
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
    // Decodes deferred content into children (into aList when given);
    // false for a primitive element.
    TBool MakeLevelL(CQelList* aList = nullptr);
    // The children made, in order, without making or linking any.
    TInt MadeCount() const noexcept;
    CASN1Prvok* MadeChild(TInt aIndex) const noexcept;
    template <typename F>
    TBool ForEachChild(F&& aFunction) const;
    // Releases the children, however they are held.
    void ReleaseChildren() noexcept;
    // Releases the children of aBlock, whose slots live in aArena, and the
    // levels below that share it.
    static void ReleaseBlock(TChildBlock* aBlock, CASN1Arena* aArena) noexcept;
    // The arena the element lives in, and the one its block of children
    // lives in; null on the heap.
    CASN1Arena* Arena() const noexcept;
    CASN1Arena* ChildArena() const noexcept;
    // Moves the displaced fields into aRoom; the links are free then.
    void UseExtra(void* aRoom, CASN1Arena* aArena) noexcept;
    // Links the children of the block into aList, their extra fields in
    // aExtras, and holds the list.
    void ListBlock(CQelList* aList, void* aExtras, CASN1Arena* aArena) noexcept;
    // A new tree from the encoding at aData, or null with aError set.
    static CASN1Prvok* DecodeTreeL(const TUint8* aData, TInt aLength, TBool aWhole,
                                   TBool aStrict, TBool aDeep, TInt& aError);
    // A new element of the class aTag's kind selects, with aTag's fields, in
    // aArena when there is one (with its extra fields beside it).
    static CASN1Prvok* NewOfKindL(const CASN1TagData& aTag, CASN1Arena* aArena);
    // The same in aMemory, an element slot.
    static CASN1Prvok* MakeOfKind(void* aMemory, const CASN1TagData& aTag) noexcept;
    TInt Depth() const noexcept;
    TBool EncodeContentTo(CBufData& aBuffer, TInt& aPosition) const noexcept;
    // The tag as a tag object, for the tag's coding operations.
    void GetTag(CASN1TagData& aTag) const noexcept;
    void SetTag(const CASN1TagData& aTag) noexcept
    {
        SetNumber(aTag.iNumber);
        // Kinds end at eCommon; no kind reads as no tag.
        iKind = aTag.iKind >= 0 && aTag.iKind < KNoTag ? TUint8(aTag.iKind) : TUint8(eCommon);
        iClassAndTagLength = TUint8((aTag.iClass & KClassBits) | (aTag.iTagLength & ~KClassBits));
        Set(EConstructed, aTag.iConstructed);
    }
    void SetNumber(TUint32 aNumber) noexcept
    {
        if (Is(EExtra))
            iExtra->iNumber = aNumber;
        else
            iOwn.iNumber = aNumber;
    }
    void SetContentLength(TInt aLength) noexcept
    {
        if (Is(EExtra))
            iExtra->iContentLength = aLength;
        else
            iOwn.iContentLength = aLength;
    }
    void SetParent(CASN1Prvok* aParent) noexcept
    {
        if (Is(EExtra))
            iExtra->iParent = aParent;
        else
            SetRoom<CListPrvok*>(KParentRoom, aParent);
    }
    // Makes aChild, a free element, one of this one's, ready for a list.
    void Adopt(CASN1Prvok* aChild) noexcept;

    // The value: a copy of the octets in a block of its own; content
    // length = aLength.
    void SetValueCopyL(const TUint8* aData, TInt aLength);
    // No value; its own block is freed.
    void ClearValue() noexcept;
    void FreeValueBlock() noexcept;

    static constexpr TUint8 KClassBits = 0xC0;
    static constexpr TUint8 KNoTag = 0xFF;
    enum : TUint8
    {
        EConstructed = 0x01,
        EDefinite = 0x02,
        EStrict = 0x04,
        // The displaced fields are in iExtra.
        EExtra = 0x08,
        KContentBits = 0x70,
    };
    // What the content word holds. A value and children never stand
    // together: setting a value releases the children, and decoding raw
    // content releases the value.
    enum TContent : TUint8
    {
        // The block of children in the element's own arena (or none).
        EBlock = 0x00,
        // The block of children in an arena of its own.
        EOwnBlock = 0x10,
        // A list of children.
        EListed = 0x20,
        // Octets of the element's own: the value, or the raw content of a
        // constructed element not decoded yet.
        EOwnValue = 0x30,
        // The value in the arena's copy of the input, not owned.
        ESharedValue = 0x40,
        // Constructed, checked, its children not made yet: the raw content
        // in the arena's copy of the input, which reads as no value.
        EDeferred = 0x50,
    };
    TBool Is(TUint8 aFlag) const noexcept { return (iFlags & aFlag) != 0; }
    void Set(TUint8 aFlag, TBool aOn) noexcept
    {
        iFlags = aOn ? TUint8(iFlags | aFlag) : TUint8(iFlags & ~aFlag);
    }
    TContent ContentKind() const noexcept { return TContent(iFlags & KContentBits); }
    // Octets rather than children: a value or raw content.
    TBool HoldsOctets() const noexcept { return ContentKind() >= EOwnValue; }
    TBool HasValue() const noexcept
    {
        return ContentKind() == EOwnValue || ContentKind() == ESharedValue;
    }
    void SetContent(TContent aKind, void* aContent) noexcept
    {
        if (Is(EExtra))
            iExtra->iContent = aContent;
        else
            SetRoom<void*>(KContentRoom, aContent);
        iFlags = TUint8((iFlags & ~KContentBits) | aKind);
    }
    void* Content() const noexcept { return Is(EExtra) ? iExtra->iContent : Room<void*>(KContentRoom); }
    TUint8* ValueData() const noexcept { return static_cast<TUint8*>(Content()); }
    TChildBlock* Block() const noexcept { return static_cast<TChildBlock*>(Content()); }
    CQelList* List() const noexcept { return static_cast<CQelList*>(Content()); }

    // Words kept in the links' room.
    static constexpr TInt KParentRoom = 0;
    static constexpr TInt KContentRoom = 1;
    template <typename T>
    T Room(TInt aIndex) const noexcept
    {
        T word;
        std::memcpy(&word, LinkRoom(aIndex), sizeof word);
        return word;
    }
    template <typename T>
    void SetRoom(TInt aIndex, T aWord) noexcept
    {
        std::memcpy(LinkRoom(aIndex), &aWord, sizeof aWord);
    }

    // Extra, or the fields that stay while the links hold the rest.
    union
    {
        struct
        {
            TUint32 iNumber;
            TInt iContentLength;
        } iOwn = {0, 0};
        TExtra* iExtra;
    };
    TInt iEncodedLength = 0;
    TUint8 iKind = KNoTag;
    // The class in the top two bits, the recorded identifier octet count in
    // the others.
    TUint8 iClassAndTagLength = 0;
    TUint8 iFlags = EDefinite;

protected:
    // The unused-bits count a bit string's check recorded.
    mutable TUint8 iUnusedBits = 0;
};
