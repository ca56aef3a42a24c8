/*
 * Builds the parts of a certification request on OpenSSL structures: an algorithm identifier, a
 * name and a public key. OIDs arrive as bare content octets, and ObjectOf turns them into objects
 * for the other methods. An algorithm identifier must be set before CPublicKeyInfo can use it,
 * because the key bytes mean something only together with its OID and parameter. Setters build the
 * new value aside and replace the old one only when it is complete.
 */
#include "certparts.h"

#include <openssl/err.h>

#include "common/names.h"
#include "common/released.h"
#include "cryptoapi/errors.h"
#include "cryptoapi/securityerrors.h"
#include "kvcommon/leave.h"

namespace {

// OIDs longer than this are no algorithm or attribute of ours.
constexpr TInt KMaxOid = 64;

} // namespace

namespace CertParts {

// The caller owns the returned object.
ASN1_OBJECT* ObjectOf(const TUint8* aOid, TInt aLength)
{
    if (aOid == nullptr || aLength <= 0 || aLength > KMaxOid)
        return nullptr;
    // Puts the tag and length in front: 55 04 03 becomes 06 03 55 04 03. KMaxOid is below 128, so
    // one length octet is enough; raising it past 127 would need the long form.
    TUint8 der[KMaxOid + 2] = {0x06, TUint8(aLength)};
    std::memcpy(der + 2, aOid, std::size_t(aLength));
    const TUint8* p = der;
    ASN1_OBJECT* object = d2i_ASN1_OBJECT(nullptr, &p, aLength + 2);
    // The decoder must consume exactly the wrapped octets; anything else counts as no OID.
    if (object == nullptr || p != der + aLength + 2) {
        ASN1_OBJECT_free(object);
        ERR_clear_error();
        return nullptr;
    }
    return object;
}

} // namespace CertParts

CBaseCryptoObject* CAlgorithmIdentifier::NewL(MCryptoHost* aHost)
{
    THeldPtr<CAlgorithmIdentifier> self(new CAlgorithmIdentifier(aHost));
    self->SetType(ECryptoTypeAlgorithmIdentifier);
    return NamedL(self.release(), KNameAlgorithmIdentifier, sizeof KNameAlgorithmIdentifier);
}

void CAlgorithmIdentifier::Release()
{
    delete this;
}

CAlgorithmIdentifier::~CAlgorithmIdentifier()
{
    X509_ALGOR_free(iAlgorithm);
}

// Takes over both pointers, whether it succeeds or throws. aParameter must be an ASN1_OBJECT or
// null, since the failure path frees it as one.
TInt CAlgorithmIdentifier::Set(ASN1_OBJECT* aOid, int aParameterType, void* aParameter)
{
    X509_ALGOR* algorithm = X509_ALGOR_new();
    if (algorithm == nullptr || X509_ALGOR_set0(algorithm, aOid, aParameterType, aParameter) != 1) {
        X509_ALGOR_free(algorithm);
        ASN1_OBJECT_free(aOid);
        ASN1_OBJECT_free(static_cast<ASN1_OBJECT*>(aParameter));
        throw std::bad_alloc();
    }
    X509_ALGOR_free(iAlgorithm);
    iAlgorithm = algorithm;
    return KErrNone;
}

TInt CAlgorithmIdentifier::SetWithParameterL(const TUint8* aOid, TInt aOidLength,
                                             const TUint8* aParameter, TInt aParameterLength)
{
    ASN1_OBJECT* oid = CertParts::ObjectOf(aOid, aOidLength);
    ASN1_OBJECT* parameter = CertParts::ObjectOf(aParameter, aParameterLength);
    // Either may have failed alone, so both are freed; ASN1_OBJECT_free accepts null.
    if (oid == nullptr || parameter == nullptr) {
        ASN1_OBJECT_free(oid);
        ASN1_OBJECT_free(parameter);
        return KErrSecurityMalformed;
    }
    return Set(oid, V_ASN1_OBJECT, parameter);
}

TInt CAlgorithmIdentifier::SetL(const TUint8* aOid, TInt aOidLength)
{
    ASN1_OBJECT* oid = CertParts::ObjectOf(aOid, aOidLength);
    if (oid == nullptr)
        return KErrSecurityMalformed;
    // V_ASN1_UNDEF leaves the parameters out of the encoding altogether, which differs from an
    // explicit ASN.1 NULL.
    return Set(oid, V_ASN1_UNDEF, nullptr);
}

CBaseCryptoObject* CDistinguishedName::NewL(MCryptoHost* aHost)
{
    THeldPtr<CDistinguishedName> self(new CDistinguishedName(aHost));
    self->SetType(ECryptoTypeDistinguishedName);
    // Created here because the constructor is noexcept and cannot report failure. Objects handed
    // out therefore have a non-null iName.
    self->iName = X509_NAME_new();
    if (self->iName == nullptr)
        throw std::bad_alloc();
    return NamedL(self.release(), KNameDistinguishedName, sizeof KNameDistinguishedName);
}

void CDistinguishedName::Release()
{
    delete this;
}

CDistinguishedName::~CDistinguishedName()
{
    X509_NAME_free(iName);
}

// Each call appends one entry: the -1 places it at the end and the 0 starts a new relative name,
// so the name keeps the order of the calls.
TInt CDistinguishedName::AddAttributeL(const TUint8* aOid, TInt aOidLength, const TUint8* aValue,
                                       TInt aValueLength)
{
    if (aValue == nullptr || aValueLength <= 0)
        return KErrCryptoArgument;
    ASN1_OBJECT* oid = CertParts::ObjectOf(aOid, aOidLength);
    if (oid == nullptr)
        return KErrSecurityMalformed;
    // The string table picks each attribute's type (IA5 for e-mail) and
    // refuses values that do not fit it.
    const int added =
        X509_NAME_add_entry_by_OBJ(iName, oid, MBSTRING_UTF8, aValue, aValueLength, -1, 0);
    // The entry holds its own copy of the OID, so this one is freed whatever the outcome.
    ASN1_OBJECT_free(oid);
    if (added != 1) {
        ERR_clear_error();
        return KErrSecurityMalformed;
    }
    return KErrNone;
}

CBaseCryptoObject* CPublicKeyInfo::NewL(MCryptoHost* aHost)
{
    THeldPtr<CPublicKeyInfo> self(new CPublicKeyInfo(aHost));
    self->SetType(ECryptoTypePublicKeyInfo);
    return NamedL(self.release(), KNamePublicKeyInfo, sizeof KNamePublicKeyInfo);
}

void CPublicKeyInfo::Release()
{
    delete this;
}

TInt CPublicKeyInfo::SetL(MAlgorithmIdentifier* aAlgorithm, CKVString* aKey)
{
    // Both arguments are taken over, and the holders release them on every way out, refusals
    // included.
    TReleased<MAlgorithmIdentifier> algorithmHeld(aAlgorithm);
    TReleased<CKVString> keyHeld(aKey);
    // The cast also gives null for another implementation of the interface, whose OpenSSL
    // structure could not be reached.
    auto* algorithm = dynamic_cast<CAlgorithmIdentifier*>(aAlgorithm);
    if (algorithm == nullptr || algorithm->Algorithm() == nullptr || aKey == nullptr ||
        aKey->Length() <= 0)
        return KErrCryptoArgument;
    X509_PUBKEY* info = X509_PUBKEY_new();
    if (info == nullptr)
        throw std::bad_alloc();
    X509_ALGOR* copy = X509_ALGOR_dup(algorithm->Algorithm());
    const ASN1_OBJECT* oid = nullptr;
    int parameterType = 0;
    const void* parameter = nullptr;
    X509_ALGOR_get0(&oid, &parameterType, &parameter, copy);
    // X509_PUBKEY_set0_param keeps the buffer and later frees it with OpenSSL's allocator, so it
    // needs its own copy made by that allocator.
    auto* point = static_cast<TUint8*>(OPENSSL_memdup(aKey->Ptr(), std::size_t(aKey->Length())));
    TInt result = KErrSecurityMalformed;
    if (copy != nullptr && point != nullptr &&
        X509_PUBKEY_set0_param(info, OBJ_dup(oid), parameterType,
                               parameterType == V_ASN1_OBJECT
                                   ? OBJ_dup(static_cast<const ASN1_OBJECT*>(parameter))
                                   : nullptr,
                               point, aKey->Length()) == 1) {
        // The key info owns the bytes now; clearing the pointer keeps the shared cleanup below
        // from freeing them twice.
        point = nullptr;
        // Decoding the encoding proves the point lies on the named curve.
        unsigned char* der = nullptr;
        const int length = i2d_X509_PUBKEY(info, &der);
        // d2i advances p, while der keeps the start for OPENSSL_free.
        const unsigned char* p = der;
        if (length > 0)
            if (EVP_PKEY* key = d2i_PUBKEY(nullptr, &p, length)) {
                // iKey changes only here, so a failed call keeps the earlier key.
                iKey.reset(key);
                result = KErrNone;
            }
        OPENSSL_free(der);
    }
    OPENSSL_free(point);
    X509_ALGOR_free(copy);
    X509_PUBKEY_free(info);
    ERR_clear_error();
    return result;
}
