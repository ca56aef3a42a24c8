// The parts of a certification request: algorithm identifier,
// distinguished name and public-key info, each an object of its own that
// the request takes over.
#pragma once

#include <openssl/x509.h>

#include "common/ossl.h"
#include "cryptoapi/algorithmidentifier.h"
#include "cryptoapi/distinguishedname.h"
#include "cryptoapi/publickeyinfo.h"

class CAlgorithmIdentifier final : public MAlgorithmIdentifier
{
public:
    static CBaseCryptoObject* NewL(MCryptoHost* aHost);
    void Release() override;
    ~CAlgorithmIdentifier() override;

    TInt SetWithParameterL(const TUint8* aOid, TInt aOidLength, const TUint8* aParameter,
                           TInt aParameterLength) override;
    TInt SetL(const TUint8* aOid, TInt aOidLength) override;

    // Null until set.
    const X509_ALGOR* Algorithm() const { return iAlgorithm; }

private:
    explicit CAlgorithmIdentifier(MCryptoHost* aHost) noexcept : MAlgorithmIdentifier(aHost) {}
    TInt Set(ASN1_OBJECT* aOid, int aParameterType, void* aParameter);

    X509_ALGOR* iAlgorithm = nullptr;
};

class CDistinguishedName final : public MDistinguishedName
{
public:
    static CBaseCryptoObject* NewL(MCryptoHost* aHost);
    void Release() override;
    ~CDistinguishedName() override;

    TInt AddAttributeL(const TUint8* aOid, TInt aOidLength, const TUint8* aValue,
                       TInt aValueLength) override;

    const X509_NAME* Name() const { return iName; }

private:
    explicit CDistinguishedName(MCryptoHost* aHost) noexcept : MDistinguishedName(aHost) {}

    X509_NAME* iName = nullptr;
};

class CPublicKeyInfo final : public MPublicKeyInfo
{
public:
    static CBaseCryptoObject* NewL(MCryptoHost* aHost);
    void Release() override;

    TInt SetL(MAlgorithmIdentifier* aAlgorithm, CKVString* aKey) override;

    // Null until set.
    EVP_PKEY* Key() const { return iKey.get(); }

private:
    explicit CPublicKeyInfo(MCryptoHost* aHost) noexcept : MPublicKeyInfo(aHost) {}

    TPkey iKey;
};

namespace CertParts {

// An OBJECT IDENTIFIER from its content octets; null when they are none.
ASN1_OBJECT* ObjectOf(const TUint8* aOid, TInt aLength);

} // namespace CertParts
