// The hybrid encryption of the elliptic-curve cipher. Ciphertext:
// SEQUENCE { salt, ephemeral point, IV, AES-256-CBC ciphertext, tag } of
// OCTET STRINGs. The tag is HMAC-SHA256 over salt, point, IV and ciphertext
// in that order, so none of them can be changed unnoticed.
#include <openssl/crypto.h>

#include <cstring>

#include "cirlen/blockmode.h"
#include "cirlen/symcipher.h"
#include "cryptoapi/keyderivation.h"
#include "cryptoapi/mac.h"
#include "cryptoapi/random.h"
#include "ecdh.h"
#include "eccipher.h"
#include "kvcommon/asn1element.h"
#include "kvcommon/asn1kinds.h"
#include "kvcommon/asn1parser.h"
#include "kvcommon/leave.h"
#include "kvcommon/timedata.h"

namespace {

// Ids handed to the host's CreateObjectL. A wrong id ends in KErrAsymNoScheme, because FromHostL
// checks the class and NamedL the name of the object that comes back.
constexpr TInt32 KRandomId = 12;
constexpr TInt32 KEcdhId = 115;
constexpr TInt32 KKeyDerivationId = 35;
constexpr TInt32 KBlockModeId = 10;
constexpr TInt32 KMacId = 32;
constexpr char KAesName[] = "SymCipherAES";
constexpr char KBlockModeName[] = "BlockCipherModeObject";
constexpr TInt KModeCbc = 1;
constexpr TInt KPadding = 0;
constexpr TInt KBlock = 16;
constexpr TInt KSaltLength = 32;
constexpr TInt KIvLength = 16;
constexpr TInt KKeyLength = 32;
// The iteration count and the derivation's hash are not written into the ciphertext. Changing
// either one makes existing ciphertexts fail at the tag check.
constexpr TInt KIterations = 1000;
// 512 bits are 64 bytes, two keys of KKeyLength: bytes 0..31 for AES and bytes 32..63 for the
// HMAC.
constexpr TInt KDerivedBits = 512;
// hmacWithSHA1, 1.3.6.1.5.5.8.1.2
constexpr TUint8 KHmacSha1Oid[] = {0x2B, 0x06, 0x01, 0x05, 0x05, 0x08, 0x01, 0x02};
// SHA-256, 2.16.840.1.101.3.4.2.1
constexpr TUint8 KSha256Oid[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01};
constexpr TInt KElements = 5;

// Owner of a string with secret bytes: wiped before release.
struct TSecretDelete
{
    void operator()(CKVString* aSecret) const noexcept { EcKey::WipeAndRelease(aSecret); }
};
using TSecretPtr = std::unique_ptr<CKVString, TSecretDelete>;

// Makes a host object and checks its class. A null host, a null object and an object of another
// class all leave with KErrAsymNoScheme; the object of another class is released first, since it
// already belongs to this function.
template <typename T>
THeldPtr<T> FromHostL(MCryptoHost* aHost, TInt32 aId, TInt32 aType)
{
    CBaseCryptoObject* object = aHost != nullptr ? aHost->CreateObjectL(aId, aType) : nullptr;
    T* typed = dynamic_cast<T*>(object);
    if (typed == nullptr)
    {
        if (object != nullptr)
            object->Release();
        User::Leave(KErrAsymNoScheme);
    }
    return THeldPtr<T>(typed);
}

bool HasName(const CBaseCryptoObject& aObject, const char* aName, TInt aLength)
{
    TInt length = 0;
    const char* name = aObject.Name(&length);
    return CompareBytes(name, length, aName, aLength) == 0;
}

// The symmetric module's objects are known by their names: their classes
// belong to that module.
template <typename T, std::size_t N>
THeldPtr<T> NamedL(CBaseCryptoObject* aObject, const char (&aName)[N])
{
    // The name is the sole check before the static_cast below. N counts the closing zero, so
    // "SymCipherAES" is compared over 13 bytes, in line with the SetNameL calls of this module,
    // which pass sizeof(KName).
    if (aObject == nullptr || !HasName(*aObject, aName, TInt(N)))
    {
        if (aObject != nullptr)
            aObject->Release();
        User::Leave(KErrAsymNoScheme);
    }
    return THeldPtr<T>(static_cast<T*>(aObject));
}

// The block mode in CBC over a new AES cipher, keyed with K[0..31].
THeldPtr<CBaseBlockSymCipherMode> BlockModeL(MCryptoHost* aHost, const CKVString& aKeys,
                                             const TUint8* aIv)
{
    // The host is used without a null check here: both callers run DeriveKeysL first, and its
    // FromHostL has already left on a null host.
    THeldPtr<CBaseBlockSymCipherMode> mode = NamedL<CBaseBlockSymCipherMode>(
        aHost->CreateObjectL(KBlockModeId, ECryptoTypeAny), KBlockModeName);
    THeldPtr<CBaseSymCipher> aes = NamedL<CBaseSymCipher>(
        aHost->CreateObjectByNameL(KAesName, sizeof(KAesName), ECryptoTypeSymCipher), KAesName);
    User::LeaveIfError(
        mode->InitL(aKeys.Ptr(), KKeyLength, aIv, KIvLength, KModeCbc, aes.get()));
    // After a successful InitL the mode has charge of the cipher. Until then the local holder
    // keeps it, so a leave from InitL does not leak it.
    aes.release();
    return mode;
}

// K: 64 bytes from the shared secret and the salt.
TSecretPtr DeriveKeysL(MCryptoHost* aHost, const CKVString& aSecret, const TUint8* aSalt,
                       TInt aSaltLength)
{
    THeldPtr<CBaseKeyDerivation> kdf =
        FromHostL<CBaseKeyDerivation>(aHost, KKeyDerivationId, ECryptoTypeKeyDerivation);
    const TKeyDerivationParams params{aSalt, aSaltLength, KIterations, 0, KHmacSha1Oid,
                                      TInt(sizeof(KHmacSha1Oid))};
    User::LeaveIfError(kdf->SetParametersL(params));
    TSecretPtr keys(kdf->DeriveKeyL(aSecret.Ptr(), aSecret.Length(), KDerivedBits));
    // The length is checked because BlockModeL and TagL read fixed offsets up to byte 63 without
    // looking at the size again.
    if (!keys || keys->Length() != KDerivedBits / 8)
        User::Leave(KErrEcFailed);
    return keys;
}

// HMAC-SHA256 under K[32..63] over the parts one after the other.
THeldPtr<CKVString> TagL(MCryptoHost* aHost, const CKVString& aKeys, const CKVString* const* aParts,
                         TInt aCount)
{
    // The MAC takes a single pointer and length, so the parts are first joined in one buffer. With
    // a prime256v1 point and 16 bytes of ciphertext that is 32 + 65 + 16 + 16 = 129 bytes.
    THeldPtr<CBufData> data(CBufData::NewL(0));
    for (TInt i = 0; i < aCount; ++i)
        data->AppendL(aParts[i]->Ptr(), aParts[i]->Length());
    THeldPtr<CBaseMac> mac = FromHostL<CBaseMac>(aHost, KMacId, ECryptoTypeMac);
    User::LeaveIfError(mac->SetHashL(TMacHashParams{KSha256Oid, TInt(sizeof(KSha256Oid))}));
    TInt error = KErrNone;
    THeldPtr<CKVString> tag(mac->ComputeL(
        TMacInput{aKeys.Ptr() + KKeyLength, KKeyLength, data->Ptr(), data->Length()}, &error));
    User::LeaveIfError(error);
    if (!tag)
        User::Leave(KErrEcFailed);
    return tag;
}

THeldPtr<CKVString> CopyL(const TUint8* aData, TInt aLength)
{
    return THeldPtr<CKVString>(CBufData::NewFromDataL(aData, aLength));
}

} // namespace

// Encrypts to the holder of the public key; no private key of the cipher is needed. Salt, IV and
// ephemeral key are new on each call, so equal plaintexts give different ciphertexts. A missing
// key is returned as a code, whereas the failures after that leave, so a caller has to handle
// both. aOut is written as the last step and stays untouched on failure.
TInt CECCipher::EncryptRawL(const TUint8* aData, TInt aLength, CKVString** aOut, TInt /*aSpare*/)
{
    const CECPublicKey* key = AsEcPublicKey(PublicKey());
    if (key == nullptr || key->Key() == nullptr)
        return KErrAsymMissingKey;
    // A null pointer with length 0 passes and stands for an empty plaintext.
    if (aData == nullptr && aLength > 0)
        User::Leave(KErrEcMissingValue);
    MCryptoHost* host = Host();

    // Salt and IV.
    THeldPtr<CBufData> random(CBufData::NewL(64));
    {
        THeldPtr<CBaseRandom> source = FromHostL<CBaseRandom>(host, KRandomId, ECryptoTypeRandom);
        User::LeaveIfError(source->PrepareL());
        User::LeaveIfError(source->GenerateL(random->Ptr(), 64, CBaseRandom::ERandomPublic));
    }
    // Bytes 0..31 of the random block become the salt and bytes 32..47 the IV. Both travel in the
    // clear, which is why ERandomPublic is enough for them.
    THeldPtr<CKVString> salt = CopyL(random->Ptr(), KSaltLength);
    THeldPtr<CKVString> iv = CopyL(random->Ptr() + KSaltLength, KIvLength);

    // Ephemeral agreement with the recipient's point.
    THeldPtr<CKVString> ephemeral;
    TSecretPtr secret;
    {
        // The block limits the life of the key exchange object, so the ephemeral private key is
        // not kept during the encryption. InitL takes the curve of the recipient's key, because
        // both points must lie on the same one.
        THeldPtr<CKeyExchangeAlgoritm> ecdh =
            FromHostL<CKeyExchangeAlgoritm>(host, KEcdhId, ECryptoTypeKeyExchange);
        User::LeaveIfError(ecdh->InitL(key->Params()));
        User::LeaveIfError(ecdh->GenerateKeyL());
        TInt error = KErrNone;
        ephemeral.reset(ecdh->PublicValueL(&error));
        User::LeaveIfError(error);
        THeldPtr<CKVString> recipient(key->ExportL());
        secret.reset(ecdh->SharedSecretL(recipient->Ptr(), recipient->Length(), &error));
        User::LeaveIfError(error);
        if (!ephemeral || !secret || secret->Length() == 0)
            User::Leave(KErrEcFailed);
    }
    TSecretPtr keys = DeriveKeysL(host, *secret, salt->Ptr(), salt->Length());
    // Resetting wipes the shared secret as soon as the two keys exist; nothing below needs it.
    secret.reset();

    THeldPtr<CBaseBlockSymCipherMode> mode = BlockModeL(host, *keys, iv->Ptr());
    TInt error = KErrNone;
    // CBC works on whole blocks of 16 bytes, so the data is padded first. PadL returns a separate
    // buffer, which lets the next step encrypt in place without touching the caller's data.
    THeldPtr<CBufData> ciphertext(mode->PadL(aData, aLength, KPadding, KBlock, &error));
    User::LeaveIfError(error);
    if (!ciphertext)
        User::Leave(KErrEcFailed);
    TInt produced = ciphertext->Length();
    User::LeaveIfError(mode->EncryptUpdateL(ciphertext->Ptr(), ciphertext->Length(),
                                            ciphertext->Ptr(), &produced));
    mode.reset();

    // HybridDecryptL lists the same four parts in the same order. A change on one side alone makes
    // the tag check fail for each message.
    const CKVString* covered[] = {salt.get(), ephemeral.get(), iv.get(), ciphertext.get()};
    THeldPtr<CKVString> tag = TagL(host, *keys, covered, 4);

    THeldPtr<CASN1Prvok> root(CASN1Prvok::NewElementL(eUniSequence));
    // The position in this array is the position in the SEQUENCE, and decryption picks the
    // elements by index: 0 salt, 1 point, 2 IV, 3 ciphertext, 4 tag.
    const CKVString* elements[KElements] = {salt.get(), ephemeral.get(), iv.get(),
                                            ciphertext.get(), tag.get()};
    for (const CKVString* element : elements)
    {
        THeldPtr<CASN1Prvok> child(CASN1Prvok::NewElementL(eUniOctetString));
        child->SetOctetsL(element->Ptr(), element->Length());
        if (!root->AddChildL(child.get()))
            User::LeaveNoMemory();
        // Once AddChildL succeeds the tree owns the child, so the holder must let go or it would
        // be released twice.
        child.release();
    }
    CBufData* encoding = root->EncodeL();
    if (encoding == nullptr)
        User::Leave(KErrEcFailed);
    if (aOut != nullptr)
        *aOut = encoding;
    else
        encoding->Release();
    return KErrNone;
}

TInt CECCipher::EncryptL(const TUint8* aData, TInt aLength, CKVString** aOut,
                         const char* /*aScheme*/, TInt /*aSchemeLength*/, void* /*aSchemeParams*/,
                         TInt aSpare)
{
    return EncryptRawL(aData, aLength, aOut, aSpare);
}

TInt CECCipher::DecryptL(const TUint8* aData, TInt aLength, CKVString** aOut, TInt /*aSpare*/)
{
    const CECPrivateKey* key = AsEcPrivateKey(PrivateKey());
    if (key == nullptr || key->Key() == nullptr)
        return KErrAsymMissingKey;
    CKVString* plain = nullptr;
    // Turns a leave of the hybrid decryption into a return code, so its failures reach the caller
    // in the same way as a missing key. aOut is not written in that case.
    const TInt result = TrapLeave([&] { plain = HybridDecryptL(*key, aData, aLength); });
    if (result != KErrNone)
        return result;
    if (aOut != nullptr)
        *aOut = plain;
    else
        EcKey::WipeAndRelease(plain);
    return KErrNone;
}

// Reverses EncryptRawL: parse, agree, derive, check the tag, then decrypt. The tag comes before
// the cipher, so altered data is refused before a block of it is decrypted or its padding looked
// at. The returned plaintext belongs to the caller.
CKVString* CECCipher::HybridDecryptL(const CECPrivateKey& aKey, const TUint8* aData, TInt aLength)
{
    THeldPtr<CASN1Prvok> root(
        aData != nullptr && aLength > 0 ? CASN1Parser::DecodeL(aData, aLength, true) : nullptr);
    if (!root)
        User::Leave(KErrEcMalformed);
    THeldPtr<CKVString> parts[KElements];
    for (TInt i = 0; i < KElements; ++i)
    {
        CASN1Prvok* child = root->ChildAtL(eUniOctetString, i, KErrEcMalformed);
        if (child == nullptr)
            User::Leave(KErrEcMalformed);
        // The parts are copies, so the parsed tree can be dropped right after the loop.
        parts[i] = CopyL(child->ValuePtr(), child->ValueLength());
    }
    root.reset();
    const CKVString& salt = *parts[0];
    const CKVString& iv = *parts[2];
    const CKVString& ciphertext = *parts[3];
    // BlockModeL reads KIvLength bytes from the IV whatever its real length, so a shorter one has
    // to be stopped here.
    if (iv.Length() != KIvLength)
        User::Leave(KErrEcMalformed);

    TSecretPtr secret;
    {
        // The class is used directly instead of through the host, because SetOwnKey is needed to
        // agree with an existing private key. SetOwnKey must follow InitL, which would otherwise
        // drop the key again.
        THeldPtr<CECDH> ecdh(CECDH::NewL(Host()));
        User::LeaveIfError(ecdh->InitL(aKey.Params()));
        ecdh->SetOwnKey(aKey.Key());
        TInt error = KErrNone;
        secret.reset(ecdh->SharedSecretL(parts[1]->Ptr(), parts[1]->Length(), &error));
        User::LeaveIfError(error);
    }
    TSecretPtr keys = DeriveKeysL(Host(), *secret, salt.Ptr(), salt.Length());
    secret.reset();

    const CKVString* covered[] = {parts[0].get(), parts[1].get(), parts[2].get(), parts[3].get()};
    // A wrong private key gives other derived keys and so ends here with KErrEcFailed, just like
    // an altered message. Lengths are compared first, since CRYPTO_memcmp reads the same number of
    // bytes from both sides.
    THeldPtr<CKVString> tag = TagL(Host(), *keys, covered, 4);
    // Constant time, so that the comparison tells nothing of how much of a
    // forged tag was right.
    if (tag->Length() != parts[4]->Length() ||
        CRYPTO_memcmp(tag->Ptr(), parts[4]->Ptr(), std::size_t(tag->Length())) != 0)
        User::Leave(KErrEcFailed);

    THeldPtr<CBaseBlockSymCipherMode> mode = BlockModeL(Host(), *keys, iv.Ptr());
    // The buffer receives plaintext, so its holder wipes it on success and on a leave alike.
    TSecretPtr padded(CBufData::NewL(ciphertext.Length()));
    TInt produced = ciphertext.Length();
    User::LeaveIfError(mode->DecryptUpdateL(ciphertext.Ptr(), ciphertext.Length(),
                                            const_cast<TUint8*>(padded->Ptr()), &produced));
    TInt error = KErrNone;
    // Unpadding works on the number of bytes the mode reported, not on the buffer's size.
    CBufData* plain = mode->UnpadL(padded->Ptr(), produced, KPadding, KBlock, &error);
    User::LeaveIfError(error);
    if (plain == nullptr)
        User::Leave(KErrEcMalformed);
    return plain;
}
