/*
 * Stores the data of the logged-in user: address, name, password, PIN, client texts and state.
 * ConstructL gives each text an empty buffer, and the other methods rely on this when they
 * dereference the pointers unchecked. Setters replace a buffer, while Reset only shortens it,
 * which is why Reset can't fail. Password and PIN are overwritten with zeros before their memory
 * is freed.
 */
#include "kordel/zebuser.h"

#include <memory>
#include <string>

#include "kordel/textconv.h"
#include "kvcommon/kvstring.h"

CZebUser* CZebUser::NewL()
{
    std::unique_ptr<CZebUser> self(new CZebUser);
    self->ConstructL();
    return self.release();
}

void CZebUser::ConstructL()
{
    for (TOwnedText* text : {&iAddress, &iName, &iPassword, &iPin, &iDisplayName, &iClientText2,
                             &iClientText3, &iClientText4, &iFurtherText, &iClientText5,
                             &iClientText6})
        *text = NPayload::TextL(TPtrC16());
}

CZebUser::~CZebUser()
{
    WipeAndFree(iPin);
    WipeAndFree(iPassword);
}

// FillZ covers only the current length. A text must therefore not be shortened before it is
// zeroed, or the cut-off characters stay in memory.
void CZebUser::WipeAndFree(TOwnedText& aText) noexcept
{
    if (aText)
        aText->Des().FillZ();
    aText.reset();
}

void CZebUser::SetAddressL(const TDesC16& aAddress)
{
    TOwnedText address = NPayload::TextL(aAddress);
    // Lower case is applied to the local copy, so iAddress is always replaced by a finished value.
    address->Des().LowerCase();
    iAddress = std::move(address);
}

void CZebUser::SetNameL(const TDesC16& aName)
{
    iName = NPayload::TextL(aName);
    // Set after the name, with release order: a thread that reads true with acquire order also
    // sees the name written before it. An empty name gives false.
    iNameSet.store(aName.Length() > 0, std::memory_order_release);
}

void CZebUser::SetPasswordL(const TDesC16& aPassword)
{
    // The copy comes first: if it leaves, the old password is still in place and not yet wiped.
    TOwnedText password = NPayload::TextL(aPassword);
    WipeAndFree(iPassword);
    iPassword = std::move(password);
}

void CZebUser::SetPinL(const TDesC16& aPin)
{
    TOwnedText pin = NPayload::TextL(aPin);
    WipeAndFree(iPin);
    iPin = std::move(pin);
}

void CZebUser::ClearPassword() noexcept
{
    iPin->Des().FillZ();
    iPin->Des().SetLength(0);
}

void CZebUser::SetDisplayNameL(const TDesC16& aDisplayName)
{
    iDisplayName = NPayload::TextL(aDisplayName);
}

void CZebUser::SetFurtherTextL(const TDesC16& aText)
{
    iFurtherText = NPayload::TextL(aText);
}

// Only the numbers 2 to 6 are valid; 1 or 7, for example, leaves with KErrArgument. The return
// after the switch is not reached.
TOwnedText& CZebUser::ClientTextField(TInt aNumber)
{
    switch (aNumber) {
    case 2:
        return iClientText2;
    case 3:
        return iClientText3;
    case 4:
        return iClientText4;
    case 5:
        return iClientText5;
    case 6:
        return iClientText6;
    default:
        User::Leave(KErrArgument);
    }
    return iClientText2;
}

void CZebUser::SetClientTextL(TInt aNumber, const TDesC16& aText)
{
    // Looking up the field first makes a wrong number leave before anything is copied.
    TOwnedText& field = ClientTextField(aNumber);
    field = NPayload::TextL(aText);
}

// Returns a view of the stored text, valid until the same number is set again. It leaves on a
// wrong number, although its name has no L.
TPtrC16 CZebUser::ClientText(TInt aNumber) const
{
    return *const_cast<CZebUser*>(this)->ClientTextField(aNumber);
}

CBufData* CZebUser::ClientText4Utf8L() const
{
    // The size is counted in UTF-8 bytes, not characters: "für" has 3 UTF-16 units but gives 4
    // bytes.
    const std::string bytes = Utf16ToUtf8String(*iClientText4);
    return CBufData::NewFromDataL(reinterpret_cast<const TUint8*>(bytes.data()),
                                  TInt(bytes.size()));
}

void CZebUser::Reset() noexcept
{
    // The flag falls before the name is cut, so a reader that checks it afterwards no longer
    // relies on the name. The client texts and iFurtherText are left as they are.
    iNameSet.store(false, std::memory_order_release);
    // Cutting to length 0 keeps the buffers, so nothing here allocates.
    iName->Des().SetLength(0);
    iAddress->Des().SetLength(0);
    iNumericId = 0;
    // Zero first, then shorten: after SetLength(0), FillZ would have nothing left to overwrite.
    iPassword->Des().FillZ();
    iPassword->Des().SetLength(0);
    iPin->Des().FillZ();
    iPin->Des().SetLength(0);
    iDisplayName->Des().SetLength(0);
    iState = EOffline;
    iValueB = 0;
    iValueC = 0;
}
