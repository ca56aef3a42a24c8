/*
 * Runs either side of the password exchange by stepping a GNU SASL session and answering its
 * requests for values. NewClientL and NewServerL fill the object before StartL opens the session,
 * because the library then reads it through Callback and Property. StepL passes the peer's message
 * in and hands the reply out; an error raised in a callback meanwhile travels back to it in
 * iError. SecretsL stands apart: it is static and needs no session.
 */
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
    // EVP_EncodeBlock also writes a closing zero that its result does not count, hence the extra
    // byte: 32 bytes of input reserve 4 * 11 + 1 = 45 characters, and the resize below keeps 44.
    std::string out(4 * ((aLength + 2) / 3) + 1, '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), aData,
                                        int(aLength));
    if (written < 0)
        User::Leave(KErrCryptoLibrary);
    out.resize(std::size_t(written));
    return out;
}

// Keeps lack of memory apart from other library failures, which become KErrCryptoLibrary. StepL
// judges its result itself, since a refused login is an outcome there and not an error.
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
    // The session runs inside the context, so it has to end first. Either pointer is still null
    // when StartL left before setting it.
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
    // The hook is how the static Callback finds this object. It can only be set once the session
    // exists; a request arriving earlier finds no object and gets GSASL_NO_CALLBACK.
    gsasl_session_hook_set(iSession, this);
}

std::unique_ptr<TScram> TScram::NewClientL(const std::string& aName, const TSecret& aPassword,
                                           const TBytes& aBinding)
{
    std::unique_ptr<TScram> self(new TScram);
    self->iName = aName;
    self->iPassword = aPassword;
    self->iBinding = Base64L(aBinding.data(), aBinding.size());
    self->StartL(false);
    return self;
}

std::unique_ptr<TScram> TScram::NewServerL(TLookup aLookup, const TBytes& aBinding)
{
    std::unique_ptr<TScram> self(new TScram);
    self->iLookup = std::move(aLookup);
    self->iBinding = Base64L(aBinding.data(), aBinding.size());
    // One random key for the life of this object; Property derives the salts of unknown names from
    // it.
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
    const Gsasl_property property = aProperty;
    // Both sides answer this one with the same kind of value: the base64 text made from aBinding.
    // If the two sides were given different bindings, the exchange fails.
    if (property == GSASL_CB_TLS_EXPORTER)
        return gsasl_property_set(aSession, property, iBinding.c_str());
    if (!iServer) {
        if (property == GSASL_AUTHID)
            return gsasl_property_set(aSession, property, iName.c_str());
        if (property == GSASL_PASSWORD) {
            // The library wants a zero-terminated string, so the password is copied for the call.
            // The library keeps its own copy, and this one is wiped before returning.
            const std::string password(reinterpret_cast<const char*>(iPassword.data()),
                                       iPassword.size());
            const int result = gsasl_property_set(aSession, property, password.c_str());
            OPENSSL_cleanse(const_cast<char*>(password.data()), password.size());
            return result;
        }
        return GSASL_NO_CALLBACK;
    }
    // Only these four requests go on to the user lookup; for others the library is told that there
    // is no answer. The default case of the switch below relies on this, as only the stored key is
    // left for it.
    if (property != GSASL_SCRAM_ITER && property != GSASL_SCRAM_SALT &&
        property != GSASL_SCRAM_SERVERKEY && property != GSASL_SCRAM_STOREDKEY)
        return GSASL_NO_CALLBACK;
    // gsasl_property_fast reads what the session already holds without calling back, so this
    // cannot re-enter Callback. A missing name becomes empty and is looked up like any other.
    const char* authid = gsasl_property_fast(aSession, GSASL_AUTHID);
    iName = authid != nullptr ? authid : "";
    TScramSecrets secrets;
    // The lookup runs anew for each of the four values requested, so iLookup can be called several
    // times in one login and has to give consistent answers.
    if (!iLookup(iName, secrets)) {
        // A salt that depends on the name alone and keys nobody has.
        const TSecret salt = Ossl::HmacSha256L(
            iDecoyKey.data(), iDecoyKey.size(), reinterpret_cast<const TUint8*>(iName.data()),
            iName.size());
        // The HMAC gives 32 bytes; the first 16 serve as the salt.
        secrets.iSalt.assign(reinterpret_cast<const char*>(salt.data()), 16);
        secrets.iIterations = KDecoyIterations;
        secrets.iStoredKey = TSecret(32);
        secrets.iServerKey = TSecret(32);
        Ossl::RandomL(secrets.iStoredKey.data(), 32);
        Ossl::RandomL(secrets.iServerKey.data(), 32);
    }
    std::string value;
    switch (property) {
    case GSASL_SCRAM_ITER:
        value = std::to_string(secrets.iIterations);
        break;
    case GSASL_SCRAM_SALT:
        value = Base64L(reinterpret_cast<const TUint8*>(secrets.iSalt.data()),
                        secrets.iSalt.size());
        break;
    case GSASL_SCRAM_SERVERKEY:
        value = Base64L(secrets.iServerKey.data(), secrets.iServerKey.size());
        break;
    default:
        value = Base64L(secrets.iStoredKey.data(), secrets.iStoredKey.size());
        break;
    }
    return gsasl_property_set(aSession, property, value.c_str());
}

TScram::TStep TScram::StepL(const TBytes& aIn, TBytes& aOut)
{
    char* out = nullptr;
    std::size_t outLength = 0;
    // Cleared for each step, so an error kept from an earlier step is not raised again.
    iError = KErrNone;
    const int result =
        gsasl_step(iSession, reinterpret_cast<const char*>(aIn.data()), aIn.size(), &out,
                   &outLength);
    // A leave kept by Callback takes precedence over the library's own result, because Callback
    // reports every leave as GSASL_MALLOC_ERROR. Only without one does that code mean a real lack
    // of memory. The output is freed first, as the leave would skip it.
    if (iError != KErrNone || result == GSASL_MALLOC_ERROR) {
        gsasl_free(out);
        User::Leave(iError != KErrNone ? iError : KErrNoMemory);
    }
    // Without an output buffer the length is ignored and aOut becomes empty.
    aOut.assign(reinterpret_cast<const TUint8*>(out),
                reinterpret_cast<const TUint8*>(out) + (out != nullptr ? outLength : 0));
    gsasl_free(out);
    if (result == GSASL_NEEDS_MORE)
        return EMore;
    // Any other library result, such as a wrong proof or a malformed message, is EFailed and does
    // not leave.
    return result == GSASL_OK ? EDone : EFailed;
}

std::string TScram::Name() const
{
    return iName;
}

TSecret TScram::SaltedPasswordL() const
{
    // The library keeps this value as hex text, 64 digits for the 32 bytes of SHA-256. It is
    // absent until the client session has derived it, which gives KErrSecurityState.
    const char* hex = gsasl_property_fast(iSession, GSASL_SCRAM_SALTED_PASSWORD);
    if (hex == nullptr)
        User::Leave(KErrSecurityState);
    char* raw = nullptr;
    std::size_t length = 0;
    LeaveOnGsasl(gsasl_hex_to(hex, std::strlen(hex), &raw, &length));
    TSecret salted(reinterpret_cast<const TUint8*>(raw), length);
    // The decoded bytes are wiped before they go back to the heap; the caller's copy is the
    // TSecret.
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
    // The password copy, the salted password and the client key are wiped before the result is
    // checked, because LeaveOnGsasl may leave and skip what follows.
    OPENSSL_cleanse(const_cast<char*>(password.data()), password.size());
    OPENSSL_cleanse(salted, sizeof salted);
    OPENSSL_cleanse(clientKey, sizeof clientKey);
    LeaveOnGsasl(result);
    TScramSecrets secrets;
    secrets.iSalt = aSalt;
    secrets.iIterations = aIterations;
    // The buffers have room for the library's largest hash; SHA-256 fills only the first 32 bytes.
    secrets.iStoredKey.Assign(reinterpret_cast<const TUint8*>(storedKey), 32);
    secrets.iServerKey.Assign(reinterpret_cast<const TUint8*>(serverKey), 32);
    OPENSSL_cleanse(serverKey, sizeof serverKey);
    OPENSSL_cleanse(storedKey, sizeof storedKey);
    return secrets;
}
