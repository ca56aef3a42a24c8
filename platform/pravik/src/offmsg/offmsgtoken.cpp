/*
 * Keeps one user's offline-message key, opens envelopes with it and hands out attachment streams.
 * SetUserL derives the file path from the address and must come first; LoadL, ImportL and
 * CreateFromKeyL then go through AdoptL, which makes a fresh, still locked state and passes a key
 * object for it to the callback. UnlockL takes that key object and the secret and opens the state,
 * which the envelope methods reach through OpenL. iStateLock guards which state is current and the
 * state's own iLock guards its contents; iStateLock may be taken inside iLock, not the other way
 * round.
 */
#include "offmsgtoken.h"

#include <sys/stat.h>

#include "cipherstreams.h"
#include "common/address.h"
#include "common/cms.h"
#include "common/names.h"
#include "common/storefile.h"
#include "cryptoapi/errors.h"
#include "cryptoapi/securityerrors.h"
#include "envelopebuilder.h"
#include "keygen/offmsgkeygen.h"
#include "kvcommon/leave.h"
#include "tokenfile.h"

namespace {

constexpr TInt KMaxAddress = 1024;

// Null is accepted only with length 0, so an empty buffer is a valid argument; a negative length
// is refused before it is cast to std::size_t.
bool IsArgument(const TUint8* aData, TInt aLength)
{
    return aLength >= 0 && (aData != nullptr || aLength == 0);
}

// The token file's name comes from a digest of the address, so no address
// can make it name anything else.
std::string TokenNameOf(const std::string& aAddress)
{
    // The digest is taken over the folded address, so spellings that fold alike share one token
    // file.
    const std::string folded = FoldedAddress(aAddress);
    const TBytes digest =
        Ossl::Sha256L(reinterpret_cast<const TUint8*>(folded.data()), folded.size());
    static constexpr char KHex[] = "0123456789abcdef";
    std::string name = "offmsg-";
    // The first 12 digest bytes give 24 hex digits, high half first (0xA3 becomes "a3"), so a name
    // has 7 + 24 + 4 = 35 characters. Another count or order would no longer find the tokens
    // already stored.
    for (std::size_t i = 0; i < 12; ++i) {
        name += KHex[digest[i] >> 4];
        name += KHex[digest[i] & 15];
    }
    return name + ".p12";
}

// A token file from outside: a regular file of bounded size.
bool ReadTokenFileL(const char* aPath, TBytes& aFile)
{
    struct stat info{};
    if (aPath == nullptr || *aPath == 0 || ::stat(aPath, &info) != 0 || !S_ISREG(info.st_mode) ||
        std::size_t(info.st_size) > TokenFile::KMaxSize)
        return false;
    // A leave while reading becomes a plain false here. The check after it needs no secret: it
    // shows that the file is one PKCS#12 structure, not that the user's secret will open it.
    return TrapLeave([&] { StoreFile::ReadL(aPath, aFile); }) == KErrNone &&
           TokenFile::IsTokenFile(aFile);
}

} // namespace

CBaseCryptoObject* COffMsgToken::NewL(MCryptoHost* aHost)
{
    THeldPtr<COffMsgToken> self(new COffMsgToken(aHost));
    self->SetType(ECryptoTypeOffMsgToken);
    return NamedL(self.release(), KNameOffMsgToken, sizeof KNameOffMsgToken);
}

void COffMsgToken::Release()
{
    delete this;
}

// Gives out a counted copy, so the caller's state stays alive even if SetCurrent replaces it a
// moment later. The caller still has to take the state's iLock before touching the key,
// certificate or file.
std::shared_ptr<TTokenState> COffMsgToken::Current() const
{
    const std::lock_guard lock(iStateLock);
    return iState;
}

void COffMsgToken::SetCurrent(std::shared_ptr<TTokenState> aState)
{
    const std::lock_guard lock(iStateLock);
    // The swap leaves the old state in the parameter, which is destroyed after the guard, so a key
    // freed by this call is not freed under iStateLock.
    iState.swap(aState);
}

void COffMsgToken::SetUserL(const TUint8* aAddress, TInt aLength, TInt, TInt)
{
    if (aAddress == nullptr || aLength <= 0 || aLength > KMaxAddress)
        User::Leave(KErrCryptoArgument);
    std::string address(reinterpret_cast<const char*>(aAddress), std::size_t(aLength));
    // The steps that may leave come before any member changes, so a failure keeps the former user
    // whole.
    iPath = StoreFile::PathL(TokenNameOf(address).c_str());
    iAddress = std::move(address);
    // The open state belonged to the former path, so it is dropped; key objects already handed out
    // keep their own reference to it.
    SetCurrent(nullptr);
    iMaySetPassword = false;
}

std::shared_ptr<TTokenState> COffMsgToken::StateOf(const MKeyObject* aKey)
{
    // Null and keys of another kind, such as a CContentKey, both end up as null here.
    const auto* key = dynamic_cast<const CTokenKey*>(aKey);
    return key == nullptr ? nullptr : key->State();
}

TInt COffMsgToken::AdoptL(TBytes aFile)
{
    auto state = std::make_shared<TTokenState>();
    state->iFile = std::move(aFile);
    // NewL may leave, so it runs before SetCurrent and a failure keeps the former state. The new
    // state has no key yet, so HasToken says false until UnlockL succeeds.
    THeldPtr<CTokenKey> key(CTokenKey::NewL(state));
    SetCurrent(std::move(state));
    iMaySetPassword = false;
    if (iCallBack != nullptr)
        iCallBack->CallBackL(key.release(), KErrNone);
    return KErrNone;
}

TInt COffMsgToken::LoadL(const char*)
{
    if (iPath.empty())
        return KErrCryptoNotInitialised;
    TBytes file;
    // A user without a stored token is not an error: the call ends with KErrNone and the callback
    // is not told.
    if (!StoreFile::ReadL(iPath, file))
        return KErrNone;
    return AdoptL(std::move(file));
}

TInt COffMsgToken::UnlockL(const MKeyObject* aKey, const TUint8* aSecret, TInt aLength)
{
    std::shared_ptr<TTokenState> state = StateOf(aKey);
    if (!state)
        return KErrCryptoNotInitialised;
    if (!IsArgument(aSecret, aLength))
        return KErrCryptoArgument;
    const std::lock_guard lock(state->iLock);
    // TokenFile::OpenL changes the key and certificate only on success, so a wrong secret does not
    // close a stored token that is already open.
    const TInt error = state->iCard
                           ? UnlockCardL(*state, aSecret, aLength)
                           : TokenFile::OpenL(state->iFile, TSecret(aSecret, std::size_t(aLength)),
                                              state->iKey, state->iCert);
    // Whichever state aKey stands for becomes the current one. This takes iStateLock while iLock
    // is held, which fixes the order of the two locks.
    if (error == KErrNone)
        SetCurrent(state);
    return error;
}

TBool COffMsgToken::HasToken()
{
    const std::shared_ptr<TTokenState> state = Current();
    if (!state)
        return false;
    const std::lock_guard lock(state->iLock);
    // A loaded state that is still locked has no key and counts as no token.
    return state->iKey != nullptr;
}

// Needs an open current state, which ChangePasswordL gets from UnlockL and SetPasswordL from its
// HasToken check.
TInt COffMsgToken::ReprotectL(const TSecret& aSecret)
{
    const std::shared_ptr<TTokenState> state = Current();
    const std::lock_guard lock(state->iLock);
    // A key on the card never leaves it.
    if (state->iCard)
        return KErrCryptoNotSupported;
    TBytes file = TokenFile::MakeL(state->iKey.get(), state->iCert.get(), aSecret);
    // The file goes to disk before it replaces iFile: if the write leaves, memory still holds the
    // file that opens with the old secret.
    StoreFile::WriteL(iPath, file);
    state->iFile = std::move(file);
    return KErrNone;
}

TInt COffMsgToken::ChangePasswordL(const MKeyObject* aKey, const TUint8* aOld, TInt aOldLength,
                                   const TUint8* aNew, TInt aNewLength)
{
    // Checked first, so an empty new secret is refused before a card could count a wrong old PIN.
    if (!IsArgument(aNew, aNewLength) || aNewLength == 0)
        return KErrCryptoArgument;
    if (const std::shared_ptr<TTokenState> state = StateOf(aKey); state && state->iCard) {
        const std::lock_guard lock(state->iLock);
        const TInt error = ChangeCardPinL(*state, aOld, aOldLength, aNew, aNewLength);
        if (error == KErrNone)
            SetCurrent(state);
        return error;
    }
    // The old secret must open the stored token, whatever is open now.
    if (TInt error = UnlockL(aKey, aOld, aOldLength); error != KErrNone)
        return error;
    return ReprotectL(TSecret(aNew, std::size_t(aNewLength)));
}

TInt COffMsgToken::PrepareSetPasswordL()
{
    // The permission lets SetPasswordL set a new secret without the old one. It is given only
    // while a token is open and serves once; SetUserL, AdoptL and DeleteTokenL withdraw it.
    if (!HasToken())
        return KErrSecurityState;
    iMaySetPassword = true;
    return KErrNone;
}

TInt COffMsgToken::SetPasswordL(const MKeyObject* aKey, const TUint8* aSecret, TInt aLength)
{
    if (!IsArgument(aSecret, aLength) || aLength == 0)
        return KErrCryptoArgument;
    // aKey must stand for the very state that is current, compared by pointer: a key object from
    // before the same file was loaded again has another state and is refused.
    if (!iMaySetPassword || !HasToken() || StateOf(aKey) != Current())
        return KErrSecurityState;
    // Cleared before the work, so a write that leaves uses up the permission too and
    // PrepareSetPasswordL has to be called again.
    iMaySetPassword = false;
    return ReprotectL(TSecret(aSecret, std::size_t(aLength)));
}

TInt COffMsgToken::DeleteTokenL()
{
    // Read before it is cleared, since the card test below needs it. With no state at all the
    // stored file is still removed, so a token need not be loaded to be deleted.
    const std::shared_ptr<TTokenState> state = Current();
    SetCurrent(nullptr);
    iMaySetPassword = false;
    // A token on the card is only closed; the stored one stays.
    if (!iPath.empty() && !(state && state->iCard))
        StoreFile::RemoveL(iPath);
    return KErrNone;
}

TInt COffMsgToken::ImportL(const char* aPath)
{
    if (iPath.empty())
        return KErrCryptoNotInitialised;
    TBytes file;
    if (!ReadTokenFileL(aPath, file))
        return KErrSecurityMalformed;
    // Written before it is adopted, so a write that leaves keeps the current state.
    StoreFile::WriteL(iPath, file);
    return AdoptL(std::move(file));
}

TInt COffMsgToken::ExportL(const char* aPath)
{
    if (aPath == nullptr || *aPath == 0)
        return KErrCryptoArgument;
    const std::shared_ptr<TTokenState> state = Current();
    if (!state)
        return KErrSecurityState;
    TBytes file;
    {
        const std::lock_guard lock(state->iLock);
        if (state->iCard)
            return KErrCryptoNotSupported;
        // The file goes out as it is stored, sealed under its secret, so a locked token can be
        // exported too. It is copied under the lock and written after, so disk work does not hold
        // up UnlockL or OpenL.
        file = state->iFile;
    }
    StoreFile::WriteL(aPath, file);
    return KErrNone;
}

TInt COffMsgToken::CreateFromKeyL(MOffMsgKeyGen& aGenerator)
{
    auto* generator = dynamic_cast<COffMsgKeyGen*>(&aGenerator);
    if (iPath.empty() || generator == nullptr || generator->Key() == nullptr ||
        generator->Certificate() == nullptr || generator->TokenSecret().empty())
        return KErrCryptoNotInitialised;
    // The file is sealed under the generator's secret and the adopted state starts locked, so the
    // caller still has to unlock it with that same secret.
    TBytes file =
        TokenFile::MakeL(generator->Key(), generator->Certificate(), generator->TokenSecret());
    StoreFile::WriteL(iPath, file);
    return AdoptL(std::move(file));
}

TInt COffMsgToken::CreateEnvelopeBuilderL(const TUint8* aContent, TInt aLength,
                                          MEnvelopeBuilder** aBuilder)
{
    if (aBuilder == nullptr || !IsArgument(aContent, aLength))
        return KErrCryptoArgument;
    TX509 own;
    if (const std::shared_ptr<TTokenState> state = Current()) {
        const std::lock_guard lock(state->iLock);
        if (state->iCert) {
            // The extra reference keeps the certificate alive for the builder once the lock is
            // gone, even if UnlockL replaces it in the state. Without a certificate the builder
            // gets a null one.
            X509_up_ref(state->iCert.get());
            own.reset(state->iCert.get());
        }
    }
    *aBuilder = new CEnvelopeBuilder(aContent, std::size_t(aLength), std::move(own));
    return KErrNone;
}

TInt COffMsgToken::OpenL(const TUint8* aEnvelope, TInt aLength, TSecret& aContent)
{
    const std::shared_ptr<TTokenState> state = Current();
    if (!state)
        return KErrSecurityState;
    // Held through the decryption, because Cms::OpenL works on raw pointers from the state, which
    // UnlockL could otherwise replace and free meanwhile.
    const std::lock_guard lock(state->iLock);
    if (!state->iKey)
        return KErrSecurityState;
    if (aEnvelope == nullptr || aLength <= 0)
        return KErrSecurityMalformed;
    return Cms::OpenL(aEnvelope, std::size_t(aLength), state->iKey.get(), state->iCert.get(),
                      aContent);
}

CKVString* COffMsgToken::OpenEnvelopeL(const TUint8* aEnvelope, TInt aLength, TInt* aError)
{
    TSecret content;
    const TInt error = OpenL(aEnvelope, aLength, content);
    CKVString* result = nullptr;
    if (error == KErrNone)
        result = CBufData::NewFromDataL(content.data(), TInt(content.size()));
    if (aError != nullptr)
        *aError = error;
    return result;
}

// On entry *aKey must be null or a key object the caller gives up, since it is released and
// replaced. The new object holds the stream's own random key, so that it can be wrapped for the
// recipients.
MCipherStream* COffMsgToken::NewEncryptStreamL(MKeyObject** aKey, TInt)
{
    if (aKey == nullptr)
        User::Leave(KErrCryptoArgument);
    TSecret key(CipherStreams::KKeyLength);
    Ossl::RandomL(key.data(), key.size());
    // Both objects are made before the old key is released, so a leave on the way keeps the
    // caller's *aKey valid.
    THeldPtr<CEncryptStream> stream(CEncryptStream::NewL(key));
    CContentKey* keyObject = CContentKey::NewL(key);
    if (*aKey != nullptr)
        (*aKey)->Release();
    *aKey = keyObject;
    return stream.release();
}

MKeyObject* COffMsgToken::KeyFromDataL(const CKVString& aKeyEnvelope, TInt* aError)
{
    TSecret key;
    TInt error = OpenL(aKeyEnvelope.Ptr(), aKeyEnvelope.Length(), key);
    // An envelope may open and still hold something other than a key, so exactly KKeyLength bytes
    // are required.
    if (error == KErrNone && key.size() != CipherStreams::KKeyLength)
        error = KErrSecurityMalformed;
    MKeyObject* result = error == KErrNone ? CContentKey::NewL(key) : nullptr;
    if (aError != nullptr)
        *aError = error;
    return result;
}

// A locked token, a bad envelope and a wrong key length all give null without a reason;
// KeyFromDataL reports the code for the same envelope.
MCipherStream* COffMsgToken::NewDecryptStreamL(const TUint8* aKeyEnvelope, TInt aLength, TInt)
{
    TSecret key;
    if (OpenL(aKeyEnvelope, aLength, key) != KErrNone || key.size() != CipherStreams::KKeyLength)
        return nullptr;
    return CDecryptStream::NewL(key);
}
