/*
 * Pairs each accepted client with a connection to the target and copies bytes both ways on one
 * thread. That thread runs XLoop::Run, which refills the allowances, polls, runs a waiting task,
 * accepts and forwards. The public methods steer it by storing atomics and writing to an eventfd
 * that ends the poll. DropAll has to touch the pairs themselves, so it is handed over as a task
 * and waited for. The pairs thus need no lock while the thread runs.
 */
#include "tcpproxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

namespace servertest {

namespace {

using TClock = std::chrono::steady_clock;

// The most one read takes. A direction reads again only when its pending bytes are gone, so this
// bounds what it holds as well.
constexpr std::size_t KChunk = 64 * 1024;
// A capped direction may send a tenth of a second's worth at once.
constexpr std::size_t KBurstsPerSecond = 10;
constexpr int KIdlePollMs = 200;
// A capped direction short of allowance watches no socket, so the poll must time out soon for
// Refill to let it go on.
constexpr int KThrottledPollMs = 10;
constexpr auto KTaskBound = std::chrono::seconds(5);

// TCP_NODELAY sends small pieces on at once, so the proxy adds no delay of its own.
void NonBlocking(int aSocket)
{
    ::fcntl(aSocket, F_SETFL, ::fcntl(aSocket, F_GETFL) | O_NONBLOCK);
    const int on = 1;
    ::setsockopt(aSocket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// One way through a pair: bytes from iFrom wait in iPending until iTo takes them. The rate and the
// count refer to the proxy's atomics, so Throttle reaches open connections and the counts cover
// all of them. The allowance belongs to the direction, so two connections may each use the full
// rate.
struct TDirection
{
    int iFrom;
    int iTo;
    const std::atomic<std::size_t>& iRate;
    std::atomic<std::size_t>& iTaken;
    std::string iPending;
    // Bytes the cap still allows now.
    double iAllowance = 0;
    // iEnded means iFrom has sent its last byte, iShut that this end was passed on to iTo.
    bool iEnded = false;
    bool iShut = false;
};

struct TPair
{
    TPair(int aClient, int aServer, const std::atomic<std::size_t>& aUpRate,
          const std::atomic<std::size_t>& aDownRate, std::atomic<std::size_t>& aUp,
          std::atomic<std::size_t>& aDown)
        : iUp{aClient, aServer, aUpRate, aUp, {}}, iDown{aServer, aClient, aDownRate, aDown, {}}
    {
    }
    // The two directions cross the same two sockets, so closing iFrom of both closes each socket
    // exactly once.
    TDirection iUp;
    TDirection iDown;
    bool iBroken = false;
};

// Closes with a reset, as a broken network leaves the peer.
void Reset(int aSocket)
{
    // Lingering for zero seconds makes close discard unsent data and send a reset instead of an
    // orderly end.
    const linger abort{1, 0};
    ::setsockopt(aSocket, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    ::close(aSocket);
}

} // namespace

// Port 0 lets bind choose a free port.
sockaddr_in LoopbackAddress(unsigned short aPort)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(aPort);
    return address;
}

// The part that lives on the forwarding thread. It owns the listener and the pairs, while the
// eventfd stays the proxy's. It may be destroyed only after the thread is joined.
class TTcpProxy::XLoop
{
    using TPairs = std::vector<std::unique_ptr<TPair>>;

public:
    XLoop(TTcpProxy& aProxy, int aListener)
        : iProxy(aProxy), iListener(aListener), iWake(aProxy.iWake), iLast(TClock::now())
    {
    }
    ~XLoop()
    {
        DropAll();
        ::close(iListener);
    }

    void Run()
    {
        while (!iStop) {
            // Read once for the turn, because the layout of fds depends on it: the wake-up is at
            // 0, and the listener at 1 only when not stalled.
            const bool stalled = iProxy.iStalled;
            Refill();
            std::vector<pollfd> fds{{iWake, POLLIN, 0}};
            if (!stalled)
                fds.push_back({iListener, POLLIN, 0});
            bool throttled = false;
            // Stalled, no socket is watched: nothing moves until Resume.
            const TPairs none;
            for (const auto& pair : stalled ? none : iPairs) {
                for (TDirection* direction : {&pair->iUp, &pair->iDown}) {
                    throttled = throttled || direction->iRate != 0;
                    // Pending bytes wait for room on iTo, otherwise iFrom is watched for data. A
                    // socket that may not be read yet is left out, as its waiting bytes would end
                    // every poll at once.
                    if (!direction->iPending.empty())
                        fds.push_back({direction->iTo, POLLOUT, 0});
                    else if (!direction->iEnded && MayRead(*direction))
                        fds.push_back({direction->iFrom, POLLIN, 0});
                }
            }
            ::poll(fds.data(), fds.size(), throttled ? KThrottledPollMs : KIdlePollMs);
            // Reading sets the eventfd back to zero; otherwise each later poll would return
            // immediately.
            if (fds[0].revents != 0) {
                eventfd_t ignored = 0;
                ::eventfd_read(iWake, &ignored);
            }
            // Runs between the poll and the forwarding, when nothing walks iPairs. A task may
            // empty it, since Forward goes by the pairs and not by the poll results.
            iProxy.RunTask();
            if (iStop)
                break;
            if (!stalled && fds.size() > 1 && (fds[1].revents & POLLIN) != 0)
                AcceptAll();
            // Asked anew, so that a Stall made during the poll already holds in this turn.
            if (!iProxy.iStalled)
                Forward();
        }
    }

    void Stop() noexcept { iStop = true; }

    void DropAll()
    {
        for (auto& pair : iPairs) {
            Reset(pair->iUp.iFrom);
            Reset(pair->iDown.iFrom);
        }
        iPairs.clear();
        iProxy.iOpen = 0;
    }

private:
    // At 10000 bytes per second this is 1000. The floor of 1 lets rates below 10 still gather a
    // whole byte.
    static double Burst(std::size_t aRate)
    {
        return std::max(1.0, double(aRate) / KBurstsPerSecond);
    }
    // A capped direction reads once a whole burst is allowed, so that it
    // reads in bursts rather than in bytes.
    static bool MayRead(const TDirection& aDirection)
    {
        const std::size_t rate = aDirection.iRate;
        return rate == 0 || aDirection.iAllowance >= Burst(rate);
    }
    // How much the next read may take: 0 while the burst is incomplete, 1000 at a full allowance
    // under a cap of 10000, and KChunk without a cap.
    static std::size_t Room(const TDirection& aDirection)
    {
        if (!MayRead(aDirection))
            return 0;
        return aDirection.iRate == 0 ? KChunk
                                     : std::min(KChunk, std::size_t(aDirection.iAllowance));
    }

    // Adds the time since the last turn: at 10000 bytes per second, 20 ms give 200 bytes, up to
    // the burst of 1000. Idle or stalled time therefore saves up no more than one burst. Uncapped
    // directions are held at 0, so a new cap starts without credit.
    void Refill()
    {
        const auto now = TClock::now();
        const double seconds = std::chrono::duration<double>(now - iLast).count();
        iLast = now;
        for (auto& pair : iPairs) {
            for (TDirection* direction : {&pair->iUp, &pair->iDown}) {
                const std::size_t rate = direction->iRate;
                direction->iAllowance =
                    rate == 0 ? 0
                              : std::min(Burst(rate), direction->iAllowance + seconds * double(rate));
            }
        }
    }

    void AcceptAll()
    {
        // Ends when the queue is empty, which relies on the listener being non-blocking.
        for (;;) {
            const int client = ::accept4(iListener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                return;
            // Counted before the server is tried, so refused clients are included.
            ++iProxy.iAccepted;
            // The server is on this machine: a blocking connect answers at
            // once, refused while it is down.
            const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const sockaddr_in target = LoopbackAddress(iProxy.iTarget);
            if (server < 0 ||
                ::connect(server, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
                if (server >= 0)
                    ::close(server);
                Reset(client);
                continue;
            }
            // Not before the connect, which relies on blocking. From here a blocking call would
            // hold up all the other pairs.
            NonBlocking(client);
            NonBlocking(server);
            iPairs.push_back(std::make_unique<TPair>(client, server, iProxy.iRateToServer,
                                                     iProxy.iRateToClient, iProxy.iToServer,
                                                     iProxy.iToClient));
            ++iProxy.iOpen;
        }
    }

    void Forward()
    {
        char buffer[KChunk];
        for (auto& pair : iPairs) {
            for (TDirection* direction : {&pair->iUp, &pair->iDown}) {
                if (pair->iBroken)
                    break;
                TDirection& d = *direction;
                if (d.iPending.empty() && !d.iEnded) {
                    const std::size_t room = Room(d);
                    // Without room, recv is skipped: asked for 0 bytes it would return 0, which
                    // reads as the end of the stream. The -1 set here leaves errno stale, hence
                    // the test of room before errno below.
                    const ssize_t got = room == 0 ? -1 : ::recv(d.iFrom, buffer, room, 0);
                    if (got > 0) {
                        d.iPending.append(buffer, std::size_t(got));
                        d.iTaken += std::size_t(got);
                        if (d.iRate != 0)
                            d.iAllowance -= double(got);
                    } else if (got == 0) {
                        d.iEnded = true;
                    } else if (room != 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
                        pair->iBroken = true;
                        break;
                    }
                }
                if (!d.iPending.empty()) {
                    // May take only part; the rest stays in front and stops further reading, so a
                    // slow receiver slows the sender. MSG_NOSIGNAL turns a closed peer into an
                    // error instead of a signal that ends the test.
                    const ssize_t sent =
                        ::send(d.iTo, d.iPending.data(), d.iPending.size(), MSG_NOSIGNAL);
                    if (sent > 0) {
                        d.iPending.erase(0, std::size_t(sent));
                    } else if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
                        pair->iBroken = true;
                        break;
                    }
                }
                // A side that ended its sending ends it on the other side
                // too, once its bytes are through.
                if (d.iEnded && d.iPending.empty() && !d.iShut) {
                    ::shutdown(d.iTo, SHUT_WR);
                    // Keeps the shutdown from being repeated each turn; once both directions have
                    // it, the pair is finished.
                    d.iShut = true;
                }
            }
        }
        // The predicate also closes the sockets, which works because remove_if applies it exactly
        // once to each pair. Broken pairs are reset, finished ones closed in order.
        const auto gone = std::remove_if(iPairs.begin(), iPairs.end(), [](const auto& aPair) {
            const bool done = aPair->iBroken || (aPair->iUp.iShut && aPair->iDown.iShut);
            if (done && aPair->iBroken) {
                Reset(aPair->iUp.iFrom);
                Reset(aPair->iDown.iFrom);
            } else if (done) {
                ::close(aPair->iUp.iFrom);
                ::close(aPair->iDown.iFrom);
            }
            return done;
        });
        iPairs.erase(gone, iPairs.end());
        iProxy.iOpen = iPairs.size();
    }

    TTcpProxy& iProxy;
    int iListener;
    int iWake;
    TClock::time_point iLast;
    std::atomic<bool> iStop{false};
    TPairs iPairs;
};

// Binds to port 0 and asks for the port chosen. The destructor does not run when a constructor
// throws, so the listener is closed by hand before each throw.
TTcpProxy::TTcpProxy(unsigned short aTargetPort) : iTarget(aTargetPort)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in address = LoopbackAddress(0);
    socklen_t length = sizeof address;
    if (listener < 0 ||
        ::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 16) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (listener >= 0)
            ::close(listener);
        throw std::runtime_error("the proxy cannot listen");
    }
    iPort = ntohs(address.sin_port);
    iWake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (iWake < 0) {
        ::close(listener);
        throw std::runtime_error("the proxy has no wake-up");
    }
    // Comes after the eventfd is made, as XLoop copies its number, and before the thread that uses
    // the loop.
    iLoop = std::make_unique<XLoop>(*this, listener);
    iThread = std::thread([this] { iLoop->Run(); });
}

// The order matters: the flag is set before the wake-up that makes the loop look at it, the loop
// goes after the join because it closes sockets the thread uses, and the eventfd goes last.
TTcpProxy::~TTcpProxy()
{
    iLoop->Stop();
    Wake();
    iThread.join();
    iLoop.reset();
    ::close(iWake);
}

// Wake-ups add up in the eventfd, so one sent before the poll starts is not lost and several end a
// single poll.
void TTcpProxy::Wake() noexcept
{
    ::eventfd_write(iWake, 1);
}

// There is one slot, so calls must not overlap, nor come from the forwarding thread, which would
// wait for itself. The wait releases iLock, which lets RunTask in.
void TTcpProxy::RunOnLoop(std::function<void()> aTask)
{
    std::unique_lock lock(iLock);
    iTask = std::move(aTask);
    iTaskDone = false;
    Wake();
    iDone.wait_for(lock, KTaskBound, [this] { return iTaskDone; });
    // A loop that did not take it in time never will run it.
    iTask = nullptr;
}

// Holds iLock while the task runs, so a caller whose time runs out cannot clear the task halfway.
// The task itself must not take iLock.
void TTcpProxy::RunTask()
{
    std::lock_guard lock(iLock);
    if (!iTask)
        return;
    iTask();
    iTask = nullptr;
    iTaskDone = true;
    iDone.notify_all();
}

void TTcpProxy::DropAll()
{
    RunOnLoop([this] { iLoop->DropAll(); });
}

// The wake-up makes the loop rebuild its poll set without the sockets; bytes already read stay in
// iPending.
void TTcpProxy::Stall() noexcept
{
    iStalled = true;
    Wake();
}

void TTcpProxy::Resume() noexcept
{
    iStalled = false;
    Wake();
}

// The rates are stored before the wake-up, so the loop need not sit out an idle poll of up to 200
// ms before it applies them.
void TTcpProxy::Throttle(std::size_t aToServer, std::size_t aToClient) noexcept
{
    iRateToServer = aToServer;
    iRateToClient = aToClient;
    Wake();
}

} // namespace servertest
