// What the server knows of one connection's client, kept on its strand.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "attachmentstore.h"
#include "config.h"
#include "pravikpeer/loginserver.h"

namespace pttserver {

struct TSession
{
    // Verified by the authority during the handshake; empty without a
    // certificate.
    std::string iCertificateAddress;
    bool iVersionAgreed = false;
    // The "sec/lm" login under way, and the address it proved.
    std::unique_ptr<PravikPeer::TLoginServer> iLogin;
    std::string iLoginAddress;
    std::int64_t iSecurityProtocol = 0;
    // The address the client asked for while its login was under way, and
    // the user once the connection proved it is that user's.
    const TUser* iClaimed = nullptr;
    const TUser* iUser = nullptr;
    bool iCryptoStarted = false;
    // The session was resumed with a ticket on this connection.
    bool iResumed = false;
    // The login was automatic: the client registers no further.
    bool iAutomaticLogin = false;
    // Upload blocks placed and not yet confirmed, answered in their order
    // once a commit has put them on disk; one commit runs at a time.
    std::vector<TPendingBlock> iPendingBlocks;
    bool iCommitting = false;
};

} // namespace pttserver
