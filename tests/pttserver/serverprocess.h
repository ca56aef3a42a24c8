// The loopback server as a child process of the test, on a free port, with
// a fresh authority, configuration and data directory that outlive a
// restart.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace servertest {

class TServerProcess
{
public:
    // Users alice and bob share the group crew; carol is alone. Each has a
    // certificate from the authority.
    TServerProcess();
    ~TServerProcess();

    // Starts the server; false when it did not report its port in time.
    bool Start();
    // SIGTERM, then SIGKILL when it has not ended in time; true when it
    // ended by itself.
    bool Stop();
    // Sends the line to the server's administration input.
    void Command(const std::string& aLine);
    void Signal(int aSignal);

    unsigned short Port() const noexcept { return iPort; }
    std::string Authority() const { return (iDir / "pki" / "authority.pem").string(); }
    std::string Certificate(const std::string& aUser) const;
    std::string Key(const std::string& aUser) const;
    const std::filesystem::path& Dir() const noexcept { return iDir; }

private:
    std::filesystem::path iDir;
    pid_t iPid = -1;
    int iInput = -1;
    unsigned short iPort = 0;
};

} // namespace servertest
