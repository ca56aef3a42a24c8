// The asynchronous services against the in-process card.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <atomic>
#include <thread>

#include "cardeno/services.h"
#include "fakefixture.h"
#include "kvcommon/leave.h"

using namespace cardtest;
using namespace Cardeno;

namespace {

const TBytes KParameter = Hex("01 02");

// AES-128 in ECB mode by OpenSSL, the reference for what the card returns. Padding is off, so the
// data must be whole blocks and the result is equally long.
TBytes AesEcb(const std::uint8_t* aKey, const TBytes& aData, bool aEncrypt)
{
    TBytes out(aData.size());
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    EVP_CipherInit_ex(context, EVP_aes_128_ecb(), nullptr, aKey, nullptr, aEncrypt);
    EVP_CIPHER_CTX_set_padding(context, 0);
    int length = 0;
    EVP_CipherUpdate(context, out.data(), &length, aData.data(), int(aData.size()));
    EVP_CIPHER_CTX_free(context);
    return out;
}

// Short enough that a test which holds the card's answer back sees the time-out soon.
TCardSettings ShortTimeouts()
{
    TCardSettings settings;
    settings.iKeyGenTimeoutMs = 100;
    settings.iDhTimeoutMs = 100;
    settings.iAesTimeoutMs = 100;
    return settings;
}

} // namespace

class CardServices : public FakeCard
{
protected:
    // Blocks per stream in each AES exchange sent so far.
    std::vector<std::pair<int, int>> Exchanges()
    {
        // A command has five header bytes, two of parameter, a count and the first stream's data,
        // then a count and the second stream's data. For shares of 10 and 5 blocks, byte 7 is 160
        // and byte 168 is 80.
        std::vector<std::pair<int, int>> shares;
        for (const TBytes& command : iPcsc.Log()) {
            // Other commands are passed over, and so is one too short to hold the first count at
            // byte 7.
            if (command.size() < 8 || command[1] != 0x72)
                continue;
            const int first = command[7];
            shares.emplace_back(first / 16, command[8 + first] / 16);
        }
        return shares;
    }
};

TEST_F(CardServices, AesExchangesShareBlocksInProportion)
{
    struct
    {
        int iFirst;
        int iSecond;
        std::vector<std::pair<int, int>> iShares;
    } cases[] = {
        {10, 3, {{10, 3}}},
        {20, 10, {{10, 5}, {10, 5}}},
        {7, 9, {{6, 9}, {1, 0}}},
        {0, 4, {{0, 4}}},
        {8, 8, {{8, 7}, {0, 1}}},
    };
    // An exchange carries at most 15 blocks. 20 and 10 go as 10 and 5 twice, keeping two to one; 7
    // and 9 are one block too many, so 6 and 9 go first and the single block left follows alone.
    for (const auto& test : cases) {
        SCOPED_TRACE(testing::Message() << test.iFirst << " and " << test.iSecond);
        TObserver observer;
        std::unique_ptr<CProcessAes> aes(iClient->InitAesL(KParameter.data(), 2));
        ASSERT_TRUE(aes);
        aes->SetObServer(&observer);
        // The log is emptied so that Exchanges sees this case's commands only.
        iPcsc.ClearLog();
        const TBytes first = Filled(size_t(16 * test.iFirst)),
                     second = Filled(size_t(16 * test.iSecond), 0x80);
        aes->WriteDataL(first.data(), unsigned(first.size()), second.data(),
                        unsigned(second.size()));
        // Every exchange gives one report, so the number of shares is the number of reports to
        // wait for.
        ASSERT_TRUE(observer.WaitFor(test.iShares.size()));
        EXPECT_EQ(Exchanges(), test.iShares);
        // The commands carry the parameter and the byte counts.
        const TBytes command = iPcsc.Log().at(0);
        EXPECT_EQ(TBytes(command.begin(), command.begin() + 4), Hex("A0 72 00 00"));
        // The 4 are the two parameter bytes and the two counts. 15 blocks make 16 * 15 + 4 = 244,
        // which fits the length byte; a sixteenth would make 260, which does not.
        EXPECT_EQ(command[4], 16 * (test.iShares[0].first + test.iShares[0].second) + 4);
        EXPECT_EQ(TBytes(command.begin() + 5, command.begin() + 7), KParameter);
        // And the card's results are handed over as they are.
        TBytes enciphered, deciphered;
        for (const auto& report : observer.Reports()) {
            EXPECT_EQ(report.iStatus, 0);
            enciphered = Concat(enciphered, report.iFirst);
            deciphered = Concat(deciphered, report.iSecond);
        }
        const std::uint8_t* key = iPcsc.Applet().AesKey();
        EXPECT_EQ(enciphered, AesEcb(key, first, true));
        EXPECT_EQ(deciphered, AesEcb(key, second, false));
    }
}

TEST_F(CardServices, PartialBlocksWaitForTheirLastByte)
{
    TObserver observer;
    std::unique_ptr<CProcessAes> aes(iClient->InitAesL(KParameter.data(), 2));
    aes->SetObServer(&observer);
    EXPECT_EQ(aes->GetBlockSize(), 16);
    const TBytes data = Filled(16);
    aes->WriteDataL(data.data(), 15, data.data(), 15);
    // Gives an exchange sent by mistake the time to appear in the log.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(Exchanges().empty());
    // This byte completes the first stream's block. The second stream still has 15 bytes and sends
    // nothing, hence the shares of 1 and 0.
    aes->WriteDataL(data.data() + 15, 1, nullptr, 0);
    ASSERT_TRUE(observer.WaitFor(1));
    EXPECT_EQ(Exchanges(), (std::vector<std::pair<int, int>>{{1, 0}}));
    // The block was put together from both writes, in order.
    EXPECT_EQ(observer.Reports()[0].iFirst, AesEcb(iPcsc.Applet().AesKey(), data, true));
}

TEST_F(CardServices, AesAnswersAreCheckedBeforeTheObserverSeesThem)
{
    struct
    {
        const char* iAnswer;
        int iStatus;
    } cases[] = {
        {"69 85", 0x6985},
        {"90", KErrCardShortAnswer},
        // Counts that run past the answer.
        {"10 01 02 90 00", KErrCardBadLength},
        {"01 AA 05 01 90 00", KErrCardBadLength},
        {"90 00", KErrCardBadLength},
        {"01 AA 00 90 00", 0},
        {"00 00 00 00", 0},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.iAnswer);
        TObserver observer;
        std::unique_ptr<CProcessAes> aes(iClient->InitAesL(KParameter.data(), 2));
        aes->SetObServer(&observer);
        // The script answers in place of the card. A good answer is a count and its bytes, a
        // second count and its bytes, then the status: in the first bad one the count is 16 but
        // only two bytes come before the status.
        AnswerAll(Hex(test.iAnswer));
        const TBytes data = Filled(16);
        aes->WriteDataL(data.data(), 16, nullptr, 0);
        ASSERT_TRUE(observer.WaitFor(1));
        const auto report = observer.Reports()[0];
        EXPECT_EQ(report.iStatus, test.iStatus);
        // After any failure the observer gets a null pointer, so it must look at the status before
        // the data.
        EXPECT_EQ(report.iFirstNull, test.iStatus != 0);
        iPcsc.SetScript({});
    }
}

TEST_F(CardServices, AesCostIsTheMeanExchangeTime)
{
    std::unique_ptr<CProcessAes> aes(iClient->InitAesL(KParameter.data(), 2));
    TObserver observer;
    aes->SetObServer(&observer);
    // With no exchange made yet there is no mean, and the cost is 0.
    EXPECT_EQ(aes->AesCost(), 0);
    int round = 0;
    iPcsc.SetScript([&](const TBytes&) {
        // The first exchange takes 12 ms and the next 15 ms. Their mean of 13.5 is cut to 13.
        std::this_thread::sleep_for(std::chrono::milliseconds(++round == 1 ? 12 : 15));
        return std::optional<TBytes>(Hex("00 00 90 00"));
    });
    const TBytes data = Filled(16);
    aes->WriteDataL(data.data(), 16, nullptr, 0);
    // Waiting between the writes keeps them two exchanges; blocks written together could share
    // one.
    ASSERT_TRUE(observer.WaitFor(1));
    aes->WriteDataL(data.data(), 16, nullptr, 0);
    ASSERT_TRUE(observer.WaitFor(2));
    // 12 and 15 ms give 13; a loaded machine may add a little.
    EXPECT_GE(aes->AesCost(), 13);
    EXPECT_LT(aes->AesCost(), 100);
}

TEST_F(CardServices, AesTimeOutLosesThatExchangeOnly)
{
    Open(ShortTimeouts());
    std::unique_ptr<CProcessAes> aes(iClient->InitAesL(KParameter.data(), 2));
    TObserver observer;
    aes->SetObServer(&observer);
    // From here the card's answers are held back until Release, so the exchange can only time out.
    iPcsc.Hold();
    const TBytes data = Filled(32);
    aes->WriteDataL(data.data(), 16, nullptr, 0);
    ASSERT_TRUE(observer.WaitFor(1));
    EXPECT_EQ(observer.Reports()[0].iStatus, KErrCardTimedOut);
    // The late answer is dropped; the next write starts a new exchange.
    iPcsc.Release();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(observer.Count(), 1u);
    aes->WriteDataL(data.data() + 16, 16, nullptr, 0);
    ASSERT_TRUE(observer.WaitFor(2));
    EXPECT_EQ(observer.Reports()[1].iStatus, 0);
    // The second block alone is enciphered: the block of the lost exchange is not sent again.
    EXPECT_EQ(observer.Reports()[1].iFirst,
              AesEcb(iPcsc.Applet().AesKey(), TBytes(data.begin() + 16, data.end()), true));
}

TEST_F(CardServices, AesIsTheCurrentServiceUntilDestroyed)
{
    // The parameter must be two bytes long. A refused call leaves no service behind, as the next
    // line checks.
    EXPECT_EQ(TrapLeave([&] { iClient->InitAesL(KParameter.data(), 3); }), KErrCardArgument);
    EXPECT_FALSE(iClient->IsActive());
    std::unique_ptr<CProcessAes> aes(iClient->InitAesL(KParameter.data(), 2));
    EXPECT_TRUE(iClient->IsActive());
    EXPECT_EQ(iClient->InitAesL(KParameter.data(), 2), nullptr);
    // Refused although the stream is idle: being current is enough, whether or not an exchange is
    // running.
    EXPECT_EQ(iClient->LogOutL(), KErrCardBusy);
    TObserver observer;
    // This call returns nothing, so its refusal goes to the observer. GenDHPublicKeyL both returns
    // the refusal and reports it.
    iClient->GenKeyPairRSAL(&observer, 0, 0, 1024);
    EXPECT_EQ(iClient->GenDHPublicKeyL(&observer), KErrCardBusy);
    // Counted without waiting, as both refusals are reported before the calls return.
    ASSERT_EQ(observer.Count(), 2u);
    EXPECT_EQ(observer.Reports()[0].iStatus, KErrCardBusy);
    EXPECT_EQ(observer.Reports()[1].iStatus, KErrCardBusy);
    EXPECT_TRUE(observer.Reports()[1].iFirstNull);
    // The chained commands still go through.
    const TBytes data = Filled(10);
    unsigned char out[32];
    int length = sizeof out;
    EXPECT_EQ(iClient->CalcSHA256L(data.data(), 10, out, length), 0x9000);
    aes.reset();
    EXPECT_FALSE(iClient->IsActive());
    EXPECT_EQ(iClient->LogOutL(), 0x9000);
}

TEST_F(CardServices, ClientDestroysAnAesServiceItOutlives)
{
    // A plain pointer, because the client will destroy the service and a smart pointer would
    // delete it a second time. The test checks nothing more than that closing in this order does
    // no harm.
    CProcessAes* aes = iClient->InitAesL(KParameter.data(), 2);
    ASSERT_NE(aes, nullptr);
    // The client goes first and takes the service with it.
    iClient.reset();
}

TEST_F(CardServices, MalformedAesDataIsRefused)
{
    std::unique_ptr<CProcessAes> aes(iClient->InitAesL(KParameter.data(), 2));
    // A null pointer is refused only when it comes with a length. With length 0 there is simply
    // nothing to write, and the call does not leave.
    EXPECT_EQ(TrapLeave([&] { aes->WriteDataL(nullptr, 5, nullptr, 0); }), KErrCardArgument);
    EXPECT_EQ(TrapLeave([&] { aes->WriteDataL(nullptr, 0, nullptr, 0); }), KErrNone);
}

TEST_F(CardServices, KeyGenerationReportsTheCardsAnswer)
{
    struct
    {
        TBytes iAnswer;
        int iStatus;
    } cases[] = {
        {Hex("90 00"), 0x9000},
        {Hex("69 82"), 0x6982},
        {Hex("90"), KErrCardBadLength},
        {Filled(259), KPcscInsufficientBuffer},
    };
    // The one-byte answer is too short for a status word. The one of 259 bytes is one more than
    // 256 data bytes and a status, and is reported as too long for the buffer.
    for (const auto& test : cases) {
        SCOPED_TRACE(test.iStatus);
        AnswerAll(test.iAnswer);
        iPcsc.ClearLog();
        TObserver observer;
        // The command at the end of the loop shows what becomes of these values: 0x103 is cut to
        // its low byte 03, 99 leaves no trace in the 00 after it, and the 2048 bits follow a
        // length of 2 as 08 00, high byte first.
        iClient->GenKeyPairRSAL(&observer, 0x103, 99, 0x0800);
        ASSERT_TRUE(observer.WaitFor(1));
        EXPECT_EQ(observer.Reports()[0].iStatus, test.iStatus);
        ASSERT_EQ(iPcsc.Log().size(), 1u);
        EXPECT_EQ(iPcsc.Log()[0], Hex("A0 50 03 00 02 08 00"));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_FALSE(iClient->IsActive());
    }
    EXPECT_EQ(TrapLeave([&] { iClient->GenKeyPairRSAL(nullptr, 0, 0, 1024); }),
              KErrCardArgument);
}

TEST_F(CardServices, DiffieHellmanKeyIsHandedOverWithItsStatus)
{
    struct
    {
        TBytes iAnswer;
        int iStatus;
        TBytes iData;
        bool iNull;
    } cases[] = {
        {Hex("01 02 03 90 00"), 0x9000, Hex("01 02 03"), false},
        {Hex("6A 80"), 0x6A80, {}, false},
        {Hex("6A"), KErrCardBadLength, {}, true},
    };
    // A refusal by the card still hands over a pointer, with no bytes behind it. Only an answer
    // without room for a status word gives null.
    for (const auto& test : cases) {
        AnswerAll(test.iAnswer);
        iPcsc.ClearLog();
        TObserver observer;
        EXPECT_EQ(iClient->GenDHPublicKeyL(&observer), 0);
        ASSERT_TRUE(observer.WaitFor(1));
        const auto report = observer.Reports()[0];
        EXPECT_EQ(report.iStatus, test.iStatus);
        EXPECT_EQ(report.iFirst, test.iData);
        EXPECT_EQ(report.iFirstNull, test.iNull);
        EXPECT_EQ(iPcsc.Log().at(0), Hex("A0 70 00 00 00"));
    }
    EXPECT_EQ(TrapLeave([&] { iClient->GenDHPublicKeyL(nullptr); }), KErrCardArgument);
}

TEST_F(CardServices, OneShotServicesTimeOutAndDropTheLateAnswer)
{
    Open(ShortTimeouts());
    // Both services run on the same client, so the second round also shows that the first left the
    // connection usable.
    for (bool keyGeneration : {true, false}) {
        SCOPED_TRACE(keyGeneration);
        TObserver observer;
        iPcsc.Hold();
        if (keyGeneration)
            iClient->GenKeyPairRSAL(&observer, 0, 0, 1024);
        else
            iClient->GenDHPublicKeyL(&observer);
        ASSERT_TRUE(observer.WaitFor(1));
        EXPECT_EQ(observer.Reports()[0].iStatus, KErrCardTimedOut);
        EXPECT_TRUE(observer.Reports()[0].iFirstNull);
        // The service has ended for the client, though its command has not: the two are tracked
        // apart, which is why LogOutL is still busy.
        EXPECT_FALSE(iClient->IsActive());
        // The transmit still runs: commands are refused as busy, a new
        // service cannot send and times out too.
        EXPECT_EQ(iClient->LogOutL(), KErrCardBusy);
        iPcsc.Release();
        // The transmit ends some time after the release, so this tries for up to 200 * 5 ms, a
        // second, until the connection is free.
        for (int i = 0; i < 200 && iClient->LogOutL() == KErrCardBusy; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(iClient->LogOutL(), 0x9000);
        EXPECT_EQ(observer.Count(), 1u);
    }
}

TEST_F(CardServices, CloseWaitsForEveryTimeOutStillReporting)
{
    // The first service's time-out is still reporting when the second's
    // fires on its own timer; the close must wait for both reports.
    Open(ShortTimeouts());
    // Atomic because the callbacks set them on other threads than the one that reads them.
    std::atomic<bool> secondEntered{false}, secondDone{false};
    TObserver second;
    // The flag is set only after 200 ms, long enough for the close below to begin while this
    // report is running.
    second.iThen = [&](const TObserver::TReport&) {
        secondEntered = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        secondDone = true;
    };
    TObserver first;
    first.iThen = [&](const TObserver::TReport&) {
        // The first command is still held, so this one cannot send and times out after 100 ms. The
        // first report stays in its callback until then, up to two seconds, so that the two
        // overlap.
        iClient->GenDHPublicKeyL(&second);
        for (int i = 0; i < 400 && !secondEntered; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
    iPcsc.Hold();
    iClient->GenKeyPairRSAL(&first, 0, 0, 1024);
    ASSERT_TRUE(first.WaitFor(1));
    ASSERT_TRUE(secondEntered);
    // Lets the held transmit end, so that the reports are what the close has to wait for.
    iPcsc.Release();
    iClient.reset();
    // Read directly after the close without waiting: it is true only if the close outlasted the
    // second callback.
    EXPECT_TRUE(secondDone);
    EXPECT_TRUE(second.WaitFor(1));
}

TEST_F(CardServices, ObserverMayStartTheNextServiceFromItsCallback)
{
    TObserver second;
    TObserver first;
    first.iThen = [&](const TObserver::TReport&) {
        // The service is no longer current when its observer is called. Otherwise the two calls
        // below would be refused as busy.
        EXPECT_FALSE(iClient->IsActive());
        // A synchronous command from the callback works too.
        EXPECT_EQ(iClient->LogOutL(), 0x9000);
        EXPECT_EQ(iClient->GenDHPublicKeyL(&second), 0);
    };
    AnswerAll(Hex("90 00"));
    iClient->GenKeyPairRSAL(&first, 0, 0, 1024);
    ASSERT_TRUE(first.WaitFor(1));
    ASSERT_TRUE(second.WaitFor(1));
    EXPECT_EQ(second.Reports()[0].iStatus, 0x9000);
}

TEST_F(CardServices, ClosingRacesAnAnswerOrATimeOutSafely)
{
    // The answer and the time-out come within a millisecond of each other
    // and of the close; whichever wins, the service goes exactly once.
    TCardSettings settings;
    settings.iKeyGenTimeoutMs = 1;
    // The answer takes at least 900 microseconds and the time-out is 1 ms, so either may come
    // first from round to round.
    iPcsc.SetScript([](const TBytes&) {
        std::this_thread::sleep_for(std::chrono::microseconds(900));
        return std::optional<TBytes>(Hex("90 00"));
    });
    for (int round = 0; round < 60; ++round) {
        Open(settings);
        TObserver observer;
        iClient->GenKeyPairRSAL(&observer, 0, 0, 1024);
        // The close moves from 0 to 59 * 50 = 2950 microseconds after the start, so it falls
        // before, between and after the other two.
        std::this_thread::sleep_for(std::chrono::microseconds(round * 50));
        iClient.reset();
        // No report when the close wins, one when the answer or the time-out does, but never both.
        // The observer is declared inside the loop and outlives the client, which is closed above.
        EXPECT_LE(observer.Count(), 1u);
    }
}

TEST_F(CardServices, ObserverMayCloseTheClientFromItsCallback)
{
    struct
    {
        const char* iName;
        TInt iTimeoutMs;
        bool iHold;
    } cases[] = {
        {"answer", 1000, false},
        {"time-out", 20, true},
    };
    // The first case has an answering card and a limit it will not reach. The second holds the
    // card back, so the callback that closes the client runs from the time-out.
    for (const auto& test : cases) {
        SCOPED_TRACE(test.iName);
        TCardSettings settings;
        settings.iKeyGenTimeoutMs = test.iTimeoutMs;
        settings.iAesTimeoutMs = test.iTimeoutMs;
        Open(settings);
        if (test.iHold)
            iPcsc.Hold();
        TObserver keys;
        keys.iThen = [&](const TObserver::TReport&) { iClient.reset(); };
        // The callback may empty iClient on another thread while this call is still returning, so
        // the call goes through a copy of the pointer.
        CZebAppletSync* client = iClient.get();
        client->GenKeyPairRSAL(&keys, 0, 0, 1024);
        ASSERT_TRUE(keys.WaitFor(1));
        iPcsc.Release();

        Open(settings);
        if (test.iHold)
            iPcsc.Hold();
        TObserver stream;
        // Not owned here: the callback closes the client, which destroys the service, so nothing
        // may use this pointer after the report.
        CProcessAes* aes = iClient->InitAesL(KParameter.data(), 2);
        aes->SetObServer(&stream);
        // The client takes the service with it.
        stream.iThen = [&](const TObserver::TReport&) { iClient.reset(); };
        const TBytes data = Filled(16);
        aes->WriteDataL(data.data(), 16, nullptr, 0);
        ASSERT_TRUE(stream.WaitFor(1));
        iPcsc.Release();
        // A close made from inside a callback may not be finished when the report is seen, so the
        // card connections get up to a second to go. One left open would mean that a client was
        // not fully closed.
        for (int i = 0; i < 200 && iPcsc.OpenCards() != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(iPcsc.OpenCards(), 0);
    }
}
