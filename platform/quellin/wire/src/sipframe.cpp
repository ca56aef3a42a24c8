// The frame codec, straight between the fields and their octets: every
// frame of an attachment carries up to a block of bytes, which pass once
// into the frame and once out of it. Strict DER both ways, so a frame has
// one encoding and anything else is refused.
#include "quellin/sipframe.h"

#include "kvcommon/leave.h"
#include "quellin/siptext.h"
#include "tardel/base.h"

namespace {

constexpr TUint8 KInteger = 0x02;
constexpr TUint8 KOctetString = 0x04;
constexpr TUint8 KUtf8String = 0x0C;
constexpr TUint8 KSequence = 0x30;
// [0] constructed: the number list.
constexpr TUint8 KNumberList = 0xA0;
// Length octets after the first at most: the frame limit is below 2^32.
constexpr std::size_t KMaxLengthOctets = 4;

std::size_t LengthOctets(std::size_t aLength) noexcept
{
    if (aLength < 0x80)
        return 1;
    std::size_t octets = 1;
    for (; aLength > 0; aLength >>= 8)
        ++octets;
    return octets;
}

std::size_t ElementLength(std::size_t aContent) noexcept
{
    return 1 + LengthOctets(aContent) + aContent;
}

// The fewest two's-complement octets of aValue.
std::size_t IntegerOctets(TInt64 aValue) noexcept
{
    std::size_t octets = 8;
    while (octets > 1) {
        const TUint8 top = TUint8(TUint64(aValue) >> (8 * (octets - 1)));
        const TUint8 next = TUint8(TUint64(aValue) >> (8 * (octets - 2)));
        if (!((top == 0x00 && (next & 0x80) == 0) || (top == 0xFF && (next & 0x80) != 0)))
            break;
        --octets;
    }
    return octets;
}

// The UTF-8 of each text, in order, made once for sizing and writing.
struct TTexts
{
    std::vector<std::string> iUtf8;
};

std::size_t FieldContent(const TSipValue& aValue, TTexts& aTexts)
{
    if (const auto* number = std::get_if<TInt64>(&aValue))
        return IntegerOctets(*number);
    if (const auto* text = std::get_if<std::u16string>(&aValue)) {
        aTexts.iUtf8.push_back(SipUtf8(*text));
        return aTexts.iUtf8.back().size();
    }
    if (const auto* bytes = std::get_if<std::string>(&aValue))
        return bytes->size();
    std::size_t content = 0;
    if (const auto* texts = std::get_if<std::vector<std::u16string>>(&aValue)) {
        for (const std::u16string& text : *texts) {
            aTexts.iUtf8.push_back(SipUtf8(text));
            content += ElementLength(aTexts.iUtf8.back().size());
        }
        return content;
    }
    for (TInt64 number : std::get<std::vector<TInt64>>(aValue))
        content += ElementLength(IntegerOctets(number));
    return content;
}

class TWriter
{
public:
    explicit TWriter(std::string& aOut) noexcept : iOut(aOut) {}

    void Header(TUint8 aTag, std::size_t aContent)
    {
        iOut.push_back(char(aTag));
        const std::size_t octets = LengthOctets(aContent);
        if (octets == 1) {
            iOut.push_back(char(aContent));
            return;
        }
        iOut.push_back(char(0x80 | (octets - 1)));
        for (std::size_t i = octets - 1; i > 0; --i)
            iOut.push_back(char(aContent >> (8 * (i - 1))));
    }
    void Integer(TInt64 aValue)
    {
        const std::size_t octets = IntegerOctets(aValue);
        Header(KInteger, octets);
        for (std::size_t i = octets; i > 0; --i)
            iOut.push_back(char(TUint64(aValue) >> (8 * (i - 1))));
    }
    void String(TUint8 aTag, const std::string& aBytes)
    {
        Header(aTag, aBytes.size());
        iOut.append(aBytes);
    }

private:
    std::string& iOut;
};

void WriteField(TWriter& aWriter, const TSipValue& aValue, std::size_t aContent,
                const TTexts& aTexts, std::size_t& aText)
{
    if (const auto* number = std::get_if<TInt64>(&aValue)) {
        aWriter.Integer(*number);
    } else if (std::holds_alternative<std::u16string>(aValue)) {
        aWriter.String(KUtf8String, aTexts.iUtf8[aText++]);
    } else if (const auto* bytes = std::get_if<std::string>(&aValue)) {
        aWriter.String(KOctetString, *bytes);
    } else if (const auto* texts = std::get_if<std::vector<std::u16string>>(&aValue)) {
        aWriter.Header(KSequence, aContent);
        for (std::size_t i = 0; i < texts->size(); ++i)
            aWriter.String(KUtf8String, aTexts.iUtf8[aText++]);
    } else {
        aWriter.Header(KNumberList, aContent);
        for (TInt64 number : std::get<std::vector<TInt64>>(aValue))
            aWriter.Integer(number);
    }
}

// Reads strict DER elements from a span: definite lengths in the fewest
// octets, low tag numbers, nothing past the span.
class TReader
{
public:
    TReader(const TUint8* aData, std::size_t aLength) noexcept : iAt(aData), iLeft(aLength) {}

    bool AtEnd() const noexcept { return iLeft == 0; }

    bool Element(TUint8& aTag, TReader& aContent) noexcept
    {
        if (iLeft < 2 || (iAt[0] & 0x1F) == 0x1F)
            return false;
        aTag = iAt[0];
        std::size_t length = iAt[1];
        std::size_t header = 2;
        if (length >= 0x80) {
            const std::size_t octets = length & 0x7F;
            if (octets == 0 || octets > KMaxLengthOctets || iLeft < 2 + octets || iAt[2] == 0)
                return false;
            length = 0;
            for (std::size_t i = 0; i < octets; ++i)
                length = (length << 8) | iAt[2 + i];
            if (length < 0x80)
                return false;
            header += octets;
        }
        if (length > iLeft - header)
            return false;
        aContent = TReader(iAt + header, length);
        iAt += header + length;
        iLeft -= header + length;
        return true;
    }
    bool Integer(TInt64& aValue) noexcept
    {
        TUint8 tag = 0;
        TReader content(nullptr, 0);
        return Element(tag, content) && tag == KInteger && content.IntegerContent(aValue);
    }
    bool IntegerContent(TInt64& aValue) const noexcept
    {
        if (iLeft == 0 || iLeft > 8)
            return false;
        if (iLeft > 1 && ((iAt[0] == 0x00 && (iAt[1] & 0x80) == 0) ||
                          (iAt[0] == 0xFF && (iAt[1] & 0x80) != 0)))
            return false;
        TUint64 value = (iAt[0] & 0x80) != 0 ? ~TUint64(0) : 0;
        for (std::size_t i = 0; i < iLeft; ++i)
            value = (value << 8) | iAt[i];
        aValue = TInt64(value);
        return true;
    }
    std::string Bytes() const { return std::string(reinterpret_cast<const char*>(iAt), iLeft); }
    bool Text(std::u16string& aText) const { return SipUtf16(Bytes(), aText); }

private:
    const TUint8* iAt;
    std::size_t iLeft;
};

bool ReadIntRange(TReader& aReader, TInt64 aLow, TInt64 aHigh, TInt64& aValue) noexcept
{
    return aReader.Integer(aValue) && aValue >= aLow && aValue <= aHigh;
}

bool ReadFieldL(TReader& aFields, TSipValue& aValue)
{
    TUint8 tag = 0;
    TReader content(nullptr, 0);
    if (!aFields.Element(tag, content))
        return false;
    switch (tag) {
    case KInteger: {
        TInt64 number = 0;
        if (!content.IntegerContent(number))
            return false;
        aValue = number;
        return true;
    }
    case KUtf8String: {
        std::u16string text;
        if (!content.Text(text))
            return false;
        aValue = std::move(text);
        return true;
    }
    case KOctetString:
        aValue = content.Bytes();
        return true;
    case KSequence: {
        std::vector<std::u16string> texts;
        while (!content.AtEnd()) {
            TUint8 itemTag = 0;
            TReader item(nullptr, 0);
            if (!content.Element(itemTag, item) || itemTag != KUtf8String)
                return false;
            texts.emplace_back();
            if (!item.Text(texts.back()))
                return false;
        }
        aValue = std::move(texts);
        return true;
    }
    case KNumberList: {
        std::vector<TInt64> numbers;
        while (!content.AtEnd()) {
            numbers.emplace_back();
            if (!content.Integer(numbers.back()))
                return false;
        }
        aValue = std::move(numbers);
        return true;
    }
    default:
        return false;
    }
}

} // namespace

TInt SipFrameBodyLength(const TUint8 (&aHeader)[KSipFrameHeaderLength]) noexcept
{
    const TUint32 length = TUint32(aHeader[0]) << 24 | TUint32(aHeader[1]) << 16 |
                           TUint32(aHeader[2]) << 8 | TUint32(aHeader[3]);
    if (length == 0 || length > KSipFrameLimit)
        return -1;
    return TInt(length);
}

std::string EncodeSipFrameL(const TSipFrame& aFrame)
{
    return EncodeSipFrameL(aFrame.iKind, aFrame.iCode, aFrame.iTag, aFrame.iParam,
                           aFrame.iFields);
}

std::string EncodeSipFrameL(TSipFrameKind aKind, TInt aCode, TUint32 aTag, TInt aParam,
                            const std::vector<TSipValue>& aFields)
{
    const TInt64 heads[] = {TInt64(aKind), aCode, aTag, aParam};
    TTexts texts;
    std::vector<std::size_t> contents;
    std::size_t fields = 0;
    try {
        contents.reserve(aFields.size());
        for (const TSipValue& value : aFields) {
            contents.push_back(FieldContent(value, texts));
            fields += ElementLength(contents.back());
        }
    } catch (const std::bad_alloc&) {
        User::Leave(KErrNoMemory);
    }
    std::size_t root = ElementLength(fields);
    for (TInt64 head : heads)
        root += ElementLength(IntegerOctets(head));
    const std::size_t body = ElementLength(root);
    if (body > KSipFrameLimit)
        User::Leave(KErrTooBig);
    std::string frame;
    try {
        frame.reserve(KSipFrameHeaderLength + body);
        for (int shift = 24; shift >= 0; shift -= 8)
            frame.push_back(char((body >> shift) & 0xff));
        TWriter writer(frame);
        writer.Header(KSequence, root);
        for (TInt64 head : heads)
            writer.Integer(head);
        writer.Header(KSequence, fields);
        std::size_t text = 0;
        for (std::size_t i = 0; i < aFields.size(); ++i)
            WriteField(writer, aFields[i], contents[i], texts, text);
    } catch (const std::bad_alloc&) {
        User::Leave(KErrNoMemory);
    }
    return frame;
}

TBool DecodeSipFrameL(const TUint8* aBody, TInt aLength, TSipFrame& aFrame)
{
    if (aBody == nullptr || aLength <= 0)
        return false;
    TReader whole(aBody, std::size_t(aLength));
    TUint8 tag = 0;
    TReader root(nullptr, 0);
    if (!whole.Element(tag, root) || tag != KSequence || !whole.AtEnd())
        return false;
    TInt64 kind = 0;
    TInt64 code = 0;
    TInt64 frameTag = 0;
    TInt64 param = 0;
    if (!ReadIntRange(root, TInt(TSipFrameKind::ERequest), TInt(TSipFrameKind::EIndication),
                      kind) ||
        !ReadIntRange(root, INT32_MIN, INT32_MAX, code) ||
        !ReadIntRange(root, 0, INT64_C(0xffffffff), frameTag) ||
        !ReadIntRange(root, INT32_MIN, INT32_MAX, param))
        return false;
    TReader fields(nullptr, 0);
    if (!root.Element(tag, fields) || tag != KSequence || !root.AtEnd())
        return false;
    TSipFrame frame;
    frame.iKind = TSipFrameKind(kind);
    frame.iCode = TInt(code);
    frame.iTag = TUint32(frameTag);
    frame.iParam = TInt(param);
    try {
        while (!fields.AtEnd()) {
            frame.iFields.emplace_back();
            if (!ReadFieldL(fields, frame.iFields.back()))
                return false;
        }
    } catch (const std::bad_alloc&) {
        User::Leave(KErrNoMemory);
    }
    aFrame = std::move(frame);
    return true;
}
