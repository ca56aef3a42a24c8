// The server's permission list: the text that the login and the keep-alive
// services receive, split into its entries ("name:parameter").
#pragma once

#include "kordel/payloadbase.h"
#include "tardel/base.h"

class CPermissions final : public CBase
{
public:
    // The permission levels of the offline messages.
    enum TLoginMethod : TInt
    {
        ENoOffMsg = 0,
        ESoftwareToken = 1,
        ESmartCard = 2,
    };

    static CPermissions* NewL(const TDesC16& aPermissions, const TDesC16& aSeparator);

    // Holds both texts as UTF-8 and empties the entries.
    void SetL(const TDesC16& aPermissions, const TDesC16& aSeparator);
    // Splits the held text at the separator's first character, blanks, tabs,
    // CR and LF removed. An entry takes any length.
    void ParseL();

    // Index of the first entry for aName (UTF-8), or -1: the entry holds the
    // name, and the key from its first occurrence to the entry's first ':'
    // (or the entry's end) is exactly as long as the name.
    TInt Find(const TDesC8& aName) const noexcept;
    TInt Count() const noexcept { return iEntries.Count(); }
    const HBufC8& Entry(TInt aIndex) const { return *iEntries[aIndex]; }

    TInt GetLoginMethod() const noexcept;

private:
    CPermissions() = default;

    TOwnedBytes iSeparator;
    TOwnedBytes iPermissions;
    ROwnedArray<HBufC8> iEntries;
};
