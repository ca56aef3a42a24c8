#include "scram.h"

#include <gsasl.h>
#include <openssl/evp.h>

#include <cstring>

#include "common/ossl.h"
#include "cryptoapi/errors.h"
#include "cryptoapi/securityerrors.h"
#include "kvcommon/errors.h"
#include "kvcommon/leave.h"

namespace {

constexpr char KMechanism[] = "SCRAM-SHA-256-PLUS";
constexpr TUint KDecoyIterations = 4096;

std::string Base64L(const TUint8* aData, std::size_t aLength)
{
    std::string out(4 * ((aLength + 2) / 3) + 1, '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), aData,
                                        int(aLength));
    if (written < 0)
        User::Leave(KErrCryptoLibrary);
    out.resize(std::size_t(written));
    return out;
}

void LeaveOnGsasl(int aResult)
{
    if (aResult == GSASL_MALLOC_ERROR)
        User::LeaveNoMemory();
    if (aResult != GSASL_OK)
        User::Leave(KErrCryptoLibrary);
}

} // namespace

TScram::~TScram()
{
    OPENSSL_cleanse(iServerKey.data(), iServerKey.size());
    OPENSSL_cleanse(iStoredKey.data(), iStoredKey.size());
    if (iSession != nullptr)
        gsasl_finish(iSession);
    if (iContext != nullptr)
        gsasl_done(iContext);
}

void TScram::StartL(bool aServer)
{
    iServer = aServer;
    LeaveOnGsasl(gsasl_init(&iContext));
    gsasl_callback_set(iContext, &TScram::Callback);
    LeaveOnGsasl(aServer ? gsasl_server_start(iContext, KMechanism, &iSession)
                         : gsasl_client_start(iContext, KMechanism, &iSession));
    gsasl_session_hook_set(iSession, this);
}

std::unique_ptr<TScram> TScram::NewClientL(const std::string& aName, const TSecret& aPassword,
                                           const TBytes& aBinding)
{
    std::unique_ptr<TScram> self(new TScram);
    self->iName = aName;
    // Kept with its terminating zero, so that handing it over allocates nothing.
    self->iPassword = TSecret(aPassword.size() + 1);
    if (!aPassword.empty())
        std::memcpy(self->iPassword.data(), aPassword.data(), aPassword.size());
    self->iBinding = Base64L(aBinding.data(), aBinding.size());
    self->StartL(false);
    return self;
}

std::unique_ptr<TScram> TScram::NewServerL(TLookup aLookup, const TBytes& aBinding)
{
    std::unique_ptr<TScram> self(new TScram);
    self->iLookup = std::move(aLookup);
    self->iBinding = Base64L(aBinding.data(), aBinding.size());
    self->iDecoyKey = TSecret(32);
    Ossl::RandomL(self->iDecoyKey.data(), self->iDecoyKey.size());
    self->StartL(true);
    return self;
}

int TScram::Callback(Gsasl*, Gsasl_session* aSession, Gsasl_property aProperty)
{
    auto* self = static_cast<TScram*>(gsasl_session_hook_get(aSession));
    if (self == nullptr)
        return GSASL_NO_CALLBACK;
    // A leave may not cross the C library: it is kept and raised again once
    // the step returns, whatever the mechanism made of the refusal.
    const TInt error = TrapLeave([&] { self->iResult = self->Property(aSession, aProperty); });
    if (error != KErrNone) {
        if (self->iError == KErrNone)
            self->iError = error;
        return GSASL_MALLOC_ERROR;
    }
    return self->iResult;
}

int TScram::Property(Gsasl_session* aSession, Gsasl_property aProperty)
{
    // Nothing here allocates: the library does not clean up after a
    // callback that fails.
    if (aProperty == GSASL_CB_TLS_EXPORTER)
        return gsasl_property_set(aSession, aProperty, iBinding.c_str());
    if (!iServer) {
        if (aProperty == GSASL_AUTHID)
            return gsasl_property_set(aSession, aProperty, iName.c_str());
        if (aProperty == GSASL_PASSWORD)
            return gsasl_property_set(aSession, aProperty,
                                      reinterpret_cast<const char*>(iPassword.data()));
        return GSASL_NO_CALLBACK;
    }
    if (!iPrepared)
        return GSASL_NO_CALLBACK;
    switch (aProperty) {
    case GSASL_SCRAM_ITER:
        return gsasl_property_set(aSession, aProperty, iIterations.c_str());
    case GSASL_SCRAM_SALT:
        return gsasl_property_set(aSession, aProperty, iSalt.c_str());
    case GSASL_SCRAM_SERVERKEY:
        return gsasl_property_set(aSession, aProperty, iServerKey.c_str());
    case GSASL_SCRAM_STOREDKEY:
        return gsasl_property_set(aSession, aProperty, iStoredKey.c_str());
    default:
        return GSASL_NO_CALLBACK;
    }
}

bool TScram::NameOf(const TBytes& aClientFirst, std::string& aName)
{
    // gs2-header "," [authzid] "," "n=" saslname "," "r=" ... (RFC 5802).
    const std::string text(aClientFirst.begin(), aClientFirst.end());
    const std::size_t first = text.find(',');
    const std::size_t second = first == std::string::npos ? first : text.find(',', first + 1);
    if (second == std::string::npos || text.compare(second + 1, 2, "n=") != 0)
        return false;
    const std::size_t end = text.find(',', second + 3);
    if (end == std::string::npos)
        return false;
    std::string name;
    for (std::size_t at = second + 3; at < end; ++at) {
        if (text[at] != '=') {
            name += text[at];
        } else if (text.compare(at, 3, "=2C") == 0) {
            name += ',';
            at += 2;
        } else if (text.compare(at, 3, "=3D") == 0) {
            name += '=';
            at += 2;
        } else {
            return false;
        }
    }
    aName.swap(name);
    return true;
}

void TScram::PrepareServerL(const TBytes& aClientFirst)
{
    std::string name;
    if (!NameOf(aClientFirst, name))
        return;
    TScramSecrets secrets;
    if (!iLookup(name, secrets)) {
        // A salt that depends on the name alone and keys nobody has.
        const TSecret salt = Ossl::HmacSha256L(iDecoyKey.data(), iDecoyKey.size(),
                                               reinterpret_cast<const TUint8*>(name.data()),
                                               name.size());
        secrets.iSalt.assign(reinterpret_cast<const char*>(salt.data()), 16);
        secrets.iIterations = KDecoyIterations;
        secrets.iStoredKey = TSecret(32);
        secrets.iServerKey = TSecret(32);
        Ossl::RandomL(secrets.iStoredKey.data(), 32);
        Ossl::RandomL(secrets.iServerKey.data(), 32);
    }
    std::string iterations = std::to_string(secrets.iIterations);
    std::string salt = Base64L(reinterpret_cast<const TUint8*>(secrets.iSalt.data()),
                               secrets.iSalt.size());
    std::string serverKey = Base64L(secrets.iServerKey.data(), secrets.iServerKey.size());
    std::string storedKey = Base64L(secrets.iStoredKey.data(), secrets.iStoredKey.size());
    iName.swap(name);
    iIterations.swap(iterations);
    iSalt.swap(salt);
    iServerKey.swap(serverKey);
    iStoredKey.swap(storedKey);
    iPrepared = true;
}

TScram::TStep TScram::StepL(const TBytes& aIn, TBytes& aOut)
{
    if (iServer && !iPrepared)
        PrepareServerL(aIn);
    iError = KErrNone;
    char* out = nullptr;
    std::size_t outLength = 0;
    const int result =
        gsasl_step(iSession, reinterpret_cast<const char*>(aIn.data()), aIn.size(), &out,
                   &outLength);
    // The library's buffer goes back to it whatever happens next.
    const std::unique_ptr<char, void (*)(void*)> held(out, gsasl_free);
    if (iError != KErrNone || result == GSASL_MALLOC_ERROR)
        User::Leave(iError != KErrNone ? iError : KErrNoMemory);
    aOut.assign(reinterpret_cast<const TUint8*>(out),
                reinterpret_cast<const TUint8*>(out) + (out != nullptr ? outLength : 0));
    if (result == GSASL_NEEDS_MORE)
        return EMore;
    return result == GSASL_OK ? EDone : EFailed;
}

std::string TScram::Name() const
{
    return iName;
}

TSecret TScram::SaltedPasswordL() const
{
    const char* hex = gsasl_property_fast(iSession, GSASL_SCRAM_SALTED_PASSWORD);
    if (hex == nullptr)
        User::Leave(KErrSecurityState);
    char* raw = nullptr;
    std::size_t length = 0;
    LeaveOnGsasl(gsasl_hex_to(hex, std::strlen(hex), &raw, &length));
    TSecret salted(reinterpret_cast<const TUint8*>(raw), length);
    OPENSSL_cleanse(raw, length);
    gsasl_free(raw);
    return salted;
}

TScramSecrets TScram::SecretsL(const TSecret& aPassword, const std::string& aSalt,
                               TUint aIterations)
{
    const std::string password(reinterpret_cast<const char*>(aPassword.data()), aPassword.size());
    char salted[GSASL_HASH_MAX_SIZE];
    char clientKey[GSASL_HASH_MAX_SIZE];
    char serverKey[GSASL_HASH_MAX_SIZE];
    char storedKey[GSASL_HASH_MAX_SIZE];
    const int result = gsasl_scram_secrets_from_password(
        GSASL_HASH_SHA256, password.c_str(), aIterations, aSalt.data(), aSalt.size(), salted,
        clientKey, serverKey, storedKey);
    OPENSSL_cleanse(const_cast<char*>(password.data()), password.size());
    OPENSSL_cleanse(salted, sizeof salted);
    OPENSSL_cleanse(clientKey, sizeof clientKey);
    LeaveOnGsasl(result);
    TScramSecrets secrets;
    secrets.iSalt = aSalt;
    secrets.iIterations = aIterations;
    secrets.iStoredKey.Assign(reinterpret_cast<const TUint8*>(storedKey), 32);
    secrets.iServerKey.Assign(reinterpret_cast<const TUint8*>(serverKey), 32);
    OPENSSL_cleanse(serverKey, sizeof serverKey);
    OPENSSL_cleanse(storedKey, sizeof storedKey);
    return secrets;
}
