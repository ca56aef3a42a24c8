// pttserver CONFIG: serves until SIGINT or SIGTERM.
// pttserver --verifier: reads a password on standard input and prints the
// SCRAM verifier a user's "scram" setting takes. SIGUSR1 deregisters
// every client; the line "deregister ADDRESS" on standard input deregisters
// one; "drop ADDRESS" closes a user's connection as a lost network would;
// "missed ADDRESS FROM" adds a missed event from FROM and "recent
// ADDRESS PEER TEXT" an item of the recent list; "hangup ADDRESS" ends that
// user's calls, "relay off" (and "relay on") stops (and resumes) every call's
// voice relay. The bound port is printed on standard output as
// "listening on PORT".
#include <asio.hpp>

#include <malloc.h>

#include <csignal>
#include <ctime>
#include <iostream>
#include <sstream>
#include <unistd.h>
#include <thread>

#include "loginexchange.h"
#include "server.h"
#include "services/calls.h"

namespace {

constexpr std::int64_t KReasonAdministrator = 2;
const char* const KAdministratorText = "deregistered by the administrator";

class TAdministration
{
public:
    TAdministration(asio::io_context& aIo, pttserver::TServer& aServer)
        : iIo(aIo), iServer(aServer), iSignals(aIo, SIGINT, SIGTERM, SIGUSR1),
          iInput(aIo, ::dup(STDIN_FILENO)), iGrace(aIo)
    {
        WaitSignal();
        ReadCommand();
    }

private:
    void WaitSignal()
    {
        iSignals.async_wait([this](const std::error_code& aError, int aSignal) {
            if (aError)
                return;
            if (aSignal == SIGUSR1) {
                iServer.DeregisterByServer({}, KReasonAdministrator, KAdministratorText);
                return WaitSignal();
            }
            Stop();
        });
    }

    void ReadCommand()
    {
        asio::async_read_until(iInput, iLine, '\n',
                               [this](const std::error_code& aError, std::size_t aLength) {
                                   if (aError)
                                       return;
                                   std::string line(aLength, '\0');
                                   std::istream(&iLine).read(line.data(), std::streamsize(aLength));
                                   Command(line);
                                   ReadCommand();
                               });
    }

    void Command(const std::string& aLine)
    {
        std::istringstream words(aLine);
        std::string verb;
        std::string address;
        words >> verb >> address;
        std::string peer;
        words >> peer;
        std::string text;
        std::getline(words >> std::ws, text);
        const std::int64_t now = std::int64_t(std::time(nullptr));
        if (verb == "deregister" && !address.empty()) {
            iServer.DeregisterByServer(pttserver::LowerAscii(address), KReasonAdministrator,
                                       KAdministratorText);
        } else if (verb == "drop" && !address.empty()) {
            iServer.DropConnection(pttserver::LowerAscii(address));
        } else if (verb == "missed" && !peer.empty()) {
            const pttserver::TMissedEvent event{0, pttserver::LowerAscii(peer), peer, now, 1};
            iServer.AddHistory(pttserver::LowerAscii(address), &event, nullptr);
        } else if (verb == "recent" && !peer.empty()) {
            const pttserver::TRecentItem item{0, pttserver::LowerAscii(peer), peer, text, now};
            iServer.AddHistory(pttserver::LowerAscii(address), nullptr, &item);
        } else if (verb == "hangup" && !address.empty()) {
            pttserver::HangUpCallsOf(iServer, pttserver::LowerAscii(address), true);
        } else if (verb == "relay" && (address == "on" || address == "off")) {
            iServer.Calls().SetForwarding(address == "on");
        } else if (!verb.empty())
            std::clog << "pttserver: unknown command: " << verb << "\n";
    }

    void Stop()
    {
        iServer.Stop();
        iSignals.cancel();
        std::error_code ignored;
        iInput.close(ignored);
        iStopBy = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        AwaitClosed();
    }

    // Connections that do not close in time are dropped with the loop.
    void AwaitClosed()
    {
        if (iServer.Closed() || std::chrono::steady_clock::now() > iStopBy)
            return iIo.stop();
        iGrace.expires_after(std::chrono::milliseconds(10));
        iGrace.async_wait([this](const std::error_code&) { AwaitClosed(); });
    }

    asio::io_context& iIo;
    pttserver::TServer& iServer;
    asio::signal_set iSignals;
    asio::posix::stream_descriptor iInput;
    asio::streambuf iLine;
    asio::steady_timer iGrace;
    std::chrono::steady_clock::time_point iStopBy;
};

} // namespace

int main(int aArgc, char** aArgv)
{
    if (aArgc != 2) {
        std::cerr << "usage: " << aArgv[0] << " CONFIG | --verifier < PASSWORD\n";
        return 2;
    }
    if (std::string(aArgv[1]) == "--verifier") {
        std::string password;
        std::getline(std::cin, password);
        std::cout << pttserver::MakeVerifier(password) << std::endl;
        return 0;
    }
    // Attachment blocks come and go as buffers of a megabyte: the freed ones
    // stay for the next instead of going back to the kernel after each, to
    // be faulted in and zeroed again.
    mallopt(M_MMAP_THRESHOLD, 8 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 32 * 1024 * 1024);
    try {
        const pttserver::TConfig config = pttserver::LoadConfig(aArgv[1]);
        const unsigned threads = config.iThreads;
        asio::io_context io{int(threads)};
        pttserver::TServer server(io, config);
        TAdministration administration(io, server);
        const unsigned short port = server.Listen();
        std::cout << "listening on " << port << std::endl;
        std::vector<std::thread> workers;
        for (unsigned i = 1; i < threads; ++i)
            workers.emplace_back([&io] { io.run(); });
        io.run();
        io.stop();
        for (std::thread& worker : workers)
            worker.join();
    } catch (const std::exception& error) {
        std::cerr << "pttserver: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
