// Text at the object model's boundary: UTF-8 std::string outside, UTF-16
// descriptors inside.
#pragma once

#include <string.h>

#include <string>

#include "kordel/textconv.h"
#include "kvcommon/des.h"

namespace NOmText {

// The UTF-16 form of a UTF-8 text; an invalid text gives an empty one.
class TWide
{
public:
    explicit TWide(const std::string& aText) : iText(Utf8ToWide(aText))
    {
        // The converter replaces bad sequences; the client interfaces take
        // a text that is not UTF-8 as empty instead. Only valid UTF-8 comes
        // back unchanged.
        if (Utf16ToUtf8String(Des()) != aText)
            iText.clear();
    }
    TPtrC16 Des() const noexcept { return TPtrC16(iText.data(), TInt(iText.size())); }
    operator TPtrC16() const noexcept { return Des(); }

private:
    std::u16string iText;
};

// The UTF-16 form of a PIN or password, as TWide gives it, wiped when it
// goes; the check of the text leaves no unwiped copy behind either.
class TSecretWide
{
public:
    explicit TSecretWide(const std::string& aText) : iText(Utf8ToWide(aText))
    {
        std::string back = Utf16ToUtf8String(Des());
        const bool same = back == aText;
        ::explicit_bzero(back.data(), back.size());
        if (!same)
            Wipe();
    }
    ~TSecretWide() { Wipe(); }
    TSecretWide(const TSecretWide&) = delete;
    TSecretWide& operator=(const TSecretWide&) = delete;

    TPtrC16 Des() const noexcept { return TPtrC16(iText.data(), TInt(iText.size())); }
    operator TPtrC16() const noexcept { return Des(); }

private:
    void Wipe() noexcept
    {
        ::explicit_bzero(iText.data(), iText.size() * sizeof(char16_t));
        iText.clear();
    }

    std::u16string iText;
};

inline std::string Utf8(const TDesC16& aText)
{
    return Utf16ToUtf8String(aText);
}

inline TPtrC16 Des(const std::u16string& aText) noexcept
{
    return TPtrC16(aText.data(), TInt(aText.size()));
}

} // namespace NOmText
