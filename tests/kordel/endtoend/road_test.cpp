// The session services' main road against the loopback server.
#include "endtoend_fixture.h"

#include "kordel/envelopeids.h"
#include "kordel/zebuser.h"

using namespace endtoend;

namespace {

// Widened char by char, which is right only while KPassword is plain ASCII.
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
    // ASSERT stops the test here when no answer came, as the lines below read the optional's
    // content.
    ASSERT_TRUE(contacts);
    EXPECT_EQ(contacts->Number(0), 1);
    EXPECT_EQ(contacts->iContacts,
              (std::vector<std::u16string>{u"bob@localhost", u"crew@ptt.test"}));

    alice->Manager().CheckConnectionL(nullptr);
    const auto check = alice->Wait(EAppExCheckConnectionCnf);
    ASSERT_TRUE(check);
    EXPECT_EQ(check->Number(0), 1);

    alice->Manager().DeregisterL(nullptr);
    // No answer is waited for by id here. The logout counts as done when the engine has no service
    // queued and the user's name is empty, and only then are the offline state checked and the
    // engine stopped.
    ASSERT_TRUE(alice->RunUntil([&] {
        return alice->Engine().QueuedCount() == 0 &&
               alice->Engine().GetUser().Name()->Length() == 0;
    }));
    EXPECT_EQ(alice->Engine().GetUser().State(), CZebUser::EOffline);
    EXPECT_TRUE(alice->Stop());
}

} // namespace
