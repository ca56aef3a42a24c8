/*
 * Gives the store, for a user's address, the serial number of an X.509 certificate as hex text
 * together with its DER bytes. The configured route reads a PEM file, checks its common name and
 * encodes it to DER; the publishing route starts from DER and stores those bytes as given. Both
 * take the serial from SerialHex, so it is spelled the same way whichever route a certificate came
 * by.
 */
#include "usercertificates.h"

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

#include "config.h"
#include "offmsgstore.h"

namespace pttserver {

namespace {

// One deleter for both handle types, chosen by overload. unique_ptr skips it for a null pointer,
// so fclose is not called for a file that did not open.
struct TFree
{
    void operator()(X509* aCertificate) const noexcept { X509_free(aCertificate); }
    void operator()(std::FILE* aFile) const noexcept { std::fclose(aFile); }
};

std::string CommonNameOf(X509* aCertificate)
{
    char name[256] = {};
    const int length = X509_NAME_get_text_by_NID(X509_get_subject_name(aCertificate),
                                                 NID_commonName, name, sizeof name);
    return length > 0 ? std::string(name, std::size_t(length)) : std::string();
}

std::string HexOf(const unsigned char* aBytes, std::size_t aLength)
{
    static const char KDigits[] = "0123456789ABCDEF";
    std::string text;
    for (std::size_t i = 0; i < aLength; ++i) {
        text += KDigits[aBytes[i] >> 4];
        text += KDigits[aBytes[i] & 0xF];
    }
    return text;
}

std::string SerialHex(X509* aCertificate)
{
    unsigned char* der = nullptr;
    const int length = i2d_ASN1_INTEGER(X509_get0_serialNumber(aCertificate), &der);
    if (length <= 2) {
        OPENSSL_free(der);
        return {};
    }
    // Past the tag and the length octets.
    std::size_t header = 2;
    // Long form: the low seven bits count further length octets, so 81 makes the header 3 bytes.
    // In the short form 02 02 01 A3 the header stays 2 and the text is 01A3.
    if (der[1] & 0x80)
        header += der[1] & 0x7F;
    std::string text = header < std::size_t(length) ? HexOf(der + header, length - header) : "";
    OPENSSL_free(der);
    return text;
}

} // namespace

void LoadUserCertificates(const TConfig& aConfig, TOffMsgStore& aStore)
{
    for (const auto& [address, user] : aConfig.iUsers) {
        if (user.iCertificate.empty())
            continue;
        const std::string where = user.iCertificate.string();
        std::unique_ptr<std::FILE, TFree> file(std::fopen(where.c_str(), "r"));
        std::unique_ptr<X509, TFree> certificate(
            file ? PEM_read_X509(file.get(), nullptr, nullptr, nullptr) : nullptr);
        // A file that cannot be opened and one without a readable PEM certificate both arrive here
        // as null.
        if (!certificate)
            throw std::runtime_error(where + ": no certificate");
        if (CommonNameOf(certificate.get()) != address)
            throw std::runtime_error(where + ": the certificate does not name " + address);
        unsigned char* der = nullptr;
        const int length = i2d_X509(certificate.get(), &der);
        if (length <= 0)
            throw std::runtime_error(where + ": cannot be encoded");
        // The length is passed explicitly because DER can contain zero bytes.
        const std::string bytes(reinterpret_cast<const char*>(der), std::size_t(length));
        OPENSSL_free(der);
        aStore.SetCertificate(address, SerialHex(certificate.get()), bytes);
    }
}

void PublishCertificate(TOffMsgStore& aStore, const std::string& aAddress,
                        const std::string& aDer)
{
    // d2i_X509 moves the pointer it is given past what it read, hence a local one.
    const auto* bytes = reinterpret_cast<const unsigned char*>(aDer.data());
    std::unique_ptr<X509, TFree> certificate(d2i_X509(nullptr, &bytes, long(aDer.size())));
    if (certificate)
        aStore.SetCertificate(aAddress, SerialHex(certificate.get()), aDer);
}

} // namespace pttserver
