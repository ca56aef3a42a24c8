// A PKCS#10 certification request over the parts it takes over; the
// signature comes from the key's holder.
#pragma once

#include <openssl/x509.h>

#include "cryptoapi/certrequest.h"

class CCertRequest final : public MCertRequest
{
public:
    static CBaseCryptoObject* NewL(MCryptoHost* aHost);
    void Release() override;
    ~CCertRequest() override;

    TInt SetContentL(MDistinguishedName* aSubject, MPublicKeyInfo* aKey,
                     MAlgorithmIdentifier* aSignatureAlgorithm, TInt aVersion) override;
    CKVString* ToBeSignedL(TInt* aError) override;
    void SetSignatureL(const TUint8* aSignature, TInt aLength) override;
    CKVString* EncodeL(TInt* aError) override;

private:
    explicit CCertRequest(MCryptoHost* aHost) noexcept : MCertRequest(aHost) {}

    X509_REQ* iRequest = nullptr;
    bool iHasContent = false;
    bool iSigned = false;
};
