// Element tree operations.
#include <cstring>
#include <memory>

#include "kvcommon/asn1element.h"

#include "asn1slots.h"
#include "kvcommon/errors.h"
#include "kvcommon/leave.h"
#include "kvcommon/timedata.h"

using asn1slots::KArenaLink;
using asn1slots::KExtra;
using asn1slots::KSlot;

void* CASN1Prvok::operator new(std::size_t aSize)
{
    return static_cast<unsigned char*>(::operator new(KExtra + aSize)) + KExtra;
}

void CASN1Prvok::operator delete(CASN1Prvok* aElement, std::destroying_delete_t) noexcept
{
    if (aElement == nullptr)
        return;
    // Read before the element goes. An element without extra fields that
    // is deleted on its own was made on its own.
    CASN1Arena* const arena = aElement->Is(EExtra) ? aElement->iExtra->iArena : nullptr;
    void* const memory = reinterpret_cast<unsigned char*>(aElement) - KExtra;
    aElement->~CASN1Prvok();
    if (arena != nullptr)
        arena->Drop();
    else
        ::operator delete(memory);
}

void CASN1Prvok::operator delete(void* aMemory) noexcept
{
    if (aMemory != nullptr)
        ::operator delete(static_cast<unsigned char*>(aMemory) - KExtra);
}

CASN1Arena* CASN1Prvok::Arena() const noexcept
{
    if (Is(EExtra))
        return iExtra->iArena;
    // Held by a block of children, which lives in its parent's arena for
    // its children.
    const CASN1Prvok* parent = Parent();
    return parent != nullptr ? parent->ChildArena() : nullptr;
}

CASN1Arena* CASN1Prvok::ChildArena() const noexcept
{
    if (ContentKind() == EOwnBlock && Block() != nullptr) {
        CASN1Arena* arena;
        std::memcpy(&arena, reinterpret_cast<const unsigned char*>(Block()) - KArenaLink,
                    sizeof arena);
        return arena;
    }
    return Arena();
}

void CASN1Prvok::UseExtra(void* aRoom, CASN1Arena* aArena) noexcept
{
    static_assert(sizeof(TExtra) == KExtra, "the room before an element holds its extra fields");
    if (Is(EExtra))
        return;
    auto* extra = ::new (aRoom) TExtra{Parent(), Content(), aArena, iOwn.iNumber,
                                       iOwn.iContentLength};
    SetRoom<void*>(KParentRoom, nullptr);
    SetRoom<void*>(KContentRoom, nullptr);
    iExtra = extra;
    Set(EExtra, true);
}

CASN1Prvok* CASN1Prvok::NewL(CASN1TagData* aTag)
{
    THeldPtr<CASN1TagData> tag(aTag);
    return new CASN1Prvok(aTag);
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

void CASN1Prvok::GetTag(CASN1TagData& aTag) const noexcept
{
    aTag.iClass = TUint8(TagClass());
    aTag.iConstructed = IsConstructed();
    aTag.iNumber = TagNumber();
    aTag.iKind = TInt16(Kind());
    aTag.iTagLength = TUint8(iClassAndTagLength & ~KClassBits);
}

TBool CASN1Prvok::MatchesTag(TInt32 aClass, TBool aConstructed, TUint32 aNumber) const noexcept
{
    return HasTag() && TagClass() == aClass && IsConstructed() == aConstructed &&
           TagNumber() == aNumber;
}

TInt CASN1Prvok::Compare(const CListPrvok* aKey) const
{
    const auto* other = static_cast<const CASN1Prvok*>(aKey);
    if (other == nullptr || !other->HasTag())
        return -1;
    return MatchesTag(other->TagClass(), other->IsConstructed(), other->TagNumber()) ? 0 : -1;
}

void CASN1Prvok::Reset()
{
    ClearValue();
    ReleaseChildren();
    // Where the fields are stays as it is.
    iFlags = TUint8((iFlags & EExtra) | EDefinite);
    SetNumber(0);
    iKind = KNoTag;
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
    return HasValue() ? CBufData::NewFromDataL(ValueData(), ContentLength()) : nullptr;
}

namespace {

// An element can join a children list only while it is in none (one
// that a block of children holds has a parent).
TBool IsFreeChild(const CASN1Prvok* aChild) noexcept
{
    return aChild != nullptr && aChild->Parent() == nullptr && aChild->PrevNode() == nullptr;
}

} // namespace

TInt CASN1Prvok::Depth() const noexcept
{
    TInt depth = 1;
    for (const CASN1Prvok* up = Parent(); up != nullptr; up = up->Parent())
        ++depth;
    return depth;
}

void CASN1Prvok::FreeValueBlock() noexcept
{
    if (!HoldsOctets())
        return;
    // Values may be key material: none goes back to the heap readable. A
    // shared value is the arena's, which wipes it.
    if (ContentKind() == EOwnValue) {
        WipeBytes(ValueData(), ContentLength());
        delete[] ValueData();
    }
    SetContent(EBlock, nullptr);
}

void CASN1Prvok::ClearValue() noexcept
{
    FreeValueBlock();
    SetContentLength(0);
}

void CASN1Prvok::ReleaseChildren() noexcept
{
    if (HoldsOctets())
        return;
    if (ContentKind() == EListed)
        List()->Release();
    else if (Block() != nullptr)
        ReleaseBlock(Block(), ChildArena());
    SetContent(EBlock, nullptr);
}

void CASN1Prvok::ReleaseBlock(TChildBlock* aBlock, CASN1Arena* aArena) noexcept
{
    // Every child of the block lives in one arena, which goes, with the
    // block, once they all are gone: they count as its users together.
    // Levels below in the same arena go first, so that no child looks for
    // its arena while its parent is going.
    const TInt count = aBlock->iCount;
    if (count == 0)
        return;
    auto* const slots = reinterpret_cast<unsigned char*>(aBlock + 1);
    for (TInt i = 0; i < count; ++i) {
        auto* child = reinterpret_cast<CASN1Prvok*>(slots + std::size_t(i) * KSlot);
        if (child->ContentKind() == EBlock && child->Block() != nullptr) {
            ReleaseBlock(child->Block(), aArena);
            child->SetContent(EBlock, nullptr);
        }
        child->~CASN1Prvok();
    }
    aArena->Drop(count);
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
    SetContent(EOwnValue, data);
    SetContentLength(length);
}

TInt CASN1Prvok::MadeCount() const noexcept
{
    if (HoldsOctets())
        return 0;
    if (ContentKind() == EListed)
        return List()->Count();
    return Block() != nullptr ? Block()->iCount : 0;
}

CASN1Prvok* CASN1Prvok::MadeChild(TInt aIndex) const noexcept
{
    if (ContentKind() == EListed)
        return static_cast<CASN1Prvok*>(List()->AtNoMove(aIndex));
    auto* const slots = reinterpret_cast<unsigned char*>(Block() + 1);
    return reinterpret_cast<CASN1Prvok*>(slots + std::size_t(aIndex) * KSlot);
}

void CASN1Prvok::ListBlock(CQelList* aList, void* aExtras, CASN1Arena* aArena) noexcept
{
    // The slots stay where they are; their displaced fields move beside.
    const TInt count = MadeCount();
    auto* extras = static_cast<unsigned char*>(aExtras);
    for (TInt i = 0; i < count; ++i) {
        CASN1Prvok* child = MadeChild(i);
        child->UseExtra(extras + std::size_t(i) * KExtra, aArena);
        aList->Append(child);
    }
    SetContent(EListed, aList);
}

TBool CASN1Prvok::MakeLevelL(CQelList* aList)
{
    if (!IsConstructed())
        return false;
    if (!HoldsOctets())
        return true;
    // The raw content is out of the value while the children are decoded,
    // and back in it when they do not decode.
    TUint8* const raw = ValueData();
    const TInt rawLength = ContentLength();
    const TContent kind = ContentKind();
    const auto restore = [&] {
        SetContent(kind, raw);
        SetContentLength(rawLength);
    };
    SetContent(EBlock, nullptr);
    TInt result = KErrNone;
    try {
        // Checked content was checked to the full depth at decoding,
        // wherever the element sits now. Unchecked content gets an arena of
        // its own, which goes whole when the level does not decode.
        result = kind == EDeferred
                     ? DecodeChildrenAtL(raw, rawLength, false, false, 1, Arena(), true, aList)
                     : DecodeChildrenAtL(raw, rawLength, Is(EStrict), false, Depth(), nullptr,
                                         false, aList);
    } catch (...) {
        restore();
        throw;
    }
    if (result != KErrNone) {
        restore();
        User::Leave(result == KErrASN1TooDeep ? result : KErrASN1Malformed);
    }
    if (kind == EOwnValue) {
        WipeBytes(raw, rawLength);
        delete[] raw;
    }
    return true;
}

CQelList* CASN1Prvok::ChildrenL()
{
    if (!IsConstructed())
        return nullptr;
    if (ContentKind() == EListed)
        return List();
    // The list and the room of the children's displaced fields first, so
    // that a lack of memory leaves the level as it was.
    THeldPtr<CQelList> list(CQelList::NewL());
    if (HoldsOctets()) {
        MakeLevelL(list.get());
    } else {
        const TInt count = MadeCount();
        CASN1Arena* const arena = count > 0 ? ChildArena() : nullptr;
        void* const extras = count > 0 ? arena->AllocL(std::size_t(count) * KExtra) : nullptr;
        ListBlock(list.get(), extras, arena);
    }
    return list.release();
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

void CASN1Prvok::Adopt(CASN1Prvok* aChild) noexcept
{
    // A free element without extra fields was made on its own, with their
    // room before it.
    if (!aChild->Is(EExtra))
        aChild->UseExtra(reinterpret_cast<unsigned char*>(aChild) - KExtra, nullptr);
    aChild->SetParent(this);
}

TBool CASN1Prvok::AddChildL(CASN1Prvok* aChild)
{
    CQelList* children = ChildrenL();
    if (children == nullptr || !IsFreeChild(aChild))
        return false;
    Adopt(aChild);
    children->Append(aChild);
    return true;
}

TBool CASN1Prvok::InsertChildL(CASN1Prvok* aChild, TInt aIndex)
{
    CQelList* children = ChildrenL();
    if (children == nullptr || !IsFreeChild(aChild))
        return false;
    Adopt(aChild);
    if (children->At(aIndex) != nullptr)
        children->InsertBeforeCurrent(aChild);
    else
        children->Append(aChild);
    return true;
}

TBool CASN1Prvok::RemoveChildL(CASN1Prvok* aChild)
{
    CQelList* children = ChildrenL();
    if (children == nullptr || aChild == nullptr || aChild->Parent() != this ||
        children->Remove(aChild) == nullptr)
        return false;
    aChild->SetParent(nullptr);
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
    return FindLast(MadeCount(), ContentKind() == EListed ? List() : nullptr, *probe,
                    [&](TInt aIndex) { return MadeChild(aIndex); });
}

CASN1Prvok* CASN1Prvok::FindChildL(TInt32 aKind)
{
    if (!MakeLevelL() || MadeCount() == 0)
        return nullptr;
    THeldPtr<CASN1Prvok> probe(NewElementL(aKind));
    if (probe == nullptr)
        return nullptr;
    return FindLast(MadeCount(), ContentKind() == EListed ? List() : nullptr, *probe,
                    [&](TInt aIndex) { return MadeChild(aIndex); });
}

const TUint8* CASN1Prvok::ValuePtr() const noexcept
{
    return HasValue() ? ValueData() : nullptr;
}

TInt CASN1Prvok::ValueLength() const noexcept
{
    return HasValue() ? ContentLength() : 0;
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
    CASN1Prvok* const parent = aElement->Parent();
    if (parent != nullptr)
        parent->ChildrenL();
    THeldPtr<CASN1Prvok> element(NewByTagL(aClass, aElement->IsConstructed(), aNumber));
    if (oldChildren != nullptr) {
        CQelList* children = CQelList::NewL();
        element->SetContent(EListed, children);
        while (CListPrvok* child = oldChildren->RemoveFirst()) {
            static_cast<CASN1Prvok*>(child)->SetParent(element.get());
            children->Append(child);
        }
    } else if (aElement->HasValue()) {
        element->SetValueCopyL(aElement->ValueData(), aElement->ContentLength());
    }
    element->Set(EDefinite, aElement->IsDefinite());
    if (parent != nullptr) {
        parent->Adopt(element.get());
        parent->List()->ReplaceNode(aElement, element.get());
        aElement->SetParent(nullptr);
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
