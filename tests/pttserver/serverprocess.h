// The loopback server as a child process of the test, on a free port, with
// a fresh authority, configuration and data directory that outlive a
// restart.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace servertest {

class TServerProcess
{
public:
    // The crew users share the group crew@ptt.test; carol is alone. Each
    // user has a certificate from the authority.
    // aMore is added to the configuration, aServer to its [server] table.
    explicit TServerProcess(const std::vector<std::string>& aCrew = {"alice@ptt.test",
                                                                     "bob@ptt.test"},
                            const std::string& aMore = {}, const std::string& aServer = {});
    ~TServerProcess();

    // The SCRAM verifier of a password, as the server program makes it.
    static std::string Verifier(const std::string& aPassword);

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
    pid_t Pid() const noexcept { return iPid; }

private:
    std::filesystem::path iDir;
    pid_t iPid = -1;
    int iInput = -1;
    unsigned short iPort = 0;
};

} // namespace servertest
