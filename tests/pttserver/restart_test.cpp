// A restarted server still has what it confirmed before it stopped.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <csignal>

#include "kordel/siprecords.h"
#include "sipclient.h"

using namespace servertest;

namespace {

// One text column of the first row of a query on the server's store.
std::string Query(const TServerProcess& aServer, const char* aSql)
{
    // The result stays "(none)" when the store does not open, the statement does not compile or no
    // row matches. The text is copied into the result before the finalize, which ends the life of
    // SQLite's own buffer.
    sqlite3* db = nullptr;
    const std::string file = (aServer.Dir() / "data" / "pttserver.db").string();
    std::string result = "(none)";
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, aSql, -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW)
            result = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        sqlite3_finalize(statement);
    }
    // A failed open can still leave a handle behind, so the close stands outside the check.
    sqlite3_close(db);
    return result;
}

TEST(ServerRestartTest, KeepsPresenceSettingsAndRegistrations)
{
    // Without this, writing to a connection the server has closed would kill the test process
    // instead of returning an error.
    std::signal(SIGPIPE, SIG_IGN);
    TServerProcess server;
    ASSERT_TRUE(server.Start());
    {
        // Both clients live in this inner block, so they are gone before the server stops.
        TSipClient alice(server, "alice@ptt.test");
        TSipClient bob(server, "bob@ptt.test");
        ASSERT_TRUE(alice.LogIn("alice@ptt.test"));
        ASSERT_TRUE(bob.LogIn("bob@ptt.test"));
        alice.Sip().SetPresenceStatusL(alice.Handler(), -1, TPtrC16(u"away"), 4);
        ASSERT_TRUE(alice.Wait(4073));
        std::unique_ptr<CSipUserPreferencesMtSReq> preferences(CSipUserPreferencesMtSReq::NewL(
            5, TPtrC16(u"alice@ptt.test"), TPtrC16(u"ring"), TPtrC16(u"loud")));
        alice.Sip().UserPreferencesMtSL(alice.Handler(), -1, *preferences);
        const auto stored = alice.Wait(4082);
        ASSERT_TRUE(stored);
        EXPECT_EQ(Number(*stored, 0), 5);
        // A logout ends a registration for good.
        bob.Sip().DeregisterL(bob.Handler(), TPtrC16(), TPtrC16(), -1);
        ASSERT_TRUE(bob.Wait(4020));
    }
    // Stop is true only for an exit with status 0 within its time limit. Start then runs on the
    // same directory, so the store written before is the one read now.
    ASSERT_TRUE(server.Stop());
    ASSERT_TRUE(server.Start());

    EXPECT_EQ(Query(server, "SELECT first || '/' || second FROM preference "
                            "WHERE address = 'alice@ptt.test' AND kind = 5"),
              "ring/loud");
    // Alice's client went away without deregistering, so her row must remain, while bob's was
    // removed by his request.
    EXPECT_EQ(Query(server, "SELECT client FROM registration WHERE address = 'alice@ptt.test'"),
              "client");
    EXPECT_EQ(Query(server, "SELECT client FROM registration WHERE address = 'bob@ptt.test'"),
              "(none)");

    TSipClient alice(server, "alice@ptt.test");
    TSipClient bob(server, "bob@ptt.test");
    ASSERT_TRUE(alice.LogIn("alice@ptt.test"));
    ASSERT_TRUE(bob.LogIn("bob@ptt.test"));
    const auto contacts = bob.Contacts("bob@ptt.test");
    ASSERT_TRUE(contacts);
    // Field 7 of the answer holds the presences; the first must be the 4 that alice set before the
    // restart.
    const auto& presences = std::get<std::vector<TInt64>>(contacts->iFields.at(7));
    ASSERT_FALSE(presences.empty());
    EXPECT_EQ(presences[0], 4);
}

} // namespace
