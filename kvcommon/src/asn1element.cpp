// Element tree operations.
#include <cstring>
#include <memory>

#include "kvcommon/asn1element.h"

#include "asn1arena.h"
#include "kvcommon/errors.h"
#include "kvcommon/leave.h"
#include "kvcommon/timedata.h"

namespace {

// Before each element: the arena it lives in, or null on the heap.
constexpr std::size_t KHeader = sizeof(CASN1Arena*);

void* Place(void* aMemory, CASN1Arena* aArena) noexcept
{
    *static_cast<CASN1Arena**>(aMemory) = aArena;
    return static_cast<unsigned char*>(aMemory) + KHeader;
}

} // namespace

void* CASN1Prvok::operator new(std::size_t aSize)
{
    return operator new(aSize, 0, nullptr);
}

void* CASN1Prvok::operator new(std::size_t aSize, TInt aRoom, CASN1Arena* aArena)
{
    const std::size_t bytes = KHeader + aSize + std::size_t(aRoom);
    if (aArena == nullptr)
        return Place(::operator new(bytes), nullptr);
    void* memory = aArena->AllocL(bytes);
    aArena->Retain();
    return Place(memory, aArena);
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

void CASN1Prvok::operator delete(void* aElement, TInt, CASN1Arena*) noexcept
{
    operator delete(aElement);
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
    if (aTag != nullptr) {
        iTagData.Assign(*aTag);
        iTag = &iTagData;
    }
}

CASN1Prvok::~CASN1Prvok()
{
    if (iChildren != nullptr)
        iChildren->Release();
    FreeValueBlock();
    // The room may still hold a longer value set before.
    WipeBytes(reinterpret_cast<TUint8*>(this) + iRoomOffset, iRoom);
}

void CASN1Prvok::Release()
{
    delete this;
}

TInt CASN1Prvok::Compare(const CListPrvok* aKey) const
{
    const auto* other = static_cast<const CASN1Prvok*>(aKey);
    if (other == nullptr || iTag == nullptr || other->iTag == nullptr)
        return -1;
    return iTag->Matches(*other->iTag) ? 0 : -1;
}

void CASN1Prvok::Reset()
{
    ClearValue();
    iTag = nullptr;
    if (iChildren != nullptr) {
        iChildren->Release();
        iChildren = nullptr;
    }
    iContentLength = 0;
    iDefinite = true;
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
    return iHasValue ? CBufData::NewFromDataL(iValueData, iValueLength) : nullptr;
}

TInt32 CASN1Prvok::Kind() const noexcept
{
    return iTag != nullptr ? iTag->Kind() : TInt32(eCommon);
}

TBool CASN1Prvok::IsConstructed() const noexcept
{
    return iTag != nullptr && iTag->IsConstructed();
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
    // Values may be key material: none goes back to the heap readable. A
    // shared value is the arena's, which wipes it.
    if (!iValueShared) {
        WipeBytes(iValueData, iValueLength);
        if (!iValueInRoom)
            delete[] iValueData;
    }
    iValueData = nullptr;
    iValueInRoom = false;
    iValueShared = false;
    iDeferred = false;
}

void CASN1Prvok::ClearValue() noexcept
{
    FreeValueBlock();
    iValueLength = 0;
    iHasValue = false;
    iContentLength = 0;
}

void CASN1Prvok::SetValueCopyL(const TUint8* aData, TInt aLength)
{
    const TInt length = aLength > 0 ? aLength : 0;
    TUint8* data = nullptr;
    TBool inRoom = false;
    if (length > 0 && length <= iRoom) {
        data = reinterpret_cast<TUint8*>(this) + iRoomOffset;
        inRoom = true;
    } else if (length > 0) {
        data = new TUint8[std::size_t(length)]();
    }
    // aData may be the current value, in the room or in its block.
    if (length > 0 && aData != nullptr)
        std::memmove(data, aData, std::size_t(length));
    else if (inRoom)
        std::memset(data, 0, std::size_t(length));
    if (!iValueInRoom && !iValueShared && iValueData != data) {
        WipeBytes(iValueData, iValueLength);
        delete[] iValueData;
    }
    iValueData = data;
    iValueInRoom = inRoom;
    iValueShared = false;
    iDeferred = false;
    iValueLength = length;
    iHasValue = true;
    iContentLength = length;
}

CQelList* CASN1Prvok::ChildrenL()
{
    if (!IsConstructed())
        return nullptr;
    if (iHasValue || iDeferred) {
        // The raw content is out of the value while the children are
        // checked, and back in it when they do not decode.
        TUint8* const raw = iValueData;
        const TInt rawLength = iValueLength;
        const TBool inRoom = iValueInRoom;
        const TBool shared = iValueShared;
        const TBool deferred = iDeferred;
        const auto restore = [&] {
            iValueData = raw;
            iValueLength = rawLength;
            iValueInRoom = inRoom;
            iValueShared = shared;
            iDeferred = deferred;
            iHasValue = !deferred;
        };
        iValueData = nullptr;
        iValueLength = 0;
        iValueInRoom = false;
        iValueShared = false;
        iDeferred = false;
        iHasValue = false;
        TInt result = KErrNone;
        try {
            // Checked content was checked to the full depth at decoding,
            // wherever the element sits now.
            result = deferred ? DecodeChildrenAtL(raw, rawLength, false, false, 1, Arena(), true)
                              : DecodeChildrenAtL(raw, rawLength, iStrict, false, Depth());
        } catch (...) {
            restore();
            throw;
        }
        if (result != KErrNone) {
            restore();
            User::Leave(result == KErrASN1TooDeep ? result : KErrASN1Malformed);
        }
        if (!shared) {
            WipeBytes(raw, rawLength);
            if (!inRoom)
                delete[] raw;
        }
    }
    if (iChildren == nullptr)
        iChildren = CQelList::NewL();
    return iChildren;
}

TInt CASN1Prvok::ChildCount() noexcept
{
    CQelList* children = nullptr;
    if (TrapLeave([&] { children = ChildrenL(); }) != KErrNone || children == nullptr)
        return 0;
    return children->Count();
}

CASN1Prvok* CASN1Prvok::Child(TInt aIndex, TInt& aError) noexcept
{
    CQelList* children = nullptr;
    aError = TrapLeave([&] { children = ChildrenL(); });
    if (aError != KErrNone)
        return nullptr;
    if (children == nullptr) {
        aError = KErrASN1Malformed;
        return nullptr;
    }
    auto* child = static_cast<CASN1Prvok*>(children->AtNoMove(aIndex));
    aError = child != nullptr ? KErrNone : KErrASN1ChildIndex;
    return child;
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
        CQelList* children = element->ChildrenL();
        if (children == nullptr)
            return nullptr;
        element = static_cast<CASN1Prvok*>(children->AtNoMove(aPath[i]));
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

CASN1Prvok* CASN1Prvok::FindChildByTagL(TInt32 aClass, TBool aConstructed, TUint32 aNumber,
                                        TInt32)
{
    CQelList* children = ChildrenL();
    if (children == nullptr || children->IsEmpty())
        return nullptr;
    // The probe's kind is resolved again from its identifier.
    THeldPtr<CASN1Prvok> probe(NewByTagL(aClass, aConstructed, aNumber));
    return static_cast<CASN1Prvok*>(children->Find(probe.get()));
}

CASN1Prvok* CASN1Prvok::FindChildL(TInt32 aKind)
{
    CQelList* children = ChildrenL();
    if (children == nullptr || children->IsEmpty())
        return nullptr;
    THeldPtr<CASN1Prvok> probe(NewElementL(aKind));
    if (probe == nullptr)
        return nullptr;
    return static_cast<CASN1Prvok*>(children->Find(probe.get()));
}

const TUint8* CASN1Prvok::ValuePtr() const noexcept
{
    return iDeferred ? nullptr : iValueData;
}

TInt CASN1Prvok::ValueLength() const noexcept
{
    return iDeferred ? 0 : iValueLength;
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
    const TBool constructed = IsConstructed();
    const TInt32 kind = Kind();
    iTagData.iClass = TUint8(aClass);
    iTagData.iConstructed = constructed;
    iTagData.iNumber = aNumber;
    iTagData.SetKind(kind);
    iTagData.TagLength();
    iTag = &iTagData;
}

CASN1Prvok* CASN1Prvok::RetagL(CASN1Prvok* aElement, TInt32 aClass, TUint32 aNumber)
{
    if (aElement == nullptr)
        return nullptr;
    // Everything that can fail comes first, so a leave changes nothing.
    CQelList* oldChildren = aElement->ChildrenL();
    THeldPtr<CASN1Prvok> element(NewByTagL(aClass, aElement->IsConstructed(), aNumber));
    if (oldChildren != nullptr) {
        element->iChildren = CQelList::NewL();
        while (CListPrvok* child = oldChildren->RemoveFirst()) {
            static_cast<CASN1Prvok*>(child)->iParent = element.get();
            element->iChildren->Append(child);
        }
    } else if (aElement->iHasValue) {
        element->SetValueCopyL(aElement->iValueData, aElement->iValueLength);
    }
    element->iDefinite = aElement->iDefinite;
    if (CASN1Prvok* parent = aElement->iParent) {
        parent->iChildren->ReplaceNode(aElement, element.get());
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
