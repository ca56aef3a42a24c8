/*
 * Builds the login's user directory and server identity from the configuration, then runs each
 * login's messages against them. Verifiers come in as text through ParseVerifier, at start or
 * later through UseVerifier, and MakeVerifier writes the same text, so the two must change
 * together. A caller gets a login object from NewLogin and passes the messages for it to Process.
 * Process and UseVerifier take the same lock, so a record is not replaced while a message is being
 * worked on.
 */
#include "loginexchange.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <stdexcept>

#include "common/ossl.h"

namespace pttserver {

namespace {

// Used both for new verifiers and as the least ParseVerifier accepts, so raising it turns away
// verifiers already made with a lower count.
constexpr TUint KIterations = 4096;
constexpr std::size_t KSaltLength = 16;
const char* const KPrefix = "SCRAM-SHA-256$";

std::string Base64(const TUint8* aData, std::size_t aLength)
{
    // Four characters for every three bytes begun: a 16-byte salt gives 24, a 32-byte key 44.
    // EVP_EncodeBlock also writes a closing NUL, which lands on the string's own terminator.
    std::string out(4 * ((aLength + 2) / 3), '\0');
    EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), aData, int(aLength));
    return out;
}

// False for anything but whole base64.
bool Unbase64(const std::string& aText, std::string& aOut)
{
    if (aText.empty() || aText.size() % 4 != 0)
        return false;
    std::string out(aText.size() / 4 * 3, '\0');
    const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                       reinterpret_cast<const unsigned char*>(aText.data()),
                                       int(aText.size()));
    if (length < 0)
        return false;
    // EVP_DecodeBlock counts padding as decoded zero bytes: 44 characters ending in one '=' give
    // 33, less 1 is 32. Looking at the last two characters relies on the empty text having been
    // refused above.
    const std::size_t padding = std::size_t(aText.end()[-1] == '=') + (aText.end()[-2] == '=');
    out.resize(std::size_t(length) - padding);
    aOut = std::move(out);
    return true;
}

TSecret SecretOf(const std::string& aBytes)
{
    return TSecret(reinterpret_cast<const TUint8*>(aBytes.data()), aBytes.size());
}

TScramSecrets ParseVerifier(const std::string& aAddress, const std::string& aVerifier)
{
    const std::string where = "user " + aAddress + ": scram verifier";
    if (aVerifier.rfind(KPrefix, 0) != 0)
        throw std::runtime_error(where + " does not start with " + KPrefix);
    const std::string rest = aVerifier.substr(std::strlen(KPrefix));
    const auto colon1 = rest.find(':');
    const auto dollar = rest.find('$');
    // With no '$' the search starts at the end and finds nothing, so the check below covers that
    // case too. Neither separator occurs in base64, so the first match of each is the real one.
    const auto colon2 = rest.find(':', dollar == std::string::npos ? rest.size() : dollar);
    if (colon1 == std::string::npos || dollar == std::string::npos || colon2 == std::string::npos ||
        colon1 > dollar)
        throw std::runtime_error(where + " is malformed");
    TScramSecrets secrets;
    std::string stored;
    std::string server;
    try {
        secrets.iIterations = TUint(std::stoul(rest.substr(0, colon1)));
    } catch (const std::exception&) {
        throw std::runtime_error(where + ": bad iteration count");
    }
    if (secrets.iIterations < KIterations ||
        !Unbase64(rest.substr(colon1 + 1, dollar - colon1 - 1), secrets.iSalt) ||
        !Unbase64(rest.substr(dollar + 1, colon2 - dollar - 1), stored) ||
        !Unbase64(rest.substr(colon2 + 1), server) || stored.size() != 32 || server.size() != 32)
        throw std::runtime_error(where + " is malformed");
    secrets.iStoredKey = SecretOf(stored);
    secrets.iServerKey = SecretOf(server);
    return secrets;
}

TX509 ReadCertificate(FILE* aFile)
{
    return TX509(PEM_read_X509(aFile, nullptr, nullptr, nullptr));
}

// Every certificate of a PEM file, in order.
std::vector<TX509> ReadCertificates(const std::filesystem::path& aFile)
{
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(aFile.c_str(), "r"), std::fclose);
    if (file == nullptr)
        throw std::runtime_error(aFile.string() + ": cannot be read");
    std::vector<TX509> certificates;
    while (TX509 certificate = ReadCertificate(file.get()))
        certificates.push_back(std::move(certificate));
    if (certificates.empty())
        throw std::runtime_error(aFile.string() + ": no certificate");
    return certificates;
}

} // namespace

TLoginExchange::TLoginExchange(const TConfig& aConfig) : iAutoLoginKeys(aConfig.iData)
{
    for (const TX509& certificate : ReadCertificates(aConfig.iCertificate))
        iIdentity.iChain.push_back(Ossl::CertificateDerL(certificate.get()));
    // The server's own certificates go first in the chain, the authorities after them. Each
    // authority is encoded before it is moved from.
    for (TX509& authority : ReadCertificates(aConfig.iAuthority)) {
        iIdentity.iChain.push_back(Ossl::CertificateDerL(authority.get()));
        iIdentity.iClientAuthorities.push_back(std::move(authority));
    }
    std::unique_ptr<FILE, int (*)(FILE*)> key(std::fopen(aConfig.iKey.c_str(), "r"), std::fclose);
    // A file that cannot be opened and one without a readable key both leave iKey null and end in
    // the one error below.
    if (key != nullptr)
        iIdentity.iKey.reset(PEM_read_PrivateKey(key.get(), nullptr, nullptr, nullptr));
    if (iIdentity.iKey == nullptr)
        throw std::runtime_error(aConfig.iKey.string() + ": no key");
    if (aConfig.iCertificateFirst)
        iIdentity.iPreferredMethod = LoginMessages::ECertificate;
    for (const auto& [address, user] : aConfig.iUsers) {
        if (!user.iScram.empty())
            iUsers.AddScramUser(address, ParseVerifier(address, user.iScram));
        if (user.iCertificateLogin)
            iUsers.AddCertificateUser(address);
    }
    iAutoLoginKeys.Attach(iUsers);
}

std::unique_ptr<PravikPeer::TLoginServer> TLoginExchange::NewLogin()
{
    return std::make_unique<PravikPeer::TLoginServer>(iUsers, iIdentity);
}

bool TLoginExchange::Process(PravikPeer::TLoginServer& aLogin, const std::string& aMessage,
                             std::string& aAnswer)
{
    std::lock_guard lock(iLock);
    TBytes answer;
    bool accepted = false;
    try {
        accepted = aLogin.ProcessL(reinterpret_cast<const TUint8*>(aMessage.data()),
                                   aMessage.size(), answer);
    } catch (...) {
        // A message the login cannot take ends it, as a refusal does.
        accepted = false;
    }
    // Copied on refusal too, so the caller gets whatever answer ProcessL had written by then.
    aAnswer.assign(answer.begin(), answer.end());
    return accepted;
}

void TLoginExchange::UseVerifier(const std::string& aAddress, const std::string& aVerifier)
{
    // Parsed before the lock is taken: a bad verifier throws with the records untouched.
    const TScramSecrets secrets = ParseVerifier(aAddress, aVerifier);
    std::lock_guard lock(iLock);
    iUsers.AddScramUser(aAddress, secrets);
}

std::string MakeVerifier(const std::string& aPassword)
{
    // A fresh salt each time, so the same password gives a different verifier from one call to the
    // next.
    const TBytes salt = Ossl::RandomL(KSaltLength);
    const TScramSecrets secrets =
        TScram::SecretsL(SecretOf(aPassword), std::string(salt.begin(), salt.end()), KIterations);
    return KPrefix + std::to_string(secrets.iIterations) + ":" +
           Base64(salt.data(), salt.size()) + "$" +
           Base64(secrets.iStoredKey.data(), secrets.iStoredKey.size()) + ":" +
           Base64(secrets.iServerKey.data(), secrets.iServerKey.size());
}

} // namespace pttserver
