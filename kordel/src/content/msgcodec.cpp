/*
 * Writes and reads ASN.1 messages through one stack of open elements, whose top is the place where
 * children are appended or looked up. Writing runs CreateRootL, BeginMessageL and the Add calls;
 * reading runs ParseL, EnterMessage and the Get calls, with OpenL or the Enter calls stepping
 * inward and Close stepping back out. The stack points into the tree that iRoot owns, so
 * CreateRootL and ParseL empty it before they drop that tree. Empty octets and texts are not
 * written, and a getter answers an absent or empty child with the caller's default.
 */
#include "kordel/msgcodec.h"

#include <memory>

#include "kordel/textconv.h"
#include "kvcommon/asn1values.h"
#include "kvcommon/leave.h"
#include "tardel/base.h"

namespace {

CASN1Prvok* NewElementOrLeaveL(TInt32 aKind)
{
    CASN1Prvok* element = CASN1Prvok::NewElementL(aKind);
    if (!element)
        User::Leave(KErrArgument);
    return element;
}

} // namespace

void TASN1MsgCodec::CreateRootL()
{
    iOpen.clear();
    iRoot.reset(CASN1Parser::NewL());
}

void TASN1MsgCodec::BeginMessageL(TInt32 aKind)
{
    if (!iRoot)
        User::Leave(KErrArgument);
    THeldPtr<CASN1Prvok> element(NewElementOrLeaveL(aKind));
    // Room for the push is reserved first: if memory runs out, the leave comes while the holder
    // still owns the element and the tree is unchanged.
    iOpen.reserve(iOpen.size() + 1);
    iRoot->SetRoot(element.release());
    Push(iRoot->Root());
}

void TASN1MsgCodec::OpenL(TInt32 aKind)
{
    iOpen.reserve(iOpen.size() + 1);
    Push(AppendL(aKind));
}

void TASN1MsgCodec::AddOctetsL(TInt32 aKind, const TDesC8& aData)
{
    if (aData.Length() == 0)
        return;
    OpenOrLeaveL();
    CASN1Prvok* element = AppendL(aKind);
    element->SetOctetsL(aData.Ptr(), aData.Length());
}

void TASN1MsgCodec::AddTextL(TInt32 aKind, const TDesC16& aText)
{
    if (aText.Length() == 0)
        return;
    OpenOrLeaveL();
    // Converted before the child is appended, so a leave here adds no empty child. The conversion
    // stops at the first zero unit; text after it is not written.
    std::unique_ptr<HBufC8> utf8(Utf16ToUtf8L(aText));
    CASN1Prvok* element = AppendL(aKind);
    element->SetOctetsL(utf8->Ptr(), utf8->Length());
}

void TASN1MsgCodec::AddIntL(TInt32 aKind, TInt32 aValue)
{
    // The high half repeats the sign: -2 becomes 0xFFFFFFFF and 0xFFFFFFFE, which join to -2
    // again; a zero high half would give 4294967294.
    AddInt64L(aKind, TUint32(aValue), aValue < 0 ? 0xFFFFFFFFu : 0u);
}

void TASN1MsgCodec::AddInt64L(TInt32 aKind, TUint32 aLow, TUint32 aHigh)
{
    // The content is made on an integer element of our own, so that any kind
    // can carry it, then moved to the new child.
    THeldPtr<CASN1UniInteger> value(CASN1UniInteger::NewL());
    value->SetInt64(TInt64((TUint64(aHigh) << 32) | aLow));
    CASN1Prvok* element = AppendL(aKind);
    element->SetOctetsL(value->ValuePtr(), value->ValueLength());
}

void TASN1MsgCodec::Close() noexcept
{
    if (!iOpen.empty())
        iOpen.pop_back();
    --iDepth;
}

// A failed parse also loses the earlier tree, so EnterMessage then finds nothing to enter.
TBool TASN1MsgCodec::ParseL(const TDesC8& aBuffer)
{
    iOpen.clear();
    iRoot.reset();
    THeldPtr<CASN1Parser> parser(CASN1Parser::NewL());
    if (!parser->ParseL(aBuffer.Ptr(), aBuffer.Length(), false, false))
        return false;
    iRoot = std::move(parser);
    return true;
}

TBool TASN1MsgCodec::EnterMessage()
{
    if (!iRoot || !iRoot->Root())
        return false;
    Push(iRoot->Root());
    return true;
}

TBool TASN1MsgCodec::EnterL(TInt32 aKind)
{
    CASN1Prvok* child = FindL(aKind);
    if (!child)
        return false;
    Push(child);
    return true;
}

TBool TASN1MsgCodec::EnterNth(TInt aIndex)
{
    CASN1Prvok* open = Open();
    if (!open || !open->IsConstructed())
        return false;
    auto* child = static_cast<CASN1Prvok*>(open->ChildrenL()->AtNoMove(aIndex));
    if (!child)
        return false;
    Push(child);
    return true;
}

// Gives -1 with no element open but 0 for a primitive one, so a loop up to the count makes no pass
// in either case.
TInt TASN1MsgCodec::ChildCount()
{
    CASN1Prvok* open = Open();
    if (!open)
        return -1;
    if (!open->IsConstructed())
        return 0;
    return open->ChildrenL()->Count();
}

// Content of more than four octets gives the default, so the narrowing cast loses nothing:
// 4294967295 takes five octets (00 FF FF FF FF) and is refused.
TInt32 TASN1MsgCodec::GetInt(TInt32 aKind, TInt32 aDefault)
{
    TInt64 value = 0;
    return ReadIntegerL(aKind, 4, value) ? TInt32(value) : aDefault;
}

TInt64 TASN1MsgCodec::GetInt64(TInt32 aKind, TUint32 aDefaultLow, TUint32 aDefaultHigh)
{
    TInt64 value = 0;
    if (!ReadIntegerL(aKind, 8, value))
        value = TInt64((TUint64(aDefaultHigh) << 32) | aDefaultLow);
    return value;
}

HBufC8* TASN1MsgCodec::GetOctetsL(TInt32 aKind, const TDesC8& aDefault)
{
    CASN1Prvok* child = FindL(aKind);
    if (!child || child->ValueLength() == 0)
        return CopyBytesL(aDefault);
    return CopyBytesL(TPtrC8(child->ValuePtr(), child->ValueLength()));
}

HBufC16* TASN1MsgCodec::GetTextL(TInt32 aKind, const TDesC16& aDefault)
{
    CASN1Prvok* child = FindL(aKind);
    if (!child || child->ValueLength() == 0)
        return CopyTextL(aDefault);
    return Utf8ToUtf16L(TPtrC8(child->ValuePtr(), child->ValueLength()));
}

CASN1Prvok* TASN1MsgCodec::OpenOrLeaveL() const
{
    CASN1Prvok* open = Open();
    if (!open)
        User::Leave(KErrArgument);
    return open;
}

void TASN1MsgCodec::Push(CASN1Prvok* aElement)
{
    iOpen.push_back(aElement);
    ++iDepth;
}

CASN1Prvok* TASN1MsgCodec::AppendL(TInt32 aKind)
{
    CASN1Prvok* open = OpenOrLeaveL();
    THeldPtr<CASN1Prvok> element(NewElementOrLeaveL(aKind));
    // The holder keeps the element until the parent has accepted it, so a refused child is freed;
    // after the release the tree owns it.
    if (!open->AddChildL(element.get()))
        User::Leave(KErrArgument);
    return element.release();
}

TBool TASN1MsgCodec::ReadIntegerL(TInt32 aKind, TInt aMaxOctets, TInt64& aValue)
{
    CASN1Prvok* child = FindL(aKind);
    if (!child || child->ValueLength() < 1 || child->ValueLength() > aMaxOctets)
        return false;
    // Read through an integer element of our own, whatever class the kind has.
    THeldPtr<CASN1UniInteger> integer(CASN1UniInteger::NewL());
    integer->SetOctetsL(child->ValuePtr(), child->ValueLength());
    return integer->GetInt64(aValue);
}

CASN1Prvok* TASN1MsgCodec::FindL(TInt32 aKind)
{
    CASN1Prvok* open = Open();
    if (!open || !open->IsConstructed())
        return nullptr;
    return open->FindChildL(aKind);
}
