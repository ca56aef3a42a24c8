// What the server keeps of the users' offline-message tokens: the partial
// password each token secret ends with, the shared key and its pending
// change, and the authority that certifies the users' new keys.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "../config.h"

struct sqlite3;

namespace pttserver {

class TTokenKeeper
{
public:
    // Throws std::runtime_error when the store cannot be opened or the
    // authority's files cannot be read.
    explicit TTokenKeeper(const TConfig& aConfig);
    ~TTokenKeeper();
    TTokenKeeper(const TTokenKeeper&) = delete;
    TTokenKeeper& operator=(const TTokenKeeper&) = delete;

    // The user's partial password, made when there is none.
    std::string PartialPassword(const std::string& aAddress);
    // The certificate (DER) for a PKCS#10 request (DER) whose signature
    // holds and whose subject is the user's name and address, or nothing.
    // A certified key gets a new partial password.
    std::optional<std::string> Certify(const TUser& aUser, const std::string& aRequest);
    // A new shared key, kept pending until the client confirms it.
    std::string NewSharedKey(const std::string& aAddress);
    // The pending key becomes the shared key; false when none is pending.
    bool ConfirmSharedKey(const std::string& aAddress);

private:
    struct TAuthority;
    std::string Column(const std::string& aAddress, const char* aColumn);
    void SetColumn(const std::string& aAddress, const char* aColumn, const std::string& aValue);

    std::mutex iLock;
    sqlite3* iDb = nullptr;
    std::unique_ptr<TAuthority> iAuthority;
};

} // namespace pttserver
