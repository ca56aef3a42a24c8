// Decoding and encoding of element trees, and tree comparison.
#include <cstring>
#include <memory>

#include "kvcommon/asn1element.h"

#include "asn1slots.h"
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

// The bytes a deep decoding of aData puts in its arena: the copy of the
// input, a slot for every element, a count before each level and the
// root's extra fields. The
// identifiers and lengths are walked flat, stepping into constructed
// contents and over primitive ones; a bad one ends the walk (the decoding
// then fails anyway).
std::size_t TreeBytes(const TUint8* aData, TInt aLength) noexcept
{
    const auto rounded = [](std::size_t aBytes) { return (aBytes + 7) & ~std::size_t(7); };
    std::size_t bytes = rounded(std::size_t(aLength)) + asn1slots::KExtra;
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
        bytes += asn1slots::KSlot;
        if ((at[0] & 0x20) != 0) {
            // An indefinite form has content unless its end follows at once.
            if (length[0] != KIndefiniteLength ? content > 0
                                               : position + 2 > aLength || at[tagLength + 1] != 0 ||
                                                     at[tagLength + 2] != 0)
                bytes += asn1slots::KBlockHeader;
            continue;
        }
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
    TBool definite = IsDefinite();
    const TInt length = ReadContentLength(aData, aAvailable, IsConstructed(), Is(EStrict),
                                          definite, aLengthOctets);
    Set(EDefinite, definite);
    return length;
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
    if (!HasTag() || aData == nullptr)
        return KErrASN1Malformed;
    // A value found before is no part of this decoding.
    ClearValue();
    Set(EStrict, aStrict);
    TInt lengthOctets = 0;
    const TInt content = DecodeLength(aData, aAvailable, lengthOctets);
    if (content < 0)
        return content;
    // 64-bit: tag, length octets and content may each be near 2^31.
    const TInt64 tagLength = iClassAndTagLength & ~KClassBits;
    const TInt64 encoded = tagLength + lengthOctets + content + (IsDefinite() ? 0 : 2);
    if (encoded > tagLength + aAvailable)
        return KErrASN1Malformed;
    SetContentLength(content);
    iEncodedLength = TInt(encoded);
    const TUint8* contents = aData + lengthOctets;
    if (IsConstructed() && aDeep) {
        const TInt result =
            DecodeChildrenAtL(contents, content, aStrict, true, aDepth, aArena, aShare);
        if (result != KErrNone)
            return result;
    } else if (content > 0) {
        if (aShare) {
            ReleaseChildren();
            SetContent(IsConstructed() ? EDeferred : ESharedValue, const_cast<TUint8*>(contents));
        } else {
            SetValueCopyL(contents, content);
        }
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
    if (ContentLength() > aAvailable ||
        DecodeChildrenAtL(aData, ContentLength(), aStrict, aDeep, Depth()) != KErrNone)
        return false;
    aConsumed = iEncodedLength;
    return true;
}

namespace {

// At most how many elements fill aBudget octets at aData, read as a
// non-strict decoding reads them: a bad one ends the count, including it.
TInt CountLevel(const TUint8* aData, TInt aBudget) noexcept
{
    TInt count = 0;
    TInt64 position = 0;
    while (position < aBudget) {
        ++count;
        const TUint8* at = aData + position;
        const TInt left = TInt(aBudget - position);
        TUint32 number = 0;
        const TInt tagLength = ReadASN1Identifier(at, left, number);
        if (tagLength == 0 || tagLength >= left)
            break;
        TBool definite = true;
        TInt lengthOctets = 0;
        const TInt content = ReadContentLength(at + tagLength, left - tagLength,
                                               (at[0] & 0x20) != 0, false, definite, lengthOctets);
        if (content < 0)
            break;
        position += tagLength + lengthOctets + TInt64(content) + (definite ? 0 : 2);
    }
    return count;
}

} // namespace

TInt CASN1Prvok::DecodeChildrenAtL(const TUint8* aData, TInt aBudget, TBool aStrict,
                                   TBool aDeep, TInt aDepth, CASN1Arena* aArena, TBool aShare,
                                   CQelList* aList)
{
    using asn1slots::KArenaLink;
    using asn1slots::KExtra;
    using asn1slots::KSlot;
    static_assert(sizeof(TChildBlock) == asn1slots::KBlockHeader, "a level's count and capacity");
    const TInt capacity = aBudget > 0 ? CountLevel(aData, aBudget) : 0;
    const std::size_t slotBytes = std::size_t(capacity) * KSlot;
    // Without an arena the level gets one of its own, which its children
    // keep as long as any of them lives; the arena is found before the count.
    const TBool own = aArena == nullptr && capacity > 0;
    const std::size_t blockBytes = (own ? KArenaLink : 0) + sizeof(TChildBlock) + slotBytes;
    const std::size_t listBytes = aList != nullptr ? std::size_t(capacity) * KExtra : 0;
    TASN1ArenaUse ownArena(own ? CASN1Arena::NewL(blockBytes + listBytes) : nullptr);
    CASN1Arena* const arena = own ? ownArena.iArena : aArena;
    TChildBlock* block = nullptr;
    if (capacity > 0) {
        auto* memory = static_cast<unsigned char*>(arena->AllocL(blockBytes));
        if (own) {
            std::memcpy(memory, &arena, sizeof arena);
            memory += KArenaLink;
        }
        block = reinterpret_cast<TChildBlock*>(memory);
        block->iCount = 0;
        block->iCapacity = capacity;
        arena->Retain(capacity);
    }
    // Built aside and installed only when the whole content decodes.
    // The slots not made give up their use of the arena.
    struct TLevel
    {
        TChildBlock* iBlock;
        CASN1Arena* iArena;
        ~TLevel()
        {
            if (iBlock == nullptr)
                return;
            if (iBlock->iCount < iBlock->iCapacity)
                iArena->Drop(iBlock->iCapacity - iBlock->iCount);
            ReleaseBlock(iBlock, iArena);
        }
    } level{block, arena};
    TInt consumed = 0;
    while (consumed < aBudget) {
        const TUint8* at = aData + consumed;
        const TInt left = aBudget - consumed;
        CASN1TagData tag;
        TInt tagLength = 0;
        if (const TInt error = ReadChildTag(at, left, aDepth, aStrict, tag, tagLength))
            return error;
        if (block->iCount == block->iCapacity)
            return KErrASN1Malformed;
        auto* slot = reinterpret_cast<unsigned char*>(block + 1) + std::size_t(block->iCount) * KSlot;
        CASN1Prvok* child = MakeOfKind(slot, tag);
        ++block->iCount;
        child->SetParent(this);
        TInt childConsumed = 0;
        const TInt result = child->DecodeAtL(at + tagLength, left - tagLength, childConsumed,
                                             aStrict, aDeep, aDepth + 1, arena, aShare);
        if (result != KErrNone)
            return result;
        consumed += childConsumed;
    }
    if (aStrict && CheckValue() != 1)
        return KErrASN1Malformed;
    // The room of the children's fields that a list displaces.
    void* const extras =
        aList != nullptr && block != nullptr ? arena->AllocL(std::size_t(block->iCount) * KExtra)
                                             : nullptr;
    FreeValueBlock();
    ReleaseChildren();
    if (block != nullptr && block->iCount < block->iCapacity)
        arena->Drop(block->iCapacity - block->iCount);
    SetContent(own ? EOwnBlock : EBlock, block);
    level.iBlock = nullptr;
    if (aList != nullptr)
        ListBlock(aList, extras, arena);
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
    TInt consumed = 0;
    if (!aDeep) {
        THeldPtr<CASN1Prvok> root(NewOfKindL(tag, nullptr));
        aError = root->DecodeAtL(aData + tagLength, aLength - tagLength, consumed, aStrict, false, 1);
        if (aError == KErrNone && aWhole && consumed != aLength)
            aError = KErrASN1Malformed;
        return aError == KErrNone ? root.release() : nullptr;
    }
    // Octets after an element whose length says where it ends are not kept.
    TInt extent = aLength;
    TBool definite = true;
    TInt lengthOctets = 0;
    const TInt content = ReadContentLength(aData + tagLength, aLength - tagLength,
                                           tag.IsConstructed(), false, definite, lengthOctets);
    if (content >= 0 && definite && TInt64(tagLength) + lengthOctets + content <= aLength)
        extent = tagLength + lengthOctets + content;
    // A tree decoded in one go lives in one arena, sized by a first walk,
    // with one copy of the octets for the values to point into; it may be
    // key material, so it is wiped with its block.
    TASN1ArenaUse arena(CASN1Arena::NewL(TreeBytes(aData, extent)));
    THeldPtr<CASN1Prvok> root(NewOfKindL(tag, arena.iArena));
    auto* copy = static_cast<TUint8*>(arena.iArena->AllocL(std::size_t(extent), true));
    std::memcpy(copy, aData, std::size_t(extent));
    aError = root->DecodeAtL(copy + tagLength, extent - tagLength, consumed, aStrict, true, 1,
                             arena.iArena, true);
    if (aError == KErrNone && aWhole && consumed != aLength)
        aError = KErrASN1Malformed;
    return aError == KErrNone ? root.release() : nullptr;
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
    TASN1ArenaUse arena(CASN1Arena::NewL(asn1slots::KSlot + asn1slots::KExtra));
    THeldPtr<CASN1Prvok> root(NewOfKindL(aTag, arena.iArena));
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
    root->MakeLevelL();
    return root.release();
}

TInt CASN1Prvok::EncodedLength() noexcept
{
    if (!HasTag())
        return -1;
    // Encoded as the elements would be, not as the octets were found.
    if (ContentKind() == EDeferred && TrapLeave([&] { MakeLevelL(); }) != KErrNone)
        return -1;
    CASN1TagData tag;
    GetTag(tag);
    const TInt64 tagLength = tag.TagLength();
    iClassAndTagLength = TUint8((iClassAndTagLength & KClassBits) | tagLength);
    TInt64 content = 0;
    if (!IsConstructed() || HasValue()) {
        content = ValueLength();
    } else {
        const TBool ok = ForEachChild([&](CASN1Prvok* aChild) {
            const TInt length = aChild->EncodedLength();
            content += length;
            return length >= 0 && content <= KMaxContentLength;
        });
        if (!ok)
            return -1;
    }
    SetContentLength(TInt(content));
    TInt64 total = tagLength + 1 + content;
    if (!IsDefinite())
        total += 2;
    else if (content >= 0x80)
        total += ByteCount(TUint32(content));
    return total <= KMaxContentLength ? TInt(total) : -1;
}

TBool CASN1Prvok::EncodeContentTo(CBufData& aBuffer, TInt& aPosition) const noexcept
{
    // Content whose children are not made yet is written as it was found,
    // which is what its recorded length counts.
    if (!IsConstructed() || HoldsOctets()) {
        const TInt length = HoldsOctets() ? ContentLength() : 0;
        if (!aBuffer.WriteAt(aPosition, ValueData(), length))
            return false;
        aPosition += length;
        return true;
    }
    return ForEachChild([&](CASN1Prvok* aChild) { return aChild->EncodeTo(aBuffer, aPosition); });
}

TBool CASN1Prvok::EncodeTo(CBufData& aBuffer, TInt& aPosition) const noexcept
{
    if (!HasTag())
        return false;
    TInt position = aPosition;
    CASN1TagData tag;
    GetTag(tag);
    if (!tag.EncodeTag(aBuffer, position))
        return false;
    TUint8 lengthOctets[1 + KMaxLengthOctets];
    TInt count = 0;
    const TInt contentLength = ContentLength();
    if (!IsDefinite()) {
        lengthOctets[count++] = KIndefiniteLength;
    } else if (contentLength < 0x80) {
        lengthOctets[count++] = TUint8(contentLength);
    } else {
        const TInt n = ByteCount(TUint32(contentLength));
        lengthOctets[count++] = TUint8(0x80 | n);
        for (TInt i = n - 1; i >= 0; --i)
            lengthOctets[count++] = TUint8(TUint32(contentLength) >> (8 * i));
    }
    if (!aBuffer.WriteAt(position, lengthOctets, count))
        return false;
    position += count;
    if (!EncodeContentTo(aBuffer, position))
        return false;
    if (!IsDefinite()) {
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
    if (ContentKind() == EDeferred)
        MakeLevelL();
    if (IsConstructed() && !HasValue())
        ForEachChild([](CASN1Prvok* aChild) {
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
    // Own tag back in place however the encoding ends.
    struct TRestore
    {
        CASN1Prvok& iElement;
        TUint32 iNumber;
        TUint8 iKind;
        TUint8 iClassAndTagLength;
        ~TRestore()
        {
            iElement.SetNumber(iNumber);
            iElement.iKind = iKind;
            iElement.iClassAndTagLength = iClassAndTagLength;
        }
    } restore{*this, TagNumber(), iKind, iClassAndTagLength};
    SetNumber(aNumber);
    iKind = TUint8(eCommon);
    iClassAndTagLength = TUint8(aClass & KClassBits);
    return EncodeL();
}

CBufData* CASN1Prvok::ContentL()
{
    if (!IsConstructed())
        return CloneValueL();
    MakeLevelL();
    MakeChildrenL();
    if (MadeCount() == 0 || EncodedLength() < 0)
        return nullptr;
    THeldPtr<CBufData> content(CBufData::NewL(ContentLength()));
    TInt position = 0;
    if (!EncodeContentTo(*content, position) || position != ContentLength())
        return nullptr;
    return content.release();
}

TBool CASN1Prvok::IsEqualTree(CASN1Prvok* aFirst, CASN1Prvok* aSecond, TInt aMode)
{
    if (aFirst == nullptr || aSecond == nullptr)
        return aFirst == aSecond;
    if ((aMode & KIgnoreTags) == 0) {
        if (!aSecond->HasTag() ||
            !aFirst->MatchesTag(aSecond->TagClass(), aSecond->IsConstructed(), aSecond->TagNumber()))
            return false;
    }
    if (!aFirst->IsConstructed())
        return true; // contents are not compared
    aFirst->MakeLevelL();
    const TInt firstCount = aFirst->MadeCount();
    const TInt secondCount = aSecond->MakeLevelL() ? aSecond->MadeCount() : 0;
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
    for (TInt i = 0; i < pairs; ++i) {
        if (!IsEqualTree(aFirst->MadeChild(i), aSecond->MadeChild(i), aMode))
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
