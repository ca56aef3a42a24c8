// A TCP proxy between the clients of a test and the loopback server, on a
// free loopback port, that makes the faults a network makes: every
// connection dropped at once, traffic stalled with the sockets kept open,
// each direction throttled. One thread forwards; the destructor joins it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include <netinet/in.h>

namespace servertest {

// 127.0.0.1:aPort.
sockaddr_in LoopbackAddress(unsigned short aPort);

class TTcpProxy
{
public:
    // Listens on 127.0.0.1 and forwards each connection to aTargetPort
    // there. Throws std::runtime_error when it cannot listen.
    explicit TTcpProxy(unsigned short aTargetPort);
    ~TTcpProxy();
    TTcpProxy(const TTcpProxy&) = delete;
    TTcpProxy& operator=(const TTcpProxy&) = delete;

    // The port the clients connect to.
    unsigned short Port() const noexcept { return iPort; }
    // Connections accepted from now on go to aPort (a restarted server).
    void SetTarget(unsigned short aPort) noexcept { iTarget = aPort; }

    // Resets every connection on both sides; returns once they are closed.
    void DropAll();
    // Stops forwarding, new connections included, until Resume; the sockets
    // stay open and their bytes wait.
    void Stall() noexcept;
    void Resume() noexcept;
    // Caps each direction at its bytes per second; 0 lifts the cap.
    void Throttle(std::size_t aToServer, std::size_t aToClient) noexcept;

    // Connections accepted so far, and those still open.
    std::size_t Accepted() const noexcept { return iAccepted; }
    std::size_t Open() const noexcept { return iOpen; }
    // Bytes taken so far from the client for the server and from the
    // server for the client; counted before they go on.
    std::size_t ToServer() const noexcept { return iToServer; }
    std::size_t ToClient() const noexcept { return iToClient; }

private:
    class XLoop;

    // Runs aTask on the forwarding thread and waits for it, bounded.
    void RunOnLoop(std::function<void()> aTask);
    // On the forwarding thread: the task waiting, if any.
    void RunTask();
    void Wake() noexcept;

    unsigned short iPort = 0;
    std::atomic<unsigned short> iTarget;
    std::atomic<bool> iStalled{false};
    std::atomic<std::size_t> iRateToServer{0};
    std::atomic<std::size_t> iRateToClient{0};
    std::atomic<std::size_t> iAccepted{0};
    std::atomic<std::size_t> iOpen{0};
    std::atomic<std::size_t> iToServer{0};
    std::atomic<std::size_t> iToClient{0};

    std::mutex iLock;
    std::condition_variable iDone;
    std::function<void()> iTask;
    bool iTaskDone = false;

    int iWake = -1;
    std::unique_ptr<XLoop> iLoop;
    std::thread iThread;
};

} // namespace servertest
