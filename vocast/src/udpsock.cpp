/*
 * Sends and receives UDP datagrams over one IPv4 socket, with a thread for each direction.
 * ConstructL opens and binds the socket, the first successful connect starts the threads, and
 * later ones only change the peer. Write leaves a datagram in the single slot iPending under
 * iSendLock, from where the writing thread takes it, sends it and tells the owner. The reading
 * thread polls the socket together with the event iWake and pushes what arrives to the next
 * element. The destructor wakes and joins both threads before it closes the descriptors.
 */
#include "vocast/udpsock.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "envoq/errors.h"
#include "envoq/utility.h"

namespace {

constexpr const char* KFile = "udpsock";
// Room kept for outgoing datagrams, so that a send allocates nothing.
constexpr std::size_t KSendRoom = 512;

[[noreturn]] void ThrowSocketError(TInt aLine, TInt aError, const char* aText)
{
    throw QelException(KFile, aLine, KErrGeneral, aError, aText);
}

// Errors after which the socket still works: an ICMP report of an earlier
// datagram, a full queue, an interrupted call.
TBool IsTransient(int aError) noexcept
{
    return aError == EINTR || aError == EAGAIN || aError == EWOULDBLOCK ||
           aError == ECONNREFUSED || aError == ENOBUFS || aError == EHOSTUNREACH ||
           aError == ENETUNREACH;
}

} // namespace

CUdpSock::CUdpSock(MEnvelopeHandler* aOwner, CQelUtility* aUtility,
                   TUint32 aReceiveBufferSize) noexcept
    : CSyncMediaElement(KComId, aOwner, aUtility), iReceiveSize(aReceiveBufferSize)
{
}

CUdpSock* CUdpSock::NewL(MEnvelopeHandler* aOwner, CQelUtility* aUtility,
                         TUint32 aReceiveBufferSize)
{
    // Owned here until ConstructL has succeeded: if it throws, the destructor runs and closes
    // whatever was already open.
    std::unique_ptr<CUdpSock> self(new CUdpSock(aOwner, aUtility, aReceiveBufferSize));
    self->ConstructL();
    return self.release();
}

void CUdpSock::ConstructL()
{
    BaseConstructL();
    // Both buffers get the room because the writing thread swaps them, so Write fills now one and
    // now the other. A datagram above 512 bytes still makes the buffer grow.
    iPending.reserve(KSendRoom);
    iSending.reserve(KSendRoom);
    iSocket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (iSocket < 0)
        ThrowSocketError(__LINE__, errno, "CUdpSock::CUdpSock socket");
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    // Port 0 lets the system choose a free port; LocalPort tells which one it was.
    local.sin_port = 0;
    if (::bind(iSocket, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        // Saved first, since close may overwrite errno.
        const int error = errno;
        ::close(iSocket);
        // Keeps the destructor from closing the same descriptor number a second time.
        iSocket = -1;
        ThrowSocketError(__LINE__, error, "CUdpSock::CUdpSock bind");
    }
    // The reading thread sleeps in poll, where a condition variable cannot reach it; a descriptor
    // it polls beside the socket can.
    iWake = ::eventfd(0, EFD_CLOEXEC);
    if (iWake < 0)
        ThrowSocketError(__LINE__, errno, "CUdpSock::CUdpSock event");
}

CUdpSock::~CUdpSock()
{
    {
        // Set under the lock, so that the writing thread cannot test its condition, miss the
        // notification and then sleep for good.
        std::lock_guard lock(iSendLock);
        iStopping = true;
    }
    iSendReady.notify_all();
    if (iWake >= 0) {
        // An eventfd takes writes of exactly eight bytes. Nobody reads the counter back, so the
        // event stays signalled.
        const TUint64 one = 1;
        [[maybe_unused]] const ssize_t written = ::write(iWake, &one, sizeof one);
    }
    // Not joinable if no connect ever succeeded.
    if (iReader.joinable())
        iReader.join();
    if (iWriter.joinable())
        iWriter.join();
    // Closed only once no thread can use the descriptors.
    if (iSocket >= 0)
        ::close(iSocket);
    if (iWake >= 0)
        ::close(iWake);
}

// The port in host byte order, or 0 when there is no socket or the system cannot tell.
TUint16 CUdpSock::LocalPort() const
{
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (iSocket < 0 || ::getsockname(iSocket, reinterpret_cast<sockaddr*>(&local), &length) != 0)
        return 0;
    return ntohs(local.sin_port);
}

void CUdpSock::DropPending() noexcept
{
    std::lock_guard lock(iSendLock);
    iPending.clear();
    iHasPending = false;
}

void CUdpSock::ConnectL(const TDesC8& aHost, TUint16 aPort)
{
    // A datagram still waiting in the slot was written for the previous peer.
    DropPending();
    // The descriptor carries a length, while inet_pton and getaddrinfo need a terminated string.
    const std::string host(reinterpret_cast<const char*>(aHost.Ptr()),
                           std::size_t(aHost.Length()));
    in_addr address{};
    // A name with a zero byte in it would be looked up cut short.
    const TBool usable = !host.empty() && host.find('\0') == std::string::npos;
    if (usable && ::inet_pton(AF_INET, host.c_str(), &address) != 1) {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_DGRAM;
        addrinfo* found = nullptr;
        if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr)
            LeaveIfErrorL(4, KErrGeneral);
        // The first result is used; the hints allow only IPv4, so the cast to sockaddr_in holds.
        address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
        ::freeaddrinfo(found);
    } else if (!usable) {
        LeaveIfErrorL(4, KErrGeneral);
    }
    ConnectToL(address.s_addr, aPort);
}

// aAddress is in network byte order and goes into the socket address as it is, while aPort is in
// host byte order.
void CUdpSock::ConnectL(TUint32 aAddress, TUint16 aPort)
{
    DropPending();
    ConnectToL(aAddress, aPort);
}

void CUdpSock::ConnectToL(TUint32 aAddress, TUint16 aPort)
{
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(aPort);
    remote.sin_addr.s_addr = aAddress;
    const TBool running = iReader.joinable();
    if (iSocket < 0)
        ThrowSocketError(__LINE__, EBADF, "ConnectL(SOCKADDR_IN)");
    // On a UDP socket connect sends nothing. It fixes the peer that send uses and lets in only
    // datagrams from that peer, so success does not show that anyone is listening. Calling it
    // again replaces the peer.
    if (::connect(iSocket, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) != 0) {
        const int error = errno;
        // The threads use the socket until the element is deleted.
        if (!running) {
            ::close(iSocket);
            // After this a further connect fails at the check above with EBADF.
            iSocket = -1;
        }
        ThrowSocketError(__LINE__, error, "ConnectL(SOCKADDR_IN)");
    }
    // Started only after the first successful connect, so that the writing thread has a peer to
    // send to.
    if (!running)
        StartThreadsL();
    if (Owner() != nullptr)
        Owner()->PostMsgL(EUdpConnected, this, 0, 0);
}

void CUdpSock::StartThreadsL()
{
    // Everything the threads need is made here, where a failure can leave.
    iReceiveBuffer.assign(iReceiveSize > 0 ? iReceiveSize : 1, 0);
    // Wraps the receive buffer, which holds at least one byte even for a configured size of 0, so
    // its pointer is valid.
    iReceived = std::make_unique<CMediaData>();
    User::LeaveIfError(iReceived->Set(iReceiveBuffer.data(), TInt(iReceiveBuffer.size()),
                                      EMediaDatagram));
    try {
        iReader = std::thread(&CUdpSock::ReadingThread, this);
    } catch (const std::system_error& error) {
        ThrowSocketError(__LINE__, error.code().value(), "Couldn't create Reading thread!");
    }
    try {
        iWriter = std::thread(&CUdpSock::WritingThread, this);
    } catch (const std::system_error& error) {
        ThrowSocketError(__LINE__, error.code().value(), "Couldn't create Writing thread!");
    }
}

// Keeps a copy of the unit's data for the writing thread, without waiting for the network. There
// is one slot: a datagram not yet taken is replaced by the newer one. A sender that must not lose
// any waits for EUdpDatagramSent before the next Write.
void CUdpSock::Write(CMediaData* aUnit)
{
    if (aUnit == nullptr)
        return;
    {
        std::lock_guard lock(iSendLock);
        try {
            iPending.assign(aUnit->Data(), aUnit->Data() + aUnit->Length());
        } catch (const std::bad_alloc&) {
            // The slot's contents cannot be relied on after a failed copy, so nothing is sent, not
            // even the datagram that was waiting before.
            iHasPending = false;
            ReportError(KErrNoMemory, TInt(aUnit->Length()));
            return;
        }
        iHasPending = true;
    }
    iSendReady.notify_one();
}

// Trapped because both thread functions are noexcept: an exception that got out would end the
// process.
void CUdpSock::ReportThreadError(TUint32 aComId, int aError) noexcept
{
    if (Utility() != nullptr)
        TrapHandler([&] { Utility()->ReportError(aComId, KErrGeneral, aError); });
}

void CUdpSock::ReadingThread() noexcept
{
    pollfd waits[2] = {{iSocket, POLLIN, 0}, {iWake, POLLIN, 0}};
    for (;;) {
        if (::poll(waits, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            ReportThreadError(KReaderComId, errno);
            return;
        }
        // Looked at before the socket, so that steady traffic cannot delay the shutdown.
        if (waits[1].revents != 0)
            return;
        if (waits[0].revents == 0)
            continue;
        // MSG_TRUNC gives the datagram's real length.
        const ssize_t received = ::recv(iSocket, iReceiveBuffer.data(), iReceiveBuffer.size(),
                                        MSG_TRUNC | MSG_DONTWAIT);
        if (received < 0) {
            // Poll can announce a datagram that is then dropped, for instance for a bad checksum.
            // With MSG_DONTWAIT recv then gives EAGAIN instead of blocking where iWake could not
            // wake it.
            if (IsTransient(errno))
                continue;
            ReportThreadError(KReaderComId, errno);
            return;
        }
        // Longer than the buffer: not one of ours, skipped.
        if (std::size_t(received) > iReceiveBuffer.size())
            continue;
        // A length of 0 is a valid empty datagram, not the end of a stream, and is passed on too.
        // The unit and its buffer are used again for the next datagram.
        iReceived->Assign(iReceiveBuffer.data(), TInt(received));
        const TInt error = TrapHandler([&] { Push(iReceived.get()); });
        if (error != KErrNone)
            ReportError(error, TInt(received));
    }
}

void CUdpSock::WritingThread() noexcept
{
    // Only the first lasting send error is reported, so that a broken socket does not bring a
    // report per datagram.
    TBool reported = false;
    for (;;) {
        {
            std::unique_lock lock(iSendLock);
            // The condition also covers a Write that came before the wait began, and spurious
            // wake-ups.
            iSendReady.wait(lock, [this] { return iHasPending || iStopping; });
            // Stopping comes first: a datagram still in the slot is not sent.
            if (iStopping)
                return;
            // Swapping is quick and keeps the capacity of both buffers. The send below runs
            // without the lock, so a slow send does not hold up Write.
            iSending.swap(iPending);
            iHasPending = false;
        }
        ssize_t sent;
        do {
            sent = ::send(iSocket, iSending.data(), iSending.size(), MSG_NOSIGNAL);
        } while (sent < 0 && errno == EINTR);
        // A datagram that cannot go is lost, as UDP may lose it; the sender
        // still learns that the socket is free for the next one.
        if (sent < 0 && !IsTransient(errno) && !reported) {
            reported = true;
            ReportThreadError(KWriterComId, errno);
        }
        if (Owner() != nullptr) {
            const TInt error =
                TrapHandler([&] { Owner()->PostMsgL(EUdpDatagramSent, this, 0, 0); });
            if (error != KErrNone)
                ReportError(error, EUdpDatagramSent);
        }
    }
}
