// The electronic signature: a decoded CMS SignedData of one signer that
// names itself by issuer and serial number, with its content inside.
#pragma once

#include <openssl/cms.h>

#include "cryptoapi/esignature.h"

class CESignature final : public MESignature
{
public:
    static CBaseCryptoObject* NewL(MCryptoHost* aHost);
    void Release() override;
    ~CESignature() override;

    TInt DecodeL(const CBufData& aEncoded) override;
    CKVString* SignedContentL(TInt aReserved) override;
    CKVString* SignerIdPart1L(TInt aReserved) override;
    CKVString* SignerIdPart2L(TInt* aError) override;
    TInt VerifyL(const CBaseCertificate& aCertificate) override;
    // The same with the certificate as OpenSSL holds it.
    TInt Verify(X509* aCertificate);

private:
    explicit CESignature(MCryptoHost* aHost) noexcept : MESignature(aHost) {}

    CMS_ContentInfo* iCms = nullptr;
    X509_NAME* iIssuer = nullptr;
    ASN1_INTEGER* iSerial = nullptr;
};
