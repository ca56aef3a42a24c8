// The session crypto objects that the invite services hand to their sessions.
#include <memory>

#include "cryptoapi/sessioncrypto.h"
#include "kordel/pttmanager.h"
#include "kordel/textconv.h"
#include "kvcommon/cryptohost.h"

namespace {

// The crypto objects are given back with Release, not delete, so the smart pointer needs its own
// deleter.
struct TReleaser
{
    void operator()(MSessionCrypto* aObject) const noexcept { aObject->Release(); }
};
using TSessionCryptoPtr = std::unique_ptr<MSessionCrypto, TReleaser>;

// The framework's new session crypto object with aOwnAddress, or null when
// it offers none or the object refuses the address.
TSessionCryptoPtr NewSessionCryptoL(MCryptoHost* aFramework, const TDesC16& aOwnAddress)
{
    if (aFramework == nullptr)
        return nullptr;
    CBaseCryptoObject* object =
        aFramework->CreateObjectL(KSessionCryptoObjectId, ECryptoTypeSessionCrypto);
    if (object == nullptr)
        return nullptr;
    auto* crypto = dynamic_cast<MSessionCrypto*>(object);
    if (crypto == nullptr) {
        // No owner holds the object yet, so it is released by hand through its base type.
        object->Release();
        return nullptr;
    }
    // From here on an early return or a leave releases the object.
    TSessionCryptoPtr owned(crypto);
    std::unique_ptr<HBufC8> address(Utf16ToUtf8L(aOwnAddress));
    if (owned->SetOwnAddressL(0, address->Ptr(), address->Length(), 0) != KErrNone)
        return nullptr;
    return owned;
}

// Nulling the slot keeps it from pointing at a released object if the creation that follows
// leaves.
void ReleaseSlot(MSessionCrypto*& aSlot) noexcept
{
    if (aSlot != nullptr)
        aSlot->Release();
    aSlot = nullptr;
}

} // namespace

void CPttManager::CreateRtpTokenL(MCryptoHost* aFramework, const TDesC16& aPeerAddress,
                                  MSessionCrypto*& aSlot)
{
    // The old object goes first, so after a failure the slot is null and not the former session's
    // object.
    ReleaseSlot(aSlot);
    aSlot = NewSessionCryptoL(aFramework, aPeerAddress).release();
}

// Lowercases the own address in a copy but the members' addresses in place, so the caller's array
// is changed.
void CPttManager::CreateRtpTokenForListL(MCryptoHost* aFramework, const TDesC16& aOwnAddress,
                                         RPointerArray<HBufC16>& aAddresses,
                                         MSessionCrypto*& aSlot)
{
    ReleaseSlot(aSlot);
    std::unique_ptr<HBufC16> own(CopyTextL(aOwnAddress));
    own->Des().LowerCase();
    TSessionCryptoPtr crypto = NewSessionCryptoL(aFramework, *own);
    if (!crypto)
        return;
    for (TInt i = 0; i < aAddresses.Count(); ++i) {
        // Empty entries are skipped, not treated as an error.
        if (aAddresses[i] == nullptr)
            continue;
        aAddresses[i]->Des().LowerCase();
        std::unique_ptr<HBufC8> address(Utf16ToUtf8L(*aAddresses[i]));
        crypto->AddMemberL(address->Ptr(), address->Length(), 0);
    }
    // The slot is filled only after the listed members have been passed on; a leave in between
    // releases the object and keeps the slot null.
    aSlot = crypto.release();
}
