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
    // aUsers log in by password; they share one group. aMore is added to
    // the configuration, aServer to its [server] table.
    void StartServer(const std::vector<std::string>& aUsers, const std::string& aMore = {},
                     const std::string& aServer = {})
    {
        std::signal(SIGPIPE, SIG_IGN);
        ::setenv("PTT_CRYPTO_MODULE_DIR", PTT_MODULE_DIR, 1);
        std::string users;
        const std::string verifier = servertest::TServerProcess::Verifier(KPassword);
        for (const std::string& user : aUsers)
            users += "\n[[user]]\naddress = \"" + user +
                     "\"\ngroups = [\"crew@ptt.test\"]\nscram = \"" + verifier + "\"\n";
        iServer = std::make_unique<servertest::TServerProcess>(std::vector<std::string>{},
                                                               users + aMore, aServer);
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
    // A certificate of the server's authority for aAddress, with its key
    // sealed by aPin (the password, for a user who logs in by password), as the
    // user's security session in aDirectory.
    bool MakeIdentity(const std::string& aAddress, const std::string& aDirectory,
                      const std::string& aPin)
    {
        const std::string pki = (iServer->Dir() / "pki").string();
        const std::string commands =
            std::string(PTT_AUTHORITY_SCRIPT) + " " + pki + " " + aAddress + " && cat " + pki +
            "/" + aAddress + ".pem " + pki + "/authority.pem > " + aDirectory +
            "/identity.crt && openssl pkcs8 -topk8 -v2 aes-256-cbc -passout 'pass:" + aPin +
            "' -in " + pki + "/" + aAddress + ".key -out " + aDirectory + "/identity.key";
        return std::system(commands.c_str()) == 0;
    }
    std::unique_ptr<TClientUser> NewUser(const std::string& aAddress)
    {
        return std::make_unique<TClientUser>(*iServer, aAddress, NewSecurityDir());
    }

    std::unique_ptr<servertest::TServerProcess> iServer;
    std::vector<std::string> iDirectories;
};

} // namespace endtoend
