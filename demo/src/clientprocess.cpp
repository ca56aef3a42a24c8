/*
 * Runs one client program as a child process and talks to it through pipes. Start spawns it and a
 * reader thread, which splits its output into timestamped lines and appends them to iLines. Send
 * writes commands to its input, while Await and WaitFor sleep on iChanged until a fitting line
 * appears, the output ends or the time is up. iLock guards the lines and iEnded. Finish closes the
 * input and collects the exit code; the destructor kills a child that is still running.
 */
#include "clientprocess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <iostream>

#include "cleanup.h"

extern char** environ;

namespace demo {

namespace {

// Keeps lines from several reader threads from mixing on the console.
std::mutex gPrintLock;

} // namespace

void PrintLine(const std::string& aLine)
{
    std::lock_guard guard(gPrintLock);
    std::cout << aLine << std::endl;
}

TClientProcess::TClientProcess(std::string aUser, std::string aProgram,
                               std::vector<std::string> aArguments, const std::string& aLogPath,
                               bool aEcho)
    : iUser(std::move(aUser)), iProgram(std::move(aProgram)), iArguments(std::move(aArguments)),
      iLog(aLogPath), iEcho(aEcho)
{
}

// The reader uses this object's members, so it must be joined before they are destroyed.
TClientProcess::~TClientProcess()
{
    if (iPid > 0) {
        ::kill(iPid, SIGKILL);
        Reap(std::chrono::milliseconds(2000));
    }
    if (iInput >= 0)
        ::close(iInput);
    if (iReader.joinable())
        iReader.join();
}

bool TClientProcess::Start()
{
    int input[2];
    int output[2];
    if (::pipe2(input, O_CLOEXEC) != 0)
        return false;
    if (::pipe2(output, O_CLOEXEC) != 0) {
        ::close(input[0]);
        ::close(input[1]);
        return false;
    }
    // The pipes are close-on-exec, but the copies made by dup2 are not: the child keeps just its
    // three standard streams.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    // Errors in the same stream keep their place among the other lines.
    posix_spawn_file_actions_adddup2(&actions, output[1], STDERR_FILENO);
    // The pointers lead into iProgram and iArguments, which must stay unchanged until the spawn
    // returns.
    std::vector<char*> argv{iProgram.data()};
    for (std::string& argument : iArguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    const int spawned = ::posix_spawn(&iPid, iProgram.c_str(), &actions, nullptr, argv.data(), environ);
    // The parent gives up its copies of the child's ends; with its own write end open, the reader
    // would never see the end of the output.
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    ::close(output[1]);
    if (spawned != 0) {
        iPid = -1;
        ::close(input[1]);
        ::close(output[0]);
        return false;
    }
    Started(iPid);
    iInput = input[1];
    // The descriptor now belongs to the reader thread, which closes it when the output ends.
    iReader = std::thread([this, fd = output[0]] { Read(fd); });
    return true;
}

void TClientProcess::Read(int aOutput)
{
    std::string pending;
    char chunk[4096];
    for (;;) {
        const ssize_t got = ::read(aOutput, chunk, sizeof chunk);
        if (got <= 0)
            break;
        pending.append(chunk, std::size_t(got));
        // A chunk can hold several lines or part of one: "ab\ncd" yields "ab", and "cd" waits in
        // pending for its newline.
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
            TLine line{pending.substr(0, end), TClock::now()};
            pending.erase(0, end + 1);
            iLog << line.iText << '\n' << std::flush;
            if (iEcho)
                PrintLine("  | " + line.iText);
            {
                std::lock_guard guard(iLock);
                iLines.push_back(std::move(line));
            }
            iChanged.notify_all();
        }
    }
    ::close(aOutput);
    {
        // Set under the lock, so a waiter cannot miss it between testing its condition and going
        // to sleep.
        std::lock_guard guard(iLock);
        iEnded = true;
    }
    iChanged.notify_all();
}

void TClientProcess::Send(const std::string& aCommand)
{
    const std::string line = aCommand + "\n";
    if (iInput < 0 || ::write(iInput, line.data(), line.size()) != ssize_t(line.size()))
        iLog << "(the client's input is closed: " << aCommand << ")\n" << std::flush;
}

// aGuard must hold iLock; it is released while sleeping and held again on return, so the index can
// be used at once. Each wake-up scans from aFrom before looking at iEnded, so a match in the last
// lines still counts.
std::optional<std::size_t> TClientProcess::WaitLocked(
    std::unique_lock<std::mutex>& aGuard, std::size_t aFrom,
    const std::function<bool(const std::string&)>& aMatch, std::chrono::milliseconds aBound)
{
    std::optional<std::size_t> found;
    iChanged.wait_for(aGuard, aBound, [&] {
        for (std::size_t i = aFrom; i < iLines.size() && !found; ++i)
            if (aMatch(iLines[i].iText))
                found = i;
        return found.has_value() || iEnded;
    });
    return found;
}

// False means failed, timed out or ended without an answer.
bool TClientProcess::Await(const std::string& aCommand, std::chrono::milliseconds aBound)
{
    const std::string done = iUser + ": done: " + aCommand;
    const std::string failed = iUser + ": failed: " + aCommand;
    const auto match = [&](const std::string& aText) { return aText == done || aText == failed; };
    std::unique_lock guard(iLock);
    const std::optional<std::size_t> found = WaitLocked(guard, iAwaitFrom, match, aBound);
    if (!found)
        return false;
    // The next search starts behind this answer, so a repeated command cannot be matched by its
    // earlier reply. After a timeout the position stays where it was.
    iAwaitFrom = *found + 1;
    return iLines[*found].iText == done;
}

// Unlike Await, this accepts the text anywhere in a line and leaves iAwaitFrom alone; the caller
// chooses the start, for example a LineCount taken earlier.
std::optional<TLine> TClientProcess::WaitFor(const std::string& aText, std::size_t aFrom,
                                             std::chrono::milliseconds aBound)
{
    const auto match = [&](const std::string& aLine) {
        return aLine.find(aText) != std::string::npos;
    };
    std::unique_lock guard(iLock);
    const std::optional<std::size_t> found = WaitLocked(guard, aFrom, match, aBound);
    if (!found)
        return std::nullopt;
    return iLines[*found];
}

std::vector<TLine> TClientProcess::Lines() const
{
    std::lock_guard guard(iLock);
    return iLines;
}

std::size_t TClientProcess::LineCount() const
{
    std::lock_guard guard(iLock);
    return iLines.size();
}

int TClientProcess::Finish(std::chrono::milliseconds aBound)
{
    if (iInput >= 0) {
        ::close(iInput);
        // Stops the destructor from closing the descriptor twice and makes a later Send log its
        // command instead.
        iInput = -1;
    }
    return Reap(aBound);
}

// Polls every 10 ms until the child ends or aBound is over, then kills it. The result is the exit
// code, or -1 if there was no child, the wait failed, time ran out or a signal ended it.
int TClientProcess::Reap(std::chrono::milliseconds aBound)
{
    if (iPid <= 0)
        return -1;
    Forget(iPid);
    const auto end = TClock::now() + aBound;
    int status = 0;
    for (;;) {
        const pid_t ended = ::waitpid(iPid, &status, WNOHANG);
        if (ended == iPid)
            break;
        if (ended < 0) {
            iPid = -1;
            return -1;
        }
        if (TClock::now() >= end) {
            ::kill(iPid, SIGKILL);
            ::waitpid(iPid, &status, 0);
            iPid = -1;
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    iPid = -1;
    // After the join, the lines read from the client are all in iLines.
    if (iReader.joinable())
        iReader.join();
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace demo
