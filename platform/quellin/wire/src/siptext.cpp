#include "quellin/siptext.h"

#include "kvcommon/errors.h"
#include "kvcommon/utfconv.h"

std::string SipUtf8(const std::u16string& aText)
{
    std::string out;
    out.reserve(aText.size());
    for (char16_t unit : aText) {
        TUint8 bytes[3];
        TInt length = 0;
        AppendUtf8Unit(unit, bytes, &length);
        out.append(reinterpret_cast<const char*>(bytes), std::size_t(length));
    }
    return out;
}

bool SipUtf16(const std::string& aUtf8, std::u16string& aText)
{
    const auto* bytes = reinterpret_cast<const TUint8*>(aUtf8.data());
    TInt units = 0;
    if (Utf8ToUtf16Buf(bytes, TInt(aUtf8.size()), nullptr, &units) != KErrNone)
        return false;
    std::u16string text(static_cast<std::size_t>(units), u'\0');
    TInt room = units;
    if (Utf8ToUtf16Buf(bytes, TInt(aUtf8.size()), reinterpret_cast<TText16*>(text.data()),
                       &room) != KErrNone)
        return false;
    aText = std::move(text);
    return true;
}
