// The test proxy against an echo server of its own: it forwards both ways,
// and drops, stalls and throttles as the connection-loss tests need.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "tcpproxy.h"

using servertest::TTcpProxy;

namespace {

using namespace std::chrono_literals;

// Echoes what each connection sends, one connection at a time.
class TEchoServer
{
public:
    TEchoServer()
    {
        iListener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = servertest::LoopbackAddress(0);
        socklen_t length = sizeof address;
        ::bind(iListener, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        ::listen(iListener, 4);
        ::getsockname(iListener, reinterpret_cast<sockaddr*>(&address), &length);
        iPort = ntohs(address.sin_port);
        iThread = std::thread([this] { Run(); });
    }
    ~TEchoServer()
    {
        iStop = true;
        iThread.join();
        ::close(iListener);
    }
    unsigned short Port() const { return iPort; }

private:
    void Run()
    {
        while (!iStop) {
            pollfd wait{iListener, POLLIN, 0};
            if (::poll(&wait, 1, 50) <= 0)
                continue;
            const int connection = ::accept4(iListener, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0)
                continue;
            char buffer[4096];
            while (!iStop) {
                pollfd data{connection, POLLIN, 0};
                if (::poll(&data, 1, 50) <= 0)
                    continue;
                const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
                if (got <= 0 || ::send(connection, buffer, std::size_t(got), MSG_NOSIGNAL) != got)
                    break;
            }
            ::close(connection);
        }
    }

    int iListener = -1;
    unsigned short iPort = 0;
    std::atomic<bool> iStop{false};
    std::thread iThread;
};

// A client socket through the proxy, every read bounded.
class TClient
{
public:
    explicit TClient(unsigned short aPort)
    {
        iSocket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in address = servertest::LoopbackAddress(aPort);
        iConnected =
            ::connect(iSocket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    ~TClient() { ::close(iSocket); }
    bool Connected() const { return iConnected; }
    bool Send(const std::string& aData)
    {
        return ::send(iSocket, aData.data(), aData.size(), MSG_NOSIGNAL) == ssize_t(aData.size());
    }
    // Up to aLength bytes that arrive within aBound; an empty text and
    // iClosed set once the peer closed.
    std::string Receive(std::size_t aLength, std::chrono::milliseconds aBound)
    {
        std::string data;
        const auto deadline = std::chrono::steady_clock::now() + aBound;
        while (data.size() < aLength && std::chrono::steady_clock::now() < deadline) {
            pollfd wait{iSocket, POLLIN, 0};
            if (::poll(&wait, 1, 20) <= 0)
                continue;
            char buffer[4096];
            const ssize_t got =
                ::recv(iSocket, buffer, std::min(sizeof buffer, aLength - data.size()), 0);
            if (got <= 0) {
                iClosed = true;
                break;
            }
            data.append(buffer, std::size_t(got));
        }
        return data;
    }
    bool iClosed = false;

private:
    int iSocket = -1;
    bool iConnected = false;
};

TEST(TcpProxyTest, ForwardsStallsAndDrops)
{
    TEchoServer echo;
    TTcpProxy proxy(echo.Port());
    TClient client(proxy.Port());
    ASSERT_TRUE(client.Connected());
    ASSERT_TRUE(client.Send("hello"));
    EXPECT_EQ(client.Receive(5, 2s), "hello");
    EXPECT_EQ(proxy.ToServer(), 5u);
    EXPECT_EQ(proxy.ToClient(), 5u);

    // Stalled: nothing comes through, the socket stays open, and the bytes
    // arrive once it resumes.
    proxy.Stall();
    ASSERT_TRUE(client.Send("held"));
    EXPECT_EQ(client.Receive(4, 300ms), "");
    EXPECT_FALSE(client.iClosed);
    proxy.Resume();
    EXPECT_EQ(client.Receive(4, 2s), "held");

    proxy.DropAll();
    EXPECT_EQ(client.Receive(1, 2s), "");
    EXPECT_TRUE(client.iClosed);
    EXPECT_EQ(proxy.Open(), 0u);

    // The proxy still takes new connections after a drop.
    TClient again(proxy.Port());
    ASSERT_TRUE(again.Send("again"));
    EXPECT_EQ(again.Receive(5, 2s), "again");
    EXPECT_EQ(proxy.Accepted(), 2u);
}

TEST(TcpProxyTest, ConnectionsWhileStalledWaitAndThoseToNoServerAreClosed)
{
    TEchoServer echo;
    TTcpProxy proxy(echo.Port());
    proxy.Stall();
    TClient waiting(proxy.Port());
    ASSERT_TRUE(waiting.Send("early"));
    EXPECT_EQ(waiting.Receive(5, 300ms), "");
    EXPECT_EQ(proxy.Accepted(), 0u);
    proxy.Resume();
    EXPECT_EQ(waiting.Receive(5, 2s), "early");

    // A port bound but not listening: the proxy closes the client at once.
    const int bound = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = servertest::LoopbackAddress(0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(bound, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::getsockname(bound, reinterpret_cast<sockaddr*>(&address), &length);
    TTcpProxy nowhere(ntohs(address.sin_port));
    TClient refused(nowhere.Port());
    EXPECT_EQ(refused.Receive(1, 2s), "");
    EXPECT_TRUE(refused.iClosed);
    ::close(bound);
}

TEST(TcpProxyTest, ThrottlesEachDirection)
{
    TEchoServer echo;
    TTcpProxy proxy(echo.Port());
    constexpr std::size_t KRate = 10000;
    const std::string block(KRate, 'x');
    proxy.Throttle(KRate, 0);
    TClient client(proxy.Port());
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(client.Send(block));
    EXPECT_EQ(client.Receive(block.size(), 5s).size(), block.size());
    // A second's worth takes about that long: the cap lets one tenth through
    // at once.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 700ms);

    proxy.Throttle(0, 0);
    const auto free = std::chrono::steady_clock::now();
    ASSERT_TRUE(client.Send(block));
    EXPECT_EQ(client.Receive(block.size(), 5s).size(), block.size());
    EXPECT_LT(std::chrono::steady_clock::now() - free, 500ms);
}

} // namespace
