// The server: the listening socket, the TLS context, the store and the
// registry of registered clients, on an io_context that its threads run.
#pragma once

#include <asio.hpp>
#include <asio/ssl.hpp>

#include <map>
#include <memory>
#include <mutex>

#include "config.h"
#include "loginexchange.h"
#include "services/tokenkeeper.h"
#include "services.h"
#include "store.h"

namespace pttserver {

class TConnection;

class TServer
{
public:
    // Throws std::runtime_error for unreadable TLS files or store.
    TServer(asio::io_context& aIo, TConfig aConfig);
    // Binds and starts accepting; the port bound.
    unsigned short Listen();
    // Stops accepting and closes every connection.
    void Stop();
    // No connection is left.
    bool Closed();

    const TConfig& Config() const noexcept { return iConfig; }
    TStore& Store() noexcept { return iStore; }
    TServices& Services() noexcept { return iServices; }
    TLoginExchange& Logins() noexcept { return iLogins; }
    TTokenKeeper& Tokens() noexcept { return iTokens; }

    // Registry. Register replaces another connection of the same user and
    // gives it back, so the caller can tell it.
    std::shared_ptr<TConnection> Register(const TUser& aUser, TConnection& aConnection);
    // Only while aConnection is the one registered.
    bool Unregister(const TUser& aUser, const TConnection& aConnection);
    bool IsRegistered(const TUser& aUser, const TConnection& aConnection);
    bool IsRegistered(const std::string& aAddress);
    void SetSubscription(const TUser& aUser, std::int64_t aSubscription);
    // The user's status (4012) to itself and to every registered contact
    // that subscribed.
    void PublishStatus(const TUser& aUser);
    // The status fields of a user as contacts see it.
    std::vector<TSipValue> StatusFields(const TUser& aUser);
    // Ends the registration of one user (or of all, for an empty address):
    // 4077 with the reason and text, then offline to the contacts.
    void DeregisterByServer(const std::string& aAddress, std::int64_t aReason,
                            const std::string& aText);

private:
    struct TRegistered
    {
        std::shared_ptr<TConnection> iConnection;
        std::int64_t iSubscription = 0;
    };

    void Accept();

    asio::io_context& iIo;
    TConfig iConfig;
    TStore iStore;
    TLoginExchange iLogins;
    TTokenKeeper iTokens;
    TServices iServices;
    asio::ssl::context iTls;
    asio::ip::tcp::acceptor iAcceptor;

    std::mutex iLock;
    std::map<std::string, TRegistered> iRegistered;
    std::vector<std::weak_ptr<TConnection>> iConnections;
};

} // namespace pttserver
