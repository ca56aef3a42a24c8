// The session services' main road against the loopback server.
#include "endtoend_fixture.h"

#include "kordel/envelopeids.h"
#include "kordel/zebuser.h"

using namespace endtoend;

namespace {

const std::u16string KPassword16(KPassword.begin(), KPassword.end());

TEST_F(EndToEndTest, StartLogInContactsLogOutStop)
{
    StartServer({"alice@localhost", "bob@localhost"});
    auto alice = NewUser("alice@localhost");
    ASSERT_TRUE(alice->Start());

    const auto login = alice->LogInWithPassword(KPassword16);
    ASSERT_TRUE(login);
    EXPECT_EQ(login->Number(0), 1);
    EXPECT_EQ(login->Number(1), 0);
    EXPECT_EQ(login->Text(0), u"alice@localhost");
    EXPECT_EQ(alice->Engine().GetUser().State(), CZebUser::EOnline);

    // The login fetches the contacts itself.
    const auto contacts = alice->Wait(EAppExGetContactsServiceCnf);
    ASSERT_TRUE(contacts);
    EXPECT_EQ(contacts->Number(0), 1);
    EXPECT_EQ(contacts->iContacts,
              (std::vector<std::u16string>{u"bob@localhost", u"crew@ptt.test"}));

    alice->Manager().CheckConnectionL(nullptr);
    const auto check = alice->Wait(EAppExCheckConnectionCnf);
    ASSERT_TRUE(check);
    EXPECT_EQ(check->Number(0), 1);

    alice->Manager().DeregisterL(nullptr);
    ASSERT_TRUE(alice->RunUntil([&] {
        return alice->Engine().QueuedCount() == 0 &&
               alice->Engine().GetUser().Name()->Length() == 0;
    }));
    EXPECT_EQ(alice->Engine().GetUser().State(), CZebUser::EOffline);
    EXPECT_TRUE(alice->Stop());
}

} // namespace

namespace {

TEST_F(EndToEndTest, AWrongPasswordIsRefusedAndLeavesNobodyLoggedIn)
{
    StartServer({"alice@localhost"});
    auto alice = NewUser("alice@localhost");
    ASSERT_TRUE(alice->Start());
    const auto login = alice->LogInWithPassword(u"not the password");
    ASSERT_TRUE(login);
    // The login object's refusal of the proof: result 3.
    EXPECT_EQ(login->Number(0), 2);
    EXPECT_EQ(login->Number(1), 2000);
    EXPECT_TRUE(alice->RunUntil([&] { return alice->Engine().QueuedCount() == 0; }));
    EXPECT_EQ(alice->Engine().GetUser().Name()->Length(), 0);
    // The right one still works on the same engine.
    const auto again = alice->LogInWithPassword(KPassword16);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->Number(0), 1);
    EXPECT_TRUE(alice->Stop());
}

TEST_F(EndToEndTest, TheServerDeregistersAUser)
{
    StartServer({"alice@localhost"});
    auto alice = NewUser("alice@localhost");
    ASSERT_TRUE(alice->Start());
    const auto login = alice->LogInWithPassword(KPassword16);
    ASSERT_TRUE(login);
    ASSERT_EQ(login->Number(0), 1);
    iServer->Command("deregister alice@localhost");
    const auto gone = alice->Wait(EAppExDeregisterByServerInd);
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->Number(0), 2);
    // The manager resets itself: nobody is logged in any more.
    EXPECT_TRUE(alice->RunUntil([&] {
        return alice->Engine().GetUser().Name()->Length() == 0 &&
               alice->Engine().QueuedCount() == 0;
    }));
    EXPECT_TRUE(alice->Stop());
}

} // namespace

namespace {

TEST_F(EndToEndTest, LogsInByCertificateAndReadsTheOwnAddressFromIt)
{
    StartServer({},
                "\n[[user]]\naddress = \"dave@localhost\"\ngroups = [\"crew@ptt.test\"]\n"
                "certificate_login = true\n",
                "login_method = \"certificate\"");
    const std::string directory = NewSecurityDir();
    ASSERT_TRUE(MakeIdentity("dave@localhost", directory, "2468"));
    TClientUser dave(*iServer, "dave@localhost", directory);
    ASSERT_TRUE(dave.Start());

    // A wrong PIN is asked for again, with the address.
    const auto login = dave.LogInWithPins({u"1111", u"2468"});
    ASSERT_TRUE(login);
    EXPECT_EQ(login->Number(0), 1);
    const auto asked = [&] {
        std::vector<TClientEvent> found;
        for (const TClientEvent& event : dave.Events()) {
            if (event.iId == EAppExUserAcceptCertWithPinInd)
                found.push_back(event);
        }
        return found;
    }();
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[1].Number(0), 2);
    EXPECT_EQ(asked[1].Text(0), u"dave@localhost");

    dave.Manager().GetAddressL(nullptr);
    const auto address = dave.Wait(EAppExGetAddressCnf);
    ASSERT_TRUE(address);
    EXPECT_EQ(address->Number(0), 1);
    EXPECT_EQ(address->Text(0), u"dave@localhost");
    EXPECT_TRUE(dave.Stop());
}

} // namespace
