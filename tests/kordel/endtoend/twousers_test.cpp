// Two users, each in a process of its own, against one loopback server.
#include "endtoend_fixture.h"

#include "kordel/envelopeids.h"
#include "kordel/zebuser.h"
#include "userprocess.h"

using namespace endtoend;

namespace {

const std::u16string KPassword16(KPassword.begin(), KPassword.end());

// The connection state of aContact in a contacts answer, -1 without it.
TInt64 StateOf(const TClientEvent& aContacts, const std::u16string& aContact)
{
    // The two lists run in parallel; at() throws if the states are fewer, which the child turns
    // into a failed script.
    for (std::size_t i = 0; i < aContacts.iContacts.size(); ++i) {
        if (aContacts.iContacts[i] == aContact)
            return aContacts.iContactStates.at(i);
    }
    return -1;
}

bool LogIn(TClientUser& aUser)
{
    if (!aUser.Start())
        return false;
    const auto login = aUser.LogInWithPassword(KPassword16);
    // Logged in means here that the contacts fetched by the login have come as well, not just the
    // login answer.
    return login && login->Number(0) == 1 && aUser.Wait(EAppExGetContactsServiceCnf);
}

// Asks for the contacts until aContact shows in state aState.
bool SeesContactIn(TClientUser& aUser, const std::u16string& aContact, TInt64 aState)
{
    // A change of state may take a while to show, so the question is repeated up to 20 times. An
    // answer without the contact gives -1 and a missing answer is passed over; both use up an
    // attempt.
    for (int attempt = 0; attempt < 20; ++attempt) {
        aUser.Manager().GetContactsL(nullptr, aUser.Address());
        const auto contacts = aUser.Wait(EAppExGetContactsServiceCnf);
        if (contacts && StateOf(*contacts, aContact) == aState)
            return true;
    }
    return false;
}

TEST_F(EndToEndTest, TwoUsersInTwoProcessesSeeEachOtherComeAndGo)
{
    StartServer({"alice@localhost", "bob@localhost"});
    TUserProcess alice(*iServer, "alice@localhost", NewSecurityDir(),
                       [](TClientUser& aUser, TUserProcess& aTest) {
                           if (!LogIn(aUser))
                               return false;
                           aTest.Tell("in");
                           return aTest.WaitFor("bob is in") &&
                                  SeesContactIn(aUser, u"bob@localhost", 1) &&
                                  aUser.LogOutAndStop();
                       });
    TUserProcess bob(*iServer, "bob@localhost", NewSecurityDir(),
                     [](TClientUser& aUser, TUserProcess& aTest) {
                         // Bob's process runs from the start, but he logs in only on "go", once
                         // Alice is in.
                         if (!aTest.WaitFor("go") || !LogIn(aUser))
                             return false;
                         aTest.Tell("in");
                         return aTest.WaitFor("alice is out") &&
                                SeesContactIn(aUser, u"alice@localhost", 2) &&
                                aUser.LogOutAndStop();
                     });
    ASSERT_TRUE(alice.Start());
    ASSERT_TRUE(bob.Start());
    ASSERT_TRUE(alice.WaitFor("in"));
    bob.Tell("go");
    ASSERT_TRUE(bob.WaitFor("in"));
    alice.Tell("bob is in");
    // Alice's script ends with her logout, so the end of her process is the sign that Bob may look
    // for state 2.
    EXPECT_TRUE(alice.Join());
    bob.Tell("alice is out");
    EXPECT_TRUE(bob.Join());
}

} // namespace
