// Known answers of RFC 7677 section 3: the user record the server keeps for
// "pencil" proves the example's client proof and gives its server signature.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <string>

#include "login/scram.h"

namespace {

// Each four characters decode to three bytes, so a buffer as long as the text is large enough. The
// 24-character salt below gives 18 bytes, and its two '=' take that to 16; a 44-character value
// with one '=' gives 33, then 32.
std::string Decode64(const std::string& aText)
{
    std::string out(aText.size(), '\0');
    const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                       reinterpret_cast<const unsigned char*>(aText.data()),
                                       int(aText.size()));
    out.resize(std::size_t(length));
    // EVP_DecodeBlock counts the padding as zero bytes.
    for (std::size_t pad = aText.size(); pad > 0 && aText[pad - 1] == '='; --pad)
        out.pop_back();
    return out;
}

// Returns the raw 32 bytes of HMAC-SHA-256 in a string, so that results compare directly with what
// Decode64 returns.
std::string Hmac(const TSecret& aKey, const std::string& aData)
{
    unsigned char out[32];
    unsigned int length = 0;
    HMAC(EVP_sha256(), aKey.data(), int(aKey.size()),
         reinterpret_cast<const unsigned char*>(aData.data()), aData.size(), out, &length);
    return std::string(reinterpret_cast<char*>(out), length);
}

TEST(ScramKnownAnswer, Rfc7677Example)
{
    const std::string password = "pencil";
    // Salt and iteration count must equal the s= and i= fields of authMessage below, or neither
    // check can match.
    const TScramSecrets secrets =
        TScram::SecretsL(TSecret(reinterpret_cast<const TUint8*>(password.data()), password.size()),
                         Decode64("W22ZaJ0SNY7soEsUEjb6gQ=="), 4096);
    // Three messages joined by commas: the client's first without its header, the server's first,
    // and the client's last without the proof. "biws" is the Base64 form of that header, "n,,".
    const std::string authMessage =
        "n=user,r=rOprNGfwEbeRWgbNEkqO,"
        "r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096,"
        "c=biws,r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0";
    EXPECT_EQ(Hmac(secrets.iServerKey, authMessage),
              Decode64("6rriTRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G4="));
    // ClientKey = ClientProof xor HMAC(StoredKey, AuthMessage); H(ClientKey) = StoredKey.
    const std::string proof = Decode64("dHzbZapWIk4jUhN+Ute9ytag9zjfMHgsqmmiz7AndVQ=");
    // The same steps a server takes: it holds StoredKey but not ClientKey, and recovers the latter
    // from the proof.
    const std::string signature = Hmac(secrets.iStoredKey, authMessage);
    // Must stop the test on failure, since the loop below reads 32 bytes of proof.
    ASSERT_EQ(proof.size(), 32u);
    unsigned char clientKey[32];
    for (int i = 0; i < 32; ++i)
        clientKey[i] = static_cast<unsigned char>(proof[std::size_t(i)] ^ signature[std::size_t(i)]);
    unsigned char stored[32];
    unsigned int length = 0;
    EVP_Digest(clientKey, 32, stored, &length, EVP_sha256(), nullptr);
    // Hashing the recovered key has to lead back to the StoredKey derived from the password, which
    // closes the circle between proof and record.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(stored), 32),
              std::string(reinterpret_cast<const char*>(secrets.iStoredKey.data()), 32));
}

} // namespace
