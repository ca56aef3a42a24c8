// The certificate storage over the storage module's object (41): signers'
// and recipients' certificates and CRLs in the security directory's
// "certificates" folder, paths checked by OpenSSL against the server's
// authority (the root of the security session's chain).
#pragma once

#include <vector>

#include "common/ossl.h"
#include "cryptoapi/certstorage.h"

class CBaseDataStorage;

class CCertStorage final : public MCertStorage
{
public:
    static CBaseCryptoObject* NewL(MCryptoHost* aHost);
    void Release() override;
    ~CCertStorage() override;

    void SetCallBack(MCertStorageCallBack* aCallBack) override { iCallBack = aCallBack; }
    CBaseCertificate* FindCertificateL(const CKVString& aIssuer, const CKVString& aSerial,
                                       TInt* aError) override;
    TInt VerifyCertificateL(const CBaseCertificate* aCertificate, const STimeData& aTime,
                            TInt aMode, TInt* aError) override;
    MCertChain* CertificationPathL(const CBaseCertificate& aCertificate, const STimeData& aTime,
                                   TInt* aError) override;
    CBaseCertificate* FindReservedCertificateL(TInt aId, TInt* aError) override;
    TInt AddCertificateL(const CBaseCertificate& aCertificate) override;
    TInt UseKeyObjectL(const MKeyObject* aKey, TInt aFlags) override;

private:
    explicit CCertStorage(MCryptoHost* aHost) noexcept : MCertStorage(aHost) {}
    // The storage object, made on first use; null when the host offers none:
    // then nothing is kept, and checks rest on the authority alone.
    CBaseDataStorage* StorageL();
    // The server's authority; null when the security session has none.
    X509* AuthorityL();
    // The stored certificates of that subject.
    std::vector<TX509> BySubjectL(const X509_NAME* aSubject);
    // Checks aLeaf at aTime; the path goes to aPath when it holds.
    TInt CheckL(X509* aLeaf, const STimeData& aTime, std::vector<TX509>* aPath);

    CBaseDataStorage* iStorage = nullptr;
    MCertStorageCallBack* iCallBack = nullptr;
    TX509 iAuthority;
    TX509 iOwn;
};
