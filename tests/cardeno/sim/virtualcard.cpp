/*
 * Plays a smart card to a virtual reader over a loopback TCP connection. Insert connects and
 * starts a thread running Serve, which reads framed messages, handles one-byte control codes
 * itself and passes commands to the applet model. Remove wakes that thread, joins it and only then
 * closes the socket. The test's thread sets delays and reads the log while Serve runs, so both
 * take iMutex for them.
 */
#include "virtualcard.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace cardsim {
namespace {

// A T=1 only answer to reset.
const TBytes KAtr = {0x3B, 0x80, 0x01, 0x81};

} // namespace

bool CVirtualCard::Insert(int aPort)
{
    // iThread must not be joinable when it is assigned below, since assigning over a running
    // std::thread terminates the process.
    Remove();
    // 100 tries with 50 ms between them give the reader about five seconds to start listening.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(std::uint16_t(aPort));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            const int on = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            std::lock_guard lock(iMutex);
            iSocket = fd;
            // Remove leaves the flag set; left so, the first delayed answer would end Serve.
            iStop = false;
            iThread = std::thread(&CVirtualCard::Serve, this);
            return true;
        }
        close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

void CVirtualCard::Remove()
{
    {
        std::lock_guard lock(iMutex);
        iStop = true;
        // Wakes a recv blocked in Serve. The descriptor stays open until the join, so its number
        // cannot be reused under the thread.
        if (iSocket >= 0)
            shutdown(iSocket, SHUT_RDWR);
        iStopped.notify_all();
    }
    // Joined without the lock, which Serve needs to finish a command.
    if (iThread.joinable())
        iThread.join();
    std::lock_guard lock(iMutex);
    if (iSocket >= 0)
        close(iSocket);
    iSocket = -1;
}

void CVirtualCard::SetDelay(std::uint8_t aIns, int aMilliseconds)
{
    std::lock_guard lock(iMutex);
    iDelays[aIns] = aMilliseconds;
}

void CVirtualCard::VanishOn(std::uint8_t aIns)
{
    std::lock_guard lock(iMutex);
    iVanishIns = aIns;
}

std::vector<TBytes> CVirtualCard::Log()
{
    std::lock_guard lock(iMutex);
    return iLog;
}

void CVirtualCard::ClearLog()
{
    std::lock_guard lock(iMutex);
    iLog.clear();
}

bool CVirtualCard::ReadMessage(TBytes& aMessage)
{
    auto readAll = [&](std::uint8_t* aData, std::size_t aLength) {
        while (aLength > 0) {
            const ssize_t got = recv(iSocket, aData, aLength, 0);
            if (got <= 0)
                return false;
            aData += got;
            aLength -= std::size_t(got);
        }
        return true;
    };
    std::uint8_t length[2];
    if (!readAll(length, 2))
        return false;
    // Length bytes 01 02 give 258. Length 0 leaves aMessage empty and reads nothing more.
    aMessage.resize(std::size_t((length[0] << 8) | length[1]));
    return readAll(aMessage.data(), aMessage.size());
}

bool CVirtualCard::WriteMessage(const TBytes& aMessage)
{
    TBytes framed{std::uint8_t(aMessage.size() >> 8), std::uint8_t(aMessage.size())};
    framed.insert(framed.end(), aMessage.begin(), aMessage.end());
    // MSG_NOSIGNAL turns a closed connection into an error instead of a SIGPIPE that would end the
    // test process.
    return send(iSocket, framed.data(), framed.size(), MSG_NOSIGNAL) == ssize_t(framed.size());
}

void CVirtualCard::Serve()
{
    TBytes message;
    while (ReadMessage(message)) {
        if (message.size() == 1) {
            // Control codes: 0 off, 1 on, 2 reset, 4 the ATR.
            if (message[0] == 4 && !WriteMessage(KAtr))
                return;
            continue;
        }
        int delay = 0;
        {
            std::unique_lock lock(iMutex);
            iLog.push_back(message);
            // Byte 1 is INS. The idle value -1 equals no byte, and restoring it makes the trigger
            // fire once.
            if (message.size() >= 2 && message[1] == iVanishIns) {
                iVanishIns = -1;
                shutdown(iSocket, SHUT_RDWR);
                return;
            }
            if (message.size() >= 2 && iDelays.count(message[1]))
                delay = iDelays[message[1]];
            // The wait releases iMutex, so Remove can set iStop and cut the delay short; the
            // command then stays unanswered.
            if (delay > 0 &&
                iStopped.wait_for(lock, std::chrono::milliseconds(delay), [&] { return iStop; }))
                return;
        }
        if (!WriteMessage(iApplet->Process(message)))
            return;
    }
}

} // namespace cardsim
