// The server: the listening socket, the TLS context, the store and the
// registry of registered clients, on an io_context that its threads run.
#pragma once

#include <asio.hpp>
#include <asio/ssl.hpp>

#include <chrono>
#include <map>
#include <optional>
#include <memory>
#include <mutex>

#include "attachmentstore.h"
#include "config.h"
#include "loginexchange.h"
#include "offmsgstore.h"
#include "services/tokenkeeper.h"
#include "services.h"
#include "store.h"

namespace pttserver {

class TConnection;
class TCallRegistry;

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
    TOffMsgStore& OffMsgs() noexcept { return iOffMsgs; }
    TAttachmentStore& Attachments() noexcept { return iAttachments; }
    TServices& Services() noexcept { return iServices; }
    TLoginExchange& Logins() noexcept { return iLogins; }
    TCallRegistry& Calls() noexcept { return *iCalls; }
    TTokenKeeper& Tokens() noexcept { return iTokens; }

    // Registry. Register replaces another connection of the same user and
    // gives it back, so the caller can tell it.
    std::shared_ptr<TConnection> Register(const TUser& aUser, TConnection& aConnection);
    // Only while aConnection is the one registered.
    bool Unregister(const TUser& aUser, const TConnection& aConnection);
    bool IsRegistered(const TUser& aUser, const TConnection& aConnection);
    bool IsRegistered(const std::string& aAddress);
    // The connection registered for the address, or null.
    std::shared_ptr<TConnection> RegisteredConnection(const std::string& aAddress);
    void SetSubscription(const TUser& aUser, std::int64_t aSubscription);
    // The user's status (4012) to itself and to every registered contact
    // that subscribed.
    void PublishStatus(const TUser& aUser);
    // The status fields of a user as contacts see it.
    std::vector<TSipValue> StatusFields(const TUser& aUser);
    // Resumption: a fresh single-use ticket for a registered user and the
    // security protocol of its session; taking it back gives both once,
    // within the configuration's resume time after the session was
    // unregistered, and nothing for any other bytes.
    std::string IssueTicket(const TUser& aUser, std::int64_t aProtocol);
    std::optional<std::pair<const TUser*, std::int64_t>> TakeTicket(const std::string& aTicket);
    // The user's missed events and recent list, each when there is any.
    void SendHistory(const TUser& aUser, TConnection& aConnection);
    // Stores a missed event or a recent item of a configured user and sends
    // the lists again while the user is registered.
    void AddHistory(const std::string& aAddress, const TMissedEvent* aEvent,
                    const TRecentItem* aItem);
    // Closes the connection of a registered user as a lost network would,
    // without deregistering it first.
    void DropConnection(const std::string& aAddress);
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
    // Under iLock: the user's ticket expires the resume time from now.
    void StartResumeWindow(const std::string& aAddress);

    asio::io_context& iIo;
    TConfig iConfig;
    TStore iStore;
    TOffMsgStore iOffMsgs;
    TAttachmentStore iAttachments;
    TLoginExchange iLogins;
    TTokenKeeper iTokens;
    TServices iServices;
    std::unique_ptr<TCallRegistry> iCalls;
    asio::ssl::context iTls;
    asio::ip::tcp::acceptor iAcceptor;

    std::mutex iLock;
    std::map<std::string, TRegistered> iRegistered;
    struct TTicket
    {
        const TUser* iUser;
        std::int64_t iProtocol;
        std::chrono::steady_clock::time_point iExpiry;
    };
    // By the ticket's bytes; a user holds at most one.
    std::map<std::string, TTicket> iTickets;
    std::vector<std::weak_ptr<TConnection>> iConnections;
};

} // namespace pttserver
