// One command-line client as a child process: commands go to its standard
// input one per line, and its output comes back line by line with the time
// each line arrived.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace demo {

using TClock = std::chrono::steady_clock;

// Prints a whole line on standard output; the clients' echoes and the
// demo's own lines do not mix within a line.
void PrintLine(const std::string& aLine);

struct TLine
{
    std::string iText;
    TClock::time_point iAt;
};

class TClientProcess
{
public:
    // aUser names the client in its output ("alice@localhost: ..."); its
    // lines are written to aLogPath and, when aEcho, to standard output.
    TClientProcess(std::string aUser, std::string aProgram, std::vector<std::string> aArguments,
                   const std::string& aLogPath, bool aEcho);
    // Kills a client that is still running.
    ~TClientProcess();
    TClientProcess(const TClientProcess&) = delete;
    TClientProcess& operator=(const TClientProcess&) = delete;

    bool Start();
    const std::string& User() const noexcept { return iUser; }

    // Hands the client a command; Await waits for its end.
    void Send(const std::string& aCommand);
    // True when the client said aCommand was done within aBound; the
    // commands sent before it must have been awaited.
    bool Await(const std::string& aCommand, std::chrono::milliseconds aBound);
    bool Run(const std::string& aCommand, std::chrono::milliseconds aBound)
    {
        Send(aCommand);
        return Await(aCommand, aBound);
    }
    // The first line from aFrom on that holds aText, waiting up to aBound.
    std::optional<TLine> WaitFor(const std::string& aText, std::size_t aFrom,
                                 std::chrono::milliseconds aBound);
    // The lines so far; a line number for WaitFor.
    std::vector<TLine> Lines() const;
    std::size_t LineCount() const;

    // Closes the client's input and waits for its end: its exit status, or
    // -1 when it had to be killed after aBound.
    int Finish(std::chrono::milliseconds aBound);

private:
    void Read(int aOutput);
    // The first line from aFrom on that aMatch takes, waiting up to aBound
    // (or until the client ended) under aGuard on iLock.
    std::optional<std::size_t> WaitLocked(std::unique_lock<std::mutex>& aGuard, std::size_t aFrom,
                                          const std::function<bool(const std::string&)>& aMatch,
                                          std::chrono::milliseconds aBound);
    int Reap(std::chrono::milliseconds aBound);

    std::string iUser;
    std::string iProgram;
    std::vector<std::string> iArguments;
    std::ofstream iLog;
    bool iEcho;
    pid_t iPid = -1;
    int iInput = -1;
    std::thread iReader;
    mutable std::mutex iLock;
    std::condition_variable iChanged;
    std::vector<TLine> iLines;
    bool iEnded = false;
    // Where the search for the next command's end begins.
    std::size_t iAwaitFrom = 0;
};

} // namespace demo
