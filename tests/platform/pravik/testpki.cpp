/*
 * Makes throwaway certificates and keys in memory with OpenSSL and writes them out in the forms
 * the tests need. Authorities, identities and identities over a given key all come from Make,
 * which builds, extends and signs one X.509 certificate and records the issuers above it. That
 * record fixes the order everywhere: own certificate first, then its issuer and so on upwards,
 * both in ChainDer and in the PEM file. Certificates are shared between an identity and those
 * issued under it, so an issuer's TIdentity may go away first. Most failing steps throw through
 * Check.
 */
#include "testpki.h"

#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <stdexcept>

namespace testpki {

namespace {

void Check(bool aOk, const char* aWhat)
{
    if (!aOk)
        throw std::runtime_error(aWhat);
}

TKey NewKey()
{
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    Check(key != nullptr, "key");
    return TKey(key, TKeyFree());
}

// aValue is in OpenSSL's configuration syntax, where a leading "critical," marks the extension
// critical. X509_add_ext stores a copy, so the extension made here is freed afterwards.
void AddExtension(X509* aCert, X509* aIssuer, int aNid, const char* aValue)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, aIssuer, aCert, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &ctx, aNid, aValue);
    Check(extension != nullptr && X509_add_ext(aCert, extension, -1) == 1, "extension");
    X509_EXTENSION_free(extension);
}

// A null aIssuer makes a self-signed certificate. An empty aKey asks for a fresh key.
TIdentity Make(const TIdentity* aIssuer, const std::string& aName, bool aAuthority,
               int aFromDays, int aToDays, TKey aKey = nullptr)
{
    // Counts through the whole process, so no two certificates made in one run share a serial
    // number, whichever authority issued them.
    static long serial = 1;
    TIdentity identity;
    identity.iKey = aKey ? std::move(aKey) : NewKey();
    X509* cert = X509_new();
    identity.iCert = TCert(cert, TCertFree());
    // The field counts from zero: 2 means version 3, which extensions require.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial++);
    // Days relative to now: -1 becomes -86400 seconds, a start one day ago. A negative aToDays
    // gives a certificate that has already expired.
    X509_gmtime_adj(X509_getm_notBefore(cert), long(aFromDays) * 86400);
    X509_gmtime_adj(X509_getm_notAfter(cert), long(aToDays) * 86400);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(aName.c_str()), -1, -1, 0);
    // For a self-signed certificate the issuer is cert itself, so its subject must be filled in
    // before the issuer name is copied from it.
    X509* issuer = aIssuer != nullptr ? aIssuer->iCert.get() : cert;
    X509_set_issuer_name(cert, X509_get_subject_name(issuer));
    X509_set_pubkey(cert, identity.iKey.get());
    if (aAuthority) {
        AddExtension(cert, issuer, NID_basic_constraints, "critical,CA:TRUE");
        AddExtension(cert, issuer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        AddExtension(cert, issuer, NID_basic_constraints, "critical,CA:FALSE");
        AddExtension(cert, issuer, NID_subject_alt_name, ("email:" + aName).c_str());
    }
    EVP_PKEY* signer = aIssuer != nullptr ? aIssuer->iKey.get() : identity.iKey.get();
    // Signing comes after every other change, because the signature covers the names, dates, key
    // and extensions. X509_sign returns the signature's size, hence the test for more than zero.
    Check(X509_sign(cert, signer, EVP_sha256()) > 0, "sign");
    if (aIssuer != nullptr) {
        // Nearest issuer first. Under a root the list is just that root; one level further down it
        // is the intermediate, then the root.
        identity.iAuthorities.push_back(aIssuer->iCert);
        for (const TCert& above : aIssuer->iAuthorities)
            identity.iAuthorities.push_back(above);
    }
    return identity;
}

std::vector<unsigned char> DerOf(X509* aCert)
{
    const int length = i2d_X509(aCert, nullptr);
    std::vector<unsigned char> der(static_cast<std::size_t>(length));
    // i2d_X509 moves the pointer it is given past the written bytes, so it gets a separate one.
    // The call above, with null, only measures the length.
    unsigned char* p = der.data();
    i2d_X509(aCert, &p);
    return der;
}

} // namespace

std::vector<unsigned char> TIdentity::Der() const
{
    return DerOf(iCert.get());
}

std::vector<std::vector<unsigned char>> TIdentity::ChainDer() const
{
    std::vector<std::vector<unsigned char>> chain{Der()};
    for (const TCert& authority : iAuthorities)
        chain.push_back(DerOf(authority.get()));
    return chain;
}

TIdentity NewAuthority(const std::string& aName)
{
    return Make(nullptr, aName, true, -1, 3650);
}

TIdentity NewIdentity(const TIdentity& aIssuer, const std::string& aAddress, int aFromDays,
                      int aToDays)
{
    return Make(&aIssuer, aAddress, false, aFromDays, aToDays);
}

// Lets a test issue several certificates over one key, for instance under different authorities;
// each is valid from a day ago for 30 days from now.
TIdentity NewIdentityForKey(const TIdentity& aIssuer, const std::string& aAddress, TKey aKey)
{
    return Make(&aIssuer, aAddress, false, -1, 30, std::move(aKey));
}

// Replaces whatever identity is in the directory, since "w" truncates both files. The key is
// written as PKCS#8 encrypted with AES-256-CBC under aPin, so reading identity.key back takes that
// PIN; the certificates are plain PEM.
void WriteIdentityFiles(const std::string& aDirectory, const TIdentity& aIdentity,
                        const std::string& aPin)
{
    FILE* chain = std::fopen((aDirectory + "/identity.crt").c_str(), "w");
    Check(chain != nullptr, "chain file");
    PEM_write_X509(chain, aIdentity.iCert.get());
    for (const TCert& authority : aIdentity.iAuthorities)
        PEM_write_X509(chain, authority.get());
    std::fclose(chain);
    FILE* key = std::fopen((aDirectory + "/identity.key").c_str(), "w");
    Check(key != nullptr, "key file");
    Check(PEM_write_PKCS8PrivateKey(key, aIdentity.iKey.get(), EVP_aes_256_cbc(),
                                    const_cast<char*>(aPin.data()), int(aPin.size()), nullptr,
                                    nullptr) == 1,
          "key");
    std::fclose(key);
}

} // namespace testpki
