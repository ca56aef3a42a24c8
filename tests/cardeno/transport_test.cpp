// The transmit thread: busy refusals, cancelling a command that hangs, and
// closing while the card does not answer.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <future>
#include <thread>

#include "fakefixture.h"

using namespace cardtest;
using namespace Cardeno;

using CardTransport = FakeCard;

TEST_F(CardTransport, CancelReleasesACallerWhoseCardHangs)
{
    iPcsc.Hold();
    auto pending = std::async(std::launch::async, [&] { return iClient->LogOutL(); });
    ASSERT_TRUE(iPcsc.WaitHeld(5000));
    // Meanwhile the connection is busy.
    EXPECT_EQ(iClient->InvalidateKeyPairRsaL(), KErrCardBusy);
    iClient->CancelAll();
    EXPECT_EQ(pending.get(), KPcscCancelled);
    EXPECT_EQ(iPcsc.iCancels, 1);
    // Busy until the card has answered; then usable again.
    EXPECT_EQ(iClient->LogOutL(), KErrCardBusy);
    iPcsc.Release();
    for (int i = 0; i < 200 && iClient->LogOutL() == KErrCardBusy; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(iClient->LogOutL(), 0x9000);
}

TEST_F(CardTransport, CancelWithNothingInProgressDoesNothing)
{
    iClient->CancelAll();
    EXPECT_EQ(iPcsc.iCancels, 0);
    EXPECT_EQ(iClient->LogOutL(), 0x9000);
}

TEST_F(CardTransport, ClosingWhileTheCardHangsReturnsAndCallsNothingBack)
{
    TObserver observer;
    iPcsc.Hold();
    iClient->GenKeyPairRSAL(&observer, 0, 0, 1024);
    ASSERT_TRUE(iPcsc.WaitHeld(5000));
    const auto started = std::chrono::steady_clock::now();
    iClient.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_GE(iPcsc.iCancels, 1);
    // The card answers after all: the answer is dropped and the connection
    // closes behind it.
    iPcsc.Release();
    for (int i = 0; i < 400 && iPcsc.OpenCards() != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(iPcsc.OpenCards(), 0);
    EXPECT_EQ(observer.Count(), 0u);
}

TEST_F(CardTransport, ThreadsSendingAtOnceAreKeptApart)
{
    // Each command either runs alone or is refused as busy; answers never mix.
    std::atomic<int> done{0}, busy{0}, wrong{0};
    auto run = [&](int aIndex) {
        const TBytes data = Filled(size_t(50 + aIndex), std::uint8_t(aIndex));
        TBytes expected(32);
        unsigned digestLength = 0;
        EVP_Digest(data.data(), data.size(), expected.data(), &digestLength, EVP_sha256(),
                   nullptr);
        for (int i = 0; i < 50; ++i) {
            unsigned char out[32];
            int length = sizeof out;
            const int result = iClient->CalcSHA256L(data.data(), int(data.size()), out, length);
            if (result == KErrCardBusy)
                ++busy;
            else if (result == 0x9000 && TBytes(out, out + length) == expected)
                ++done;
            else
                ++wrong;
        }
    };
    std::thread a(run, 1), b(run, 2), c(run, 3);
    a.join();
    b.join();
    c.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(done + busy, 150);
    EXPECT_GT(done.load(), 0);
}
