/*
 * Runs a single background thread that accepts connections one after another, completes a TLS
 * handshake if an identity was given, reads one request, stores it, calls the handler on that same
 * thread and sends back the result. Client sockets are non-blocking, and waits for them go through
 * one polling helper that gives up when the stop flag is set; this lets the destructor end and
 * join the thread. The stored requests are shared with the test under a mutex and the counters are
 * atomic. A request is stored before its answer goes out, so a client that holds the answer can
 * already look it up.
 */
#include "loopbackserver.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include <cstring>
#include <stdexcept>

namespace {

// Checked before each read, so the buffered data can pass it by one read: at most 65536 + 4096 =
// 69632 bytes.
constexpr std::size_t KMaxHead = 64 * 1024;
constexpr std::size_t KMaxBody = 1024 * 1024;
// The longest single poll, and so roughly how long the destructor may wait for an idle thread to
// notice the stop flag.
constexpr int KPollMs = 50;

// Strips leading spaces only; tabs and trailing blanks stay, and a text of spaces alone gives an
// empty string.
std::string Trim(const std::string& aText)
{
    const auto begin = aText.find_first_not_of(' ');
    return begin == std::string::npos ? std::string() : aText.substr(begin);
}

// Expects the head without its closing blank line. False means a request line with fewer than two
// spaces, a header line without a colon or a declared body above KMaxBody; the caller then hangs
// up without storing anything.
bool ParseHead(const std::string& aHead, TSeenRequest& aRequest, std::size_t& aBodyLength)
{
    std::size_t lineEnd = aHead.find("\r\n");
    const std::string requestLine = aHead.substr(0, lineEnd);
    // The target is what lies between the first and the last space. For "POST /a HTTP/1.1" these
    // are at 4 and 7, so the target is the 2 characters from 5, "/a".
    const auto space1 = requestLine.find(' ');
    const auto space2 = requestLine.rfind(' ');
    if (space1 == std::string::npos || space2 == space1)
        return false;
    aRequest.iMethod = requestLine.substr(0, space1);
    aRequest.iTarget = requestLine.substr(space1 + 1, space2 - space1 - 1);
    aBodyLength = 0;
    // The last line has no line end of its own: find then gives npos, substr takes the rest of the
    // text and the loop stops. A head with no headers never enters it.
    while (lineEnd != std::string::npos && lineEnd + 2 < aHead.size()) {
        const std::size_t start = lineEnd + 2;
        lineEnd = aHead.find("\r\n", start);
        const std::string line = aHead.substr(start, lineEnd - start);
        const auto colon = line.find(':');
        if (colon == std::string::npos)
            return false;
        std::string name = line.substr(0, colon);
        std::string value = Trim(line.substr(colon + 1));
        if (strcasecmp(name.c_str(), "Content-Length") == 0)
            aBodyLength = std::stoul(value);
        // Names keep the spelling and order in which they were sent, and repeated headers stay
        // separate entries, so tests can check exactly what went over the wire.
        aRequest.iHeaders.emplace_back(std::move(name), std::move(value));
    }
    return aBodyLength <= KMaxBody;
}

} // namespace

// "Connection: close" is a promise that Run keeps by closing the socket after one answer. The
// length counts bytes, so a body may contain zeros.
std::string HttpAnswer(int aStatus, const std::string& aBody, const std::string& aContentType)
{
    return "HTTP/1.1 " + std::to_string(aStatus) + " Status\r\nContent-Type: " + aContentType +
           "\r\nContent-Length: " + std::to_string(aBody.size()) + "\r\nConnection: close\r\n\r\n" +
           aBody;
}

CLoopbackServer::CLoopbackServer(THttpHandler aHandler, int aMaxRequests,
                                 const TTlsIdentity* aTls)
    : iHandler(std::move(aHandler)), iMaxRequests(aMaxRequests)
{
    if (aTls != nullptr) {
        iTls.reset(SSL_CTX_new(TLS_server_method()));
        // These OpenSSL calls report success as 1. The last one checks that the key belongs to the
        // certificate, so a mismatched pair fails here and not later in a handshake.
        if (!iTls || SSL_CTX_set_min_proto_version(iTls.get(), TLS1_2_VERSION) != 1 ||
            SSL_CTX_use_certificate_chain_file(iTls.get(), aTls->iCertificateFile.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(iTls.get(), aTls->iKeyFile.c_str(), SSL_FILETYPE_PEM) !=
                1 ||
            SSL_CTX_check_private_key(iTls.get()) != 1)
            throw std::runtime_error("loopback server cannot load its TLS identity");
    }
    iListener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Zeroed, so the port is 0 and the system picks a free one; getsockname below reads back
    // which.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (iListener < 0 || bind(iListener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(iListener, 8) != 0 ||
        getsockname(iListener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("loopback server cannot listen");
    iPort = ntohs(address.sin_port);
    // Started last, because Run uses the listener and the TLS context at once. The socket is
    // already listening, so a client may connect before the thread first polls.
    iThread = std::thread([this] { Run(); });
}

CLoopbackServer::~CLoopbackServer()
{
    // The order matters: the listener may be closed only after the join, or the thread could poll
    // a descriptor that is closed or already reused.
    iStop = true;
    iThread.join();
    close(iListener);
}

std::string CLoopbackServer::Url(const std::string& aTarget) const
{
    return (iTls ? "https" : "http") + std::string("://127.0.0.1:") + std::to_string(iPort) +
           aTarget;
}

std::vector<TSeenRequest> CLoopbackServer::Requests() const
{
    // Returns a copy made under the lock, since the thread may still be appending.
    std::lock_guard<std::mutex> guard(iLock);
    return iRequests;
}

bool CLoopbackServer::Wait(int aSocket, short aEvents) const
{
    pollfd entry{aSocket, aEvents, 0};
    while (!iStop) {
        // A timeout or an interrupted poll just goes round again. A hang-up or socket error also
        // counts as ready, and the caller's next read or write then finds it.
        if (poll(&entry, 1, KPollMs) > 0)
            return true;
    }
    return false;
}

bool CLoopbackServer::WaitForTls(int aSocket, SSL* aTls, int aResult) const
{
    // A TLS read may need to write and a write may need to read, so the direction comes from
    // OpenSSL and not from the call that was made. Other results, such as a closed or failed
    // session, end the connection.
    switch (SSL_get_error(aTls, aResult)) {
    case SSL_ERROR_WANT_READ:
        return Wait(aSocket, POLLIN);
    case SSL_ERROR_WANT_WRITE:
        return Wait(aSocket, POLLOUT);
    default:
        return false;
    }
}

bool CLoopbackServer::Handshake(int aSocket, SSL* aTls) const
{
    for (;;) {
        const int result = SSL_accept(aTls);
        if (result == 1)
            return true;
        if (!WaitForTls(aSocket, aTls, result))
            return false;
    }
}

long CLoopbackServer::Receive(int aSocket, SSL* aTls, char* aBuffer, std::size_t aSize) const
{
    if (aTls == nullptr)
        return Wait(aSocket, POLLIN) ? recv(aSocket, aBuffer, aSize, 0) : -1;
    // Reads before it waits: decrypted bytes may already lie in the TLS object while the socket is
    // quiet, and polling first could then wait for data that never comes.
    for (;;) {
        const int got = SSL_read(aTls, aBuffer, int(aSize));
        if (got > 0)
            return got;
        if (!WaitForTls(aSocket, aTls, got))
            return -1;
    }
}

bool CLoopbackServer::SendAll(int aSocket, SSL* aTls, const std::string& aData) const
{
    std::size_t sent = 0;
    while (sent < aData.size()) {
        const char* from = aData.data() + sent;
        const std::size_t left = aData.size() - sent;
        if (aTls != nullptr) {
            // After a wait the call is repeated with the same pointer and length, as OpenSSL
            // requires of a retried write; this holds because sent moves only on success.
            const int put = SSL_write(aTls, from, int(left));
            if (put > 0)
                sent += std::size_t(put);
            else if (!WaitForTls(aSocket, aTls, put))
                return false;
        } else {
            const ssize_t put = send(aSocket, from, left, MSG_NOSIGNAL);
            if (put > 0)
                sent += std::size_t(put);
            else if (put == 0 || errno != EAGAIN || !Wait(aSocket, POLLOUT))
                return false;
        }
    }
    return true;
}

void CLoopbackServer::Run()
{
    // A TLS write to a client that hung up fails instead of ending the test.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    // Blocks the signal for this thread alone. Plain sends pass MSG_NOSIGNAL, but OpenSSL does its
    // own socket writes, which do not.
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    // An accept that fails also uses up one of the allowed turns.
    for (int served = 0; served < iMaxRequests && Wait(iListener, POLLIN); ++served) {
        // Non-blocking is essential: the TLS calls then return with what they want instead of
        // hanging where the stop flag cannot reach them.
        const int socket = accept4(iListener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (socket < 0)
            continue;
        ++iConnections;
        SSL* tls = nullptr;
        if (iTls) {
            tls = SSL_new(iTls.get());
            if (tls != nullptr && SSL_set_fd(tls, socket) == 1 && Handshake(socket, tls)) {
                ++iHandshakes;
                Serve(socket, tls);
                // Tells the client that the stream ended on purpose and was not cut off; the
                // peer's own notice is not awaited.
                SSL_shutdown(tls);
            }
            SSL_free(tls);
        } else {
            Serve(socket, nullptr);
        }
        close(socket);
    }
}

void CLoopbackServer::Serve(int aSocket, SSL* aTls)
{
    std::string data;
    std::size_t headEnd;
    char buffer[4096];
    while ((headEnd = data.find("\r\n\r\n")) == std::string::npos) {
        if (data.size() > KMaxHead)
            return;
        const long got = Receive(aSocket, aTls, buffer, sizeof(buffer));
        if (got <= 0)
            return;
        data.append(buffer, std::size_t(got));
        // Not HTTP (such as a TLS handshake): hang up at once.
        if (data[0] < 'A' || data[0] > 'Z')
            return;
    }
    TSeenRequest request;
    std::size_t bodyLength = 0;
    if (!ParseHead(data.substr(0, headEnd), request, bodyLength))
        return;
    // Skips the 4 bytes of the blank line; what was read beyond them is already the start of the
    // body.
    request.iBody = data.substr(headEnd + 4);
    while (request.iBody.size() < bodyLength) {
        const long got = Receive(aSocket, aTls, buffer, sizeof(buffer));
        if (got <= 0)
            return;
        request.iBody.append(buffer, std::size_t(got));
    }
    {
        // The lock covers just the append, so the handler runs without it.
        std::lock_guard<std::mutex> guard(iLock);
        iRequests.push_back(request);
    }
    const std::optional<std::string> answer = iHandler(request);
    if (!answer) {
        while (!iStop)
            poll(nullptr, 0, KPollMs);
        return;
    }
    SendAll(aSocket, aTls, *answer);
}
