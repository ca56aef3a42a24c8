/*
 * Makes, recognises and opens the PKCS#12 file that holds the token's key and certificate. MakeL
 * and OpenL both pass the secret through TPassword, so the same bytes give the same password each
 * time. Reading goes through ParseL, which refuses anything but one whole structure, and OpenL
 * then checks the MAC before it decrypts.
 */
#include "tokenfile.h"

#include <openssl/err.h>
#include <openssl/pkcs12.h>

#include <algorithm>

#include "common/der.h"
#include "cryptoapi/errors.h"
#include "cryptoapi/securityerrors.h"
#include "kvcommon/leave.h"

namespace {

constexpr int KIterations = 100000;
constexpr char KFriendlyName[] = "offline messages";

struct TP12Free
{
    void operator()(PKCS12* aP12) const noexcept { PKCS12_free(aP12); }
};
using TP12 = std::unique_ptr<PKCS12, TP12Free>;

// A zero-terminated password that is wiped when it goes.
class TPassword
{
public:
    explicit TPassword(const TSecret& aSecret)
    {
        // A zero byte would end the C string early, so such a secret becomes hex: bytes 41 00 give
        // "4100". The one byte more than the text is for the terminating zero, which OpenSSL
        // relies on where the length is given as -1.
        const bool text = std::find(aSecret.data(), aSecret.data() + aSecret.size(), 0) ==
                          aSecret.data() + aSecret.size();
        static constexpr char KHex[] = "0123456789abcdef";
        iText = text ? TSecret(aSecret.size() + 1) : TSecret(aSecret.size() * 2 + 1);
        auto* out = reinterpret_cast<char*>(iText.data());
        for (std::size_t i = 0; i < aSecret.size(); ++i) {
            if (text) {
                *out++ = char(aSecret.data()[i]);
            } else {
                *out++ = KHex[aSecret.data()[i] >> 4];
                *out++ = KHex[aSecret.data()[i] & 15];
            }
        }
    }
    const char* Text() const { return reinterpret_cast<const char*>(iText.data()); }

private:
    TSecret iText;
};

TP12 ParseL(const TBytes& aFile)
{
    if (aFile.empty() || aFile.size() > TokenFile::KMaxSize)
        return nullptr;
    const TUint8* p = aFile.data();
    TP12 p12(d2i_PKCS12(nullptr, &p, long(aFile.size())));
    // d2i_PKCS12 moves p past what it read, so bytes left over after the structure make the file
    // invalid.
    if (!p12 || p != aFile.data() + aFile.size()) {
        ERR_clear_error();
        return nullptr;
    }
    return p12;
}

} // namespace

namespace TokenFile {

TBytes MakeL(EVP_PKEY* aKey, X509* aCert, const TSecret& aSecret)
{
    const TPassword password(aSecret);
    // The -1 leaves the MAC out here; PKCS12_set_mac adds it below with SHA-256.
    TP12 p12(PKCS12_create(password.Text(), KFriendlyName, aKey, aCert, nullptr, NID_aes_256_cbc,
                           NID_aes_256_cbc, KIterations, -1, 0));
    if (!p12 || PKCS12_set_mac(p12.get(), password.Text(), -1, nullptr, 0, KIterations,
                               EVP_sha256()) != 1) {
        ERR_clear_error();
        User::Leave(KErrCryptoLibrary);
    }
    return DerOfL(i2d_PKCS12, p12.get());
}

bool IsTokenFile(const TBytes& aFile)
{
    return ParseL(aFile) != nullptr;
}

TInt OpenL(const TBytes& aFile, const TSecret& aSecret, TPkey& aKey, TX509& aCert)
{
    TP12 p12 = ParseL(aFile);
    if (!p12)
        return KErrSecurityKeyFailed;
    const TPassword password(aSecret);
    // The MAC tells a wrong secret from contents that cannot be used. A file without one is
    // answered as a wrong secret.
    if (!PKCS12_mac_present(p12.get()) || PKCS12_verify_mac(p12.get(), password.Text(), -1) != 1) {
        ERR_clear_error();
        return KErrSecurityWrongSecret;
    }
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    const int parsed = PKCS12_parse(p12.get(), password.Text(), &key, &cert, nullptr);
    // Held at once, so the failing return frees them; aKey and aCert change only together, after
    // the checks.
    TPkey heldKey(key);
    TX509 heldCert(cert);
    if (parsed != 1 || !key || !cert || X509_check_private_key(cert, key) != 1) {
        ERR_clear_error();
        return KErrSecurityKeyFailed;
    }
    aKey = std::move(heldKey);
    aCert = std::move(heldCert);
    return KErrNone;
}

} // namespace TokenFile
