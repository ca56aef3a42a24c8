/*
 * Keeps a permission list as UTF-8 text with its separator, cuts it into entries and looks names
 * up in them. An entry is a name, optionally followed by ':' and a value. SetL only stores the
 * texts and drops the old entries, so ParseL has to run before Find or GetLoginMethod can find
 * anything.
 */
#include "kordel/permissions.h"

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "kordel/textconv.h"

namespace {

std::string_view View(const TDesC8& aText) noexcept
{
    return {reinterpret_cast<const char*>(aText.Ptr()), std::size_t(aText.Length())};
}

TBool IsBlank(TUint8 aByte) noexcept
{
    return aByte == ' ' || aByte == '\t' || aByte == '\r' || aByte == '\n';
}

} // namespace

CPermissions* CPermissions::NewL(const TDesC16& aPermissions, const TDesC16& aSeparator)
{
    std::unique_ptr<CPermissions> self(new CPermissions);
    self->SetL(aPermissions, aSeparator);
    return self.release();
}

void CPermissions::SetL(const TDesC16& aPermissions, const TDesC16& aSeparator)
{
    // Both conversions finish before a member changes, so a leave keeps the old list whole.
    TOwnedBytes permissions(Utf16ToUtf8L(aPermissions));
    TOwnedBytes separator(Utf16ToUtf8L(aSeparator));
    iPermissions = std::move(permissions);
    iSeparator = std::move(separator);
    iEntries.ResetAndDestroy();
}

void CPermissions::ParseL()
{
    iEntries.ResetAndDestroy();
    if (!iPermissions || !iSeparator || iSeparator->Length() == 0)
        return;
    // Built apart, so that a failure leaves no entries at all.
    ROwnedArray<HBufC8> entries;
    // Only the first byte of the separator text is used.
    const TUint8 separator = iSeparator->Ptr()[0];
    std::string entry;
    // Empty entries are skipped: with ';' as separator, "a;;b;" gives just "a" and "b".
    auto closeL = [&] {
        if (entry.empty())
            return;
        std::unique_ptr<HBufC8> held(HBufC8::NewL(TInt(entry.size())));
        held->Des().Copy(TPtrC8(reinterpret_cast<const TUint8*>(entry.data()),
                                TInt(entry.size())));
        entries.AppendOwnedL(held.release());
        entry.clear();
    };
    for (const char unit : View(*iPermissions)) {
        const auto byte = TUint8(unit);
        // Blanks are dropped inside names as well, so "a b" is stored as "ab".
        if (IsBlank(byte))
            continue;
        if (byte == separator)
            closeL();
        else
            entry += unit;
    }
    // The last entry usually has no separator behind it and would be lost without this call.
    closeL();
    std::swap(static_cast<RPointerArray<HBufC8>&>(iEntries),
              static_cast<RPointerArray<HBufC8>&>(entries));
}

// Returns the index of the first match, or -1. With a colon in the entry, the name must end right
// at it; without one, the name must be the whole entry. So "application/offmsg" (18 bytes) matches
// "application/offmsg:5", but not "application/offmsg-file-transfer" (32 bytes).
TInt CPermissions::Find(const TDesC8& aName) const noexcept
{
    const std::string_view name = View(aName);
    if (name.empty())
        return -1;
    for (TInt i = 0; i < iEntries.Count(); ++i) {
        const std::string_view entry = View(*iEntries[i]);
        const std::size_t at = entry.find(name);
        if (at == std::string_view::npos)
            continue;
        const std::size_t colon = entry.find(':');
        const std::size_t key = colon == std::string_view::npos ? entry.size() : colon - at;
        // Here the name first occurs in the value, not in the key. The subtraction above has then
        // wrapped round, so this test must come before key is used.
        if (colon != std::string_view::npos && colon < at)
            continue;
        if (key == name.size())
            return i;
    }
    return -1;
}

// The msc entry matters only when one of the two message permissions is present; alone it still
// gives ENoOffMsg.
TInt CPermissions::GetLoginMethod() const noexcept
{
    if (Find(TPtrC8("application/offmsg")) < 0 &&
        Find(TPtrC8("application/conf-file-transfer")) < 0)
        return ENoOffMsg;
    return Find(TPtrC8("application/msc")) >= 0 ? ESmartCard : ESoftwareToken;
}
