// The server side of the "sec/lm" login, over the security module's peer
// library: the server's identity, the user records built from the
// configuration, and one lock, since every login shares the records.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "autologinkeys.h"
#include "config.h"
#include "pravikpeer/loginserver.h"
#include "pravikpeer/userdirectory.h"

namespace pttserver {

class TLoginExchange
{
public:
    // Throws std::runtime_error for unreadable files, a bad verifier or a
    // store that cannot be opened.
    explicit TLoginExchange(const TConfig& aConfig);

    std::unique_ptr<PravikPeer::TLoginServer> NewLogin();
    // One client message; false when the login refused it.
    bool Process(PravikPeer::TLoginServer& aLogin, const std::string& aMessage,
                 std::string& aAnswer);

    // A password user's verifier replaces the one the configuration gave.
    void UseVerifier(const std::string& aAddress, const std::string& aVerifier);

private:
    std::mutex iLock;
    PravikPeer::TUserDirectory iUsers;
    PravikPeer::TServerIdentity iIdentity;
    TAutoLoginKeys iAutoLoginKeys;
};

// "SCRAM-SHA-256$<iterations>:<salt>$<StoredKey>:<ServerKey>", base64, for a
// configuration to hold instead of the password.
std::string MakeVerifier(const std::string& aPassword);

} // namespace pttserver
