// A user's client engine in a child process of its own, so that each user
// has its own security module state, as on separate devices. The script
// runs in the child; the test and the script meet at named marks.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>

#include "clientuser.h"

namespace endtoend {

class TUserProcess
{
public:
    // True when the user did what the test asked of it.
    using TScript = std::function<bool(TClientUser&, TUserProcess&)>;

    TUserProcess(const servertest::TServerProcess& aServer, std::string aAddress,
                 std::string aSecurityDir, TScript aScript);
    // Kills a child that is still running.
    ~TUserProcess();
    TUserProcess(const TUserProcess&) = delete;
    TUserProcess& operator=(const TUserProcess&) = delete;

    // Forks the child, which runs the script and ends.
    bool Start();
    // Either side: tells the other side aMark.
    void Tell(const std::string& aMark);
    // Either side: waits for the other side's aMark; false after aBound or
    // when the other side has gone.
    bool WaitFor(const std::string& aMark, std::chrono::milliseconds aBound = KWaitBound);
    // The test: waits for the child's end; true when the script succeeded.
    bool Join(std::chrono::milliseconds aBound = KWaitBound);

private:
    const servertest::TServerProcess& iServer;
    std::string iAddress;
    std::string iSecurityDir;
    TScript iScript;
    pid_t iPid = -1;
    // This side's ends.
    int iWrite = -1;
    int iRead = -1;
    std::string iReceived;
};

} // namespace endtoend
