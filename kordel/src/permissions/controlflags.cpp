// The manager's side of the permission list: the permissions object, the
// look-ups the services make, and the list turned into the service-id table
// and the client's control flags.
#include <memory>

#include "kordel/clientanswers.h"
#include "kordel/envelopeids.h"
#include "kordel/permissions.h"
#include "kordel/pttmanager.h"
#include "kordel/textconv.h"

namespace {

// The features, with the control kind each is reported under.
enum TFeature : TInt
{
    EMsc,
    EConference,
    EConfFileTransfer,
    ECall,
    EOffMsg,
    EOffMsgFileTransfer,
    EPresenceStatus,
    EGps,
    ELifespanValues,
    // Sizes both tables below and the presence array in ProcessPermissionsL. A new feature goes
    // before it and needs a name and a kind at the same position in the tables.
    EFeatureCount,
};

const TText16* const KFeatureNames[EFeatureCount] = {
    u"application/msc",          u"application/conference",
    u"application/conf-file-transfer", u"application/call",
    u"application/offmsg",       u"application/offmsg-file-transfer",
    u"application/presencestatus", u"application/gps",
    u"app/LifespanValues",
};

// Indexed by TFeature. The last kind is 9 after 7, so a feature's position cannot stand in for its
// kind.
constexpr TUint32 KControlKinds[EFeatureCount] = {0, 1, 2, 3, 4, 5, 6, 7, 9};

// A permission value with anything but digits and ',' after its ':'.
constexpr TInt KBadPermissionValue = -2;

// Entries are kept as UTF-8, so the name is converted before the comparison. That allocates, so
// the look-up can leave. A missing list gives -1, the same as a missing name.
TInt FindIn(const CPermissions* aPermissions, const TDesC16& aName)
{
    if (aPermissions == nullptr)
        return -1;
    const std::unique_ptr<HBufC8> name(Utf16ToUtf8L(aName));
    return aPermissions->Find(*name);
}

// The text after the entry's first ':'; empty when it has none.
TPtrC8 ParameterOf(const HBufC8& aEntry) noexcept
{
    // Only the first colon divides the entry: "a:b:c" gives "b:c". The result points into the
    // entry and is valid only until the list is set or parsed again.
    for (TInt i = 0; i < aEntry.Length(); ++i) {
        if (aEntry.Ptr()[i] == ':')
            return TPtrC8(aEntry.Ptr() + i + 1, aEntry.Length() - i - 1);
    }
    return TPtrC8();
}

// Returns a new buffer that the caller owns. It is empty for an unknown name as well as for an
// entry without a value, so FindIn is needed to tell these apart.
HBufC16* ValueIn(const CPermissions* aPermissions, const TDesC16& aName)
{
    const TInt index = FindIn(aPermissions, aName);
    if (index < 0)
        return HBufC16::NewL(0);
    return Utf8ToUtf16L(ParameterOf(aPermissions->Entry(index)));
}

} // namespace

// An empty list or separator is refused with -1 before anything is touched, so the former
// permissions stay in force.
TInt CPttManager::SetPermissionsL(const TDesC16& aPermissions, const TDesC16& aSeparator)
{
    if (aPermissions.Length() == 0 || aSeparator.Length() == 0)
        return -1;
    if (iPermissions == nullptr)
        iPermissions = CPermissions::NewL(aPermissions, aSeparator);
    else
        iPermissions->SetL(aPermissions, aSeparator);
    // SetL drops the old entries, so without this step every look-up would fail.
    iPermissions->ParseL();
    return 0;
}

TInt CPttManager::FindInPermissionsL(const TDesC16& aName) const
{
    return FindIn(iPermissions, aName);
}

HBufC16* CPttManager::GetPermissionValueL(const TDesC16& aName) const
{
    return ValueIn(iPermissions, aName);
}

// Reads an entry's value as comma-separated numbers. The caller owns the returned array, which is
// not null on any path. An unknown name, an entry without a colon and an empty value all give an
// empty array with KErrNone; only a malformed value sets aError.
CArrayFixFlat<TInt>* CPttManager::FindPermissionL(const TDesC16& aName, TInt& aError) const
{
    aError = KErrNone;
    auto numbers = std::make_unique<CArrayFixFlat<TInt>>(4);
    const TInt index = FindIn(iPermissions, aName);
    if (index < 0)
        return numbers.release();
    const HBufC8& entry = iPermissions->Entry(index);
    TBool hasColon = false;
    for (TInt i = 0; i < entry.Length() && !hasColon; ++i)
        hasColon = entry.Ptr()[i] == ':';
    if (!hasColon)
        return numbers.release();
    const TPtrC8 value = ParameterOf(entry);
    TInt64 number = 0;
    TBool open = false;
    // An empty place between commas counts as 0, while a comma at the end adds nothing: "12,,7"
    // gives 12, 0, 7 and "12," gives just 12. The flag open records whether digits still wait to
    // be appended after the loop.
    for (TInt i = 0; i < value.Length(); ++i) {
        const TUint8 byte = value.Ptr()[i];
        if (byte >= '0' && byte <= '9') {
            number = number * 10 + (byte - '0');
            open = true;
            // A number beyond 32 bits is refused like any other bad text.
            if (number > 0x7fffffff) {
                // The sum is kept in 64 bits so that the excess shows before it is narrowed:
                // 2147483647 passes, 2147483648 is refused. -1 serves as the mark of refusal,
                // since digits alone cannot make the number negative.
                number = -1;
                break;
            }
        } else if (byte == ',') {
            numbers->AppendL(TInt(number));
            number = 0;
            open = false;
        } else {
            number = -1;
            break;
        }
    }
    // Numbers already gathered are dropped: "1,x" gives an empty array and KBadPermissionValue,
    // not a partial list.
    if (number < 0) {
        aError = KBadPermissionValue;
        return std::make_unique<CArrayFixFlat<TInt>>(1).release();
    }
    if (open)
        numbers->AppendL(TInt(number));
    return numbers.release();
}

// The entry's value goes along even when aEnabled is false, and is empty if the feature is not
// listed.
void CPttManager::PostControlFlagL(const CPermissions& aPermissions, TUint32 aKind,
                                   TBool aEnabled, const TDesC16& aName)
{
    const std::unique_ptr<HBufC16> parameter(ValueIn(&aPermissions, aName));
    Observer().PostMsgL(EAppExSetControlFlagsInd, this, 0, true,
                        CAppExSetControlFlagsInd::NewL(aKind, aEnabled, *parameter));
}

// Turns the list into service-id states and client flags. Presence is worked out for all features
// first, because several service ids depend on more than one of them. Each feature gets exactly
// one flag, present or not, so that the client also learns what has been withdrawn.
void CPttManager::ProcessPermissionsL(const CPermissions& aPermissions)
{
    TBool present[EFeatureCount];
    for (TInt i = 0; i < EFeatureCount; ++i)
        present[i] = FindIn(&aPermissions, TPtrC16(KFeatureNames[i])) >= 0;
    auto postL = [&](TFeature aFeature, TBool aEnabled) {
        PostControlFlagL(aPermissions, KControlKinds[aFeature], aEnabled,
                         TPtrC16(KFeatureNames[aFeature]));
    };
    auto setL = [&](TBool aEnabled, std::initializer_list<TInt> aNumbers) {
        for (TInt number : aNumbers)
            SetServiceIdState(aEnabled ? 1 : 0, number);
    };

    InitServiceIds();
    // Id 38 is shared by two features, so it goes off only when both are missing.
    setL(present[EOffMsg] || present[EConfFileTransfer], {38});
    postL(EMsc, present[EMsc]);

    TBool call = present[ECall];
    // Conference implies call: a list with conference but no call entry still reports both as
    // enabled. With call alone, 70 stays on while 69, 71 and 72 go off.
    if (present[EConference]) {
        setL(true, {69, 70, 71, 72});
        postL(EConference, true);
        postL(ECall, true);
        call = true;
    } else if (call) {
        setL(false, {69, 71, 72});
        setL(true, {70});
        postL(EConference, false);
        postL(ECall, true);
    } else {
        setL(false, {69, 70, 71, 72});
        postL(EConference, false);
        postL(ECall, false);
    }
    // Comes after the branches because conference may have turned call on; testing present[ECall]
    // here would miss that.
    setL(call, {4});

    setL(present[EConfFileTransfer], {54});
    postL(EConfFileTransfer, present[EConfFileTransfer]);

    // Ids 39 to 41 are shared with conference file transfer. With that feature but no offmsg, 31
    // to 33 are set to 0 and 39 to 41 to 1.
    if (present[EOffMsg]) {
        setL(true, {31, 32, 33, 39, 40, 41});
    } else {
        setL(false, {31, 32, 33});
        setL(present[EConfFileTransfer], {39, 40, 41});
    }
    postL(EOffMsg, present[EOffMsg]);
    // File transfer is reported as enabled only together with offmsg itself; its own entry is not
    // enough.
    postL(EOffMsgFileTransfer, present[EOffMsg] && present[EOffMsgFileTransfer]);

    setL(present[EGps], {42});
    postL(EGps, present[EGps]);
    postL(ELifespanValues, present[ELifespanValues]);
    setL(present[EPresenceStatus], {26});
    postL(EPresenceStatus, present[EPresenceStatus]);
}
