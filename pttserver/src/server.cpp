/*
 * Accepts TLS clients and tracks which connection speaks for which user address. Accepted
 * connections are remembered weakly, while a registration holds its connection strongly until it
 * is removed or replaced. One mutex guards that list, the registrations and the resumption
 * tickets; methods change or copy what they need under it, then publish, send or close after
 * releasing it, because publishing locks the same non-recursive mutex again. Losing a registration
 * starts the clock on the user's ticket, which TakeTicket can later redeem.
 */
#include "envelopes.h"
#include "server.h"

#include <openssl/rand.h>

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <iostream>

#include "connection.h"
#include "services/calls.h"
#include "usercertificates.h"
#include "quellin/siptext.h"

namespace pttserver {

namespace {

constexpr std::int64_t KConnected = 1;
constexpr std::int64_t KNotConnected = 2;
constexpr std::int64_t KLoginMethodPassword = 1;

// Gives the current UTC time as a single wire field, a list of seven numbers from the year down to
// the milliseconds.
std::vector<TSipValue> Now()
{
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    // The remainder by 1000 is the part within the second: 1700000123456 gives 456. It comes from
    // the same clock reading as the seconds, so the two belong together.
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000;
    // tm counts years from 1900 and months from 0, so January 2024 is held as 124 and 0 and sent
    // as 2024 and 1.
    return {std::vector<TInt64>{utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour,
                                utc.tm_min, utc.tm_sec, TInt64(millis)}};
}

// OpenSSL fills a certificate's extension cache on first use and later
// reads it without a lock; the authority's and our own certificates are
// shared by every handshake, so fill theirs before the I/O threads start.
void CacheSharedCertificates(SSL_CTX* aTls)
{
    STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(SSL_CTX_get_cert_store(aTls));
    for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i) {
        // A store can also hold revocation lists, for which the certificate is null. Purpose -1
        // tests no purpose; the call is made only because it fills the extension cache.
        if (X509* certificate = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objects, i)))
            X509_check_purpose(certificate, -1, 0);
    }
    if (X509* own = SSL_CTX_get0_certificate(aTls))
        X509_check_purpose(own, -1, 0);
    // The context keeps ownership of the chain, so nothing is freed here. Without a chain the
    // pointer stays null, its count is -1 and the loop does not run.
    STACK_OF(X509)* chain = nullptr;
    SSL_CTX_get0_chain_certs(aTls, &chain);
    for (int i = 0; i < sk_X509_num(chain); ++i)
        X509_check_purpose(sk_X509_value(chain, i), -1, 0);
}

} // namespace

// Members are initialised in the order the header declares them, so iConfig is filled before the
// stores, logins and tokens built from it. Since aConfig is moved from, the body must read
// iConfig. TServices gets the server while it is still being built and only keeps the reference.
TServer::TServer(asio::io_context& aIo, TConfig aConfig)
    : iIo(aIo), iConfig(std::move(aConfig)), iStore(iConfig.iData), iOffMsgs(iConfig.iData),
      iAttachments(iConfig.iData),
      iLogins(iConfig), iTokens(iConfig), iServices(*this),
      iCalls(std::make_unique<TCallRegistry>(aIo, *this)),
      iTls(asio::ssl::context::tls_server), iAcceptor(aIo)
{
    LoadUserCertificates(iConfig, iOffMsgs);
    SSL_CTX_set_min_proto_version(iTls.native_handle(), TLS1_3_VERSION);
    try {
        iTls.use_certificate_chain_file(iConfig.iCertificate.string());
        iTls.use_private_key_file(iConfig.iKey.string(), asio::ssl::context::pem);
        iTls.load_verify_file(iConfig.iAuthority.string());
    } catch (const std::system_error& error) {
        throw std::runtime_error(std::string("TLS files: ") + error.what());
    }
    // Has to follow the loads above, as it walks the certificates they put into the context.
    CacheSharedCertificates(iTls.native_handle());
    // A certificate is asked for but not required: without one the client
    // cannot take an address until it proves one otherwise.
    iTls.set_verify_mode(asio::ssl::verify_peer);
    // Passwords changed since the configuration was written.
    for (const auto& [address, verifier] : iStore.Verifiers()) {
        // A stored verifier can outlast its user; an address no longer configured is skipped.
        if (iConfig.FindUser(address) != nullptr)
            iLogins.UseVerifier(address, verifier);
    }
}

// The address must be a numeric one, since make_address resolves no host names. A configured port
// of 0 lets the system choose, which is why the port is read back from the bound socket. Failures
// throw.
unsigned short TServer::Listen()
{
    const asio::ip::tcp::endpoint endpoint(asio::ip::make_address(iConfig.iListen),
                                           static_cast<unsigned short>(iConfig.iPort));
    iAcceptor.open(endpoint.protocol());
    // Takes effect only when set before bind; it lets a restarted server bind while connections of
    // the previous run still linger in the system.
    iAcceptor.set_option(asio::ip::tcp::acceptor::reuse_address(true));
    iAcceptor.bind(endpoint);
    iAcceptor.listen();
    Accept();
    return iAcceptor.local_endpoint().port();
}

// Each completion queues the next accept, so one is pending at a time. Every socket gets a strand
// of its own, which keeps the handlers of one connection from running at the same time. The
// handler holds a plain this, so the server must outlive the pending accept.
void TServer::Accept()
{
    iAcceptor.async_accept(asio::make_strand(iIo), [this](const std::error_code& aError,
                                                          asio::ip::tcp::socket aSocket) {
        if (aError == asio::error::operation_aborted)
            return;
        if (!aError) {
            auto connection = std::make_shared<TConnection>(*this, std::move(aSocket), iTls);
            {
                std::lock_guard lock(iLock);
                // Dropping dead references at each accept keeps the list from growing with every
                // client ever seen. The new connection is listed before it starts, so Closed
                // already counts it when it runs.
                std::erase_if(iConnections, [](const auto& aWeak) { return aWeak.expired(); });
                iConnections.push_back(connection);
            }
            connection->Start();
        }
        Accept();
    });
}

void TServer::Stop()
{
    // Only posted, so Stop can return before the acceptor is closed, and the io_context must still
    // be running for that to happen.
    asio::post(iAcceptor.get_executor(), [this] {
        std::error_code ignored;
        iAcceptor.close(ignored);
    });
    std::vector<std::weak_ptr<TConnection>> connections;
    {
        std::lock_guard lock(iLock);
        // Closing works on a copy with the lock released: a Close that led back to Unregister
        // would otherwise lock the mutex twice.
        connections = iConnections;
    }
    for (const auto& weak : connections) {
        if (auto connection = weak.lock())
            connection->Close();
    }
}

// A connection counts as gone when its last owner has released it, not when its socket closes.
// True as well when no client ever connected.
bool TServer::Closed()
{
    std::lock_guard lock(iLock);
    return std::all_of(iConnections.begin(), iConnections.end(),
                       [](const auto& aWeak) { return aWeak.expired(); });
}

// A user registered on connection A who registers on B gets A returned; a first registration, or B
// registering again, returns null. The connection must already be owned by a shared_ptr, as in
// Accept.
std::shared_ptr<TConnection> TServer::Register(const TUser& aUser, TConnection& aConnection)
{
    std::shared_ptr<TConnection> previous;
    {
        std::lock_guard lock(iLock);
        TRegistered& entry = iRegistered[aUser.iAddress];
        // Moved out before the entry is overwritten, which would otherwise drop the registry's
        // reference to the old connection.
        if (entry.iConnection.get() != &aConnection)
            previous = std::move(entry.iConnection);
        // The subscription restarts at 0, even for the same connection, so contacts' statuses stop
        // until SetSubscription is called again.
        entry = {aConnection.shared_from_this(), 0};
    }
    PublishStatus(aUser);
    return previous;
}

// Comparing the connection itself keeps a replaced one that ends late from removing its
// successor's registration.
bool TServer::Unregister(const TUser& aUser, const TConnection& aConnection)
{
    {
        std::lock_guard lock(iLock);
        const auto entry = iRegistered.find(aUser.iAddress);
        if (entry == iRegistered.end() || entry->second.iConnection.get() != &aConnection)
            return false;
        iRegistered.erase(entry);
        // Done under the same lock as the erase, so TakeTicket cannot see the registration gone
        // and the ticket still without an expiry.
        StartResumeWindow(aUser.iAddress);
    }
    PublishStatus(aUser);
    return true;
}

bool TServer::IsRegistered(const TUser& aUser, const TConnection& aConnection)
{
    std::lock_guard lock(iLock);
    const auto entry = iRegistered.find(aUser.iAddress);
    return entry != iRegistered.end() && entry->second.iConnection.get() == &aConnection;
}

// The returned pointer keeps the connection alive even if it is unregistered right after the lock
// is released.
std::shared_ptr<TConnection> TServer::RegisteredConnection(const std::string& aAddress)
{
    std::lock_guard lock(iLock);
    const auto entry = iRegistered.find(aAddress);
    return entry != iRegistered.end() ? entry->second.iConnection : nullptr;
}

bool TServer::IsRegistered(const std::string& aAddress)
{
    std::lock_guard lock(iLock);
    return iRegistered.count(aAddress) != 0;
}

// Does nothing for an unregistered user. PublishStatus skips contacts whose value is 0.
void TServer::SetSubscription(const TUser& aUser, std::int64_t aSubscription)
{
    std::lock_guard lock(iLock);
    const auto entry = iRegistered.find(aUser.iAddress);
    if (entry != iRegistered.end())
        entry->second.iSubscription = aSubscription;
}

// Locks iLock through IsRegistered, so it must not be called with the lock held. An offline user
// shows status 0 and login method 0 even if a presence is stored: address, 2, 0, 0, 0, time.
std::vector<TSipValue> TServer::StatusFields(const TUser& aUser)
{
    const bool connected = IsRegistered(aUser.iAddress);
    const auto presence = iStore.Presence(aUser.iAddress);
    std::vector<TSipValue> fields{Wide(aUser.iAddress), connected ? KConnected : KNotConnected,
                                  TInt64(connected && presence ? presence->iStatus : 0), TInt64(0),
                                  connected ? KLoginMethodPassword : TInt64(0)};
    for (TSipValue& time : Now())
        fields.push_back(std::move(time));
    return fields;
}

void TServer::PublishStatus(const TUser& aUser)
{
    const std::vector<TSipValue> fields = StatusFields(aUser);
    // Sharing a group goes both ways: the user's contacts are those who
    // have the user as a contact.
    const std::vector<const TUser*> contacts = iConfig.ContactUsersOf(aUser);
    std::vector<std::shared_ptr<TConnection>> receivers;
    {
        std::lock_guard lock(iLock);
        // The user's own connection needs no subscription; once unregistered, it is simply not
        // found.
        if (const auto self = iRegistered.find(aUser.iAddress); self != iRegistered.end())
            receivers.push_back(self->second.iConnection);
        for (const TUser* contact : contacts) {
            const auto entry = iRegistered.find(contact->iAddress);
            if (entry != iRegistered.end() && entry->second.iSubscription != 0)
                receivers.push_back(entry->second.iConnection);
        }
    }
    // Encoded once and shared by all receivers; a frame that cannot be encoded is sent to nobody.
    const auto frame = EncodeFrame({TSipFrameKind::EIndication, KStatusChangedInd, 0, 0, fields});
    if (frame == nullptr)
        return;
    for (const auto& receiver : receivers)
        receiver->SendEncoded(frame);
}

void TServer::DeregisterByServer(const std::string& aAddress, std::int64_t aReason,
                                 const std::string& aText)
{
    std::vector<std::pair<std::string, std::shared_ptr<TConnection>>> ended;
    {
        std::lock_guard lock(iLock);
        // The key and connection are used before the erase, which invalidates the entry and
        // returns the next one.
        for (auto entry = iRegistered.begin(); entry != iRegistered.end();) {
            if (aAddress.empty() || entry->first == aAddress) {
                StartResumeWindow(entry->first);
                ended.emplace_back(entry->first, std::move(entry->second.iConnection));
                entry = iRegistered.erase(entry);
            } else {
                ++entry;
            }
        }
    }
    // All matching registrations are already gone here, so users ended together are not sent each
    // other's status.
    for (const auto& [address, connection] : ended) {
        connection->Send({TSipFrameKind::EIndication, KDeregisterByServerInd, 0, 0,
                          {TInt64(aReason), Wide(aText)}});
        iStore.RemoveRegistration(address);
        std::clog << "pttserver: deregistered " << address << "\n";
        if (const TUser* user = iConfig.FindUser(address))
            PublishStatus(*user);
    }
}

void TServer::StartResumeWindow(const std::string& aAddress)
{
    // A session may be resumed for a while from the moment it lost its
    // registration, however long it had been up.
    const auto expiry =
        std::chrono::steady_clock::now() + std::chrono::seconds(iConfig.iResumeSeconds);
    // Tickets are keyed by their bytes, so the user's is found by scanning. With a resume time of
    // 60 seconds, it can be redeemed until 60 seconds after this call.
    for (auto& [bytes, ticket] : iTickets) {
        if (ticket.iUser->iAddress == aAddress)
            ticket.iExpiry = expiry;
    }
}

// The ticket stores a pointer to aUser, which must therefore be the configuration's own long-lived
// object. If no random bytes can be had, it throws before touching the table, and an earlier
// ticket stays valid.
std::string TServer::IssueTicket(const TUser& aUser, std::int64_t aProtocol)
{
    constexpr std::size_t KTicketLength = 32;
    std::string ticket(KTicketLength, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(ticket.data()), int(ticket.size())) != 1)
        throw std::runtime_error("no random bytes for a ticket");
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(iLock);
    // Removes the user's earlier ticket, keeping one per user, and sweeps out expired tickets that
    // nobody redeemed.
    for (auto it = iTickets.begin(); it != iTickets.end();) {
        if (it->second.iUser == &aUser || it->second.iExpiry < now)
            it = iTickets.erase(it);
        else
            ++it;
    }
    // No expiry while the session holding it is registered.
    iTickets[ticket] = {&aUser, aProtocol, std::chrono::steady_clock::time_point::max()};
    return ticket;
}

std::optional<std::pair<const TUser*, std::int64_t>> TServer::TakeTicket(const std::string& aTicket)
{
    std::lock_guard lock(iLock);
    const auto found = iTickets.find(aTicket);
    if (found == iTickets.end())
        return std::nullopt;
    // Copied because the erase invalidates the entry. Erasing before the expiry check uses up a
    // late ticket too, and under the lock only one of two simultaneous attempts finds it.
    const TTicket ticket = found->second;
    iTickets.erase(found);
    if (ticket.iExpiry < std::chrono::steady_clock::now())
        return std::nullopt;
    return std::make_pair(ticket.iUser, ticket.iProtocol);
}

} // namespace pttserver
