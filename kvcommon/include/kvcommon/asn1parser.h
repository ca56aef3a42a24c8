// Decodes BER/DER octets into an element tree and encodes a tree back.
#pragma once

#include "kvcommon/asn1element.h"
#include "kvcommon/errors.h"
#include "kvcommon/kvbase.h"

class CASN1Parser final : public CKVBase
{
public:
    static CASN1Parser* NewL();
    // Releases the root.
    ~CASN1Parser() override;
    void Release() override;

    // Only the lowest byte counts: non-zero applies the value checks and
    // takes only DER lengths and identifiers (definite, fewest octets).
    void SetStrict(TInt32 aStrict) noexcept { iStrict = aStrict; }
    CASN1Prvok* Root() const noexcept { return iRoot; }
    // Releases the current root and takes aRoot.
    void SetRoot(CASN1Prvok* aRoot) noexcept;
    // Forgets the root without releasing it.
    void DetachRoot() noexcept { iRoot = nullptr; }

    // Decodes one element at the start of aData into a new root. aWhole:
    // it must cover all aLength octets. aDeep: every level now, not as the
    // tree is walked. Bad input gives false with no root, never a leave.
    TBool ParseL(const TUint8* aData, TInt aLength, TBool aWhole, TBool aDeep);
    // The code of the last ParseL that failed (KErrNone after a success).
    TInt Error() const noexcept { return iError; }
    // A new buffer with the root's encoding; false without a root (aResult
    // untouched) and false with a null aResult when encoding fails.
    TBool EncodeL(CBufData*& aResult);

    // The root of all aLength octets, owned by the caller; null when they
    // are not one valid element. Never strict.
    static CASN1Prvok* DecodeL(const TUint8* aData, TInt aLength, TBool aDeep);
    // The same, allowing octets after the element.
    static CASN1Prvok* DecodePrefixL(const TUint8* aData, TInt aLength, TBool aDeep);

private:
    CASN1Parser() = default;

    CASN1Prvok* iRoot = nullptr;
    TInt32 iStrict = 0;
    TInt iError = KErrNone;
};
