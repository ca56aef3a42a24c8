// Element tree operations.
#include <cstring>
#include <memory>

#include "kvcommon/asn1element.h"

#include "asn1slots.h"
#include "kvcommon/errors.h"
#include "kvcommon/leave.h"
#include "kvcommon/timedata.h"

using asn1slots::KHeader;
using asn1slots::KSlot;

void* CASN1Prvok::operator new(std::size_t aSize)
{
    void* memory = ::operator new(KHeader + aSize);
    *static_cast<CASN1Arena**>(memory) = nullptr;
    return static_cast<unsigned char*>(memory) + KHeader;
}

void CASN1Prvok::operator delete(void* aElement) noexcept
{
    if (aElement == nullptr)
        return;
    void* memory = static_cast<unsigned char*>(aElement) - KHeader;
    if (CASN1Arena* arena = *static_cast<CASN1Arena**>(memory))
        arena->Drop();
    else
        ::operator delete(memory);
}

CASN1Arena* CASN1Prvok::Arena() const noexcept
{
    return *reinterpret_cast<CASN1Arena* const*>(reinterpret_cast<const unsigned char*>(this) -
                                                 KHeader);
}

CASN1Prvok* CASN1Prvok::NewL(CASN1TagData* aTag)
{
    THeldPtr<CASN1TagData> tag(aTag);
    return new CASN1Prvok(aTag);
}

CASN1Prvok::CASN1Prvok(const CASN1TagData* aTag) noexcept
{
    if (aTag != nullptr)
        SetTag(*aTag);
}

CASN1Prvok::~CASN1Prvok()
{
    FreeValueBlock();
    ReleaseChildren();
}

void CASN1Prvok::Release()
{
    delete this;
}

void CASN1Prvok::SetTag(const CASN1TagData& aTag) noexcept
{
    iNumber = aTag.iNumber;
    iKind = TUint8(aTag.iKind);
    iClassAndTagLength = TUint8((aTag.iClass & KClassBits) | (aTag.iTagLength & ~KClassBits));
    Set(EHasTag, true);
    Set(EConstructed, aTag.iConstructed);
}

void CASN1Prvok::GetTag(CASN1TagData& aTag) const noexcept
{
    aTag.iClass = TUint8(TagClass());
    aTag.iConstructed = IsConstructed();
    aTag.iNumber = iNumber;
    aTag.iKind = TInt16(Kind());
    aTag.iTagLength = TUint8(iClassAndTagLength & ~KClassBits);
}

TBool CASN1Prvok::MatchesTag(TInt32 aClass, TBool aConstructed, TUint32 aNumber) const noexcept
{
    return HasTag() && TagClass() == aClass && IsConstructed() == aConstructed &&
           iNumber == aNumber;
}

TInt CASN1Prvok::Compare(const CListPrvok* aKey) const
{
    const auto* other = static_cast<const CASN1Prvok*>(aKey);
    if (other == nullptr || !other->HasTag())
        return -1;
    return MatchesTag(other->TagClass(), other->IsConstructed(), other->iNumber) ? 0 : -1;
}

void CASN1Prvok::Reset()
{
    ClearValue();
    ReleaseChildren();
    iFlags = EDefinite;
    iNumber = 0;
    iKind = TUint8(eCommon);
    iClassAndTagLength = 0;
}

TInt CASN1Prvok::CheckValue() const
{
    return 1;
}

TInt CASN1Prvok::CheckForm() const
{
    return 1;
}

CBufData* CASN1Prvok::CloneValueL() const
{
    return Is(EHasValue) ? CBufData::NewFromDataL(iValueData, iContentLength) : nullptr;
}

TInt32 CASN1Prvok::Kind() const noexcept
{
    return HasTag() ? TInt32(iKind) : TInt32(eCommon);
}

TBool CASN1Prvok::IsConstructed() const noexcept
{
    return Is(EConstructed);
}

namespace {

// An element can join a children list only while it is in none.
TBool IsFreeChild(const CASN1Prvok* aChild) noexcept
{
    return aChild != nullptr && aChild->Parent() == nullptr && aChild->PrevNode() == nullptr;
}

} // namespace

TInt CASN1Prvok::Depth() const noexcept
{
    TInt depth = 1;
    for (const CASN1Prvok* up = iParent; up != nullptr; up = up->iParent)
        ++depth;
    return depth;
}

void CASN1Prvok::FreeValueBlock() noexcept
{
    if (!Is(EHasValue) && !Is(EDeferred))
        return;
    // Values may be key material: none goes back to the heap readable. A
    // shared value is the arena's, which wipes it.
    if (!Is(EShared)) {
        WipeBytes(iValueData, iContentLength);
        delete[] iValueData;
    }
    iValueData = nullptr;
    iFlags = TUint8(iFlags & ~(EHasValue | EShared | EDeferred));
}

void CASN1Prvok::ClearValue() noexcept
{
    FreeValueBlock();
    iContentLength = 0;
}

void CASN1Prvok::ReleaseChildren() noexcept
{
    if (Is(EHasValue) || Is(EDeferred))
        return;
    if (Is(EListed))
        iList->Release();
    else
        ReleaseBlock(iBlock);
    iBlock = nullptr;
    Set(EListed, false);
}

void CASN1Prvok::ReleaseBlock(TChildBlock* aBlock) noexcept
{
    if (aBlock == nullptr)
        return;
    // Every child of the block lives in one arena, which goes, with the
    // block, once they all are gone: they count as its users together.
    const TInt count = aBlock->iCount;
    if (count == 0)
        return;
    auto* const slots = reinterpret_cast<unsigned char*>(aBlock + 1);
    CASN1Arena* const arena = *reinterpret_cast<CASN1Arena**>(slots);
    for (TInt i = 0; i < count; ++i)
        reinterpret_cast<CASN1Prvok*>(slots + std::size_t(i) * KSlot + KHeader)->~CASN1Prvok();
    arena->Drop(count);
}

void CASN1Prvok::SetValueCopyL(const TUint8* aData, TInt aLength)
{
    const TInt length = aLength > 0 ? aLength : 0;
    TUint8* data = length > 0 ? new TUint8[std::size_t(length)]() : nullptr;
    // aData may be the current value: copied before that is freed.
    if (length > 0 && aData != nullptr)
        std::memcpy(data, aData, std::size_t(length));
    FreeValueBlock();
    ReleaseChildren();
    iValueData = data;
    Set(EHasValue, true);
    iContentLength = length;
}

TInt CASN1Prvok::MadeCount() const noexcept
{
    if (Is(EHasValue) || Is(EDeferred))
        return 0;
    if (Is(EListed))
        return iList->Count();
    return iBlock != nullptr ? iBlock->iCount : 0;
}

CASN1Prvok* CASN1Prvok::MadeChild(TInt aIndex) const noexcept
{
    if (Is(EListed))
        return static_cast<CASN1Prvok*>(iList->AtNoMove(aIndex));
    auto* const slots = reinterpret_cast<unsigned char*>(iBlock + 1);
    return reinterpret_cast<CASN1Prvok*>(slots + std::size_t(aIndex) * KSlot + KHeader);
}

TBool CASN1Prvok::MakeLevelL()
{
    if (!IsConstructed())
        return false;
    if (!Is(EHasValue) && !Is(EDeferred))
        return true;
    // The raw content is out of the value while the children are decoded,
    // and back in it when they do not decode.
    TUint8* const raw = iValueData;
    const TInt rawLength = iContentLength;
    const TUint8 flags = iFlags;
    const auto restore = [&] {
        iValueData = raw;
        iFlags = flags;
        iContentLength = rawLength;
    };
    iValueData = nullptr;
    iFlags = TUint8(iFlags & ~(EHasValue | EShared | EDeferred | EListed));
    TInt result = KErrNone;
    try {
        // Checked content was checked to the full depth at decoding,
        // wherever the element sits now. Unchecked content gets an arena of
        // its own, which goes whole when the level does not decode.
        result = (flags & EDeferred) != 0
                     ? DecodeChildrenAtL(raw, rawLength, false, false, 1, Arena(), true)
                     : DecodeChildrenAtL(raw, rawLength, Is(EStrict), false, Depth());
    } catch (...) {
        restore();
        throw;
    }
    if (result != KErrNone) {
        restore();
        User::Leave(result == KErrASN1TooDeep ? result : KErrASN1Malformed);
    }
    if ((flags & EShared) == 0) {
        WipeBytes(raw, rawLength);
        delete[] raw;
    }
    return true;
}

CQelList* CASN1Prvok::ChildrenL()
{
    if (!IsConstructed())
        return nullptr;
    // The list first, so that a lack of memory leaves the level as it was.
    THeldPtr<CQelList> list(Is(EListed) ? nullptr : CQelList::NewL());
    MakeLevelL();
    if (list != nullptr) {
        // The block stays where it is, in its arena; only the links change.
        const TInt count = MadeCount();
        for (TInt i = 0; i < count; ++i)
            list->Append(MadeChild(i));
        iList = list.release();
        Set(EListed, true);
    }
    return iList;
}

TInt CASN1Prvok::ChildCount() noexcept
{
    TBool constructed = false;
    if (TrapLeave([&] { constructed = MakeLevelL(); }) != KErrNone || !constructed)
        return 0;
    return MadeCount();
}

CASN1Prvok* CASN1Prvok::Child(TInt aIndex, TInt& aError) noexcept
{
    TBool constructed = false;
    aError = TrapLeave([&] { constructed = MakeLevelL(); });
    if (aError != KErrNone)
        return nullptr;
    if (!constructed) {
        aError = KErrASN1Malformed;
        return nullptr;
    }
    if (aIndex < 0 || aIndex >= MadeCount()) {
        aError = KErrASN1ChildIndex;
        return nullptr;
    }
    return MadeChild(aIndex);
}

CASN1Prvok* CASN1Prvok::Child(TInt aIndex) noexcept
{
    TInt error = KErrNone;
    return Child(aIndex, error);
}

CASN1Prvok* CASN1Prvok::ChildAt(TInt32 aKind, TInt aIndex) noexcept
{
    CASN1Prvok* child = Child(aIndex);
    return child != nullptr && child->Kind() == aKind ? child : nullptr;
}

CASN1Prvok* CASN1Prvok::ChildAtL(TInt32 aKind, TInt aIndex, TInt aError)
{
    CASN1Prvok* child = ChildAt(aKind, aIndex);
    if (child == nullptr)
        User::Leave(aError);
    return child;
}

CASN1Prvok* CASN1Prvok::ChildByPathL(const TInt* aPath, TInt aCount)
{
    CASN1Prvok* element = this;
    for (TInt i = 0; i < aCount && element != nullptr; ++i) {
        if (!element->MakeLevelL())
            return nullptr;
        element = aPath[i] >= 0 && aPath[i] < element->MadeCount() ? element->MadeChild(aPath[i])
                                                                   : nullptr;
    }
    return element;
}

TBool CASN1Prvok::AddChildL(CASN1Prvok* aChild)
{
    CQelList* children = ChildrenL();
    if (children == nullptr || !IsFreeChild(aChild))
        return false;
    aChild->iParent = this;
    children->Append(aChild);
    return true;
}

TBool CASN1Prvok::InsertChildL(CASN1Prvok* aChild, TInt aIndex)
{
    CQelList* children = ChildrenL();
    if (children == nullptr || !IsFreeChild(aChild))
        return false;
    aChild->iParent = this;
    if (children->At(aIndex) != nullptr)
        children->InsertBeforeCurrent(aChild);
    else
        children->Append(aChild);
    return true;
}

TBool CASN1Prvok::RemoveChildL(CASN1Prvok* aChild)
{
    CQelList* children = ChildrenL();
    if (children == nullptr || aChild == nullptr || aChild->iParent != this ||
        children->Remove(aChild) == nullptr)
        return false;
    aChild->iParent = nullptr;
    return true;
}

namespace {

// The last child that Compare matches with aProbe: the list's own search
// (which makes it current) when the children are linked.
template <typename C>
CASN1Prvok* FindLast(TInt aCount, CQelList* aList, const CASN1Prvok& aProbe, C&& aChildAt)
{
    if (aList != nullptr)
        return static_cast<CASN1Prvok*>(aList->Find(&aProbe));
    for (TInt i = aCount - 1; i >= 0; --i) {
        CASN1Prvok* child = aChildAt(i);
        if (child->Compare(&aProbe) == 0)
            return child;
    }
    return nullptr;
}

} // namespace

CASN1Prvok* CASN1Prvok::FindChildByTagL(TInt32 aClass, TBool aConstructed, TUint32 aNumber,
                                        TInt32)
{
    if (!MakeLevelL() || MadeCount() == 0)
        return nullptr;
    // The probe's kind is resolved again from its identifier.
    THeldPtr<CASN1Prvok> probe(NewByTagL(aClass, aConstructed, aNumber));
    return FindLast(MadeCount(), Is(EListed) ? iList : nullptr, *probe,
                    [&](TInt aIndex) { return MadeChild(aIndex); });
}

CASN1Prvok* CASN1Prvok::FindChildL(TInt32 aKind)
{
    if (!MakeLevelL() || MadeCount() == 0)
        return nullptr;
    THeldPtr<CASN1Prvok> probe(NewElementL(aKind));
    if (probe == nullptr)
        return nullptr;
    return FindLast(MadeCount(), Is(EListed) ? iList : nullptr, *probe,
                    [&](TInt aIndex) { return MadeChild(aIndex); });
}

const TUint8* CASN1Prvok::ValuePtr() const noexcept
{
    return Is(EHasValue) ? iValueData : nullptr;
}

TInt CASN1Prvok::ValueLength() const noexcept
{
    return Is(EHasValue) ? iContentLength : 0;
}

TBool CASN1Prvok::SetValueL(const TUint8* aData, TInt aLength)
{
    if (IsConstructed())
        return false;
    SetOctetsL(aData, aLength);
    return true;
}

TBool CASN1Prvok::SetValueFromL(const CKVString& aString)
{
    return SetValueL(aString.Ptr(), aString.Length());
}

CBufData* CASN1Prvok::GetOctetsL() const
{
    return CloneValueL();
}

void CASN1Prvok::SetOctetsL(const TUint8* aData, TInt aLength)
{
    SetValueCopyL(aData, aLength);
}

void CASN1Prvok::SetOctetsL(const CKVString& aString)
{
    SetOctetsL(aString.Ptr(), aString.Length());
}

void CASN1Prvok::SetTagL(TInt32 aClass, TUint32 aNumber)
{
    CASN1TagData tag;
    GetTag(tag);
    tag.iClass = TUint8(aClass);
    tag.iConstructed = IsConstructed();
    tag.iNumber = aNumber;
    tag.SetKind(Kind());
    tag.TagLength();
    SetTag(tag);
}

CASN1Prvok* CASN1Prvok::RetagL(CASN1Prvok* aElement, TInt32 aClass, TUint32 aNumber)
{
    if (aElement == nullptr)
        return nullptr;
    // Everything that can fail comes first, so a leave changes nothing.
    CQelList* oldChildren = aElement->ChildrenL();
    CASN1Prvok* const parent = aElement->iParent;
    if (parent != nullptr)
        parent->ChildrenL();
    THeldPtr<CASN1Prvok> element(NewByTagL(aClass, aElement->IsConstructed(), aNumber));
    if (oldChildren != nullptr) {
        element->iList = CQelList::NewL();
        element->Set(EListed, true);
        while (CListPrvok* child = oldChildren->RemoveFirst()) {
            static_cast<CASN1Prvok*>(child)->iParent = element.get();
            element->iList->Append(child);
        }
    } else if (aElement->Is(EHasValue)) {
        element->SetValueCopyL(aElement->iValueData, aElement->iContentLength);
    }
    element->Set(EDefinite, aElement->IsDefinite());
    if (parent != nullptr) {
        parent->iList->ReplaceNode(aElement, element.get());
        element->iParent = parent;
        aElement->iParent = nullptr;
    }
    return element.release();
}

CASN1Prvok* CASN1Prvok::CloneL() const
{
    // Encoding records lengths in the tree but changes nothing else.
    THeldPtr<CBufData> encoding(const_cast<CASN1Prvok*>(this)->EncodeL());
    if (encoding == nullptr)
        return nullptr;
    TInt error = KErrNone;
    return DecodeTreeL(encoding->Ptr(), encoding->Length(), true, false, true, error);
}

CASN1Prvok* CASN1Prvok::CloneOrLeaveL() const
{
    CASN1Prvok* copy = CloneL();
    if (copy == nullptr)
        User::Leave(KErrCleanupNullItem);
    return copy;
}
