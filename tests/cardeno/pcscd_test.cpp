// The applet client through pcscd and the virtual reader.
#include <future>
#include <thread>

#include <openssl/evp.h>

#include "kvcommon/leave.h"
#include "pcscdfixture.h"
#include "rsacheck.h"

using namespace cardtest;
using namespace Cardeno;

namespace {

// The PC/SC code for an unknown reader. It has the top bit set, so as a TInt it is negative and
// cannot be mistaken for a status word such as 0x9000.
constexpr TInt KUnknownReader = TInt(0x80100009u);

// Waits for a key pair generated on the card.
int GenerateKey(CZebAppletSync& aClient, int aIndex, int aBits)
{
    // Makes the asynchronous call synchronous. No report within 60 seconds gives -1, which matches
    // none of the status words the tests expect.
    TObserver observer;
    aClient.GenKeyPairRSAL(&observer, aIndex, 0, aBits);
    if (!observer.WaitFor(1, 60000))
        return -1;
    return observer.Reports()[0].iStatus;
}

// The length goes in as the room in the buffer and comes back as the size of the modulus; 256
// bytes hold a 2048-bit one. A status other than 0x9000 gives an empty result, which the caller's
// size check catches.
TBytes Modulus(CZebAppletSync& aClient, int aIndex)
{
    TBytes modulus(256);
    int length = 256;
    if (aClient.GetPublicKeyRSAL(aIndex, modulus.data(), length) != 0x9000)
        return {};
    modulus.resize(size_t(length));
    return modulus;
}

} // namespace

using Pcscd = PcscCard;

TEST_F(Pcscd, ReaderIsChosenBySetting)
{
    struct
    {
        const char* iSettings;
        TInt iResult;
    } cases[] = {
        {"reader=Virtual PCD 00 00\n", 0},
        {"reader=Virtual PCD\n", 0},
        // Only other readers: the empty name, which no reader has.
        {"reader=Pyxolin 0\n", KUnknownReader},
        {"", KUnknownReader},
        // A reader without a card.
        {"reader=Virtual PCD 00 01\n", TInt(0x8010000Cu)},
    };
    // The settings are written before each Open because the reader is chosen when the client is
    // made. A part of the reader's name is enough, as the second case shows.
    for (const auto& test : cases) {
        SCOPED_TRACE(test.iSettings);
        WriteSettings(test.iSettings);
        // A failed Open leaves with the reader's code and TrapLeave turns that into a value, 0
        // meaning that nothing left.
        EXPECT_EQ(TrapLeave([&] { Open(); }), test.iResult);
        // Open makes the new client before it lets go of the old one, so without this the previous
        // case's connection would still be open during the next.
        iClient.reset();
    }
}

TEST_F(Pcscd, PinTriesRunOutAndTheUnblockCodeRestoresThem)
{
    Open();
    Personalise();
    const TBytes wrong = Hex("30 30 30 30"), right = Hex("31 32 33 34"), next = Hex("35 35");
    // The last digit of 0x63Cn is the number of tries left: one wrong PIN out of three leaves 2.
    EXPECT_EQ(iClient->VerifyPINL(EUserPin, wrong.data(), 4), 0x63C2);
    // The right PIN gives all tries back, which is why the next wrong one, after the change, again
    // reports 0x63C2 and not 0x63C1.
    EXPECT_EQ(iClient->VerifyPINL(EUserPin, right.data(), 4), 0x9000);
    EXPECT_EQ(iClient->ChangePINL(EUserPin, right.data(), 4, next.data(), 2), 0x9000);
    EXPECT_EQ(iClient->VerifyPINL(EUserPin, right.data(), 4), 0x63C2);
    EXPECT_EQ(iClient->VerifyPINL(EUserPin, right.data(), 4), 0x63C1);
    EXPECT_EQ(iClient->VerifyPINL(EUserPin, right.data(), 4), 0x63C0);
    // With no tries left even the right PIN is refused, and so is changing it.
    EXPECT_EQ(iClient->VerifyPINL(EUserPin, next.data(), 2), 0x6983);
    EXPECT_EQ(iClient->ChangePINL(EUserPin, next.data(), 2, right.data(), 4), 0x6983);
    const TBytes puk = Hex("38 37 36 35 34 33 32 31");
    EXPECT_EQ(iClient->UnblockPINL(wrong.data(), 4, right.data(), 4), 0x63C2);
    // Unblocking also sets a new PIN, here the first one again, so the next check uses that and
    // not the two-byte PIN.
    EXPECT_EQ(iClient->UnblockPINL(puk.data(), 8, right.data(), 4), 0x9000);
    EXPECT_EQ(iClient->VerifyPINL(EUserPin, right.data(), 4), 0x9000);
    EXPECT_EQ(iClient->LogOutL(), 0x9000);
    // The unblock code runs out as well.
    for (int tries = 2; tries >= 0; --tries)
        EXPECT_EQ(iClient->UnblockPINL(wrong.data(), 4, right.data(), 4), 0x63C0 | tries);
    // The loop counted down from 2, so the successful unblock above had restored this code's tries
    // too. Once they are gone the right code is refused as well.
    EXPECT_EQ(iClient->UnblockPINL(puk.data(), 8, right.data(), 4), 0x6983);
}

TEST_F(Pcscd, KeyGeneratedOnTheCardSignsAndDeciphers)
{
    Open();
    Personalise();
    // Set to the opposite of what is expected, so that the check fails if the call never writes
    // it.
    bool valid = true;
    EXPECT_EQ(iClient->IsKeyPairRsaValidL(valid), 0x9000);
    EXPECT_FALSE(valid);
    // Without the PIN the card refuses.
    EXPECT_EQ(GenerateKey(*iClient, 0, 2048), 0x6982);
    ASSERT_EQ(VerifyUserPin(), 0x9000);
    ASSERT_EQ(GenerateKey(*iClient, 0, 2048), 0x9000);
    EXPECT_EQ(iClient->IsKeyPairRsaValidL(valid), 0x9000);
    EXPECT_TRUE(valid);
    const TBytes modulus = Modulus(*iClient, 0);
    ASSERT_EQ(modulus.size(), 256u);

    // A SHA-256 DigestInfo, as a caller would sign it.
    const TBytes info = Concat(Hex("30 31 30 0d 06 09 60 86 48 01 65 03 04 02 01 05 00 04 20"),
                               Filled(32, 0x41));
    // What is signed is 51 bytes, a 19-byte prefix and a 32-byte digest. The signature is as long
    // as the modulus, 256 bytes.
    TBytes signature(256);
    int length = 256;
    ASSERT_EQ(iClient->SignDataRSAL(0, info.data(), int(info.size()), signature.data(), length),
              0x9000);
    ASSERT_EQ(length, 256);
    EXPECT_TRUE(VerifySignature(modulus, info, signature));
    // One changed bit must spoil the signature, which shows that the check above is able to fail.
    signature[10] ^= 1;
    EXPECT_FALSE(VerifySignature(modulus, info, signature));

    // A 256-byte ciphertext goes to the card as a chained transfer.
    const TBytes secret = Filled(40, 9);
    // Enciphered by OpenSSL with the card's modulus, so that the card's deciphering is tested
    // against another implementation.
    const TBytes cipher = EncryptTo(modulus, secret);
    ASSERT_EQ(cipher.size(), 256u);
    // Cleared so that the log holds the deciphering commands and nothing else.
    iCard->ClearLog();
    TBytes plain(256);
    length = 256;
    EXPECT_EQ(iClient->DecryptDataRsaL(0, cipher.data(), 256, plain.data(), length), 0x9000);
    plain.resize(size_t(length));
    EXPECT_EQ(plain, secret);
    const std::vector<TBytes> log = iCard->Log();
    ASSERT_EQ(log.size(), 2u);
    // The fifth byte is the length of the data: 0xFF and then 1 make the 256 bytes. The fourth
    // byte is 01 on the first part and 03 on the last.
    EXPECT_EQ(TBytes(log[0].begin(), log[0].begin() + 5), Hex("A0 54 00 01 FF"));
    EXPECT_EQ(TBytes(log[1].begin(), log[1].begin() + 5), Hex("A0 54 00 03 01"));

    // The card's own encryption with its public key round-trips too.
    TBytes sealed(256);
    length = 256;
    ASSERT_EQ(iClient->EncryptDataRsaL(secret.data(), 40, sealed.data(), length), 0x9000);
    // The vector was cut to the 40 bytes of the secret above and needs its full room again.
    plain.assign(256, 0);
    int plainLength = 256;
    EXPECT_EQ(iClient->DecryptDataRsaL(0, sealed.data(), length, plain.data(), plainLength),
              0x9000);
    EXPECT_EQ(TBytes(plain.begin(), plain.begin() + plainLength), secret);

    EXPECT_EQ(iClient->InvalidateKeyPairRsaL(), 0x9000);
    EXPECT_EQ(iClient->IsKeyPairRsaValidL(valid), 0x9000);
    EXPECT_FALSE(valid);
}

TEST_F(Pcscd, HashesAndObjectsThroughTheDaemon)
{
    Open();
    Personalise();
    // A short command carries at most 255 data bytes, so the sizes lie on both sides of that
    // limit, with an empty input and one that needs several commands.
    for (int size : {0, 240, 255, 256, 600}) {
        SCOPED_TRACE(size);
        const TBytes data = Filled(size_t(size), 3);
        TBytes expected(32);
        unsigned digestLength = 0;
        EVP_Digest(data.data(), data.size(), expected.data(), &digestLength, EVP_sha256(),
                   nullptr);
        unsigned char out[32];
        // Set anew for each size, as the call replaces the room given with the digest's length.
        int length = sizeof out;
        EXPECT_EQ(iClient->CalcSHA256L(data.data(), size, out, length), 0x9000);
        EXPECT_EQ(TBytes(out, out + length), expected);
    }
    TAppletStatus status;
    EXPECT_EQ(iClient->GetStatusL(status), 0x9000);
    EXPECT_TRUE(status.iFlag);
    EXPECT_EQ(status.iValue, 0x1234u);

    ASSERT_EQ(iClient->CreateObjectL(EObjectID(2), EUserPin, EUserPin, 700), 0x9000);
    // The number is taken, so the object is refused although its size and PINs differ from the
    // first.
    EXPECT_EQ(iClient->CreateObjectL(EObjectID(2), ENoPin, ENoPin, 10), 0x6A89);
    const TBytes data = Filled(700, 5), pin = Hex("31 32 33 34");
    EXPECT_EQ(iClient->WriteObjectDataL(EObjectID(2), ENoPin, nullptr, 0, data.data(), 700),
              0x6982);
    EXPECT_EQ(iClient->WriteObjectDataL(EObjectID(2), EUserPin, pin.data(), 4, data.data(), 700),
              0x9000);
    // Logged out first, so that the read has to rely on the PIN passed with it.
    ASSERT_EQ(iClient->LogOutL(), 0x9000);
    TBytes out(700);
    int length = 700;
    EXPECT_EQ(iClient->ReadObjectDataL(EObjectID(2), EUserPin, pin.data(), 4, out.data(), length),
              0x9000);
    EXPECT_EQ(length, 700);
    EXPECT_EQ(out, data);
    EPinType read = ENoPin, write = ENoPin;
    unsigned size = 0;
    EXPECT_EQ(iClient->GetObjectInfoL(EObjectID(2), read, write, size), 0x9000);
    EXPECT_EQ(size, 700u);
    EXPECT_EQ(iClient->DeleteObjectL(EObjectID(2)), 0x9000);
    // The second deletion finds nothing, which shows that the first one took effect.
    EXPECT_EQ(iClient->DeleteObjectL(EObjectID(2)), 0x6A88);
    // One short answer holds at most 256 data bytes, so this length is more than a single one can
    // bring.
    TBytes challenge(300);
    EXPECT_EQ(iClient->GetChallengeL(challenge.data(), 300), 0x9000);
}

TEST_F(Pcscd, CardRemovedDuringACommand)
{
    // This card goes into the second reader, on the next port, so the fixture's own card in the
    // first is not disturbed.
    cardsim::CVirtualCard card;
    ASSERT_TRUE(card.Insert(Daemon().Port() + 1));
    ASSERT_TRUE(cardsim::CPcscDaemon::WaitForCard(cardsim::CPcscDaemon::KSecondReader, true));
    WriteSettings("reader=Virtual PCD 00 01\n");
    Open();
    // The card goes with the sign command unanswered.
    card.VanishOn(0x52);
    const TBytes data = Filled(20);
    unsigned char out[256];
    int length = sizeof out;
    // The reader gives back an empty answer or an error, never a success.
    const int result = iClient->SignDataRSAL(0, data.data(), 20, out, length);
    EXPECT_TRUE(result < 0 || result == KErrCardBadLength) << std::hex << result;
    EXPECT_EQ(length, 0);
    // Later commands fail with the reader's code, none hangs.
    EXPECT_LT(iClient->LogOutL(), 0);
    TObserver observer;
    iClient->GenKeyPairRSAL(&observer, 0, 0, 1024);
    ASSERT_TRUE(observer.WaitFor(1));
    EXPECT_LT(observer.Reports()[0].iStatus, 0);
    // The client is closed before its card is taken away, and the wait that follows keeps the card
    // from showing up in a later test.
    iClient.reset();
    card.Remove();
    cardsim::CPcscDaemon::WaitForCard(cardsim::CPcscDaemon::KSecondReader, false);
}

TEST_F(Pcscd, CancelReleasesACommandTheCardIsSlowToAnswer)
{
    Open();
    // 0x43 is the log out command, so the call below would take three seconds if it waited for its
    // answer.
    iCard->SetDelay(0x43, 3000);
    const auto started = std::chrono::steady_clock::now();
    // LogOutL blocks its caller, so it runs on a thread of its own while this one cancels it after
    // 200 ms.
    auto pending = std::async(std::launch::async, [&] { return iClient->LogOutL(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    iClient->CancelAll();
    EXPECT_EQ(pending.get(), KPcscCancelled);
    // Below the card's 3000 ms, so the call cannot have ended by being answered. The check after
    // the close uses the same start and covers both steps.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2500));
    // Closing does not wait for the card either.
    iClient.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2500));
}
