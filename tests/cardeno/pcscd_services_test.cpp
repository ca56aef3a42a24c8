// The asynchronous services through pcscd, with the card's timing.
#include <openssl/bn.h>
#include <openssl/evp.h>

#include <thread>

#include "cardeno/services.h"
#include "pcscdfixture.h"

using namespace cardtest;
using namespace Cardeno;

using PcscdServices = PcscCard;

// The expected key is worked out apart from the card: OpenSSL raises g to the private value read
// out of the virtual card, modulo p, and the result must equal what the observer was handed.
TEST_F(PcscdServices, DiffieHellmanPublicKeyMatchesTheCardsSecret)
{
    Open();
    // A small group is enough to check the arithmetic: p = 2^127 - 1, g = 3.
    const TBytes p = Hex("7F FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF"), g = Hex("03");
    TObserver observer;
    // The call returns 0 because the command was started. That the card refuses, having no p and g
    // yet, shows only in the report.
    EXPECT_EQ(iClient->GenDHPublicKeyL(&observer), 0);
    ASSERT_TRUE(observer.WaitFor(1));
    EXPECT_EQ(observer.Reports()[0].iStatus, 0x6985);

    ASSERT_EQ(iClient->SetDHPubParamL(EDHPublicParamType(1), p.data(), int(p.size())), 0x9000);
    ASSERT_EQ(iClient->SetDHPubParamL(EDHPublicParamType(2), g.data(), 1), 0x9000);
    // A new observer, so that the report at index 0 is the answer to this command and not the
    // earlier refusal.
    TObserver second;
    EXPECT_EQ(iClient->GenDHPublicKeyL(&second), 0);
    ASSERT_TRUE(second.WaitFor(1));
    const auto report = second.Reports()[0];
    ASSERT_EQ(report.iStatus, 0x9000);

    const TBytes& x = iCard->Applet().DhPrivate();
    BN_CTX* context = BN_CTX_new();
    BIGNUM* bp = BN_bin2bn(p.data(), int(p.size()), nullptr);
    BIGNUM* bg = BN_bin2bn(g.data(), 1, nullptr);
    BIGNUM* bx = BN_bin2bn(x.data(), int(x.size()), nullptr);
    BIGNUM* y = BN_new();
    BN_mod_exp(y, bg, bx, bp, context);
    // BN_num_bytes counts no leading zero bytes, so the key is compared in its shortest form.
    TBytes expected(size_t(BN_num_bytes(y)));
    BN_bn2bin(y, expected.data());
    EXPECT_EQ(report.iFirst, expected);
    BN_free(bp);
    BN_free(bg);
    BN_free(bx);
    BN_free(y);
    BN_CTX_free(context);
}

TEST_F(PcscdServices, AesStreamsRunThroughTheCard)
{
    Open();
    const TBytes parameter = Hex("00 01");
    std::unique_ptr<CProcessAes> aes(iClient->InitAesL(parameter.data(), 2));
    ASSERT_TRUE(aes);
    TObserver observer;
    aes->SetObServer(&observer);
    const TBytes first = Filled(16 * 40, 1), second = Filled(16 * 20, 2);
    // The first stream comes back enciphered and the second deciphered.
    aes->WriteDataL(first.data(), unsigned(first.size()), second.data(), unsigned(second.size()));
    // 60 blocks, 15 an exchange.
    ASSERT_TRUE(observer.WaitFor(4));
    TBytes enciphered, deciphered;
    for (const auto& report : observer.Reports()) {
        ASSERT_EQ(report.iStatus, 0);
        // Reports follow the order of the exchanges, so joining their parts gives back each whole
        // stream.
        enciphered = Concat(enciphered, report.iFirst);
        deciphered = Concat(deciphered, report.iSecond);
    }
    auto ecb = [&](const TBytes& aData, bool aEncrypt) {
        TBytes out(aData.size());
        EVP_CIPHER_CTX* cipher = EVP_CIPHER_CTX_new();
        EVP_CipherInit_ex(cipher, EVP_aes_128_ecb(), nullptr, iCard->Applet().AesKey(), nullptr,
                          aEncrypt);
        // With padding on, OpenSSL would add a block when enciphering and hold back the last one
        // when deciphering.
        EVP_CIPHER_CTX_set_padding(cipher, 0);
        int length = 0;
        EVP_CipherUpdate(cipher, out.data(), &length, aData.data(), int(aData.size()));
        EVP_CIPHER_CTX_free(cipher);
        return out;
    };
    EXPECT_EQ(enciphered, ecb(first, true));
    EXPECT_EQ(deciphered, ecb(second, false));
    EXPECT_GE(aes->AesCost(), 0);
}

TEST_F(PcscdServices, TimeOutsComeFromTheSettings)
{
    // Each service may take 150 ms while the card needs 700 ms for the commands 0x50, 0x70 and
    // 0x72, so all three must time out.
    WriteSettings("reader=Virtual PCD 00 00\nkeygen-timeout-ms=150\ndh-timeout-ms=150\n"
                  "aes-timeout-ms=150\n");
    Open();
    iCard->SetDelay(0x50, 700);
    iCard->SetDelay(0x70, 700);
    iCard->SetDelay(0x72, 700);
    const auto started = std::chrono::steady_clock::now();
    TObserver keys;
    iClient->GenKeyPairRSAL(&keys, 0, 0, 1024);
    ASSERT_TRUE(keys.WaitFor(1));
    EXPECT_EQ(keys.Reports()[0].iStatus, KErrCardTimedOut);
    // The limit is below the card's 700 ms, so a report that had waited for the answer would fail
    // here.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(650));
    // The late answer is dropped once the card gives it.
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    EXPECT_EQ(keys.Count(), 1u);

    TObserver dh;
    EXPECT_EQ(iClient->GenDHPublicKeyL(&dh), 0);
    ASSERT_TRUE(dh.WaitFor(1));
    EXPECT_EQ(dh.Reports()[0].iStatus, KErrCardTimedOut);
    std::this_thread::sleep_for(std::chrono::milliseconds(800));

    const TBytes parameter = Hex("00 01"), data = Filled(16);
    std::unique_ptr<CProcessAes> aes(iClient->InitAesL(parameter.data(), 2));
    TObserver stream;
    aes->SetObServer(&stream);
    aes->WriteDataL(data.data(), 16, nullptr, 0);
    ASSERT_TRUE(stream.WaitFor(1));
    EXPECT_EQ(stream.Reports()[0].iStatus, KErrCardTimedOut);
    // An AES service stays current until it is destroyed, and LogOutL below would be refused as
    // busy.
    aes.reset();
    // The connection recovers once the card has answered.
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    EXPECT_EQ(iClient->LogOutL(), 0x9000);
}
