// Load on the loopback server: N clients connect at once over TLS, log in,
// subscribe and ping. Prints logins per second, the answer times and the
// server's resident memory per connected client for N = 10, 100 and 500
// (or the N given as arguments).
#include <asio.hpp>
#include <asio/ssl.hpp>
#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_stats.h"
#include "quellin/sipframe.h"
#include "quellin/sipoperation.h"
#include "quellin/siptext.h"
#include "serverprocess.h"

namespace {

using TClock = std::chrono::steady_clock;
using TStream = asio::ssl::stream<asio::ip::tcp::socket>;

// With the six requests Steps puts before them, 20 pings make 26 steps and so 26 answer times for
// a client that gets through.
constexpr int KPings = 20;
constexpr TInt KConnectionEstablished = 4009;

// One run's totals, shared by the clients and filled in from both io threads. iLock guards
// iAnswerMs and iLastLogin; the counters are atomic because Run polls iDone and iFailed without
// the lock.
struct TResults
{
    std::mutex iLock;
    std::vector<double> iAnswerMs;
    std::atomic<int> iLoggedIn{0};
    std::atomic<int> iDone{0};
    std::atomic<int> iFailed{0};
    // Moves forward with each login, so after the run it marks the end of the login phase that the
    // rate is worked out from.
    TClock::time_point iLastLogin;
};

// Builds the whole script of one client up front, in sending order. KRegisterStep is an index into
// this list, so a request added or removed before the register request has to move it too.
std::vector<TSipFrame> Steps(const std::string& aAddress)
{
    std::u16string address;
    SipUtf16(aAddress, address);
    auto request = [](TSipOperation aOperation, std::vector<TSipValue> aFields) {
        return TSipFrame{TSipFrameKind::ERequest, TInt(aOperation), 0, -1, std::move(aFields)};
    };
    std::vector<TSipFrame> steps{
        request(TSipOperation::ESendTextDataMtS,
                {std::string(16, '\0'), std::u16string(), std::vector<std::u16string>(),
                 std::u16string(u"protocol/version"), TInt64(0),
                 std::u16string(u"<Client><Protocol id=\"1.7.1.0\"/></Client>"), TInt64(1),
                 std::u16string(), std::string(), TInt64(0), TInt64(1)}),
        request(TSipOperation::ESetSecurityProtocol, {TInt64(1)}),
        request(TSipOperation::ESetPttAddress, {address}),
        request(TSipOperation::EStartCrypto, {TInt64(0)}),
        request(TSipOperation::EPttManagerRegister, {std::string("load"), std::string()}),
        request(TSipOperation::ESubscribeMtS, {address, TInt64(3)}),
    };
    for (int i = 0; i < KPings; ++i)
        steps.push_back(request(TSipOperation::ESendPingToServer, {}));
    return steps;
}

// Index of the step whose answer makes the client logged in.
constexpr std::size_t KRegisterStep = 4;

// One client as a chain of asynchronous steps: connect, handshake, then a read loop that runs
// beside the requests. There is at most one request waiting for its answer, so a single iSentAt is
// enough to time it. Each handler holds a shared_ptr to the client, which keeps the object alive
// while an operation is pending.
class TLoadClient : public std::enable_shared_from_this<TLoadClient>
{
public:
    TLoadClient(asio::io_context& aIo, asio::ssl::context& aTls, const std::string& aAddress,
                TResults& aResults)
        : iStrand(asio::make_strand(aIo)), iStream(iStrand, aTls), iSteps(Steps(aAddress)),
          iResults(aResults)
    {
    }

    void Start(const asio::ip::tcp::endpoint& aServer)
    {
        auto self = shared_from_this();
        iStream.lowest_layer().async_connect(aServer, [this, self](std::error_code aError) {
            if (aError)
                return Fail();
            iStream.async_handshake(asio::ssl::stream_base::client,
                                    [this, self](std::error_code aHandshakeError) {
                                        if (aHandshakeError)
                                            return Fail();
                                        ReadHeader();
                                    });
        });
    }

    void Close()
    {
        // Closing goes through the strand because Run calls this from the main thread while a
        // handler may be using the stream. The close cancels the pending read, which ends the read
        // loop and leaves the io threads without work.
        asio::post(iStrand, [this, self = shared_from_this()] {
            std::error_code ignored;
            iStream.lowest_layer().close(ignored);
        });
    }

private:
    // Counts a client once however many of its operations fail, because Run adds iFailed to iDone
    // and compares the sum with the number of clients.
    void Fail()
    {
        if (!iFailed)
            ++iResults.iFailed;
        iFailed = true;
    }

    // Reads the fixed-size header, then a body of the length it gives, hands the frame to OnFrame
    // and starts over. The loop goes on after the last answer, so the connection stays open while
    // memory is measured.
    void ReadHeader()
    {
        auto self = shared_from_this();
        asio::async_read(iStream, asio::buffer(iHeader), [this, self](std::error_code aError,
                                                                      std::size_t) {
            // A read error ends the loop without counting a failure: Close causes one in each
            // client that is still reading.
            if (aError)
                return;
            const TInt length = SipFrameBodyLength(iHeader);
            if (length < 0)
                return Fail();
            iBody.resize(std::size_t(length));
            asio::async_read(iStream, asio::buffer(iBody),
                             [this, self](std::error_code aBodyError, std::size_t) {
                                 if (aBodyError)
                                     return;
                                 OnFrame();
                                 ReadHeader();
                             });
        });
    }

    // Advances the script. An indication can only start it; a frame of another kind is taken as
    // the answer to the one outstanding request, without a look at its tag.
    void OnFrame()
    {
        TSipFrame frame;
        if (!DecodeSipFrameL(iBody.data(), TInt(iBody.size()), frame))
            return Fail();
        if (frame.iKind == TSipFrameKind::EIndication) {
            // The first request waits for this indication. The two conditions keep a repeated
            // indication from sending a second request while one is outstanding.
            if (frame.iCode == KConnectionEstablished && iNext == 0 && !iSending)
                SendNext();
            return;
        }
        const double ms =
            std::chrono::duration<double, std::milli>(TClock::now() - iSentAt).count();
        {
            std::lock_guard lock(iResults.iLock);
            iResults.iAnswerMs.push_back(ms);
            // iNext already points past the answered step. The register request is index 4, so its
            // answer arrives with iNext at 5.
            if (iNext == KRegisterStep + 1) {
                ++iResults.iLoggedIn;
                iResults.iLastLogin = TClock::now();
            }
        }
        if (iNext == iSteps.size()) {
            ++iResults.iDone;
            return;
        }
        SendNext();
    }

    void SendNext()
    {
        iSending = true;
        TSipFrame& frame = iSteps[iNext];
        // iNext is raised here, after the frame was picked, so the tags run from 1 to 26 and iNext
        // equals the number of requests sent.
        frame.iTag = TUint32(++iNext);
        // The encoded bytes live in a member because asio::buffer only refers to them and the
        // write goes on after this method has returned.
        iOutgoing = EncodeSipFrameL(frame);
        iSentAt = TClock::now();
        asio::async_write(iStream, asio::buffer(iOutgoing),
                          [this, self = shared_from_this()](std::error_code aError, std::size_t) {
                              if (aError)
                                  Fail();
                          });
    }

    asio::strand<asio::io_context::executor_type> iStrand;
    TStream iStream;
    std::vector<TSipFrame> iSteps;
    TResults& iResults;
    std::size_t iNext = 0;
    bool iSending = false;
    bool iFailed = false;
    TClock::time_point iSentAt;
    std::string iOutgoing;
    TUint8 iHeader[KSipFrameHeaderLength] = {};
    std::vector<TUint8> iBody;
};

// Looks for the VmRSS line, which Linux gives in kB, by reading the first word of each line and
// skipping the rest. Returns 0 when the file can't be read or has no such line.
long ResidentKiB(pid_t aPid)
{
    std::ifstream status("/proc/" + std::to_string(aPid) + "/status");
    std::string key;
    long value = 0;
    while (status >> key) {
        if (key == "VmRSS:") {
            status >> value;
            return value;
        }
        status.ignore(4096, '\n');
    }
    return 0;
}

std::string User(int aIndex)
{
    return "user" + std::to_string(aIndex) + "@ptt.test";
}

void Run(servertest::TServerProcess& aServer, int aClients)
{
    if (!aServer.Start()) {
        std::printf("%6d  the server did not start\n", aClients);
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // The baseline for this run. The server is started anew for each N, so memory from an earlier
    // run is not in it.
    const long before = ResidentKiB(aServer.Pid());

    asio::io_context io;
    std::vector<std::unique_ptr<asio::ssl::context>> contexts;
    std::vector<std::shared_ptr<TLoadClient>> clients;
    TResults results;
    const asio::ip::tcp::endpoint server(asio::ip::make_address("127.0.0.1"), aServer.Port());
    for (int i = 0; i < aClients; ++i) {
        // Each client gets a context of its own, since the certificate and key loaded into it
        // belong to one user.
        auto tls = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_client);
        SSL_CTX_set_min_proto_version(tls->native_handle(), TLS1_3_VERSION);
        tls->set_verify_mode(asio::ssl::verify_peer);
        tls->load_verify_file(aServer.Authority());
        tls->use_certificate_chain_file(aServer.Certificate(User(i)));
        tls->use_private_key_file(aServer.Key(User(i)), asio::ssl::context::pem);
        clients.push_back(std::make_shared<TLoadClient>(io, *tls, User(i), results));
        contexts.push_back(std::move(tls));
    }
    const auto start = TClock::now();
    // The connects are queued before the threads start, because io.run returns at once when there
    // is no work.
    for (auto& client : clients)
        client->Start(server);
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i)
        threads.emplace_back([&io] { io.run(); });
    const auto deadline = start + std::chrono::seconds(60);
    // Ends when each client has finished or failed, or 60 seconds after the start.
    while (results.iDone + results.iFailed < aClients && TClock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Taken before the clients are closed, so the server still holds their connections.
    const long during = ResidentKiB(aServer.Pid());
    for (auto& client : clients)
        client->Close();
    for (std::thread& thread : threads)
        thread.join();
    aServer.Stop();

    // Read without the lock, as the io threads have been joined. With no login iLastLogin keeps
    // its default value, which gives a negative span here and a printed rate of 0.
    const double seconds = std::chrono::duration<double>(results.iLastLogin - start).count();
    std::vector<double> answers = results.iAnswerMs;
    std::printf("%6d  %10.0f  %8.2f  %8.2f  %10.1f  %6d\n", aClients,
                seconds > 0 ? results.iLoggedIn / seconds : 0.0,
                benchutil::Quantile(answers, 0.5), benchutil::Quantile(answers, 0.99),
                double(during - before) / aClients, int(results.iFailed));
}

} // namespace

int main(int aArgc, char** aArgv)
{
    std::vector<int> counts{10, 100, 500};
    if (aArgc > 1) {
        counts.clear();
        for (int i = 1; i < aArgc; ++i)
            counts.push_back(std::atoi(aArgv[i]));
    }
    // Certificates are made once, for the largest N. With 10, 100 and 500 that is 500 users, and
    // each run takes the first N of them.
    const int most = *std::max_element(counts.begin(), counts.end());
    std::vector<std::string> users;
    for (int i = 0; i < most; ++i)
        users.push_back(User(i));
    std::printf("making %d user certificates...\n", most);
    std::fflush(stdout);
    servertest::TServerProcess server(users);
    std::printf("%6s  %10s  %8s  %8s  %10s  %6s\n", "N", "logins/s", "p50 ms", "p99 ms",
                "KiB/client", "failed");
    for (int clients : counts)
        Run(server, clients);
    return 0;
}
