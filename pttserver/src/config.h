// The server's configuration: where it listens, its TLS files, its data
// directory, and the users and groups with their permissions.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace pttserver {

struct TUser
{
    std::string iAddress; // lower-cased
    std::string iName;
    std::vector<std::string> iGroups;
    std::vector<std::string> iPermissions;
    // The "sec/lm" login methods: a SCRAM verifier for the password (never
    // the password itself), and the certificate login.
    std::string iScram;
    bool iCertificateLogin = false;
    // The certificate (PEM) that offline messages to the user are
    // encrypted to and the user's signatures are checked with; empty: none.
    std::filesystem::path iCertificate;
};

struct TGroup
{
    std::string iAddress; // lower-cased
    std::string iName;
    std::vector<std::string> iPermissions;
};

struct TConfig
{
    std::string iListen = "127.0.0.1";
    unsigned iPort = 0;
    unsigned iThreads = 2;
    // Time a frame's rest may take once its header has come.
    unsigned iFrameSeconds = 30;
    // Time a lost session may still be resumed.
    unsigned iResumeSeconds = 300;
    std::filesystem::path iCertificate;
    std::filesystem::path iKey;
    std::filesystem::path iAuthority;
    // The authority's key, which certifies the users' offline-message
    // keys; without it no request is certified.
    std::filesystem::path iAuthorityKey;
    std::filesystem::path iData;
    // Client protocol versions the server speaks.
    std::vector<std::string> iProtocols{"1.7.1.0"};
    // The certificate path check the clients are told to make.
    std::string iPathCheck = "PathVerifyAlgorithm/ActualCRL";
    // The login method offered first to a client that can do either.
    bool iCertificateFirst = false;
    std::map<std::string, TUser> iUsers;
    std::map<std::string, TGroup> iGroups;

    const TUser* FindUser(const std::string& aAddress) const;
    // Every group's and the user's own, without repeats.
    std::vector<std::string> PermissionsOf(const TUser& aUser) const;
    // The members of the user's groups but the user, then the groups.
    std::vector<const TUser*> ContactUsersOf(const TUser& aUser) const;
};

// Throws std::runtime_error with the file and the reason; relative paths are
// taken from the file's directory.
TConfig LoadConfig(const std::filesystem::path& aFile);

std::string LowerAscii(std::string aText);

} // namespace pttserver
