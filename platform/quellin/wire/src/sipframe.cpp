// The frame codec over the project's ASN.1 elements: strict DER both ways,
// so a frame has one encoding and anything else is refused.
#include "quellin/sipframe.h"

#include "kvcommon/asn1parser.h"
#include "kvcommon/asn1values.h"
#include "quellin/siptext.h"
#include "tardel/base.h"

namespace {

// Texts go in a universal SEQUENCE and numbers under this context-specific tag, so even an empty
// list tells which kind it is.
constexpr TUint32 KNumberListTag = 0;

using THeldElement = THeldPtr<CASN1Prvok>;

// Takes ownership of aChild at once, so it is freed if AddChildL leaves or refuses it; the parent
// owns it only from the release below.
void AddL(CASN1Prvok& aParent, CASN1Prvok* aChild)
{
    THeldElement child(aChild);
    if (!aParent.AddChildL(child.get()))
        User::Leave(KErrArgument);
    child.release();
}

CASN1Prvok* IntegerL(TInt64 aValue)
{
    THeldPtr<CASN1UniInteger> element(CASN1UniInteger::NewL());
    element->SetInt64(aValue);
    return element.release();
}

CASN1Prvok* TextL(const std::u16string& aText)
{
    const std::string utf8 = SipUtf8(aText);
    THeldPtr<CASN1UniUTF8String> element(CASN1UniUTF8String::NewL());
    element->SetOctetsL(reinterpret_cast<const TUint8*>(utf8.data()), TInt(utf8.size()));
    return element.release();
}

CASN1Prvok* BytesL(const std::string& aBytes)
{
    THeldPtr<CASN1UniOctetString> element(CASN1UniOctetString::NewL());
    element->SetOctetsL(reinterpret_cast<const TUint8*>(aBytes.data()), TInt(aBytes.size()));
    return element.release();
}

// Picks the element by the type held, and ReadFieldL reverses the choice by tag: INTEGER,
// UTF8String, OCTET STRING, SEQUENCE of texts or the tagged number list. A new alternative of
// TSipValue needs a branch in both. The caller owns the result.
CASN1Prvok* FieldL(const TSipValue& aValue)
{
    if (const auto* number = std::get_if<TInt64>(&aValue))
        return IntegerL(*number);
    if (const auto* text = std::get_if<std::u16string>(&aValue))
        return TextL(*text);
    if (const auto* bytes = std::get_if<std::string>(&aValue))
        return BytesL(*bytes);
    if (const auto* texts = std::get_if<std::vector<std::u16string>>(&aValue)) {
        THeldElement list(CASN1UniSequence::NewL());
        for (const std::u16string& text : *texts)
            AddL(*list, TextL(text));
        return list.release();
    }
    THeldElement list(CASN1Prvok::NewByTagL(KASN1ContextSpecific, true, KNumberListTag));
    for (TInt64 number : std::get<std::vector<TInt64>>(aValue))
        AddL(*list, IntegerL(number));
    return list.release();
}

bool IsUniversal(const CASN1Prvok& aElement, TBool aConstructed, TUint32 aNumber)
{
    return aElement.MatchesTag(KASN1Universal, aConstructed, aNumber);
}

// A null aElement is allowed: the cast then gives null and the answer is false.
bool ReadInteger(CASN1Prvok* aElement, TInt64& aValue)
{
    auto* integer = dynamic_cast<CASN1UniInteger*>(aElement);
    return integer != nullptr && IsUniversal(*integer, false, 2) && integer->GetInt64(aValue);
}

// Reads through 64 bits so that 2147483648 is refused instead of wrapping to a negative TInt.
// aValue changes only on success.
bool ReadInt(CASN1Prvok* aElement, TInt& aValue)
{
    TInt64 value = 0;
    if (!ReadInteger(aElement, value) || value < INT32_MIN || value > INT32_MAX)
        return false;
    aValue = TInt(value);
    return true;
}

// The buffer from GetOctetsL is freed here after the copy; a null one gives an empty string.
std::string OctetsL(const CASN1Prvok& aElement)
{
    THeldPtr<CBufData> octets(aElement.GetOctetsL());
    if (octets == nullptr)
        return {};
    return std::string(reinterpret_cast<const char*>(octets->Ptr()),
                       std::size_t(octets->Length()));
}

// The tag is tested before the octets are fetched, and aText changes only when SipUtf16 accepts
// them.
bool ReadTextL(CASN1Prvok* aElement, std::u16string& aText)
{
    return aElement != nullptr && IsUniversal(*aElement, false, 12) &&
           SipUtf16(OctetsL(*aElement), aText);
}

// The reverse of FieldL. aElement must not be null, which DecodeSipFrameL checks first. aValue is
// assigned only once the whole value has been read, and a tag that FieldL does not write gives
// false.
bool ReadFieldL(CASN1Prvok* aElement, TSipValue& aValue)
{
    if (!aElement->HasTag())
        return false;
    if (aElement->MatchesTag(KASN1Universal, false, 2)) {
        TInt64 number = 0;
        if (!ReadInteger(aElement, number))
            return false;
        aValue = number;
        return true;
    }
    if (aElement->MatchesTag(KASN1Universal, false, 12)) {
        std::u16string text;
        if (!ReadTextL(aElement, text))
            return false;
        aValue = std::move(text);
        return true;
    }
    if (aElement->MatchesTag(KASN1Universal, false, 4)) {
        aValue = OctetsL(*aElement);
        return true;
    }
    const TInt count = aElement->ChildCount();
    if (aElement->MatchesTag(KASN1Universal, true, 16)) {
        // One child that is not a text refuses the whole list. A SEQUENCE without children is an
        // empty text list, not an empty number list.
        std::vector<std::u16string> texts(static_cast<std::size_t>(count));
        for (TInt i = 0; i < count; ++i) {
            if (!ReadTextL(aElement->Child(i), texts[std::size_t(i)]))
                return false;
        }
        aValue = std::move(texts);
        return true;
    }
    if (aElement->MatchesTag(KASN1ContextSpecific, true, KNumberListTag)) {
        std::vector<TInt64> numbers(static_cast<std::size_t>(count));
        for (TInt i = 0; i < count; ++i) {
            if (!ReadInteger(aElement->Child(i), numbers[std::size_t(i)]))
                return false;
        }
        aValue = std::move(numbers);
        return true;
    }
    return false;
}

} // namespace

// The header is big-endian: 00 00 01 2C gives 300. Zero and lengths above KSipFrameLimit give -1,
// and the test comes before the cast to TInt, while the length is still unsigned.
TInt SipFrameBodyLength(const TUint8 (&aHeader)[KSipFrameHeaderLength]) noexcept
{
    const TUint32 length = TUint32(aHeader[0]) << 24 | TUint32(aHeader[1]) << 16 |
                           TUint32(aHeader[2]) << 8 | TUint32(aHeader[3]);
    if (length == 0 || length > KSipFrameLimit)
        return -1;
    return TInt(length);
}

// The root holds five elements in the order kind, code, tag, parameter, fields. DecodeSipFrameL
// reads them by position and insists on the count, so both must change together.
std::string EncodeSipFrameL(const TSipFrame& aFrame)
{
    THeldElement root(CASN1UniSequence::NewL());
    AddL(*root, IntegerL(TInt64(aFrame.iKind)));
    AddL(*root, IntegerL(aFrame.iCode));
    AddL(*root, IntegerL(aFrame.iTag));
    AddL(*root, IntegerL(aFrame.iParam));
    THeldElement fields(CASN1UniSequence::NewL());
    for (const TSipValue& value : aFrame.iFields)
        AddL(*fields, FieldL(value));
    AddL(*root, fields.release());
    THeldPtr<CBufData> body(root->EncodeL());
    if (body == nullptr)
        User::Leave(KErrNoMemory);
    const auto length = TUint32(body->Length());
    if (length > KSipFrameLimit)
        User::Leave(KErrTooBig);
    std::string frame;
    frame.reserve(KSipFrameHeaderLength + length);
    // Writes the high byte first, as SipFrameBodyLength reads it: a length of 300 becomes 00 00 01
    // 2C.
    for (int shift = 24; shift >= 0; shift -= 8)
        frame.push_back(char((length >> shift) & 0xff));
    frame.append(reinterpret_cast<const char*>(body->Ptr()), length);
    return frame;
}

// aBody is the body without its length header. Everything is read into a local frame and moved out
// at the end, so a refused body leaves aFrame as it was.
TBool DecodeSipFrameL(const TUint8* aBody, TInt aLength, TSipFrame& aFrame)
{
    THeldPtr<CASN1Parser> parser(CASN1Parser::NewL());
    parser->SetStrict(1);
    if (!parser->ParseL(aBody, aLength, true, true))
        return false;
    CASN1Prvok* root = parser->Root();
    if (!IsUniversal(*root, true, 16) || root->ChildCount() != 5)
        return false;
    TInt kind = 0;
    TInt64 tag = 0;
    TSipFrame frame;
    // The ranges are checked before the casts below: a tag of -1 is refused here, where the cast
    // would turn it into 4294967295.
    if (!ReadInt(root->Child(0), kind) || kind < TInt(TSipFrameKind::ERequest) ||
        kind > TInt(TSipFrameKind::EIndication) || !ReadInt(root->Child(1), frame.iCode) ||
        !ReadInteger(root->Child(2), tag) || tag < 0 || tag > INT64_C(0xffffffff) ||
        !ReadInt(root->Child(3), frame.iParam))
        return false;
    frame.iKind = TSipFrameKind(kind);
    frame.iTag = TUint32(tag);
    CASN1Prvok* fields = root->Child(4);
    if (fields == nullptr || !IsUniversal(*fields, true, 16))
        return false;
    const TInt count = fields->ChildCount();
    frame.iFields.resize(std::size_t(count));
    for (TInt i = 0; i < count; ++i) {
        CASN1Prvok* field = fields->Child(i);
        if (field == nullptr || !ReadFieldL(field, frame.iFields[std::size_t(i)]))
            return false;
    }
    aFrame = std::move(frame);
    return true;
}
