// A session crypto object for the manager's tests: the call's key blocks
// are refused, since the tests are about what the manager does with the
// object's addresses and tokens.
#pragma once

#include "cryptoapi/sessioncrypto.h"

class CSessionCryptoStub : public MSessionCrypto
{
public:
    TBool HasMemberL(const TUint8*, TInt) override { return false; }
    void ResetMemberL(const TUint8*, TInt) override {}
    TInt RemoveMemberL(const TUint8*, TInt) override { return KRefused; }
    CKVString* NewCallKeyL(TInt* aError) override { return Refuse(aError); }
    CKVString* SessionKeyL() override { return nullptr; }
    CKVString* JoinKeyL(TInt* aError) override { return Refuse(aError); }
    CKVString* InviteToCallKeyL(TInt) override { return nullptr; }
    TInt SetMemberKeyL(const TUint8*, TInt) override { return KRefused; }
    CKVString* AnswerBlockL(const TUint8*, TInt, TInt* aError) override { return Refuse(aError); }
    TInt AcceptSecondBlockL(const TUint8*, TInt) override { return KRefused; }
    TInt TakeInviteKeyL(const TUint8*, TInt) override { return KRefused; }
    TInt SetSessionKeyL(const TUint8*, TInt) override { return KRefused; }

protected:
    using MSessionCrypto::MSessionCrypto;
    static constexpr TInt KRefused = -2;

private:
    static CKVString* Refuse(TInt* aError)
    {
        *aError = KRefused;
        return nullptr;
    }
};
