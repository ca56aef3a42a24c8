// The main security context: what it holds is sealed with AES-256-GCM under
// the directory's local key and written to one file on every change, so it
// survives a restart and never lies on disk in clear.
#pragma once

#include <string>

#include "common/secret.h"
#include "cryptoapi/securitycontext.h"

class CSecurityContext final : public MSecurityContext
{
public:
    static CBaseCryptoObject* NewL(MCryptoHost* aHost);
    void Release() override;

    TInt IsLoginStored() override;
    TBool IsReady() override;
    void SetFlagL(TInt aFlag) override;
    TInt Flag() override;
    void ClearLoginL() override;
    void SetLoginPortL(TInt aPort) override;
    TInt LoginMethod() override;
    TInt LoginPort() override;
    CKVString* LoginAddressL() override;
    TInt SetSharedKeyL(const TUint8* aKey, TInt aLength) override;
    CKVString* SharedKeyL() override;
    CKVString* PreviousSharedKeyL() override;

    // For the login object: the login that succeeded, with the key an
    // automatic login proves itself with.
    void StoreLoginL(TInt aMethod, const std::string& aAddress, const TSecret& aAutoLoginKey);
    const TSecret& AutoLoginKey() const { return iState.iAutoLoginKey; }
    std::string LoginAddress() const { return iState.iAddress; }
    // False when the file held something that did not open: the context then
    // started empty.
    bool LoadedCleanly() const { return iLoadedCleanly; }

private:
    struct TState
    {
        TInt iMethod = 0;
        TInt iPort = 0;
        TInt iFlag = 0;
        std::string iAddress;
        TSecret iAutoLoginKey;
        TSecret iSharedKey;
        TSecret iPreviousSharedKey;
    };

    explicit CSecurityContext(MCryptoHost* aHost) noexcept : MSecurityContext(aHost) {}
    void ConstructL();
    // Writes aState and, once written, makes it the context's.
    void CommitL(TState aState);
    static TBytes EncodeL(const TState& aState);
    static bool Decode(const TSecret& aPlain, TState& aState);

    std::string iPath;
    TState iState;
    bool iLoadedCleanly = true;
};
