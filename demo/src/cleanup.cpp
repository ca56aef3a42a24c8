/*
 * Ends the demo when a signal arrives or its time runs out. The signal handler only writes the
 * signal number into a pipe; a detached thread polls the other end, watches the deadline and does
 * the killing, waiting and deleting. The child list and the directory are shared with the threads
 * that start and reap clients, so gLock guards them. WatchRun has to come first, since it creates
 * the pipe and the thread.
 */
#include "cleanup.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "clientprocess.h"

namespace demo {

namespace {

std::mutex gLock;
std::vector<pid_t> gChildren;
std::filesystem::path gWorkDir;
int gWake[2] = {-1, -1};

// Only what is safe in a signal handler: the watcher does the rest.
void OnSignal(int aSignal)
{
    // The write may change errno just before the interrupted code reads it.
    const int saved = errno;
    const unsigned char signal = static_cast<unsigned char>(aSignal);
    [[maybe_unused]] const ssize_t written = ::write(gWake[1], &signal, 1);
    errno = saved;
}

[[noreturn]] void CleanUpAndExit(const std::string& aWhy, int aStatus)
{
    // Held until the process exits, so the list cannot change while it is being walked.
    std::lock_guard lock(gLock);
    for (const pid_t child : gChildren)
        ::kill(child, SIGKILL);
    // Waiting comes after all the kills and before the removal, so no child still writes into the
    // directory as it is deleted.
    for (const pid_t child : gChildren)
        ::waitpid(child, nullptr, 0);
    std::error_code ignored;
    if (!gWorkDir.empty())
        std::filesystem::remove_all(gWorkDir, ignored);
    PrintLine("demo: " + aWhy + "; " + std::to_string(gChildren.size()) +
              " processes ended and the work directory removed");
    PrintLine("demo: some steps failed");
    ::_exit(aStatus);
}

} // namespace

void WatchRun(std::chrono::seconds aBound)
{
    if (::pipe2(gWake, O_CLOEXEC) != 0)
        return;
    struct sigaction action = {};
    action.sa_handler = &OnSignal;
    ::sigemptyset(&action.sa_mask);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(signal, &action, nullptr);
    std::thread([aBound] {
        const auto end = std::chrono::steady_clock::now() + aBound;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                CleanUpAndExit("stopped after " + std::to_string(aBound.count()) +
                                   " s, the bound of a whole run",
                               1);
            pollfd wake{gWake[0], POLLIN, 0};
            // Sleeps a second at most: with 400 ms left it waits 400, with 5000 it waits 1000. A
            // timeout or an interrupted poll goes back to the deadline check.
            if (::poll(&wake, 1, int(std::min<long long>(left.count(), 1000))) <= 0)
                continue;
            unsigned char signal = 0;
            // SIGINT, which is 2, gives exit status 130.
            if (::read(gWake[0], &signal, 1) == 1)
                CleanUpAndExit("interrupted by signal " + std::to_string(signal), 128 + signal);
        }
    }).detach();
}

void Started(pid_t aPid)
{
    std::lock_guard lock(gLock);
    gChildren.push_back(aPid);
}

void Forget(pid_t aPid)
{
    std::lock_guard lock(gLock);
    gChildren.erase(std::remove(gChildren.begin(), gChildren.end(), aPid), gChildren.end());
}

void SetWorkDir(const std::filesystem::path& aDir)
{
    std::lock_guard lock(gLock);
    gWorkDir = aDir;
}

} // namespace demo
