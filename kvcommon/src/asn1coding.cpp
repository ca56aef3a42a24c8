// Decoding and encoding of element trees, and tree comparison.
#include <cstring>
#include <memory>

#include "kvcommon/asn1element.h"

#include "asn1arena.h"
#include "kvcommon/asn1values.h"
#include "kvcommon/errors.h"
#include "kvcommon/leave.h"
#include "kvcommon/numconv.h"

namespace {

constexpr TUint8 KIndefiniteLength = 0x80;
constexpr TInt KMaxLengthOctets = 4;
constexpr TInt64 KMaxContentLength = 0x7FFFFFFF;
// Mode bit of IsEqualTree: identifiers need not match.
constexpr TInt KIgnoreTags = 0x100;

// Calls aFunction on each child in list order, without moving the list's
// current node; stops at the first false.
template <typename F>
TBool ForEachChild(const CQelList* aChildren, F&& aFunction)
{
    if (aChildren == nullptr)
        return true;
    CListPrvok* node = aChildren->AtNoMove(0);
    for (TInt i = 0; i < aChildren->Count(); ++i, node = node->NextNode()) {
        if (!aFunction(static_cast<CASN1Prvok*>(node)))
            return false;
    }
    return true;
}

// Definite length octets at aData: the content length, or
// KErrASN1BadLength. aData[0] is not the indefinite marker.
TInt DefiniteLength(const TUint8* aData, TInt aAvailable, TInt& aLengthOctets) noexcept
{
    const TUint8 first = aData[0];
    if (first < 0x80) {
        aLengthOctets = 1;
        return first;
    }
    const TInt count = first & 0x7F;
    if (count > KMaxLengthOctets || aAvailable < count + 1)
        return KErrASN1BadLength;
    TUint64 length = 0;
    for (TInt i = 1; i <= count; ++i)
        length = (length << 8) | aData[i];
    if (length > TUint64(KMaxContentLength))
        return KErrASN1BadLength;
    aLengthOctets = count + 1;
    return TInt(length);
}

// Primitive content in the indefinite form has no structure: it ends at the
// first zero pair.
TInt PrimitiveIndefiniteLength(const TUint8* aContent, TInt aAvailable) noexcept
{
    for (TInt i = 0; i + 1 < aAvailable; ++i) {
        if (aContent[i] == 0 && aContent[i + 1] == 0)
            return i;
    }
    return KErrASN1NoEndOfContents;
}

// Constructed content in the indefinite form ends at the end-of-contents
// pair that follows its last element, so the elements are stepped over
// (nested indefinite ones counted open and closed) rather than searched for
// zero octets, which may as well be content.
TInt ConstructedIndefiniteLength(const TUint8* aContent, TInt aAvailable) noexcept
{
    TInt64 position = 0;
    TInt open = 1;
    for (;;) {
        const TInt left = TInt(aAvailable - position);
        if (left < 2)
            return KErrASN1NoEndOfContents;
        const TUint8* at = aContent + position;
        if (at[0] == 0 && at[1] == 0) {
            if (--open == 0)
                return TInt(position);
            position += 2;
            continue;
        }
        TUint32 number = 0;
        const TInt tagLength = ReadASN1Identifier(at, left, number);
        if (tagLength == 0 || tagLength >= left)
            return KErrASN1Malformed;
        const TUint8* length = at + tagLength;
        const TInt lengthLeft = left - tagLength;
        if (length[0] == KIndefiniteLength) {
            position += tagLength + 1;
            if ((at[0] & 0x20) != 0) {
                ++open;
                continue;
            }
            const TInt content = PrimitiveIndefiniteLength(length + 1, lengthLeft - 1);
            if (content < 0)
                return content;
            position += content + 2;
            continue;
        }
        TInt lengthOctets = 0;
        const TInt content = DefiniteLength(length, lengthLeft, lengthOctets);
        if (content < 0)
            return content;
        position += tagLength + lengthOctets + TInt64(content);
        if (position > aAvailable)
            return KErrASN1NoEndOfContents;
    }
}

// The content length a primitive element will decode to, for room in its
// allocation; 0 for a constructed one (its raw content may be freed once its
// children stand) or when the length is bad (decoding then fails anyway).
TInt PrimitiveRoom(const CASN1TagData& aTag, const TUint8* aLength, TInt aAvailable) noexcept
{
    if (aTag.IsConstructed() || aAvailable < 1)
        return 0;
    TInt lengthOctets = 0;
    const TInt content = aLength[0] == KIndefiniteLength
                             ? PrimitiveIndefiniteLength(aLength + 1, aAvailable - 1)
                             : DefiniteLength(aLength, aAvailable, lengthOctets);
    return content > 0 && content <= aAvailable ? content : 0;
}

// About the bytes a deep decoding of aData puts in its arena: every element
// with its header and primitive content. The identifiers and lengths are
// walked flat, stepping into constructed contents and over primitive ones;
// a bad one ends the walk (the decoding then fails anyway).
std::size_t TreeBytes(const TUint8* aData, TInt aLength) noexcept
{
    // As CASN1Arena::AllocL rounds; a BIT STRING is a little larger.
    const auto rounded = [](std::size_t aBytes) { return (aBytes + 7) & ~std::size_t(7); };
    constexpr std::size_t KPerElement = sizeof(CASN1Arena*) + sizeof(CASN1Prvok);
    constexpr std::size_t KBitString = sizeof(CASN1UniBitString) - sizeof(CASN1Prvok);
    std::size_t bytes = 0;
    TInt64 position = 0;
    while (position + 2 <= aLength) {
        const TUint8* at = aData + position;
        const TInt left = TInt(aLength - position);
        if (at[0] == 0 && at[1] == 0) {
            position += 2;
            continue;
        }
        TUint32 number = 0;
        const TInt tagLength = ReadASN1Identifier(at, left, number);
        if (tagLength == 0 || tagLength >= left)
            break;
        const TUint8* length = at + tagLength;
        TInt lengthOctets = 1;
        TInt content = 0;
        if (length[0] != KIndefiniteLength) {
            content = DefiniteLength(length, left - tagLength, lengthOctets);
            if (content < 0)
                break;
        } else if ((at[0] & 0x20) == 0) {
            content = PrimitiveIndefiniteLength(length + 1, left - tagLength - 1);
            if (content < 0)
                break;
            content += 2;
        }
        position += tagLength + lengthOctets;
        if ((at[0] & 0x20) != 0) {
            bytes += rounded(KPerElement);
            continue;
        }
        bytes += rounded(KPerElement + (at[0] == 0x03 ? KBitString : 0) + std::size_t(content));
        position += content;
    }
    return bytes;
}

} // namespace

namespace {

// Length octets at aData of an element of that form: its content length,
// or the code that refuses them; aDefinite tells the form found.
TInt ReadContentLength(const TUint8* aData, TInt aAvailable, TBool aConstructed, TBool aStrict,
                       TBool& aDefinite, TInt& aLengthOctets) noexcept
{
    if (aAvailable < 1)
        return KErrASN1BadLength;
    if (aData[0] == KIndefiniteLength) {
        if (aStrict)
            return KErrASN1BadLength;
        aDefinite = false;
        aLengthOctets = 1;
        return aConstructed ? ConstructedIndefiniteLength(aData + 1, aAvailable - 1)
                            : PrimitiveIndefiniteLength(aData + 1, aAvailable - 1);
    }
    aDefinite = true;
    const TInt length = DefiniteLength(aData, aAvailable, aLengthOctets);
    // Strict: the one DER form, the fewest octets, so that a value has a
    // single accepted encoding.
    if (aStrict && length >= 0 && aData[0] >= 0x80 && (length < 0x80 || aData[1] == 0))
        return KErrASN1BadLength;
    return length;
}

// The identifier of the next child at aData (aLeft octets to the end of
// its parent's content, aDepth the parent's depth): KErrNone, or the code
// that refuses it.
TInt ReadChildTag(const TUint8* aData, TInt aLeft, TInt aDepth, TBool aStrict,
                  CASN1TagData& aTag, TInt& aTagLength) noexcept
{
    if (aDepth >= KASN1MaxDepth)
        return KErrASN1TooDeep;
    if (!aTag.DecodeL(aData, aLeft, aTagLength) || aTagLength >= aLeft ||
        (aStrict && !aTag.IsMinimal()))
        return KErrASN1Malformed;
    return KErrNone;
}

// Content from which a deep decoding makes the levels below the root's
// children only as they are walked. Walking smaller trees never needs
// memory, which their readers rely on; in larger ones the tree's size is
// what counts.
constexpr TInt KLargeContent = 64 * 1024;

TBool IsLargeContent(const CASN1TagData& aTag, const TUint8* aLength, TInt aAvailable) noexcept
{
    TBool definite = true;
    TInt lengthOctets = 0;
    return ReadContentLength(aLength, aAvailable, aTag.IsConstructed(), false, definite,
                             lengthOctets) >= KLargeContent;
}

} // namespace

TInt CASN1Prvok::DecodeLength(const TUint8* aData, TInt aAvailable, TInt& aLengthOctets) noexcept
{
    return ReadContentLength(aData, aAvailable, IsConstructed(), iStrict, iDefinite, aLengthOctets);
}

TBool CASN1Prvok::DecodeL(const TUint8* aData, TInt aAvailable, TInt& aConsumed, TBool aStrict,
                          TBool aDeep)
{
    return DecodeAtL(aData, aAvailable, aConsumed, aStrict, aDeep, Depth()) == KErrNone;
}

TInt CASN1Prvok::DecodeAtL(const TUint8* aData, TInt aAvailable, TInt& aConsumed,
                           TBool aStrict, TBool aDeep, TInt aDepth, CASN1Arena* aArena,
                           TBool aShare)
{
    if (iTag == nullptr || aData == nullptr)
        return KErrASN1Malformed;
    iStrict = aStrict;
    TInt lengthOctets = 0;
    const TInt content = DecodeLength(aData, aAvailable, lengthOctets);
    if (content < 0)
        return content;
    // 64-bit: tag, length octets and content may each be near 2^31.
    const TInt64 tagLength = iTag->RecordedTagLength();
    const TInt64 encoded = tagLength + lengthOctets + content + (iDefinite ? 0 : 2);
    if (encoded > tagLength + aAvailable)
        return KErrASN1Malformed;
    iContentLength = content;
    iEncodedLength = TInt(encoded);
    const TUint8* contents = aData + lengthOctets;
    if (IsConstructed() && aDeep) {
        const TInt result = DecodeChildrenAtL(contents, content, aStrict, true, aDepth, aArena);
        if (result != KErrNone)
            return result;
    } else if (content > 0 && aShare) {
        iValueData = const_cast<TUint8*>(contents);
        iValueLength = content;
        iValueShared = true;
        iDeferred = IsConstructed();
        iHasValue = !iDeferred;
        if (CheckForm() != 1) {
            ClearValue();
            return KErrASN1Malformed;
        }
    } else if (content > 0) {
        SetValueCopyL(contents, content);
        // Raw constructed content is checked once its children are decoded,
        // as deep decoding checks it, so both ways accept the same input.
        const TBool checked = aStrict && !IsConstructed();
        if ((checked && CheckValue() != 1) || CheckForm() != 1) {
            ClearValue();
            return KErrASN1Malformed;
        }
    }
    aConsumed = TInt(encoded);
    return KErrNone;
}

TBool CASN1Prvok::DecodeChildrenL(const TUint8* aData, TInt aAvailable, TInt& aConsumed,
                                  TBool aStrict, TBool aDeep)
{
    if (iContentLength > aAvailable ||
        DecodeChildrenAtL(aData, iContentLength, aStrict, aDeep, Depth()) != KErrNone)
        return false;
    aConsumed = iEncodedLength;
    return true;
}

TInt CASN1Prvok::DecodeChildrenAtL(const TUint8* aData, TInt aBudget, TBool aStrict,
                                   TBool aDeep, TInt aDepth, CASN1Arena* aArena, TBool aShare)
{
    // Built aside and installed only when the whole content decodes.
    THeldPtr<CQelList> children(CQelList::NewL());
    TInt consumed = 0;
    while (consumed < aBudget) {
        const TUint8* at = aData + consumed;
        const TInt left = aBudget - consumed;
        CASN1TagData tag;
        TInt tagLength = 0;
        if (const TInt error = ReadChildTag(at, left, aDepth, aStrict, tag, tagLength))
            return error;
        const TInt room = aShare ? 0 : PrimitiveRoom(tag, at + tagLength, left - tagLength);
        CASN1Prvok* child = NewOfKindL(tag, room, aArena);
        child->iParent = this;
        children->Append(child);
        TInt childConsumed = 0;
        const TInt result = child->DecodeAtL(at + tagLength, left - tagLength, childConsumed,
                                             aStrict, aDeep, aDepth + 1, aArena, aShare);
        if (result != KErrNone)
            return result;
        consumed += childConsumed;
    }
    if (aStrict && CheckValue() != 1)
        return KErrASN1Malformed;
    if (iChildren != nullptr)
        iChildren->Release();
    iChildren = children.release();
    return KErrNone;
}

CASN1Prvok* CASN1Prvok::DecodeTreeL(const TUint8* aData, TInt aLength, TBool aWhole,
                                    TBool aStrict, TBool aDeep, TInt& aError)
{
    aError = KErrASN1Malformed;
    if (aData == nullptr || aLength <= 0)
        return nullptr;
    CASN1TagData tag;
    TInt tagLength = 0;
    if (!tag.DecodeL(aData, aLength, tagLength) || tagLength >= aLength ||
        (aStrict && !tag.IsMinimal()))
        return nullptr;
    if (aDeep && !aStrict && IsLargeContent(tag, aData + tagLength, aLength - tagLength))
        return DecodeCheckedTreeL(tag, tagLength, aData, aLength, aWhole, aError);
    // A tree decoded in one go lives in one arena, sized by a first walk.
    TASN1ArenaUse arena(aDeep ? CASN1Arena::NewL(TreeBytes(aData, aLength)) : nullptr);
    THeldPtr<CASN1Prvok> root(NewOfKindL(
        tag, PrimitiveRoom(tag, aData + tagLength, aLength - tagLength), arena.iArena));
    TInt consumed = 0;
    aError = root->DecodeAtL(aData + tagLength, aLength - tagLength, consumed, aStrict, aDeep, 1,
                             arena.iArena);
    if (aError != KErrNone)
        return nullptr;
    if (aWhole && consumed != aLength) {
        aError = KErrASN1Malformed;
        return nullptr;
    }
    return root.release();
}

TInt CASN1Prvok::CheckContents(const TUint8* aData, TInt aBudget, TInt aDepth) noexcept
{
    TInt consumed = 0;
    while (consumed < aBudget) {
        const TUint8* at = aData + consumed;
        const TInt left = aBudget - consumed;
        CASN1TagData tag;
        TInt tagLength = 0;
        if (const TInt error = ReadChildTag(at, left, aDepth, false, tag, tagLength))
            return error;
        TBool definite = true;
        TInt lengthOctets = 0;
        const TInt content = ReadContentLength(at + tagLength, left - tagLength,
                                               tag.IsConstructed(), false, definite, lengthOctets);
        if (content < 0)
            return content;
        const TInt64 encoded = TInt64(tagLength) + lengthOctets + content + (definite ? 0 : 2);
        if (encoded > left)
            return KErrASN1Malformed;
        if (tag.IsConstructed()) {
            const TInt result = CheckContents(at + tagLength + lengthOctets, content, aDepth + 1);
            if (result != KErrNone)
                return result;
        }
        consumed += TInt(encoded);
    }
    return KErrNone;
}

CASN1Prvok* CASN1Prvok::DecodeCheckedTreeL(const CASN1TagData& aTag, TInt aTagLength,
                                           const TUint8* aData, TInt aLength, TBool aWhole,
                                           TInt& aError)
{
    // The same checks in the same order as a decoding in full, so both give
    // the same code.
    TBool definite = true;
    TInt lengthOctets = 0;
    const TInt content = ReadContentLength(aData + aTagLength, aLength - aTagLength,
                                           aTag.IsConstructed(), false, definite, lengthOctets);
    if (content < 0) {
        aError = content;
        return nullptr;
    }
    const TInt64 encoded = TInt64(aTagLength) + lengthOctets + content + (definite ? 0 : 2);
    if (encoded > aLength)
        return nullptr;
    if (aTag.IsConstructed()) {
        aError = CheckContents(aData + aTagLength + lengthOctets, content, 1);
        if (aError != KErrNone)
            return nullptr;
        aError = KErrASN1Malformed;
    }
    if (aWhole && encoded != aLength)
        return nullptr;
    // A first block just for the root, then one for the copy of its octets.
    const std::size_t total = std::size_t(encoded);
    TASN1ArenaUse arena(CASN1Arena::NewL(sizeof(CASN1Arena*) + sizeof(CASN1UniBitString)));
    THeldPtr<CASN1Prvok> root(NewOfKindL(aTag, 0, arena.iArena));
    // Values may be key material: the copy is wiped with its block.
    auto* copy = static_cast<TUint8*>(arena.iArena->AllocL(total, true));
    std::memcpy(copy, aData, total);
    TInt consumed = 0;
    aError = root->DecodeAtL(copy + aTagLength, TInt(encoded) - aTagLength, consumed, false, false,
                             1, arena.iArena, true);
    if (aError != KErrNone)
        return nullptr;
    // The root's own children at once: most callers read fields of the
    // root, and with those made the reads need no memory, so cannot fail.
    if (root->iDeferred)
        root->ChildrenL();
    return root.release();
}

TInt CASN1Prvok::EncodedLength() noexcept
{
    if (iTag == nullptr)
        return -1;
    // Encoded as the elements would be, not as the octets were found.
    if (iDeferred && TrapLeave([&] { ChildrenL(); }) != KErrNone)
        return -1;
    const TInt64 tagLength = iTag->TagLength();
    TInt64 content = 0;
    if (!IsConstructed() || iHasValue) {
        content = ValueLength();
    } else {
        const TBool ok = ForEachChild(iChildren, [&](CASN1Prvok* aChild) {
            const TInt length = aChild->EncodedLength();
            content += length;
            return length >= 0 && content <= KMaxContentLength;
        });
        if (!ok)
            return -1;
    }
    iContentLength = TInt(content);
    TInt64 total = tagLength + 1 + content;
    if (!iDefinite)
        total += 2;
    else if (content >= 0x80)
        total += ByteCount(TUint32(content));
    return total <= KMaxContentLength ? TInt(total) : -1;
}

TBool CASN1Prvok::EncodeContentTo(CBufData& aBuffer, TInt& aPosition) const noexcept
{
    // Content whose children are not made yet is written as it was found,
    // which is what its recorded length counts.
    if (!IsConstructed() || iHasValue || iDeferred) {
        if (!aBuffer.WriteAt(aPosition, iValueData, iValueLength))
            return false;
        aPosition += iValueLength;
        return true;
    }
    return ForEachChild(iChildren,
                        [&](CASN1Prvok* aChild) { return aChild->EncodeTo(aBuffer, aPosition); });
}

TBool CASN1Prvok::EncodeTo(CBufData& aBuffer, TInt& aPosition) const noexcept
{
    if (iTag == nullptr)
        return false;
    TInt position = aPosition;
    if (!iTag->EncodeTag(aBuffer, position))
        return false;
    TUint8 lengthOctets[1 + KMaxLengthOctets];
    TInt count = 0;
    if (!iDefinite) {
        lengthOctets[count++] = KIndefiniteLength;
    } else if (iContentLength < 0x80) {
        lengthOctets[count++] = TUint8(iContentLength);
    } else {
        const TInt n = ByteCount(TUint32(iContentLength));
        lengthOctets[count++] = TUint8(0x80 | n);
        for (TInt i = n - 1; i >= 0; --i)
            lengthOctets[count++] = TUint8(TUint32(iContentLength) >> (8 * i));
    }
    if (!aBuffer.WriteAt(position, lengthOctets, count))
        return false;
    position += count;
    if (!EncodeContentTo(aBuffer, position))
        return false;
    if (!iDefinite) {
        const TUint8 endOfContents[2] = {0, 0};
        if (!aBuffer.WriteAt(position, endOfContents, 2))
            return false;
        position += 2;
    }
    aPosition = position;
    return true;
}

void CASN1Prvok::MakeChildrenL()
{
    if (iDeferred)
        ChildrenL();
    if (IsConstructed() && !iHasValue)
        ForEachChild(iChildren, [](CASN1Prvok* aChild) {
            aChild->MakeChildrenL();
            return true;
        });
}

CBufData* CASN1Prvok::EncodeL()
{
    // Made first so that a lack of memory leaves rather than fails the
    // encoding.
    MakeChildrenL();
    const TInt length = EncodedLength();
    if (length < 0)
        return nullptr;
    THeldPtr<CBufData> buffer(CBufData::NewL(length));
    TInt position = 0;
    if (!EncodeTo(*buffer, position) || position != length)
        return nullptr;
    return buffer.release();
}

CBufData* CASN1Prvok::EncodeImplicitL(TInt32 aClass, TUint32 aNumber)
{
    THeldPtr<CASN1TagData> implicit(
        CASN1TagData::NewL(aClass, IsConstructed(), aNumber, TInt32(eCommon)));
    // Own tag back in place however the encoding ends.
    struct TRestore
    {
        CASN1Prvok& iElement;
        CASN1TagData* iTag;
        ~TRestore() { iElement.iTag = iTag; }
    } restore{*this, iTag};
    iTag = implicit.get();
    return EncodeL();
}

CBufData* CASN1Prvok::ContentL()
{
    if (!IsConstructed())
        return CloneValueL();
    CQelList* children = ChildrenL();
    MakeChildrenL();
    if (children->IsEmpty() || EncodedLength() < 0)
        return nullptr;
    THeldPtr<CBufData> content(CBufData::NewL(iContentLength));
    TInt position = 0;
    if (!EncodeContentTo(*content, position) || position != iContentLength)
        return nullptr;
    return content.release();
}

TBool CASN1Prvok::IsEqualTree(CASN1Prvok* aFirst, CASN1Prvok* aSecond, TInt aMode)
{
    if (aFirst == nullptr || aSecond == nullptr)
        return aFirst == aSecond;
    if ((aMode & KIgnoreTags) == 0) {
        if (aFirst->iTag == nullptr || aSecond->iTag == nullptr ||
            !aFirst->iTag->Matches(*aSecond->iTag))
            return false;
    }
    if (!aFirst->IsConstructed())
        return true; // contents are not compared
    CQelList* first = aFirst->ChildrenL();
    CQelList* second = aSecond->ChildrenL();
    const TInt firstCount = first->Count();
    const TInt secondCount = second != nullptr ? second->Count() : 0;
    const TInt mode = aMode & ~KIgnoreTags;
    TInt pairs = firstCount;
    if (firstCount != secondCount) {
        if (firstCount < secondCount || mode == 1)
            return false;
        if (mode == 2)
            return secondCount == 0;
        if (mode != 4)
            return true;
        pairs = secondCount;
    }
    CListPrvok* a = first->AtNoMove(0);
    CListPrvok* b = pairs > 0 ? second->AtNoMove(0) : nullptr;
    for (TInt i = 0; i < pairs; ++i, a = a->NextNode(), b = b->NextNode()) {
        if (!IsEqualTree(static_cast<CASN1Prvok*>(a), static_cast<CASN1Prvok*>(b), aMode))
            return false;
    }
    return true;
}

TBool CASN1Prvok::CompareEncodedL(CASN1Prvok* aElement, const TUint8* aData, TInt aLength,
                                  TInt aMode)
{
    TInt error = KErrNone;
    THeldPtr<CASN1Prvok> decoded(DecodeTreeL(aData, aLength, true, false, true, error));
    return decoded != nullptr && IsEqualTree(aElement, decoded.get(), aMode);
}
