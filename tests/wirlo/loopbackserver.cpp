#include "loopbackserver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace {

constexpr std::size_t KMaxHead = 64 * 1024;
constexpr std::size_t KMaxBody = 1024 * 1024;
constexpr int KPollMs = 50;

std::string Trim(const std::string& aText)
{
    const auto begin = aText.find_first_not_of(' ');
    return begin == std::string::npos ? std::string() : aText.substr(begin);
}

bool ParseHead(const std::string& aHead, TSeenRequest& aRequest, std::size_t& aBodyLength)
{
    std::size_t lineEnd = aHead.find("\r\n");
    const std::string requestLine = aHead.substr(0, lineEnd);
    const auto space1 = requestLine.find(' ');
    const auto space2 = requestLine.rfind(' ');
    if (space1 == std::string::npos || space2 == space1)
        return false;
    aRequest.iMethod = requestLine.substr(0, space1);
    aRequest.iTarget = requestLine.substr(space1 + 1, space2 - space1 - 1);
    aBodyLength = 0;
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
        aRequest.iHeaders.emplace_back(std::move(name), std::move(value));
    }
    return aBodyLength <= KMaxBody;
}

} // namespace

std::string HttpAnswer(int aStatus, const std::string& aBody, const std::string& aContentType)
{
    return "HTTP/1.1 " + std::to_string(aStatus) + " Status\r\nContent-Type: " + aContentType +
           "\r\nContent-Length: " + std::to_string(aBody.size()) + "\r\nConnection: close\r\n\r\n" +
           aBody;
}

CLoopbackServer::CLoopbackServer(THttpHandler aHandler, int aMaxRequests)
    : iHandler(std::move(aHandler)), iMaxRequests(aMaxRequests)
{
    iListener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (iListener < 0 || bind(iListener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(iListener, 8) != 0 ||
        getsockname(iListener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("loopback server cannot listen");
    iPort = ntohs(address.sin_port);
    iThread = std::thread([this] { Run(); });
}

CLoopbackServer::~CLoopbackServer()
{
    iStop = true;
    iThread.join();
    close(iListener);
}

std::string CLoopbackServer::Url(const std::string& aTarget) const
{
    return "http://127.0.0.1:" + std::to_string(iPort) + aTarget;
}

std::vector<TSeenRequest> CLoopbackServer::Requests() const
{
    std::lock_guard<std::mutex> guard(iLock);
    return iRequests;
}

bool CLoopbackServer::WaitReadable(int aSocket) const
{
    pollfd entry{aSocket, POLLIN, 0};
    while (!iStop) {
        if (poll(&entry, 1, KPollMs) > 0)
            return true;
    }
    return false;
}

void CLoopbackServer::Run()
{
    for (int served = 0; served < iMaxRequests && WaitReadable(iListener); ++served) {
        const int socket = accept4(iListener, nullptr, nullptr, SOCK_CLOEXEC);
        if (socket < 0)
            continue;
        ++iConnections;
        Serve(socket);
        close(socket);
    }
}

void CLoopbackServer::Serve(int aSocket)
{
    std::string data;
    std::size_t headEnd;
    char buffer[4096];
    while ((headEnd = data.find("\r\n\r\n")) == std::string::npos) {
        if (data.size() > KMaxHead || !WaitReadable(aSocket))
            return;
        const ssize_t got = recv(aSocket, buffer, sizeof(buffer), 0);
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
    request.iBody = data.substr(headEnd + 4);
    while (request.iBody.size() < bodyLength) {
        if (!WaitReadable(aSocket))
            return;
        const ssize_t got = recv(aSocket, buffer, sizeof(buffer), 0);
        if (got <= 0)
            return;
        request.iBody.append(buffer, std::size_t(got));
    }
    {
        std::lock_guard<std::mutex> guard(iLock);
        iRequests.push_back(request);
    }
    const std::optional<std::string> answer = iHandler(request);
    if (!answer) {
        while (!iStop)
            poll(nullptr, 0, KPollMs);
        return;
    }
    std::size_t sent = 0;
    while (sent < answer->size()) {
        const ssize_t put =
            send(aSocket, answer->data() + sent, answer->size() - sent, MSG_NOSIGNAL);
        if (put <= 0)
            return;
        sent += std::size_t(put);
    }
}
