// The electronic-signature creator: a CMS SignedData over the content with
// the signer's certificate and signed attributes (content type, signing
// time, digest); the signature over the attributes comes from outside.
#pragma once

#include <openssl/cms.h>

#include "common/ossl.h"
#include "cryptoapi/esigncreator.h"

class CESignCreator final : public MESignCreator
{
public:
    static CBaseCryptoObject* NewL(MCryptoHost* aHost);
    void Release() override;
    ~CESignCreator() override;

    TInt InitL(const CKVString& aDigestAlgorithm, const CKVString& aContent,
               const CKVString& aSignerCertificate, const STimeData& aTime) override;
    CKVString* ToBeSignedL(TInt aReserved1, TInt aReserved2) override;
    TInt SetSignatureValueL(const CKVString& aSignature, TInt aReserved) override;
    CKVString* EncodeL(TInt* aError) override;

private:
    explicit CESignCreator(MCryptoHost* aHost) noexcept : MESignCreator(aHost) {}
    void Reset();
    // The signed data and its signer before any signature, or null when
    // the library refuses them.
    CMS_ContentInfo* BuildL(X509* aSigner, const CKVString& aContent, const STimeData& aTime);

    CMS_ContentInfo* iCms = nullptr;
    CMS_SignerInfo* iSigner = nullptr;
    bool iSigned = false;
};
