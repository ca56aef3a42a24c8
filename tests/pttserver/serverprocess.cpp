/*
 * Runs the real server program as a child process on a temporary directory of its own. The
 * constructor writes the configuration and has a script make the certificates; Start forks the
 * program and learns its port from the first line it prints; Stop ends it but leaves the
 * directory, so a later Start finds the same data. The destructor stops the server and removes the
 * directory.
 */
#include "serverprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace servertest {

namespace {

// Port 0 lets the system pick a free port, so servers of several tests can run side by side; Start
// reads which one it was.
const char* const KServerTable = R"(
[server]
listen = "127.0.0.1"
port = 0
threads = 2
frame_seconds = 1
certificate = "pki/server.pem"
key = "pki/server.key"
authority = "pki/authority.pem"
authority_key = "pki/authority.key"
data = "data"
)";

const char* const KConfig = R"(
[[group]]
address = "crew@ptt.test"
name = "Crew"
permissions = ["application/presencestatus"]

[[user]]
address = "carol@ptt.test"
name = "Carol"
certificate = "pki/carol@ptt.test.pem"
)";

constexpr int KStartMs = 10000;
constexpr int KStopMs = 5000;

} // namespace

TServerProcess::TServerProcess(const std::vector<std::string>& aCrew, const std::string& aMore,
                               const std::string& aServer)
{
    char pattern[] = "/tmp/pttserver-test-XXXXXX";
    if (mkdtemp(pattern) == nullptr)
        throw std::runtime_error("mkdtemp");
    iDir = pattern;
    std::ofstream config(iDir / "pttserver.toml");
    // The order matters in TOML: aServer follows the server table directly, so its keys still
    // belong to that table, before KConfig opens others.
    config << KServerTable << aServer << "\n" << KConfig;
    std::string command = std::string(PTTSERVER_AUTHORITY_SCRIPT) + " " +
                          (iDir / "pki").string() + " carol@ptt.test";
    for (const std::string& user : aCrew) {
        config << "\n[[user]]\naddress = \"" << user << "\"\ngroups = [\"crew@ptt.test\"]\n"
               << "certificate = \"pki/" << user << ".pem\"\n";
        command += " " + user;
    }
    config << aMore;
    config.close();
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("the test authority failed");
}

TServerProcess::~TServerProcess()
{
    Stop();
    std::error_code ignored;
    std::filesystem::remove_all(iDir, ignored);
}

std::string TServerProcess::Verifier(const std::string& aPassword)
{
    const std::string command =
        "printf '%s\\n' '" + aPassword + "' | " + PTTSERVER_PROGRAM + " --verifier";
    // The program reads the password as one line of its input. The shell sees it inside single
    // quotes, so it must not contain one.
    std::unique_ptr<FILE, int (*)(FILE*)> output(popen(command.c_str(), "r"), pclose);
    char line[512] = {};
    if (output == nullptr || std::fgets(line, sizeof line, output.get()) == nullptr)
        throw std::runtime_error("no verifier");
    std::string verifier(line);
    // For "abc\n" the last other character is at 2, so erasing starts at 3. A line of only
    // newlines gives npos, and npos + 1 is 0, which leaves nothing.
    verifier.erase(verifier.find_last_not_of('\n') + 1);
    return verifier;
}

std::string TServerProcess::Certificate(const std::string& aUser) const
{
    return (iDir / "pki" / (aUser + ".pem")).string();
}

std::string TServerProcess::Key(const std::string& aUser) const
{
    return (iDir / "pki" / (aUser + ".key")).string();
}

bool TServerProcess::Start()
{
    int input[2];
    int output[2];
    // Close-on-exec keeps the pipe ends out of the new program; the copies dup2 makes in the child
    // lack the flag and survive as its input and output.
    if (pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0)
        return false;
    const std::string config = (iDir / "pttserver.toml").string();
    iPid = fork();
    if (iPid == 0) {
        dup2(input[0], STDIN_FILENO);
        dup2(output[1], STDOUT_FILENO);
        execl(PTTSERVER_PROGRAM, PTTSERVER_PROGRAM, config.c_str(), static_cast<char*>(nullptr));
        // Reached only when execl fails; _exit skips the exit handlers and buffers copied from the
        // parent.
        _exit(127);
    }
    close(input[0]);
    // With this copy open, the read below would never see the end of the pipe if the child died
    // early.
    close(output[1]);
    iInput = input[1];
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(KStartMs);
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd wait{output[0], POLLIN, 0};
        // Waits in short steps, so the deadline is looked at again about every 100 ms.
        if (poll(&wait, 1, 100) <= 0)
            continue;
        char chunk[64];
        const ssize_t got = read(output[0], chunk, sizeof chunk);
        if (got <= 0)
            break;
        line.append(chunk, std::size_t(got));
    }
    close(output[0]);
    const std::string prefix = "listening on ";
    if (line.rfind(prefix, 0) != 0)
        return false;
    // "listening on 40123\n" gives 40123, as stoi stops at the newline.
    iPort = static_cast<unsigned short>(std::stoi(line.substr(prefix.size())));
    return true;
}

bool TServerProcess::Stop()
{
    // A server that is not running counts as stopped, so the destructor may call this after a test
    // already has.
    if (iPid <= 0)
        return true;
    kill(iPid, SIGTERM);
    bool ended = false;
    int status = 0;
    for (int waited = 0; waited < KStopMs && !ended; waited += 10) {
        ended = waitpid(iPid, &status, WNOHANG) == iPid;
        if (!ended)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A server that had to be killed is still reaped, but the result is false.
    if (!ended) {
        kill(iPid, SIGKILL);
        waitpid(iPid, &status, 0);
    }
    close(iInput);
    iInput = -1;
    iPid = -1;
    return ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void TServerProcess::Command(const std::string& aLine)
{
    const std::string line = aLine + "\n";
    if (write(iInput, line.data(), line.size()) != ssize_t(line.size()))
        throw std::runtime_error("the server's input is closed");
}

void TServerProcess::Signal(int aSignal)
{
    // Needs a running server: after Stop iPid is -1, which kill takes as every process the caller
    // may signal.
    kill(iPid, aSignal);
}

} // namespace servertest
