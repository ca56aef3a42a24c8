/*
 * Makes a P-521 key pair in steps driven by the caller, then exports its public point and signs
 * with it. InitL comes first, and StepL is then called until it returns true or sets an error.
 * iState picks the work of each step, and Key() gives out the pair only in EReady, so the methods
 * that use the key refuse until the pair check has passed.
 */
#include "offmsgkeygen.h"

#include <openssl/core_names.h>
#include <openssl/err.h>

#include <cstring>

#include "common/cms.h"
#include "common/names.h"
#include "cryptoapi/errors.h"
#include "cryptoapi/securityerrors.h"
#include "kvcommon/leave.h"

namespace {

constexpr char KSecp521r1[] = "1.3.132.0.35";
constexpr TInt KEcdsaWithSha256 = 2;

// A null pointer passes only with length zero; a negative length is refused before a cast could
// turn it into a huge size_t.
bool IsArgument(const TUint8* aData, TInt aLength)
{
    return aLength >= 0 && (aData != nullptr || aLength == 0);
}

} // namespace

CBaseCryptoObject* COffMsgKeyGen::NewL(MCryptoHost* aHost)
{
    THeldPtr<COffMsgKeyGen> self(new COffMsgKeyGen(aHost));
    self->SetType(ECryptoTypeOffMsgKeyGenerator);
    return NamedL(self.release(), KNameOffMsgKeyGen, sizeof KNameOffMsgKeyGen);
}

void COffMsgKeyGen::Release()
{
    delete this;
}

COffMsgKeyGen::~COffMsgKeyGen()
{
    Reset();
}

// Leaves the passwords, token secret and certificate alone, which is why InitL drops the
// certificate itself.
void COffMsgKeyGen::Reset()
{
    EVP_PKEY_CTX_free(iContext);
    iContext = nullptr;
    iKey.reset();
    iState = EIdle;
}

TInt COffMsgKeyGen::InitL(const char* aCurveOid)
{
    if (aCurveOid == nullptr || std::strcmp(aCurveOid, KSecp521r1) != 0)
        return KErrCryptoNotSupported;
    Reset();
    iCertificate.reset();
    iState = EParameters;
    return KErrNone;
}

// Does one state's work per call. False with KErrNone means call again, so after InitL the third
// successful call returns true; a failure goes back to EIdle and needs InitL again.
TBool COffMsgKeyGen::StepL(TInt& aError)
{
    aError = KErrNone;
    switch (iState) {
    case EIdle:
        aError = KErrCryptoNotInitialised;
        return false;
    case EParameters:
        iContext = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
        if (iContext == nullptr || EVP_PKEY_keygen_init(iContext) != 1 ||
            EVP_PKEY_CTX_set_group_name(iContext, "P-521") != 1)
            break;
        iState = EPair;
        return false;
    case EPair: {
        EVP_PKEY* key = nullptr;
        if (EVP_PKEY_generate(iContext, &key) != 1)
            break;
        // iKey owns the pair from here, so a failure below frees it through Reset. The check needs
        // a context built from the key itself.
        iKey.reset(key);
        EVP_PKEY_CTX_free(iContext);
        iContext = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
        if (iContext == nullptr)
            break;
        iState = ECheck;
        return false;
    }
    case ECheck:
        if (EVP_PKEY_check(iContext) != 1)
            break;
        EVP_PKEY_CTX_free(iContext);
        iContext = nullptr;
        iState = EReady;
        return true;
    case EReady:
        return true;
    }
    // Each break lands here. OpenSSL's error queue is per thread, and emptying it keeps these
    // errors from showing up after a later call.
    ERR_clear_error();
    Reset();
    aError = KErrCryptoLibrary;
    return false;
}

void COffMsgKeyGen::SetPasswordPairL(const TUint8* aPassword, TInt aLength, const TUint8*,
                                     TInt)
{
    SetStorePasswordL(aPassword, aLength);
}

TInt COffMsgKeyGen::SetStorePasswordL(const TUint8* aPassword, TInt aLength)
{
    if (!IsArgument(aPassword, aLength))
        return KErrCryptoArgument;
    iStorePassword.Assign(aPassword, std::size_t(aLength));
    return KErrNone;
}

void COffMsgKeyGen::SetKeyPasswordL(const TUint8* aPassword, TInt aLength)
{
    SetStorePasswordL(aPassword, aLength);
}

// Returns the encoded public point, not the private key. The first query gives only the length, 1
// + 66 + 66 = 133 bytes for an uncompressed P-521 point, and the second fills a buffer of that
// size.
CKVString* COffMsgKeyGen::KeyPairL(TInt* aError)
{
    TInt error = KErrCryptoNotInitialised;
    CKVString* result = nullptr;
    std::size_t length = 0;
    if (Key() != nullptr &&
        EVP_PKEY_get_octet_string_param(Key(), OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, nullptr, 0,
                                        &length) == 1) {
        THeldPtr<CBufData> point(CBufData::NewL(TInt(length)));
        if (EVP_PKEY_get_octet_string_param(Key(), OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY,
                                            point->Ptr(), length, &length) != 1 ||
            length != std::size_t(point->Length()))
            User::Leave(KErrCryptoLibrary);
        result = point.release();
        error = KErrNone;
    }
    if (aError != nullptr)
        *aError = error;
    return result;
}

CKVString* COffMsgKeyGen::SignL(const TUint8* aData, TInt aLength, TInt aScheme, TInt* aError)
{
    TInt error = KErrNone;
    CKVString* result = nullptr;
    if (aScheme != KEcdsaWithSha256)
        error = KErrCryptoNotSupported;
    else if (!IsArgument(aData, aLength))
        error = KErrCryptoArgument;
    else if (Key() == nullptr)
        error = KErrCryptoNotInitialised;
    else {
        const TBytes signature = Ossl::SignL(Key(), aData, std::size_t(aLength));
        result = CBufData::NewFromDataL(signature.data(), TInt(signature.size()));
    }
    if (aError != nullptr)
        *aError = error;
    return result;
}

TInt COffMsgKeyGen::SetCertificateL(const CBaseCertificate& aCertificate, TInt)
{
    if (Key() == nullptr)
        return KErrCryptoNotInitialised;
    TX509 cert = Cms::X509Of(aCertificate);
    if (!cert)
        return KErrSecurityMalformed;
    // iCertificate is replaced only after this match, so a refused certificate leaves the earlier
    // one in place.
    if (X509_check_private_key(cert.get(), Key()) != 1) {
        ERR_clear_error();
        return KErrSecurityUntrusted;
    }
    iCertificate = std::move(cert);
    return KErrNone;
}

TInt COffMsgKeyGen::SetPartialSecretL(const TUint8* aSecret, TInt aLength,
                                      const TUint8* aTokenSecret, TInt aTokenLength)
{
    if (!IsArgument(aSecret, aLength) || !IsArgument(aTokenSecret, aTokenLength) ||
        aTokenLength == 0)
        return KErrCryptoArgument;
    // The lengths are compared first because CRYPTO_memcmp reads the same count from both sides.
    if (std::size_t(aLength) != iStorePassword.size() ||
        (aLength > 0 && CRYPTO_memcmp(aSecret, iStorePassword.data(), std::size_t(aLength)) != 0))
        return KErrSecurityWrongSecret;
    iTokenSecret.Assign(aTokenSecret, std::size_t(aTokenLength));
    return KErrNone;
}
