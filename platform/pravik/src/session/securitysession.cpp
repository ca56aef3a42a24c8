/*
 * Provides the user's certificate chain and signatures, from the smart card or from a key file
 * sealed with a PIN. PrepareL comes first: it takes the card if it can, else reads the chain file,
 * and either way fills iChain, which the certificate calls and OpenKeyL rely on. From then on
 * iCard decides the path: while it is set, PIN checks, PIN changes and signing go to the card;
 * otherwise OpenKeyL opens the key file and iKey keeps the result for SignL.
 */
#include "securitysession.h"

#include <openssl/err.h>
#include <openssl/pem.h>

#include "common/names.h"
#include "common/released.h"
#include "common/storefile.h"
#include "cryptoapi/errors.h"
#include "cryptoapi/securityerrors.h"
#include "kvcommon/leave.h"

namespace {

constexpr char KChainFile[] = "identity.crt";
constexpr char KKeyFile[] = "identity.key";
constexpr TInt KMinPinLength = 4;
constexpr TInt KMaxPinLength = 64;

struct TBioFree
{
    void operator()(BIO* aBio) const noexcept { BIO_free(aBio); }
};
using TBio = std::unique_ptr<BIO, TBioFree>;

TBio MemoryBioL(const TBytes& aBytes)
{
    TBio bio(BIO_new_mem_buf(aBytes.data(), int(aBytes.size())));
    if (!bio)
        User::Leave(KErrCryptoLibrary);
    return bio;
}

// The PEM password callback hands the PIN over as it is.
int PinCallback(char* aBuffer, int aSize, int, void* aPin)
{
    const auto* pin = static_cast<const TSecret*>(aPin);
    // A PIN too long for OpenSSL's buffer is not cut short, as a cut PIN would derive another key;
    // 0 goes back instead.
    if (pin->size() > std::size_t(aSize))
        return 0;
    if (!pin->empty())
        std::memcpy(aBuffer, pin->data(), pin->size());
    return int(pin->size());
}

bool PinShapeOk(const TUint8* aPin, TInt aLength)
{
    // Applies to a new PIN only: 3 bytes are refused, 4 to 64 pass, 65 are refused. An old PIN is
    // simply tried, whatever its length.
    return aPin != nullptr && aLength >= KMinPinLength && aLength <= KMaxPinLength;
}

} // namespace

CBaseCryptoObject* CSecuritySession::NewL(MCryptoHost* aHost)
{
    THeldPtr<CSecuritySession> self(new CSecuritySession(aHost));
    self->SetType(ECryptoTypeSecuritySession);
    return NamedL(self.release(), KNameSecuritySession, sizeof KNameSecuritySession);
}

void CSecuritySession::Release()
{
    delete this;
}

TInt CSecuritySession::PrepareL()
{
    // A failed look for the card has already cleared iCard and iPinVerified, so the rest sets up a
    // software session.
    if (PrepareCardL())
        return KErrNone;
    TBytes pem;
    TBytes sealedKey;
    // The key file is read here only to see that it is there; OpenKeyL reads it again when a PIN
    // comes.
    if (!StoreFile::ReadL(StoreFile::PathL(KChainFile), pem) ||
        !StoreFile::ReadL(StoreFile::PathL(KKeyFile), sealedKey))
        return KErrSecurityKeyFailed;
    std::vector<TX509> chain;
    TBio bio = MemoryBioL(pem);
    for (;;) {
        TX509 cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
        if (!cert)
            break;
        chain.push_back(std::move(cert));
    }
    // The loop ends on a failed read, normally at the end of the file, and that leaves an error in
    // the thread's OpenSSL queue which a later call could take for its own.
    ERR_clear_error();
    if (chain.empty())
        return KErrSecurityKeyFailed;
    iChain = std::move(chain);
    return KErrNone;
}

CBaseCertificate* CSecuritySession::CertificateL(TInt, TInt)
{
    // Gives the user's own certificate whatever index is asked for; SignerCertificateL reaches the
    // rest of the chain.
    if (iChain.empty() || Host() == nullptr)
        return nullptr;
    auto* object = dynamic_cast<CBaseCertificate*>(
        Host()->CreateObjectL(22, ECryptoTypeCertificate));
    if (object == nullptr)
        return nullptr;
    // The certificate comes from another module: given back, not deleted.
    TReleased<CBaseCertificate> cert(object);
    const TBytes der = Ossl::CertificateDerL(iChain.front().get());
    if (cert->ParseDerL(der.data(), TInt(der.size())) != 0)
        return nullptr;
    return cert.release();
}

TInt CSecuritySession::OpenKeyL(const TUint8* aPin, TInt aLength, TPkey& aKey, bool aCount)
{
    // Tested first, so once locked even the right PIN is refused. The first and second wrong PIN
    // give KErrSecurityWrongSecret, the third KErrSecurityLocked, and from then on the reset below
    // is out of reach.
    if (iWrongPins >= KMaxPinTries)
        return KErrSecurityLocked;
    if (iChain.empty())
        return KErrSecurityKeyFailed;
    TBytes sealedKey;
    if (!StoreFile::ReadL(StoreFile::PathL(KKeyFile), sealedKey))
        return KErrSecurityKeyFailed;
    TSecret pin;
    if (aPin != nullptr && aLength > 0)
        pin.Assign(aPin, std::size_t(aLength));
    TBio bio = MemoryBioL(sealedKey);
    TPkey key(PEM_read_bio_PrivateKey(bio.get(), nullptr, PinCallback, &pin));
    ERR_clear_error();
    // A key that does not match the certificate is as good as a wrong PIN.
    if (!key || EVP_PKEY_eq(key.get(), X509_get0_pubkey(iChain.front().get())) != 1) {
        if (!aCount)
            return KErrSecurityWrongSecret;
        ++iWrongPins;
        return iWrongPins >= KMaxPinTries ? KErrSecurityLocked : KErrSecurityWrongSecret;
    }
    // A success without counting, as from OpenWithPasswordL, clears the count too.
    iWrongPins = 0;
    aKey = std::move(key);
    return KErrNone;
}

TInt CSecuritySession::SetPinL(const TUint8* aPin, TInt aLength)
{
    if (iCard)
        return SetCardPinL(aPin, aLength);
    TPkey key;
    const TInt result = OpenKeyL(aPin, aLength, key);
    // A wrong PIN leaves a key opened earlier in place.
    if (result == KErrNone)
        iKey = std::move(key);
    return result;
}

TInt CSecuritySession::OpenWithPasswordL(const TUint8* aPassword, TInt aLength)
{
    if (iCard)
        return KErrSecurityKeyFailed;
    // With the key already open the password is not looked at.
    if (iKey)
        return KErrNone;
    TPkey key;
    const TInt result = OpenKeyL(aPassword, aLength, key, false);
    if (result == KErrNone)
        iKey = std::move(key);
    return result;
}

TInt CSecuritySession::ChangePinL(const TUint8* aOld, TInt aOldLength, const TUint8* aNew,
                                  TInt aNewLength)
{
    // Checked before the old PIN is tried, so a new one of the wrong length costs no try.
    if (!PinShapeOk(aNew, aNewLength))
        return KErrSecurityKeyFailed;
    if (iCard)
        return ChangeCardPinL(aOld, aOldLength, aNew, aNewLength);
    TPkey key;
    const TInt result = OpenKeyL(aOld, aOldLength, key);
    if (result != KErrNone)
        return result;
    TSecret pin(aNew, std::size_t(aNewLength));
    TBio bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_PKCS8PrivateKey(bio.get(), key.get(), EVP_aes_256_cbc(), nullptr,
                                              0, PinCallback, &pin) != 1)
        User::Leave(KErrCryptoLibrary);
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &data);
    // data points into the bio's own buffer, so bio must live until the write is done. iKey is set
    // only afterwards, so a write that leaves keeps it as it was.
    StoreFile::WriteL(StoreFile::PathL(KKeyFile), reinterpret_cast<const TUint8*>(data),
                      std::size_t(length));
    iKey = std::move(key);
    return KErrNone;
}

TInt CSecuritySession::ChangeSecondPinL(const TUint8*, TInt, const TUint8*, TInt)
{
    // A software key has one PIN only, and so has the card: its applet
    // changes no other.
    return KErrSecurityKeyFailed;
}

CKVString* CSecuritySession::SignerCertificateL(TInt aIndex)
{
    // Index 0 is the user's certificate and its authorities follow: with three in the chain, 0 to
    // 2 answer and 3 gives null.
    if (aIndex < 0 || std::size_t(aIndex) >= iChain.size())
        return nullptr;
    const TBytes der = Ossl::CertificateDerL(iChain[std::size_t(aIndex)].get());
    return CBufData::NewFromDataL(der.data(), TInt(der.size()));
}

CKVString* CSecuritySession::SignL(const TUint8* aData, TInt aLength, TInt* aError)
{
    TInt ignored = 0;
    // Lets the code below, and CardSignL, set the error without asking whether the caller passed
    // aError.
    TInt& error = aError != nullptr ? *aError : ignored;
    error = KErrNone;
    if (iCard)
        return CardSignL(aData, aLength, error);
    if (!iKey) {
        error = KErrSecurityState;
        return nullptr;
    }
    // Null is refused even with length 0, so signing empty data takes a pointer that is not null.
    if (aData == nullptr || aLength < 0) {
        error = KErrCryptoArgument;
        return nullptr;
    }
    const TBytes signature = Ossl::SignL(iKey.get(), aData, std::size_t(aLength));
    return CBufData::NewFromDataL(signature.data(), TInt(signature.size()));
}
