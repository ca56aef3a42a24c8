/*
 * Composes the client's description of itself as one XML text of at most 1024 units: protocol,
 * version and platform, then the device model and system where they are not empty, then the RTP
 * payload types. Each piece passes through AppendL, which checks the room left before it writes,
 * so the caller gets the whole text or a leave, not a cut one.
 */
#include <memory>

#include "kordel/pttmanager.h"
#include "kordel/textconv.h"

namespace {

constexpr TInt KMaxDescriptionLength = 1024;

// Appends, leaving KErrOverflow when the description would not fit.
void AppendL(TPtr16& aTarget, const TDesC16& aText)
{
    if (aText.Length() > aTarget.MaxLength() - aTarget.Length())
        User::Leave(KErrOverflow);
    aTarget.Append(aText);
}

void AppendL(TPtr16& aTarget, const char16_t* aText)
{
    AppendL(aTarget, TPtrC16(aText));
}

void AppendElementL(TPtr16& aTarget, const char16_t* aName, const TDesC16& aId)
{
    AppendL(aTarget, u"<");
    AppendL(aTarget, aName);
    AppendL(aTarget, u" id=\"");
    AppendL(aTarget, aId);
    AppendL(aTarget, u"\"/>");
}

} // namespace

HBufC16* CPttManager::BuildClientDescriptionL(const TDesC16& aProtocol, const TDesC16& aVersion,
                                              const TDesC16& aPlatform,
                                              const CArrayFixFlat<TInt>& aPayloadTypes,
                                              const TDesC16& aDeviceModel,
                                              const TDesC16& aDeviceSystem)
{
    // Held here so that an overflow in a later append frees the text; the caller owns it from the
    // release on.
    std::unique_ptr<HBufC16> description(HBufC16::NewL(KMaxDescriptionLength));
    TPtr16 text = description->Des();
    AppendL(text, u"<Client>");
    AppendElementL(text, u"Protocol", aProtocol);
    AppendElementL(text, u"Version", aVersion);
    AppendElementL(text, u"Platform", aPlatform);
    if (aDeviceModel.Length() > 0)
        AppendElementL(text, u"DeviceModel", aDeviceModel);
    if (aDeviceSystem.Length() > 0)
        AppendElementL(text, u"DeviceSystem", aDeviceSystem);
    AppendL(text, u"<RtpProfile id=\"m=audio RTP/AVP ");
    // The comma goes before each number but the first: 8, 0 and 101 give "8,0,101", and an empty
    // list leaves nothing after "RTP/AVP ".
    for (TInt i = 0; i < aPayloadTypes.Count(); ++i) {
        if (i > 0)
            AppendL(text, u",");
        const std::u16string number = Utf8ToWide(std::to_string(aPayloadTypes[i]));
        AppendL(text, TPtrC16(number.data(), TInt(number.size())));
    }
    AppendL(text, u"\"/></Client>");
    return description.release();
}
