// pttclient as a user runs it: what it prints and its exit status.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "serverprocess.h"

namespace {

const std::string KPassword = "correct horse battery";

// A port that nothing listens on: taken free from the system, then let go.
int ClosedPort()
{
    // Binding with port 0 lets the system choose, and getsockname tells which port it was.
    const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(socket);
    // Is 0 if either call failed, which RunAs takes to mean the server's own port.
    return port;
}

// The status stays -1 when the client could not be started or did not exit normally.
struct TRun
{
    int iStatus = -1;
    std::string iOutput; // standard output and error together
};

// Starts a server for each test and runs the real client program against it through the shell. The
// server's data of one test is not seen by the next, but runs within a test share the server and
// the security directory of their user.
class PttClientTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const std::string verifier = servertest::TServerProcess::Verifier(KPassword);
        std::string users;
        // Both users are in the same group, which is how each appears among the other's contacts,
        // and both have the same password.
        for (const char* user : {"alice@localhost", "bob@localhost"})
            users += std::string("\n[[user]]\naddress = \"") + user +
                     "\"\ngroups = [\"crew@ptt.test\"]\npermissions = [\"application/offmsg\"]\n"
                     "scram = \"" + verifier + "\"\n";
        iServer = std::make_unique<servertest::TServerProcess>(std::vector<std::string>{}, users);
        ASSERT_TRUE(iServer->Start());
        // mkdtemp writes the final name over the X characters, so this must be an array that can
        // be changed.
        char pattern[] = "/tmp/pttclient-test-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        iDir = pattern;
    }
    void TearDown() override
    {
        // The server is stopped before the directory is removed.
        iServer.reset();
        std::filesystem::remove_all(iDir);
    }

    // Runs the client for alice with aPassword in its environment and
    // aArguments after the common ones.
    TRun Run(const std::string& aPassword, const std::string& aArguments, int aPort = 0)
    {
        return RunAs("alice@localhost", aPassword, aArguments, aPort);
    }
    // The same for aUser, whose security files stay apart from the other's;
    // aInput, when given, is the client's standard input.
    TRun RunAs(const std::string& aUser, const std::string& aPassword,
               const std::string& aArguments, int aPort = 0, const std::string& aInput = {})
    {
        // Stays between runs of the same test, so what a user's client stored is found at the next
        // login.
        const std::string security = iDir + "/" + aUser;
        std::filesystem::create_directories(security);
        // The password and the input stand in single quotes, so neither may contain one. printf
        // reads the input as its format: a backslash and n become a line end, and a percent sign
        // would start a conversion. The pipeline's status is that of its last command, the client,
        // and timeout ends a client that hangs for 60 seconds.
        const std::string command =
            (aInput.empty() ? std::string() : "printf '" + aInput + "' | ") + "PTT_PASSWORD='" +
            aPassword + "' timeout 60 " PTTCLIENT_PROGRAM " --user " + aUser + " --port " +
            std::to_string(aPort != 0 ? aPort : iServer->Port()) + " --authority " +
            iServer->Authority() + " --security-dir " + security + " --timeout 10 " + aArguments +
            " 2>&1";
        TRun run;
        FILE* pipe = ::popen(command.c_str(), "r");
        if (pipe == nullptr)
            return run;
        std::array<char, 512> buffer{};
        while (std::fgets(buffer.data(), int(buffer.size()), pipe) != nullptr)
            run.iOutput += buffer.data();
        const int status = ::pclose(pipe);
        // A shell ended by a signal has no exit status, so it is reported as -1.
        run.iStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return run;
    }

    std::unique_ptr<servertest::TServerProcess> iServer;
    std::string iDir;
};

TEST_F(PttClientTest, LogsInListsTheContactsAndLogsOut)
{
    const TRun run = Run(KPassword, "-- contacts logout");
    EXPECT_EQ(run.iStatus, 0) << run.iOutput;
    EXPECT_NE(run.iOutput.find("alice@localhost: logged in"), std::string::npos) << run.iOutput;
    EXPECT_NE(run.iOutput.find("contact bob@localhost"), std::string::npos) << run.iOutput;
    EXPECT_NE(run.iOutput.find("logged out"), std::string::npos) << run.iOutput;
}

TEST_F(PttClientTest, SaysWhyItCouldNotLogIn)
{
    // A port of 0 selects the running server, so in the first case only the password is wrong.
    struct TCase
    {
        const char* iName;
        std::string iPassword;
        int iPort;
        const char* iMessage;
    };
    const TCase cases[] = {
        {"wrong password", "not the password", 0, "wrong user name or password"},
        {"no server", KPassword, ClosedPort(), "the server cannot be reached"},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.iName);
        const TRun run = Run(test.iPassword, "-- contacts", test.iPort);
        EXPECT_EQ(run.iStatus, 1) << run.iOutput;
        EXPECT_NE(run.iOutput.find(test.iMessage), std::string::npos) << run.iOutput;
    }
}

TEST_F(PttClientTest, RefusesBadCommandLinesWithItsUsage)
{
    // The common arguments already give a port; this second option comes last and lacks its value.
    // A command line that cannot be read ends with status 2, an unknown command with 1.
    const TRun missing = Run(KPassword, "--port");
    EXPECT_EQ(missing.iStatus, 2) << missing.iOutput;
    EXPECT_NE(missing.iOutput.find("usage:"), std::string::npos);
    const TRun unknown = Run(KPassword, "-- fly");
    EXPECT_EQ(unknown.iStatus, 1) << unknown.iOutput;
    EXPECT_NE(unknown.iOutput.find("unknown command: fly"), std::string::npos);
}

TEST_F(PttClientTest, CommandsFromTheInputEachEndInADoneOrFailedLine)
{
    // The doubled backslashes leave the line ends to printf. The unknown command in the middle
    // makes the status 1, but logout after it must still be carried out.
    const TRun run = RunAs("alice@localhost", KPassword, "", 0, "contacts\\nfly\\nlogout\\n");
    EXPECT_EQ(run.iStatus, 1) << run.iOutput;
    for (const char* line : {"alice@localhost: done: contacts\n", "alice@localhost: failed: fly\n",
                             "alice@localhost: done: logout\n"})
        EXPECT_NE(run.iOutput.find(line), std::string::npos) << line << run.iOutput;
}

// Each user makes a token once; the message to bob waits on the server
// until he logs in again, and his wait takes it although it came with the
// login, before the command.
TEST_F(PttClientTest, AMessageWaitsForItsRecipientWhoFindsItAtTheNextLogin)
{
    const TRun bob = RunAs("bob@localhost", KPassword, "-- new-token logout");
    // An assertion, as the later steps need bob's token. His client has ended by now, so he is
    // offline when alice sends.
    ASSERT_EQ(bob.iStatus, 0) << bob.iOutput;
    EXPECT_NE(bob.iOutput.find("offline-message token: ready"), std::string::npos) << bob.iOutput;
    const TRun alice = Run(KPassword, "-- new-token 'send bob@localhost hello' logout");
    ASSERT_EQ(alice.iStatus, 0) << alice.iOutput;
    EXPECT_NE(alice.iOutput.find(" sent"), std::string::npos) << alice.iOutput;
    // The sleep gives the message time to arrive before wait-message is carried out. Asking for a
    // token again must find the one from bob's first run in his security directory.
    const TRun again = RunAs("bob@localhost", KPassword, "-- new-token 'sleep 1' wait-message messages logout");
    EXPECT_EQ(again.iStatus, 0) << again.iOutput;
    EXPECT_NE(again.iOutput.find("token is set up already"), std::string::npos) << again.iOutput;
    EXPECT_NE(again.iOutput.find(" from alice@localhost: hello"), std::string::npos) << again.iOutput;
}

} // namespace
