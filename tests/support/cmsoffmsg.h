// Offline-message crypto objects over OpenSSL, for tests and benchmarks: a
// token whose envelopes are CMS EnvelopedData, an electronic signature made
// with a real key and checked against a real certificate, a security
// session, and a certificate storage that knows a set of users.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cryptoapi/certstorage.h"
#include "cryptoapi/esignature.h"
#include "cryptoapi/esigncreator.h"
#include "cryptoapi/offmsgtoken.h"
#include "cryptoapi/securityerrors.h"
#include "cryptoapi/securitysession.h"

struct evp_pkey_st;
struct x509_st;

namespace kvtest {

// A certificate of which only the DER matters: the field accessors give
// nothing.
class CCertificateStub : public CBaseCertificate
{
public:
    CCertificateStub() : CBaseCertificate(nullptr) {}
    TInt BuildL(const TCertificateFields&) override { return -1; }
    TInt VersionL(TInt*) const override { return 2; }
    CKVString* SerialL(TInt*) const override { return nullptr; }
    CKVString* SignatureAlgorithmL(TInt*) const override { return nullptr; }
    CKVString* SignatureL(TInt*, TInt*) const override { return nullptr; }
    CKVString* IssuerL(TInt*) const override { return nullptr; }
    CKVString* SubjectL(TInt*) const override { return nullptr; }
    CKVString* NotBeforeL(TInt*, TInt*) const override { return nullptr; }
    CKVString* NotAfterL(TInt*, TInt*) const override { return nullptr; }
    CKVString* PublicKeyL(TInt*, TInt*) const override { return nullptr; }
    CKVString* PublicKeyAlgorithmL(TInt*) const override { return nullptr; }
    TInt ExtensionCount() const override { return 0; }
    const MCertExtension* Extension(TInt) const override { return nullptr; }
};

// A security session that is ready and unlocked: only signing matters.
class CSessionStub : public MSessionObject
{
public:
    using MSessionObject::MSessionObject;
    TInt PrepareL() override { return 0; }
    TBool IsReady() override { return true; }
    CBaseCertificate* CertificateL(TInt, TInt) override { return nullptr; }
    TBool KeepsPin() override { return false; }
    TInt ChangePinL(const TUint8*, TInt, const TUint8*, TInt) override { return 0; }
    TInt ChangeSecondPinL(const TUint8*, TInt, const TUint8*, TInt) override { return 0; }
    TInt SetPinL(const TUint8*, TInt) override { return 0; }
};

// A token that is open: only envelopes and streams matter.
class CTokenStub : public MOffMsgToken
{
public:
    CTokenStub() : MOffMsgToken(nullptr) {}
    void SetUserL(const TUint8*, TInt, TInt, TInt) override {}
    void SetCallBackL(COffMsgCallBack*) override {}
    TInt LoadL(const char*) override { return 0; }
    TInt UnlockL(const MKeyObject*, const TUint8*, TInt) override { return 0; }
    TBool HasToken() override { return true; }
    TInt ChangePasswordL(const MKeyObject*, const TUint8*, TInt, const TUint8*, TInt) override { return 0; }
    TInt PrepareSetPasswordL() override { return 0; }
    TInt SetPasswordL(const MKeyObject*, const TUint8*, TInt) override { return 0; }
    TInt DeleteTokenL() override { return 0; }
    TInt ImportL(const char*) override { return 0; }
    TInt ExportL(const char*) override { return 0; }
    TInt CreateFromKeyL(MOffMsgKeyGen&) override { return 0; }
    // No card answers.
    TInt FindCardL() override { return KErrSecurityKeyFailed; }
    MCipherStream* NewEncryptStreamL(MKeyObject**, TInt) override { return nullptr; }
    MKeyObject* KeyFromDataL(const CKVString&, TInt* aError) override
    {
        *aError = -1;
        return nullptr;
    }
    MCipherStream* NewDecryptStreamL(const TUint8*, TInt, TInt) override { return nullptr; }
};

// A storage that only finds and checks certificates.
class CCertStorageStub : public MCertStorage
{
public:
    CCertStorageStub() : MCertStorage(nullptr) {}
    void SetCallBack(MCertStorageCallBack*) override {}
    MCertChain* CertificationPathL(const CBaseCertificate&, const STimeData&, TInt* aError) override
    {
        *aError = -1;
        return nullptr;
    }
    CBaseCertificate* FindReservedCertificateL(TInt, TInt* aError) override
    {
        *aError = -1;
        return nullptr;
    }
    TInt AddCertificateL(const CBaseCertificate&) override { return -1; }
    TInt UseKeyObjectL(const MKeyObject*, TInt) override { return -1; }
};

// A user: an RSA key pair with a self-signed certificate.
class TCmsUser
{
public:
    explicit TCmsUser(const std::string& aName);
    ~TCmsUser();
    TCmsUser(const TCmsUser&) = delete;
    TCmsUser& operator=(const TCmsUser&) = delete;

    const std::vector<TUint8>& CertificateDer() const noexcept { return iDer; }
    evp_pkey_st* Key() const noexcept { return iKey; }
    x509_st* Certificate() const noexcept { return iCertificate; }

private:
    evp_pkey_st* iKey = nullptr;
    x509_st* iCertificate = nullptr;
    std::vector<TUint8> iDer;
};

CBaseCertificate* NewCmsCertificate();
// Envelopes for the certificates added, or for the user when none is.
MOffMsgToken* NewCmsToken(const TCmsUser& aUser);
MSessionObject* NewCmsSession(MCryptoHost* aHost, const TCmsUser& aSigner);
MESignCreator* NewCmsSignCreator();
MESignature* NewCmsSignature();

// Finds the certificates of the users it was given; owned by the caller.
class CCmsStorage final : public CCertStorageStub
{
public:
    explicit CCmsStorage(std::vector<const TCmsUser*> aUsers) : iUsers(std::move(aUsers)) {}
    void Release() override { delete this; }
    CBaseCertificate* FindCertificateL(const CKVString& aPart1, const CKVString& aPart2,
                                       TInt* aError) override;
    TInt VerifyCertificateL(const CBaseCertificate* aCertificate, const STimeData& aTime,
                            TInt aMode, TInt* aError) override;

private:
    std::vector<const TCmsUser*> iUsers;
};

} // namespace kvtest
