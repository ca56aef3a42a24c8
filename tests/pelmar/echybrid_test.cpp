// The elliptic-curve hybrid cipher: round trips, the shape of its output,
// tampering, and an independent decryption with OpenSSL.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "eccipher.h"
#include "kvcommon/leave.h"
#include "opensslec.h"
#include "testhost.h"

namespace {

// Encrypts and decrypts with the elliptic-curve cipher and looks at the DER sequence it writes:
// salt, ephemeral point, IV, ciphertext and tag. Elements takes that sequence apart and Encode
// puts it together again, so a test can change one part and still hand over well-formed DER. The
// fixture supplies ciphers with a new key pair, and its Encrypt and Decrypt helpers check the
// return code and the output pointer together. One test repeats the decryption with OpenSSL alone,
// so an error made alike in both directions would still show.
constexpr char KP256[] = "1.2.840.10045.3.1.7";
constexpr char KP521[] = "1.3.132.0.35";

// The five OCTET STRINGs of a ciphertext (definite lengths, as we write).
std::vector<TBytes> Elements(const TBytes& aDer)
{
    size_t at = 0;
    // Reads a DER length and moves the shared position past it. Below 0x80 the byte is the length
    // itself; otherwise its low seven bits count the length bytes that follow. For 1008 bytes the
    // encoding is 82 03 F0: two bytes, 0x03F0 = 1008.
    auto length = [&]() {
        size_t value = aDer.at(at++);
        if (value & 0x80)
        {
            const size_t count = value & 0x7F;
            value = 0;
            for (size_t i = 0; i < count; ++i)
                value = (value << 8) | aDer.at(at++);
        }
        return value;
    };
    EXPECT_EQ(aDer.at(at++), 0x30);
    const size_t total = length();
    // The outer length must cover exactly the rest of the input, so bytes after the sequence fail
    // the check.
    EXPECT_EQ(total, aDer.size() - at);
    std::vector<TBytes> elements;
    while (at < aDer.size())
    {
        EXPECT_EQ(aDer.at(at++), 0x04);
        const size_t size = length();
        elements.emplace_back(aDer.begin() + long(at), aDer.begin() + long(at + size));
        at += size;
    }
    return elements;
}

// The lengths are worked out anew from the elements, so a changed or missing element still gives a
// readable sequence.
TBytes Encode(const std::vector<TBytes>& aElements)
{
    TBytes content;
    for (const TBytes& element : aElements)
        content = Concat({content, Der(0x04, element)});
    return Der(0x30, content);
}

class EcHybrid : public ::testing::Test
{
protected:
    // A cipher holding a new key pair of the curve.
    THeldPtr<CECCipher> NewCipher(const char* aOid)
    {
        THeldPtr<CECCipher> cipher(CECCipher::NewL(&iHost));
        TInt error = 1;
        THeldPtr<CBaseAsymKeyGenerator> generator(cipher->CreateKeyGeneratorL(&error));
        EXPECT_EQ(generator->InitCurveL(aOid), KErrNone);
        CBaseAsymCipherPublicKey* publicKey = nullptr;
        CBaseAsymCipherPrivateKey* privateKey = nullptr;
        EXPECT_TRUE(generator->GenerateStepL(&publicKey, &privateKey, &error));
        // Only the private key goes to the cipher. The tests both encrypt and decrypt with it, so
        // the cipher must manage encryption without a separate public key object.
        publicKey->Release();
        EXPECT_EQ(cipher->SetPrivateKeyObject(privateKey, true), KErrNone);
        return cipher;
    }
    static TBytes Encrypt(CECCipher& aCipher, const TBytes& aPlain)
    {
        CKVString* out = nullptr;
        EXPECT_EQ(aCipher.EncryptRawL(aPlain.data(), TInt(aPlain.size()), &out, 0), KErrNone);
        return Take(out);
    }
    static TInt Decrypt(CECCipher& aCipher, const TBytes& aCiphertext, TBytes* aPlain = nullptr)
    {
        CKVString* out = nullptr;
        const TInt result =
            aCipher.DecryptL(aCiphertext.data(), TInt(aCiphertext.size()), &out, 0);
        // Output and success go together: a failure must not hand out a string, and a success
        // must, even for an empty plaintext.
        EXPECT_EQ(out == nullptr, result != KErrNone);
        // The string goes to Take when the caller wants the plaintext and is released here
        // otherwise. On failure *aPlain keeps its old value.
        if (out != nullptr && aPlain != nullptr)
            *aPlain = Take(out);
        else if (out != nullptr)
            out->Release();
        return result;
    }

    TTestHost iHost{{"Lindor.dll", "Cirlen.dll", "Pelmar.dll"}};
};

TEST_F(EcHybrid, RoundTripsAndTheShapeOfTheCiphertext)
{
    const struct
    {
        const char* iOid;
        // An uncompressed point is one marker byte and two coordinates: 1 + 2 * 32 = 65 for the
        // 256-bit curve, and 1 + 2 * 66 = 133 for 521 bits, which need 66 bytes.
        size_t iPointLength;
    } curves[] = {{KP256, 65}, {KP521, 133}};
    const struct
    {
        size_t iPlain;
        size_t iCipher;
    } lengths[] = {{0, 16}, {1, 16}, {15, 16}, {16, 32}, {17, 32}, {1000, 1008}};
    for (const auto& curve : curves)
    {
        THeldPtr<CECCipher> cipher = NewCipher(curve.iOid);
        for (const auto& length : lengths)
        {
            SCOPED_TRACE(testing::Message() << curve.iOid << " " << length.iPlain);
            TBytes plain(length.iPlain);
            for (size_t i = 0; i < plain.size(); ++i)
                plain[i] = TUint8(i * 13 + 1);
            const TBytes ciphertext = Encrypt(*cipher, plain);
            const std::vector<TBytes> elements = Elements(ciphertext);
            ASSERT_EQ(elements.size(), 5u);
            EXPECT_EQ(elements[0].size(), 32u);
            EXPECT_EQ(elements[1].size(), curve.iPointLength);
            EXPECT_EQ(elements[1][0], 0x04);
            EXPECT_EQ(elements[2].size(), 16u);
            EXPECT_EQ(elements[3].size(), length.iCipher);
            EXPECT_EQ(elements[4].size(), 32u);
            // Starts with a byte in it, so for the empty plaintext the comparison passes only if
            // the decryption really replaced the value.
            TBytes decrypted{0xEE};
            ASSERT_EQ(Decrypt(*cipher, ciphertext, &decrypted), KErrNone);
            EXPECT_EQ(decrypted, plain);

            // Every element is new each time; no length changes.
            const std::vector<TBytes> again = Elements(Encrypt(*cipher, plain));
            for (size_t i = 0; i < elements.size(); ++i)
            {
                EXPECT_NE(again[i], elements[i]) << i;
                EXPECT_EQ(again[i].size(), elements[i].size()) << i;
            }
        }
    }
}

// Decrypted with OpenSSL alone: ECDH, PBKDF2-HMAC-SHA1 x 1000 to 64 bytes,
// HMAC-SHA256 over salt, point, IV and ciphertext, AES-256-CBC and a pad of
// bytes that hold the pad length minus one.
TEST_F(EcHybrid, OpenSslDecryptsItIndependently)
{
    TPkey recipient = NewOpenSslKey("EC", "prime256v1");
    THeldPtr<CECPublicKey> key(CECPublicKey::NewL(&iHost));
    const TBytes point = EcPoint(recipient.get());
    ASSERT_EQ(key->ImportL(point.data(), TInt(point.size()), KP256), KErrNone);
    THeldPtr<CECCipher> cipher(CECCipher::NewL(&iHost));
    ASSERT_EQ(cipher->SetPublicKeyObject(key.release(), true), KErrNone);
    const TBytes plain = {'p', 'u', 's', 'h', ' ', 't', 'o', ' ', 't', 'a', 'l', 'k'};
    CKVString* out = nullptr;
    // The OpenSSL steps below never use this extra text, so their success shows that the output
    // does not depend on it.
    ASSERT_EQ(cipher->EncryptL(plain.data(), TInt(plain.size()), &out, "ignored", 8, nullptr, 0),
              KErrNone);
    const std::vector<TBytes> e = Elements(Take(out));
    ASSERT_EQ(e.size(), 5u);

    TPkey ephemeral = EcPublicKey("prime256v1", e[1]);
    ASSERT_TRUE(ephemeral);
    const TBytes z = Derive(recipient.get(), ephemeral.get());
    TBytes k(64);
    ASSERT_EQ(PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(z.data()), int(z.size()),
                                e[0].data(), int(e[0].size()), 1000, EVP_sha1(), 64, k.data()),
              1);
    // The tag covers the bare contents of the four elements, without their DER tags and lengths.
    // Its key is the second half of the 64 derived bytes; the first half is the AES key.
    const TBytes covered = Concat({e[0], e[1], e[2], e[3]});
    TBytes tag(32);
    unsigned int tagLength = 0;
    HMAC(EVP_sha256(), k.data() + 32, 32, covered.data(), covered.size(), tag.data(), &tagLength);
    EXPECT_EQ(tag, e[4]);

    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    TBytes padded(e[3].size());
    int produced = 0;
    ASSERT_EQ(EVP_DecryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, k.data(), e[2].data()), 1);
    // OpenSSL's own padding check expects bytes equal to the pad length, while these hold one
    // less, so it is switched off. The update then returns all the blocks and needs no final call.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    ASSERT_EQ(EVP_DecryptUpdate(ctx, padded.data(), &produced, e[3].data(), int(e[3].size())), 1);
    EVP_CIPHER_CTX_free(ctx);
    ASSERT_EQ(size_t(produced), padded.size());
    // Twelve bytes of plaintext leave four to fill, so the pad is 03 03 03 03 and the last byte
    // plus one gives 4. The length is checked before it is used to step back from the end.
    const size_t pad = size_t(padded.back()) + 1;
    ASSERT_EQ(pad, 16 - plain.size() % 16);
    EXPECT_EQ(TBytes(padded.begin(), padded.end() - long(pad)), plain);
    EXPECT_EQ(TBytes(padded.end() - long(pad), padded.end()), TBytes(pad, TUint8(pad - 1)));
}

TEST_F(EcHybrid, TamperedOrMalformedCiphertextIsRefused)
{
    THeldPtr<CECCipher> cipher = NewCipher(KP256);
    const TBytes plain(40, 0x5A);
    const TBytes ciphertext = Encrypt(*cipher, plain);
    const std::vector<TBytes> elements = Elements(ciphertext);

    // Any change to salt, point, IV, ciphertext or tag is caught.
    for (size_t element = 0; element < elements.size(); ++element)
    {
        // Flips one bit in the first, middle and last byte. In the point the first byte is the
        // format marker, and a bad marker must give the same KErrEcFailed as a wrong tag.
        for (size_t at : {size_t(0), elements[element].size() / 2, elements[element].size() - 1})
        {
            std::vector<TBytes> changed = elements;
            changed[element][at] ^= 0x01;
            EXPECT_EQ(Decrypt(*cipher, Encode(changed)), KErrEcFailed) << element << " " << at;
        }
    }
    // A wrong structure has its own code: four elements, a 15-byte IV, a cut-off sequence and
    // empty input are all malformed, not failed.
    std::vector<TBytes> fewer(elements.begin(), elements.end() - 1);
    EXPECT_EQ(Decrypt(*cipher, Encode(fewer)), KErrEcMalformed);
    std::vector<TBytes> shortIv = elements;
    shortIv[2].pop_back();
    EXPECT_EQ(Decrypt(*cipher, Encode(shortIv)), KErrEcMalformed);
    EXPECT_EQ(Decrypt(*cipher, TBytes(ciphertext.begin(), ciphertext.end() - 1)), KErrEcMalformed);
    EXPECT_EQ(Decrypt(*cipher, {}), KErrEcMalformed);
    std::vector<TBytes> more = elements;
    more.push_back({0x01});
    EXPECT_EQ(Decrypt(*cipher, Encode(more)), KErrNone) << "trailing elements are ignored";

    // Another key pair on the same curve cannot read it.
    THeldPtr<CECCipher> other = NewCipher(KP256);
    EXPECT_EQ(Decrypt(*other, ciphertext), KErrEcFailed);
}

TEST_F(EcHybrid, MissingHostObjectsAreReported)
{
    THeldPtr<CECCipher> cipher = NewCipher(KP256);
    const TBytes plain(5, 0x01);
    const TBytes ciphertext = Encrypt(*cipher, plain);
    // Hidden only after one encryption has worked, so the ciphertext is good and the missing
    // object is the sole reason for the errors below.
    iHost.Hide(35); // the key derivation
    CKVString* out = nullptr;
    // Encryption reports the missing object by leaving, so it needs TrapLeave. Decryption gives
    // the same code as its return value.
    const TInt code = TrapLeave(
        [&] { cipher->EncryptRawL(plain.data(), TInt(plain.size()), &out, 0); });
    EXPECT_EQ(code, KErrAsymNoScheme);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(Decrypt(*cipher, ciphertext), KErrAsymNoScheme);
}

} // namespace
