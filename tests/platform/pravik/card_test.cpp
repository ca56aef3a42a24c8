// The card event source against the real pcscd with a virtual card: each
// insertion and removal reaches the listeners, and nothing after a listener
// has gone.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "cardeno/appletsync.h"
#include "cryptoapi/cardevents.h"
#include "kvcommon/leave.h"
#include "pcscdaemon.h"
#include "pravikfixture.h"
#include "virtualcard.h"

namespace cardtest {
cardsim::CPcscDaemon& Daemon();
}

namespace {

class CRecordingListener final : public CSecuritySDCardEvent
{
public:
    void Release() override { delete this; }
    void CardEventL(TInt aEvent) override
    {
        std::lock_guard lock(iLock);
        iEvents.push_back(aEvent);
        iChanged.notify_all();
    }
    // Waits (bounded) for aCount events; the events seen.
    std::vector<TInt> Wait(std::size_t aCount)
    {
        std::unique_lock lock(iLock);
        iChanged.wait_for(lock, std::chrono::seconds(10),
                          [&] { return iEvents.size() >= aCount; });
        return iEvents;
    }

private:
    std::mutex iLock;
    std::condition_variable iChanged;
    std::vector<TInt> iEvents;
};

class CardEventsTest : public PravikTest
{
};

TEST_F(CardEventsTest, TellsInsertionAndRemoval)
{
    auto events = Create<MCardEvents>(108, ECryptoTypeCardEvents);
    CRecordingListener first;
    CRecordingListener second;
    ASSERT_EQ(events->AddListenerL(&first), 0);
    ASSERT_EQ(events->AddListenerL(&second), 0);
    {
        cardsim::CVirtualCard card;
        ASSERT_TRUE(card.Insert(cardtest::Daemon().Port()));
        EXPECT_EQ(first.Wait(1), std::vector<TInt>{ECardInserted});
    }
    EXPECT_EQ(first.Wait(2), (std::vector<TInt>{ECardInserted, ECardRemoved}));
    EXPECT_EQ(second.Wait(2), (std::vector<TInt>{ECardInserted, ECardRemoved}));
    ASSERT_EQ(events->RemoveListenerL(&second), 0);
    EXPECT_NE(events->RemoveListenerL(&second), 0);
    {
        cardsim::CVirtualCard card;
        ASSERT_TRUE(card.Insert(cardtest::Daemon().Port()));
        EXPECT_EQ(first.Wait(3).size(), 3u);
    }
    EXPECT_EQ(first.Wait(4).size(), 4u);
    EXPECT_EQ(second.Wait(2).size(), 2u);
    ASSERT_EQ(events->RemoveListenerL(&first), 0);
}

// Card sessions open in other threads while the watch runs, as a card login
// does: pcsc-lite's client shares one reader-state buffer among all its
// contexts, so the card library's calls take turns (the thread sanitizer
// checks), and the watch still tells each change.
TEST_F(CardEventsTest, WatchesWhileCardSessionsOpenInOtherThreads)
{
    const std::string settings = iDirectory + "/cardeno-settings";
    std::ofstream(settings) << "reader=" << cardsim::CPcscDaemon::KFirstReader << "\n";
    ::setenv("CARDENO_SETTINGS", settings.c_str(), 1);
    auto events = Create<MCardEvents>(108, ECryptoTypeCardEvents);
    CRecordingListener listener;
    ASSERT_EQ(events->AddListenerL(&listener), 0);
    {
        cardsim::CVirtualCard card;
        ASSERT_TRUE(card.Insert(cardtest::Daemon().Port()));
        ASSERT_EQ(listener.Wait(1), std::vector<TInt>{ECardInserted});
        std::atomic<int> opened{0};
        std::vector<std::thread> sessions;
        for (int thread = 0; thread < 2; ++thread) {
            sessions.emplace_back([&opened] {
                for (int i = 0; i < 10; ++i) {
                    const TInt error = TrapLeave([] {
                        const std::unique_ptr<CZebAppletSync> client(CZebAppletSync::NewL());
                    });
                    if (error == KErrNone)
                        ++opened;
                }
            });
        }
        for (std::thread& session : sessions)
            session.join();
        EXPECT_EQ(opened.load(), 20);
    }
    EXPECT_EQ(listener.Wait(2), (std::vector<TInt>{ECardInserted, ECardRemoved}));
    ASSERT_EQ(events->RemoveListenerL(&listener), 0);
}

TEST_F(CardEventsTest, RefusesNoListener)
{
    auto events = Create<MCardEvents>(108, ECryptoTypeCardEvents);
    EXPECT_NE(events->AddListenerL(nullptr), 0);
}

} // namespace
