// The session crypto of one call over the key blocks (keyblocks.h): X25519
// between the members' ephemeral values, HKDF-SHA256 and AES-256-GCM for the
// call key sent to each member, and the members' certificate keys (through
// the security session) for the signatures. The server that relays the
// blocks never holds what opens them.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "call/calltoken.h"
#include "call/keyblocks.h"
#include "common/ossl.h"
#include "cryptoapi/securitysession.h"
#include "cryptoapi/sessioncrypto.h"

class CSessionCrypto final : public MSessionCrypto
{
public:
    static CBaseCryptoObject* NewL(MCryptoHost* aHost);
    ~CSessionCrypto() override;
    void Release() override;

    TInt SetOwnAddressL(TInt aReserved, const TUint8* aAddress, TInt aLength,
                        TInt aReserved2) override;
    TInt AddMemberL(const TUint8* aAddress, TInt aLength, TInt aReserved) override;
    TBool HasMemberL(const TUint8* aAddress, TInt aLength) override;
    void ResetMemberL(const TUint8* aAddress, TInt aLength) override;
    TInt RemoveMemberL(const TUint8* aAddress, TInt aLength) override;
    CKVString* NewCallKeyL(TInt* aError) override;
    CKVString* SessionKeyL() override;
    CKVString* JoinKeyL(TInt* aError) override;
    CKVString* InviteToCallKeyL(TInt aReserved) override;
    TInt SetMemberKeyL(const TUint8* aBlock, TInt aLength) override;
    CKVString* AnswerBlockL(const TUint8* aBlock, TInt aLength, TInt* aError) override;
    TInt AcceptSecondBlockL(const TUint8* aBlock, TInt aLength) override;
    TInt TakeInviteKeyL(const TUint8* aBlock, TInt aLength) override;
    TInt SetSessionKeyL(const TUint8* aBlock, TInt aLength) override;
    CKvRtpToken* RtpTokenL(TInt* aError) override;

private:
    struct TMember
    {
        bool iKeyed = false;
        TBytes iPublic;
    };

    explicit CSessionCrypto(MCryptoHost* aHost) noexcept : MSessionCrypto(aHost) {}
    void ConstructL();
    // The unlocked security session this member signs with, looked up anew
    // each time since the host owns it once registered; null with the code.
    MSessionObject* IdentityL(TInt& aError);
    // Signs aBody under aLabel with the identity's key.
    TBytes SignedByUsL(const char* aLabel, const TBytes& aBody);
    // A member block of this member for the call as it stands, or for aCallId.
    TBytes OwnBlockL();
    TBytes OwnBlockL(const KeyBlocks::TCallId& aCallId, TUint32 aEpoch);
    // Checks a member block fully: shape, chain to our authority, address,
    // signature, call. 0 with aBlock filled, or why refused.
    TInt VerifyMemberL(const TUint8* aData, TInt aLength, KeyBlocks::TMemberBlock& aBlock);
    TInt TakeMemberL(const TUint8* aData, TInt aLength, bool aMustBeListed, bool aNeedsCall,
                     std::string& aWho);
    // The call key sealed for the keyed members named (all when aOnly is empty).
    TBytes KeyBlockL(const std::string& aOnly);
    static TSecret NewKeyL();
    // Gives the tokens the packet keys of aKey, generation aEpoch of aCallId.
    void InstallL(const TSecret& aKey, const KeyBlocks::TCallId& aCallId, TUint32 aEpoch);
    static TBytes ContextL(const KeyBlocks::TCallId& aCallId, TUint32 aEpoch);
    static std::string Folded(const TUint8* aAddress, TInt aLength);
    static CKVString* ToStringL(const TBytes& aBytes);

    std::string iOwnAddress;
    std::map<std::string, TMember> iMembers;
    KeyBlocks::TCallId iCallId{};
    bool iHasCall = false;
    TUint32 iEpoch = 0;
    TSecret iKey;
    TPkey iEphemeral;
    TBytes iEphemeralPublic;
    std::shared_ptr<TCallKeyState> iState;
};
