/*
 * Runs one user's script in a forked child and lets the test and the script meet through two pipes
 * that carry marks, one per line. Start makes the pipes and forks; from then on each process has
 * its own copy of the object with iWrite and iRead set to its own ends, so Tell and WaitFor work
 * alike on both sides. The child's verdict travels back as its exit status, which Join turns into
 * a bool. Start must succeed before any of the others is called.
 */
#include "userprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

namespace endtoend {

TUserProcess::TUserProcess(const servertest::TServerProcess& aServer, std::string aAddress,
                           std::string aSecurityDir, TScript aScript)
    : iServer(aServer), iAddress(std::move(aAddress)), iSecurityDir(std::move(aSecurityDir)),
      iScript(std::move(aScript))
{
}

TUserProcess::~TUserProcess()
{
    // Positive only in the test's process while the child has not been joined: the child's own
    // copy is 0, and Join resets it to -1. The waitpid after the kill leaves no zombie behind.
    if (iPid > 0) {
        ::kill(iPid, SIGKILL);
        ::waitpid(iPid, nullptr, 0);
    }
    if (iWrite >= 0)
        ::close(iWrite);
    if (iRead >= 0)
        ::close(iRead);
}

bool TUserProcess::Start()
{
    int toChild[2];
    int toParent[2];
    if (::pipe2(toChild, O_CLOEXEC) != 0)
        return false;
    if (::pipe2(toParent, O_CLOEXEC) != 0) {
        ::close(toChild[0]);
        ::close(toChild[1]);
        return false;
    }
    iPid = ::fork();
    if (iPid < 0)
        return false;
    // Each side closes the ends it does not use. A read reports end of file only once every copy
    // of the write end is closed, and WaitFor takes that as the other side having gone.
    if (iPid == 0) {
        ::close(toChild[1]);
        ::close(toParent[0]);
        iRead = toChild[0];
        iWrite = toParent[1];
        bool ok = false;
        try {
            TClientUser user(iServer, iAddress, iSecurityDir);
            // Failures recorded in the child stay in its own copy of the test framework, so they
            // are folded into the exit status here; otherwise the test would never learn of them.
            ok = iScript(user, *this) && !::testing::Test::HasFailure();
        } catch (...) {
            ok = false;
        }
        // _exit skips the rest of the test program and its exit handlers, which belong to the
        // parent, but it also skips flushing, so buffered output is written first.
        std::fflush(nullptr);
        ::_exit(ok ? 0 : 1);
    }
    ::close(toChild[0]);
    ::close(toParent[1]);
    iWrite = toChild[1];
    iRead = toParent[0];
    return true;
}

void TUserProcess::Tell(const std::string& aMark)
{
    const std::string line = aMark + "\n";
    if (::write(iWrite, line.data(), line.size()) != ssize_t(line.size()))
        ADD_FAILURE() << "the other side is gone";
}

bool TUserProcess::WaitFor(const std::string& aMark, std::chrono::milliseconds aBound)
{
    const std::string line = aMark + "\n";
    const auto deadline = std::chrono::steady_clock::now() + aBound;
    for (;;) {
        const auto found = iReceived.find(line);
        if (found != std::string::npos) {
            // What stood before the mark is dropped with it, so marks must be awaited in the order
            // they were sent; what follows stays for the next call, which finds it without
            // reading.
            iReceived.erase(0, found + line.size());
            return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd wait{iRead, POLLIN, 0};
        if (::poll(&wait, 1, int(left.count())) <= 0)
            continue;
        char chunk[256];
        const ssize_t got = ::read(iRead, chunk, sizeof chunk);
        if (got <= 0)
            return false;
        iReceived.append(chunk, std::size_t(got));
    }
}

bool TUserProcess::Join(std::chrono::milliseconds aBound)
{
    const auto deadline = std::chrono::steady_clock::now() + aBound;
    int status = 0;
    while (::waitpid(iPid, &status, WNOHANG) != iPid) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Tells the destructor that nothing is left to kill. After a time-out iPid keeps its value, so
    // the destructor still ends the child. A child ended by a signal counts as failed.
    iPid = -1;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace endtoend
