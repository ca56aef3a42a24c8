// The digests of the users' automatic-login keys, kept in the store so that
// a login stored before a restart still works after it. Only the digest is
// written; the key itself never leaves the login exchange.
#pragma once

#include <filesystem>

#include "pravikpeer/userdirectory.h"

struct sqlite3;

namespace pttserver {

class TAutoLoginKeys final : public PravikPeer::MAutoLoginKeeper
{
public:
    // Opens the store under aDirectory; throws std::runtime_error when it
    // cannot.
    explicit TAutoLoginKeys(const std::filesystem::path& aDirectory);
    ~TAutoLoginKeys();
    TAutoLoginKeys(const TAutoLoginKeys&) = delete;
    TAutoLoginKeys& operator=(const TAutoLoginKeys&) = delete;

    // Gives aUsers the digests stored, and tells the store its changes.
    void Attach(PravikPeer::TUserDirectory& aUsers);

    void AutoLoginDigestChanged(const std::string& aAddress, const TSecret& aDigest) override;

private:
    sqlite3* iDb = nullptr;
};

} // namespace pttserver
