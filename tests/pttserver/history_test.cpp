// Missed events and the recent list in the real server's store: sent at the
// registration and on a change, marked read, cleared and deleted, and kept
// through a restart.
#include <gtest/gtest.h>

#include <csignal>

#include "kordel/siprecords.h"
#include "sipclient.h"

using namespace servertest;

namespace {

class ServerHistoryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::signal(SIGPIPE, SIG_IGN);
        ASSERT_TRUE(iServer.Start());
    }

    TServerProcess iServer;
};

// The counts of a missed-events indication, by event.
std::vector<TInt64> Counts(const TReceived& aEvents)
{
    std::vector<TInt64> counts;
    for (std::size_t at = 4; at < aEvents.iFields.size(); at += 5)
        counts.push_back(std::get<TInt64>(aEvents.iFields[at]));
    return counts;
}

TEST_F(ServerHistoryTest, MissedEventsAreCountedMarkedAndCleared)
{
    TSipClient alice(iServer, "alice@ptt.test");
    ASSERT_TRUE(alice.LogIn("alice@ptt.test"));
    // Each change sends the list as it stands.
    iServer.Command("missed alice@ptt.test bob@ptt.test");
    iServer.Command("missed alice@ptt.test bob@ptt.test");
    iServer.Command("missed alice@ptt.test carol@ptt.test");
    auto events = alice.Wait(2167, [](const TReceived& aReceived) {
        return Counts(aReceived) == std::vector<TInt64>{2, 1};
    });
    ASSERT_TRUE(events);
    EXPECT_EQ(Text(*events, 1), u"bob@ptt.test");

    // Marking the first read.
    std::unique_ptr<CSipMissedEventsMtSInd> update(CSipMissedEventsMtSInd::NewL());
    update->SetTextL(TPtrC16(u"alice@ptt.test"));
    update->iOperation = CSipMissedEventsMtSInd::EMarkRead;
    update->AppendEventL(TUint32(Number(*events, 0)), TPtrC16(u"bob@ptt.test"), 2);
    alice.Sip().SendMissedEventsMtSL(alice.Handler(), -1, *update);
    // The ping's answer comes after the update was taken.
    alice.Sip().SendPingToServerL(alice.Handler(), -1);
    ASSERT_TRUE(alice.Wait(4085));
    // A new event is sent with the list as it now stands.
    iServer.Command("missed alice@ptt.test carol@ptt.test");
    events = alice.Wait(2167, [](const TReceived& aReceived) {
        return Counts(aReceived) == std::vector<TInt64>{0, 2};
    });
    ASSERT_TRUE(events);

    // Clearing both leaves nothing to send after a restart.
    update->iOperation = CSipMissedEventsMtSInd::EClear;
    update->AppendEventL(TUint32(std::get<TInt64>(events->iFields.at(5))),
                         TPtrC16(u"carol@ptt.test"), 2);
    alice.Sip().SendMissedEventsMtSL(alice.Handler(), -1, *update);
    alice.Sip().SendPingToServerL(alice.Handler(), -1);
    ASSERT_TRUE(alice.Wait(4085));
    ASSERT_TRUE(iServer.Stop());
    ASSERT_TRUE(iServer.Start());
    TSipClient again(iServer, "alice@ptt.test");
    ASSERT_TRUE(again.LogIn("alice@ptt.test"));
    EXPECT_FALSE(again.Arrives(2167, 300));
}

TEST_F(ServerHistoryTest, RecentListIsSentReadAndDeletedOnlyByItsOwner)
{
    TSipClient alice(iServer, "alice@ptt.test");
    ASSERT_TRUE(alice.LogIn("alice@ptt.test"));
    iServer.Command("recent alice@ptt.test bob@ptt.test a call");
    iServer.Command("recent alice@ptt.test bob@ptt.test another call");
    auto list = alice.Wait(4100, [](const TReceived& aReceived) {
        return aReceived.iFields.size() == 1u + 2 * 15;
    });
    ASSERT_TRUE(list);
    // The list's id, then 15 fields per item, the newest first.
    ASSERT_EQ(list->iFields.size(), 1u + 2 * 15);
    EXPECT_EQ(std::get<std::u16string>(list->iFields.at(1 + 4)), u"another call");
    const TInt64 newest = std::get<TInt64>(list->iFields.at(1));
    const TInt64 oldest = std::get<TInt64>(list->iFields.at(16));

    // Another user cannot delete Alice's items.
    TSipClient bob(iServer, "bob@ptt.test");
    ASSERT_TRUE(bob.LogIn("bob@ptt.test"));
    TSipIdList64 ids(1);
    ids.AppendL(TUint64(oldest));
    bob.Sip().DeleteRecentItemsL(bob.Handler(), -1, TPtrC16(u"alice@ptt.test"), ids);
    auto deleted = bob.Wait(4104);
    ASSERT_TRUE(deleted);
    EXPECT_EQ(Number(*deleted, 0), 2);

    alice.Sip().RecentListReadL(alice.Handler(), -1, TPtrC16(u"alice@ptt.test"), TUint64(newest));
    alice.Sip().DeleteRecentItemsL(alice.Handler(), -1, TPtrC16(u"alice@ptt.test"), ids);
    deleted = alice.Wait(4104);
    ASSERT_TRUE(deleted);
    EXPECT_EQ(Number(*deleted, 0), 1);

    // What is left, marked read, after a restart.
    ASSERT_TRUE(iServer.Stop());
    ASSERT_TRUE(iServer.Start());
    TSipClient again(iServer, "alice@ptt.test");
    ASSERT_TRUE(again.LogIn("alice@ptt.test"));
    list = again.Wait(4100);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->iFields.size(), 1u + 15);
    EXPECT_EQ(std::get<TInt64>(list->iFields.at(1)), newest);
    EXPECT_EQ(std::get<TInt64>(list->iFields.at(2)), 1);
}

} // namespace
