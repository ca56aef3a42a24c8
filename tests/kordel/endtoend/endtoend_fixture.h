// The loopback server started for the test, with users who log in by
// password, and a security directory for each client.
#pragma once

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "clientuser.h"
#include "serverprocess.h"

namespace endtoend {

inline const std::string KPassword = "correct horse battery";

class EndToEndTest : public ::testing::Test
{
protected:
    // aUsers log in by password; they share one group.
    void StartServer(const std::vector<std::string>& aUsers, const std::string& aMore = {})
    {
        std::signal(SIGPIPE, SIG_IGN);
        ::setenv("PTT_CRYPTO_MODULE_DIR", PTT_MODULE_DIR, 1);
        std::string users;
        const std::string verifier = servertest::TServerProcess::Verifier(KPassword);
        for (const std::string& user : aUsers)
            users += "\n[[user]]\naddress = \"" + user +
                     "\"\ngroups = [\"crew@ptt.test\"]\nscram = \"" + verifier + "\"\n";
        iServer = std::make_unique<servertest::TServerProcess>(std::vector<std::string>{},
                                                               users + aMore);
        ASSERT_TRUE(iServer->Start());
    }
    void TearDown() override
    {
        iServer.reset();
        for (const std::string& directory : iDirectories)
            std::filesystem::remove_all(directory);
    }
    // A fresh security directory of the test's own.
    std::string NewSecurityDir()
    {
        char pattern[] = "/tmp/ptt-client-XXXXXX";
        if (::mkdtemp(pattern) == nullptr)
            return {};
        iDirectories.push_back(pattern);
        return pattern;
    }
    std::unique_ptr<TClientUser> NewUser(const std::string& aAddress)
    {
        return std::make_unique<TClientUser>(*iServer, aAddress, NewSecurityDir());
    }

    std::unique_ptr<servertest::TServerProcess> iServer;
    std::vector<std::string> iDirectories;
};

} // namespace endtoend
