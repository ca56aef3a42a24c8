// A small HTTP server on 127.0.0.1 for the network tests: it answers a
// bounded number of requests with what the test's handler gives, and keeps
// the requests it saw. With a TLS identity it speaks HTTPS.
#pragma once

#include <openssl/ssl.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

struct TSeenRequest
{
    std::string iMethod;
    std::string iTarget;
    std::vector<std::pair<std::string, std::string>> iHeaders; // in order
    std::string iBody;
};

// The raw answer; nullopt keeps the connection open without answering
// until the server stops.
using THttpHandler = std::function<std::optional<std::string>(const TSeenRequest&)>;

// A whole answer with a status line, Content-Length and Connection: close.
std::string HttpAnswer(int aStatus, const std::string& aBody,
                       const std::string& aContentType = "application/octet-stream");

// The server's certificate (PEM, followed by any intermediates) and its key.
struct TTlsIdentity
{
    std::string iCertificateFile;
    std::string iKeyFile;
};

class CLoopbackServer
{
public:
    CLoopbackServer(THttpHandler aHandler, int aMaxRequests, const TTlsIdentity* aTls = nullptr);
    ~CLoopbackServer();
    CLoopbackServer(const CLoopbackServer&) = delete;
    CLoopbackServer& operator=(const CLoopbackServer&) = delete;

    int Port() const { return iPort; }
    std::string Url(const std::string& aTarget) const;
    std::vector<TSeenRequest> Requests() const;
    // Connections accepted, also those that sent no complete request.
    int Connections() const { return iConnections; }
    // TLS handshakes that the client completed.
    int Handshakes() const { return iHandshakes; }

private:
    struct TFreeContext
    {
        void operator()(SSL_CTX* aContext) const noexcept { SSL_CTX_free(aContext); }
    };

    void Run();
    void Serve(int aSocket, SSL* aTls);
    // Waits for the socket while the server runs.
    bool Wait(int aSocket, short aEvents) const;
    // After a TLS call that did not finish: waits for what it wants.
    bool WaitForTls(int aSocket, SSL* aTls, int aResult) const;
    bool Handshake(int aSocket, SSL* aTls) const;
    // Some bytes, or <= 0 once the peer is gone or the server stops.
    long Receive(int aSocket, SSL* aTls, char* aBuffer, std::size_t aSize) const;
    bool SendAll(int aSocket, SSL* aTls, const std::string& aData) const;

    THttpHandler iHandler;
    int iMaxRequests;
    int iListener = -1;
    int iPort = 0;
    std::atomic<bool> iStop{false};
    std::atomic<int> iConnections{0};
    std::atomic<int> iHandshakes{0};
    std::unique_ptr<SSL_CTX, TFreeContext> iTls;
    mutable std::mutex iLock;
    std::vector<TSeenRequest> iRequests;
    std::thread iThread;
};
