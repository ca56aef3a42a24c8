/*
 * Runs a private pcscd with two virtual readers for the tests and watches for cards in them
 * through pcsc-lite. Start makes a temporary directory with the configuration and a listening
 * socket, forks the daemon onto that socket and polls until both readers are listed. It has to run
 * before the process first calls pcsc-lite, which then finds the socket through the environment. A
 * failed Start can leave the directory and the daemon behind, and Stop clears up both.
 */
#include "pcscdaemon.h"

#include <PCSC/winscard.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "cardeno/pcsc.h"

namespace cardsim {
namespace {

constexpr char KPidFile[] = "/run/pcscd/pcscd.pid";

bool PortFree(int aPort)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(std::uint16_t(aPort));
    // Binds to all local addresses and lets go at once, so the answer holds for this moment only
    // and reserves nothing.
    const bool free = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return free;
}

// Two free neighbouring ports, for the two readers.
int FreePortPair()
{
    for (int attempt = 0; attempt < 50; ++attempt) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        socklen_t length = sizeof address;
        // The port is still 0 here, which makes the kernel choose one; getsockname then tells
        // which.
        bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        close(fd);
        const int port = ntohs(address.sin_port);
        // 65535 has no upper neighbour. After fifty failed attempts the result is 0, which Start
        // reports as an error.
        if (port < 65535 && PortFree(port) && PortFree(port + 1))
            return port;
    }
    return 0;
}

int ListenUnix(const std::string& aPath)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The structure is zeroed and its last byte left alone, so the path stays terminated.
    std::strncpy(address.sun_path, aPath.c_str(), sizeof address.sun_path - 1);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd, 64) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// pcsc-lite is called under the card library's lock, as the library does,
// since the tests call it while the library's own threads do.
int ReaderCount()
{
    const std::lock_guard lock(Cardeno::PcscLock());
    SCARDCONTEXT context = 0;
    // -1 means the daemon gave no context; Start treats it like too few readers and tries again.
    if (SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context) != SCARD_S_SUCCESS)
        return -1;
    DWORD length = 0;
    int count = 0;
    // The first call only asks for the length of the list, the second fills it.
    if (SCardListReaders(context, nullptr, nullptr, &length) == SCARD_S_SUCCESS) {
        std::string names(length, '\0');
        // Each name ends in a zero and an empty name ends the list, so "A", "B" and an empty name
        // count as 2.
        if (SCardListReaders(context, nullptr, names.data(), &length) == SCARD_S_SUCCESS)
            for (const char* name = names.c_str(); *name; name += std::strlen(name) + 1)
                ++count;
    }
    SCardReleaseContext(context);
    return count;
}

} // namespace

bool CPcscDaemon::Start(std::string& aError)
{
    char pattern[] = "/tmp/cardeno-pcscd-XXXXXX";
    if (!mkdtemp(pattern)) {
        aError = "no temporary directory";
        return false;
    }
    iDirectory = pattern;
    iPort = FreePortPair();
    if (iPort == 0) {
        aError = "no free ports";
        return false;
    }
    const std::string config = iDirectory + "/readers";
    std::filesystem::create_directory(config);
    {
        char channel[16];
        // The port in hex, so 40000 becomes 0x9C40. It serves as both the device address and the
        // channel.
        std::snprintf(channel, sizeof channel, "0x%X", unsigned(iPort));
        std::ofstream file(config + "/vpcd");
        file << "FRIENDLYNAME \"Virtual PCD\"\n"
             << "DEVICENAME /dev/null:" << channel << "\n"
             << "LIBPATH /usr/lib/pcsc/drivers/serial/libifdvpcd.so\n"
             << "CHANNELID " << channel << "\n";
    }
    const std::string socketPath = iDirectory + "/pcscd.comm";
    // Listening before the fork means that a client connecting before the daemon is ready is
    // queued instead of refused.
    const int listening = ListenUnix(socketPath);
    if (listening < 0) {
        aError = "cannot listen on " + socketPath;
        return false;
    }
    // The client library reads this once, before its first call.
    setenv("PCSCLITE_CSOCK_NAME", socketPath.c_str(), 1);

    const std::string log = iDirectory + "/pcscd.log";
    const pid_t parent = getpid();
    iPid = fork();
    if (iPid == 0) {
        // Dies with the test process.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // Had the parent died before prctl took effect, the signal would never come; a changed
        // parent shows that case.
        if (getppid() != parent)
            _exit(1);
        // Handed over as an activated socket, so the daemon listens where
        // we chose instead of the system's place.
        dup2(listening, 3);
        // If the socket already is descriptor 3, dup2 does nothing and closing it would lose it.
        if (listening != 3)
            close(listening);
        fcntl(3, F_SETFD, 0);
        const int output = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(output, 1);
        dup2(output, 2);
        setenv("LISTEN_FDS", "1", 1);
        // Socket activation expects the pid of the process that takes the sockets. exec keeps the
        // pid, so the child sets its own.
        setenv("LISTEN_PID", std::to_string(getpid()).c_str(), 1);
        execl("/usr/sbin/pcscd", "pcscd", "--foreground", "--config", config.c_str(), nullptr);
        // Reached only when exec fails. _exit skips the exit handlers copied from the test
        // process, and the parent notices the end in its polling loop.
        _exit(127);
    }
    close(listening);
    if (iPid < 0) {
        aError = "fork failed";
        return false;
    }
    // 200 rounds of 50 ms give the daemon about ten seconds.
    for (int wait = 0; wait < 200; ++wait) {
        if (ReaderCount() >= 2)
            return true;
        int status = 0;
        if (waitpid(iPid, &status, WNOHANG) == iPid) {
            // waitpid has reaped the process, so its pid may be used again; -1 keeps Stop from
            // signalling a stranger.
            iPid = -1;
            aError = "pcscd exited; see " + log;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    aError = "pcscd shows no readers; see " + log;
    return false;
}

void CPcscDaemon::Stop()
{
    // Zero or a negative pid would make kill reach a whole group of processes.
    if (iPid > 0) {
        kill(iPid, SIGTERM);
        int status = 0;
        bool ended = false;
        // About five seconds to end by itself before SIGKILL. The blocking wait after that leaves
        // no zombie.
        for (int wait = 0; wait < 100 && !ended; ++wait) {
            ended = waitpid(iPid, &status, WNOHANG) == iPid;
            if (!ended)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (!ended) {
            kill(iPid, SIGKILL);
            waitpid(iPid, &status, 0);
        }
        // An activated daemon leaves its pid file behind; remove ours only.
        std::ifstream pidFile(KPidFile);
        pid_t written = 0;
        if (pidFile >> written && written == iPid)
            std::filesystem::remove(KPidFile);
        // Only now, as the comparison with the pid file still needed it.
        iPid = -1;
    }
    if (!iDirectory.empty()) {
        // With an error code remove_all reports a failure instead of throwing, and the failure is
        // ignored here.
        std::error_code ignored;
        std::filesystem::remove_all(iDirectory, ignored);
        iDirectory.clear();
    }
}

// With aPresent false it waits for the card to be gone. A wait of 0 ms returns false without
// looking.
bool CPcscDaemon::WaitForCard(const char* aReader, bool aPresent, int aMilliseconds)
{
    SCARDCONTEXT context = 0;
    {
        const std::lock_guard lock(Cardeno::PcscLock());
        if (SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context) != SCARD_S_SUCCESS)
            return false;
    }
    SCARD_READERSTATE state{};
    state.szReader = aReader;
    // Claiming to know nothing makes the first look return the present state at once.
    state.dwCurrentState = SCARD_STATE_UNAWARE;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(aMilliseconds);
    bool reached = false;
    for (bool first = true; !reached && std::chrono::steady_clock::now() < deadline;
         first = false) {
        // Looked at without a time-out, so the lock is never held waiting.
        if (!first)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const std::lock_guard lock(Cardeno::PcscLock());
        // What was seen becomes the known state for the next look. The changed flag is taken off,
        // as it marks an event and not a state.
        if (SCardGetStatusChange(context, 0, &state, 1) == SCARD_S_SUCCESS)
            state.dwCurrentState = state.dwEventState & ~SCARD_STATE_CHANGED;
        const bool present = (state.dwEventState & SCARD_STATE_PRESENT) != 0;
        reached = present == aPresent;
    }
    const std::lock_guard lock(Cardeno::PcscLock());
    SCardReleaseContext(context);
    return reached;
}

} // namespace cardsim
