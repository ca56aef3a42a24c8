// A small HTTP server on 127.0.0.1 for the network tests: it answers a
// bounded number of requests with what the test's handler gives, and keeps
// the requests it saw.
#pragma once

#include <atomic>
#include <functional>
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

class CLoopbackServer
{
public:
    CLoopbackServer(THttpHandler aHandler, int aMaxRequests);
    ~CLoopbackServer();
    CLoopbackServer(const CLoopbackServer&) = delete;
    CLoopbackServer& operator=(const CLoopbackServer&) = delete;

    int Port() const { return iPort; }
    std::string Url(const std::string& aTarget) const;
    std::vector<TSeenRequest> Requests() const;
    // Connections accepted, also those that sent no complete request.
    int Connections() const { return iConnections; }

private:
    void Run();
    void Serve(int aSocket);
    bool WaitReadable(int aSocket) const;

    THttpHandler iHandler;
    int iMaxRequests;
    int iListener = -1;
    int iPort = 0;
    std::atomic<bool> iStop{false};
    std::atomic<int> iConnections{0};
    mutable std::mutex iLock;
    std::vector<TSeenRequest> iRequests;
    std::thread iThread;
};
