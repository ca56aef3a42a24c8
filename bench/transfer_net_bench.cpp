// Attachment transfer over the network: a 50 MB file uploaded and downloaded
// by a client engine through the loopback server over loopback TLS, against
// the same bytes copied through a plain TLS socket on loopback, each
// direction against the plain copy the same way. Prints each direction's
// throughput as a share of the plain copy beside the goal (at least 0.5),
// and the CPU each end costs per MB. Runs three shuffled repetitions and
// compares medians unless --benchmark_repetitions says otherwise.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <string_view>
#include <thread>
#include <vector>

#include "bench_stats.h"
#include "clientuser.h"
#include "kordel/atm.h"
#include "kordel/attachment.h"
#include "kordel/contactitem.h"
#include "kordel/envelopeids.h"
#include "kordel/memmsgbox.h"
#include "kordel/offmsg.h"
#include "kordel/zebmemmsgbox.h"
#include "quellin/tlssocket.h"
#include "serverprocess.h"
#include "storequery.h"

namespace {

constexpr std::size_t KFileSize = 50u * 1000 * 1000;
// Decimal megabytes: 50,000,000 bytes make 50.0, the divisor for the CPU figures.
constexpr double KMegabytes = double(KFileSize) / 1e6;
// The longest that one upload or download is waited for, 120 seconds.
constexpr std::chrono::milliseconds KBound{120000};
// Used twice: the server's configuration gets a verifier made from it, and the client logs in with
// it.
const std::string KPassword = "bench horse battery";
const std::u16string KAlice = u"alice@localhost";

TPtrC16 Des(const std::u16string& aText)
{
    return TPtrC16(aText.data(), TInt(aText.size()));
}

// Counts all threads of this process, so the client engine's work is included whichever thread
// does it.
double ProcessCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// User and system time of another process.
double CpuSecondsOf(pid_t aPid)
{
    std::ifstream stat("/proc/" + std::to_string(aPid) + "/stat");
    std::string field;
    // utime and stime are the 14th and 15th fields; the name (2nd) has no
    // spaces here.
    double ticks = 0;
    // Reads word by word up to the 15th field and adds up the last two. At 100 ticks per second,
    // 250 ticks come out as 2.5 seconds; a file that can't be opened gives 0.
    for (int i = 1; i <= 15 && stat >> field; ++i) {
        if (i >= 14)
            ticks += std::stod(field);
    }
    return ticks / double(sysconf(_SC_CLK_TCK));
}

// The CPU of this process and of the server over one timed run.
class TCpuMeter
{
public:
    // Takes both starting values at construction, so it has to be made right before the work it
    // measures. Without a positive process id the server's share is left out.
    explicit TCpuMeter(pid_t aServer)
        : iServer(aServer), iClient0(ProcessCpuSeconds()),
          iServer0(aServer > 0 ? CpuSecondsOf(aServer) : 0)
    {
    }
    void Report(benchmark::State& aState) const
    {
        // Divides by one file's size, so a meter must cover exactly one transfer. Half a second of
        // CPU over 50 MB is reported as 10 ms per MB.
        aState.counters["client_cpu_ms_per_MB"] = (ProcessCpuSeconds() - iClient0) * 1e3 /
                                                   KMegabytes;
        if (iServer > 0)
            aState.counters["server_cpu_ms_per_MB"] = (CpuSecondsOf(iServer) - iServer0) *
                                                       1e3 / KMegabytes;
    }

private:
    pid_t iServer;
    double iClient0;
    double iServer0;
};

// The loopback server and alice's client engine with her token, made once.
class TRoad
{
public:
    // Built on first use and shared by all the benchmarks. A set-up that failed is kept as well,
    // so later callers find Ready false and skip instead of trying again.
    static TRoad& Instance()
    {
        if (!iInstance)
            iInstance.reset(new TRoad);
        return *iInstance;
    }
    // Stops the client and the server before the program's statics go.
    static void Close() { iInstance.reset(); }
    ~TRoad()
    {
        // The client is stopped while the server is still there; the members are destroyed only
        // after this body.
        if (iUser)
            iUser->Stop();
    }
    bool Ready() const { return iReady; }
    const servertest::TServerProcess& Server() const { return *iServer; }

    // Uploads the file to alice herself; true once the server has it all.
    bool Upload()
    {
        // Widens the path one char at a time, which is right for ASCII paths.
        const std::u16string path(iFile.begin(), iFile.end());
        RPointerArray<HBufC16> recipients;
        std::unique_ptr<HBufC16> alice(HBufC16::NewL(TInt(KAlice.size())));
        alice->Des().Copy(Des(KAlice));
        recipients.AppendL(alice.get());
        std::unique_ptr<COffMsgAttachment> attachment(COffMsgAttachment::NewL(
            iUser->Engine().NextSequenceNumber(), recipients, Des(path), false));
        // Closing the array leaves the name to the unique_ptr that owns it; the same holds for the
        // attachment arrays below.
        recipients.Close();
        // The recipient entry gets the certificate the constructor read from the server's store,
        // before the attachment is stored and queued.
        attachment->iUsers[0]->SetCertificateL(
            TPtrC8(reinterpret_cast<const TUint8*>(iCertificate.data()),
                   TInt(iCertificate.size())));
        RPointerArray<CAttachment> attachments;
        attachments.AppendL(attachment.get());
        const TContactItemBase me(Des(KAlice), TPtrC16());
        // Marked refused: it only carries the key envelope.
        iMessageId = Box().AddUnsentMsgL(0, me, me, TPtrC16(), attachments, 0, STimeData(), 0);
        attachments.Close();
        Box().MarkUnsentRefusedL(iMessageId);
        // Queued only after the message is in the box, because the wait below follows the
        // attachment's state through iMessageId.
        iUser->Engine().AttachmentTransfers()->QueueUploadL(*attachment);
        return iUser->RunUntil([&] { return State(Uploaded().get()) == EAttachmentUploaded; },
                               KBound);
    }
    bool HasUpload() const { return iMessageId != 0; }
    // Downloads the last upload; true once the file is in place.
    bool Download()
    {
        const auto uploaded = Uploaded();
        if (!uploaded)
            return false;
        // A copy of the uploaded attachment is placed in a received message, as if alice had been
        // sent it, which gives the download something to work from.
        std::unique_ptr<CAttachment> received(uploaded->AllocL());
        RPointerArray<CAttachment> attachments;
        attachments.AppendL(received.get());
        const TContactItemBase me(Des(KAlice), TPtrC16());
        // Each download gets a new message id, so the wait below can't be satisfied by an earlier
        // download that has already reached its final state.
        const TUint32 id = ++iReceivedId;
        Box().AddReceivedMsgL(id, 0, 1, me, me, 0, attachments, 0, 1,
                              TPtrC8("2026-12-28T01:02:03Z"), TPtrC8(), TPtrC8(), TPtrC16(),
                              TPtrC8(), TPtrC8());
        attachments.Close();
        // Removes the last result, so the size check at the end can only see what this download
        // wrote.
        std::filesystem::remove(iTarget);
        const std::u16string target(iTarget.begin(), iTarget.end());
        iUser->Manager().GetAttachmentTransfer()->DownloadAttachmentL(nullptr, uploaded->iId,
                                                                      Des(target));
        return iUser->RunUntil(
                   [&] {
                       std::unique_ptr<COffMsg> message(Box().GetReceivedMsgL(id));
                       const TUint32 state =
                           message ? State(message->GetAttachmentList()[0]) : EAttachmentIdle;
                       // A stopped transfer ends the wait as well, instead of letting it run to
                       // KBound; the size check then decides whether the file counts as complete.
                       return state == EAttachmentDownloaded ||
                              state == EAttachmentDownloadStopped;
                   },
                   KBound) &&
               std::filesystem::file_size(iTarget) == KFileSize;
    }
    // Only the last upload stays on the server's disk.
    void DropOlderUploads()
    {
        const auto uploaded = Uploaded();
        // The server's files are matched by the attachment's id: with id 12, only 12.bin is kept.
        const std::string keep = uploaded ? std::to_string(uploaded->iId) + ".bin" : "";
        for (const auto& entry : std::filesystem::directory_iterator(
                 iServer->Dir() / "data" / "attachments")) {
            if (entry.path().filename() != keep)
                std::filesystem::remove(entry.path());
        }
    }

private:
    // Brings up the server, the input file, the logged-in client and its token, in that order.
    // Each early return leaves iReady false, and the benchmarks check that before they use
    // anything else.
    TRoad()
    {
        // A write to a connection the other end has closed then comes back as an error instead of
        // ending the process. The setting also covers the sockets in PlainTls.
        std::signal(SIGPIPE, SIG_IGN);
        ::setenv("PTT_CRYPTO_MODULE_DIR", PTT_MODULE_DIR, 1);
        iServer = std::make_unique<servertest::TServerProcess>(
            std::vector<std::string>{},
            "\n[[user]]\naddress = \"alice@localhost\"\npermissions = "
            "[\"application/offmsg\"]\nscram = \"" +
                servertest::TServerProcess::Verifier(KPassword) + "\"\n");
        if (!iServer->Start())
            return;
        iDir = (iServer->Dir() / "client").string();
        std::filesystem::create_directories(iDir);
        ::setenv("PTT_DOWNLOAD_DIR", iDir.c_str(), 1);
        iFile = iDir + "/upload.bin";
        iTarget = iDir + "/downloaded.bin";
        std::string bytes(KFileSize, '\0');
        // The fixed seed gives the same file contents in each run of the program.
        std::mt19937 random{7};
        for (char& byte : bytes)
            byte = char(random());
        // The temporary stream is closed at the end of this statement, so the file is written out
        // before the client starts.
        std::ofstream(iFile, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
        iUser = std::make_unique<endtoend::TClientUser>(*iServer, "alice@localhost", iDir);
        const std::u16string password(KPassword.begin(), KPassword.end());
        // The order counts: the client must be running to log in, and the first token state is
        // awaited before a token is asked for.
        if (!iUser->Start() || !iUser->LogInWithPassword(password) || !TokenState(2))
            return;
        iUser->Engine().OffMsgInterface().GenerateTokenL(nullptr);
        // The certificate is looked up only after this state has been reported; if the lookup
        // finds none, iReady stays false.
        if (!TokenState(19))
            return;
        iCertificate = PublishedCertificate();
        iReady = !iCertificate.empty();
    }
    // Waits up to 30 seconds for a token event whose first number is aState.
    bool TokenState(TInt64 aState)
    {
        return iUser
            ->Wait(
                EAppExOffMsgsTokenStateInd,
                [aState](const endtoend::TClientEvent& aEvent) {
                    return aEvent.Number(0) == aState;
                },
                std::chrono::milliseconds(30000))
            .has_value();
    }
    // The certificate the server certified for alice, as a sender's box
    // caches it.
    std::string PublishedCertificate() const
    {
        return servertest::QueryStore(iServer->Dir() / "data",
                                      "SELECT der FROM token_certificate WHERE address = ?",
                                      "alice@localhost");
    }
    CMemMsgBox& Box() const { return *iUser->Engine().MemMsgBox()->Box(); }
    // A missing attachment counts as idle, so the waits simply go on when there is nothing to look
    // at yet.
    static TUint32 State(const CAttachment* aAttachment)
    {
        return aAttachment != nullptr ? aAttachment->iState : EAttachmentIdle;
    }
    // Returns a copy that the caller owns, because the message it is taken from is released on
    // return. The result is null before the first upload, when the message is gone, or when it
    // doesn't hold exactly one attachment.
    std::unique_ptr<CAttachment> Uploaded() const
    {
        std::unique_ptr<COffMsg> message(iMessageId != 0 ? Box().GetUnsentMsgL(iMessageId)
                                                         : nullptr);
        if (!message || message->GetAttachmentList().Count() != 1)
            return nullptr;
        return std::unique_ptr<CAttachment>(message->GetAttachmentList()[0]->AllocL());
    }

    static inline std::unique_ptr<TRoad> iInstance;
    // Declared before iUser, so it is destroyed after it and the client never outlives its server.
    std::unique_ptr<servertest::TServerProcess> iServer;
    std::unique_ptr<endtoend::TClientUser> iUser;
    std::string iDir;
    std::string iFile;
    std::string iTarget;
    std::string iCertificate;
    // Zero until an upload has stored its message. Each upload replaces it, so Uploaded and
    // Download work on the latest one.
    TUint32 iMessageId = 0;
    TUint32 iReceivedId = 0;
    bool iReady = false;
};

// Counts the calling thread only, so the two readings of a span have to come from the same thread.
double ThreadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// Sends the file's worth of bytes 1 MiB at a time, as the client reads it.
bool SendAll(SSL* aSsl)
{
    static const std::string chunk(1 << 20, 'p');
    // 50,000,000 bytes take 48 writes: 47 full chunks, 49,283,072 bytes, and a last one of
    // 716,928. Adding the full chunk size each time is right because SSL_write, without partial
    // writes enabled, returns success only once all it was given is written.
    for (std::size_t sent = 0; sent < KFileSize; sent += chunk.size()) {
        if (SSL_write(aSsl, chunk.data(), int(std::min(chunk.size(), KFileSize - sent))) <= 0)
            return false;
    }
    return true;
}

bool ReceiveAll(SSL* aSsl)
{
    std::vector<char> buffer(1 << 20);
    // SSL_read may return less than the buffer holds, so the loop counts what arrives. The sender
    // stops after exactly KFileSize bytes and waits for the answer, so no byte of anything else is
    // read here.
    for (std::size_t received = 0; received < KFileSize;) {
        const int read = SSL_read(aSsl, buffer.data(), int(buffer.size()));
        if (read <= 0)
            return false;
        received += std::size_t(read);
    }
    return true;
}

// The same bytes through one TLS 1.3 connection on loopback, the server
// end in a thread of its own, each end set as ours are: the same default
// cipher suite, read-ahead, no delay, and the server's send buffer. Each
// end's CPU is its own thread's.
void PlainTls(benchmark::State& aState, bool aUp)
{
    // Asks for the shared set-up even though the copy doesn't go through that server: its
    // certificate and key are used for the server end.
    TRoad& road = TRoad::Instance();
    if (!road.Ready()) {
        aState.SkipWithError("no server");
        return;
    }
    const std::string pki = (road.Server().Dir() / "pki").string();
    SSL_CTX* serverContext = SSL_CTX_new(TLS_server_method());
    SSL_CTX* clientContext = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_min_proto_version(serverContext, TLS1_3_VERSION);
    SSL_CTX_set_min_proto_version(clientContext, TLS1_3_VERSION);
    if (SSL_CTX_use_certificate_chain_file(serverContext, (pki + "/server.pem").c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(serverContext, (pki + "/server.key").c_str(),
                                    SSL_FILETYPE_PEM) != 1) {
        aState.SkipWithError("no server certificate");
        return;
    }
    const auto prepare = [](SSL* aSsl, int aSocket) {
        const int on = 1;
        ::setsockopt(aSocket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        TTlsSocket::SetReadAhead(aSsl);
        SSL_set_fd(aSsl, aSocket);
    };
    for (auto _ : aState) {
        // Sockets, thread and handshake are set up with the clock stopped, so only the copy and
        // its one-byte answer are timed.
        aState.PauseTiming();
        const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
        // The port stays 0, so the kernel picks a free one, and getsockname writes it back into
        // address for the client's connect. Listening starts before the thread does, so the
        // connect finds a listener even if accept has not been reached.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener, 1);
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
        // Both are written by the server thread and read here only after the join.
        bool copied = false;
        double serverCpu = 0;
        std::thread server([&] {
            const int socket = ::accept(listener, nullptr, nullptr);
            const int sendBuffer = 256 * 1024;
            ::setsockopt(socket, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
            SSL* ssl = SSL_new(serverContext);
            prepare(ssl, socket);
            if (SSL_accept(ssl) == 1) {
                // Starts after the handshake, so the server's figure covers only the copy.
                const double start = ThreadCpuSeconds();
                char answer = 'k';
                // The receiving end sends one byte when it has everything. On an upload the client
                // waits for that byte, so the clock stops when the data has arrived and not when
                // it has merely been handed to the kernel.
                copied = aUp ? ReceiveAll(ssl) && SSL_write(ssl, &answer, 1) == 1
                             : SendAll(ssl) && SSL_read(ssl, &answer, 1) == 1;
                serverCpu = ThreadCpuSeconds() - start;
            }
            SSL_free(ssl);
            ::close(socket);
        });
        const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
        ::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address);
        SSL* ssl = SSL_new(clientContext);
        prepare(ssl, socket);
        const bool connected = SSL_connect(ssl) == 1;
        if (connected)
            aState.SetLabel(SSL_get_cipher_name(ssl));
        const double start = ThreadCpuSeconds();
        aState.ResumeTiming();
        char answer = 'k';
        if (connected && aUp && SendAll(ssl))
            SSL_read(ssl, &answer, 1);
        else if (connected && !aUp && ReceiveAll(ssl))
            SSL_write(ssl, &answer, 1);
        aState.PauseTiming();
        aState.counters["client_cpu_ms_per_MB"] = (ThreadCpuSeconds() - start) * 1e3 / KMegabytes;
        // The join must come before serverCpu and copied are read, and before the listener is
        // closed.
        server.join();
        aState.counters["server_cpu_ms_per_MB"] = serverCpu * 1e3 / KMegabytes;
        SSL_free(ssl);
        ::close(socket);
        ::close(listener);
        if (!copied)
            aState.SkipWithError("the copy did not finish");
        // The library stops the clock itself when the loop ends, so it has to be running again by
        // then.
        aState.ResumeTiming();
    }
    SSL_CTX_free(serverContext);
    SSL_CTX_free(clientContext);
    aState.SetBytesProcessed(TInt64(aState.iterations()) * TInt64(KFileSize));
}

void BM_PlainTlsUp(benchmark::State& aState)
{
    PlainTls(aState, true);
}
// One copy per repetition, measured in wall time: the CPU time of this thread would miss the other
// end and the waiting.
BENCHMARK(BM_PlainTlsUp)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_PlainTlsDown(benchmark::State& aState)
{
    PlainTls(aState, false);
}
BENCHMARK(BM_PlainTlsDown)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_Upload(benchmark::State& aState)
{
    TRoad& road = TRoad::Instance();
    if (!road.Ready()) {
        aState.SkipWithError("no server");
        return;
    }
    for (auto _ : aState) {
        const TCpuMeter cpu(road.Server().Pid());
        if (!road.Upload())
            aState.SkipWithError("the upload did not finish");
        aState.PauseTiming();
        // Reported before the clean-up below, so that deleting old files isn't counted as transfer
        // cost.
        cpu.Report(aState);
        road.DropOlderUploads();
        aState.ResumeTiming();
    }
    aState.SetBytesProcessed(TInt64(aState.iterations()) * TInt64(KFileSize));
}
BENCHMARK(BM_Upload)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_Download(benchmark::State& aState)
{
    TRoad& road = TRoad::Instance();
    // The shuffled order may bring the download first: it needs an upload.
    if (!road.Ready() || (!road.HasUpload() && !road.Upload()) || !road.Download()) {
        aState.SkipWithError("nothing to download");
        return;
    }
    // The condition above has already run one download with no clock on it, so the timed one is a
    // repeat for the same client and file.
    for (auto _ : aState) {
        const TCpuMeter cpu(road.Server().Pid());
        if (!road.Download())
            aState.SkipWithError("the download did not finish");
        aState.PauseTiming();
        cpu.Report(aState);
        aState.ResumeTiming();
    }
    aState.SetBytesProcessed(TInt64(aState.iterations()) * TInt64(KFileSize));
}
BENCHMARK(BM_Download)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

} // namespace

int main(int aArgc, char** aArgv)
{
    // Three repetitions in a shuffled order unless asked otherwise, so that
    // each side meets the same load; medians are compared.
    std::vector<char*> arguments(aArgv, aArgv + aArgc);
    // Kept in named strings because the argument list only holds pointers to their characters,
    // which must stay valid while the library reads them.
    std::string repetitions = "--benchmark_repetitions=3";
    std::string interleaving = "--benchmark_enable_random_interleaving=true";
    // Both options are added or neither: a caller who sets the repetitions also decides about the
    // order.
    if (std::none_of(arguments.begin(), arguments.end(), [](const char* aArgument) {
            return std::string_view(aArgument).starts_with("--benchmark_repetitions");
        })) {
        arguments.push_back(repetitions.data());
        arguments.push_back(interleaving.data());
    }
    int count = int(arguments.size());
    benchmark::Initialize(&count, arguments.data());
    benchutil::CRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    TRoad::Close();
    // Each benchmark's median time, by its name.
    const auto seconds = [&](const std::string& aName) {
        for (const auto& [name, time] : reporter.iSeconds) {
            // The reported names carry the settings after a slash, as in
            // BM_Upload/iterations:1/real_time. Matching the name with its slash finds them
            // without mixing up names that merely start alike; no match gives 0.
            if (name.rfind(aName + "/", 0) == 0)
                return time;
        }
        return 0.0;
    };
    const std::pair<const char*, const char*> pairs[] = {{"BM_Upload", "BM_PlainTlsUp"},
                                                         {"BM_Download", "BM_PlainTlsDown"}};
    for (const auto& [name, plain] : pairs) {
        // Both sides move the same number of bytes, so the ratio of throughputs is the inverse
        // ratio of times: 0.20 s for the plain copy and 0.25 s for the engine print as 0.80. A
        // time of 0 means that side has no result, and the line is left out.
        if (seconds(plain) > 0 && seconds(name) > 0)
            std::printf("%s: %.2f of the plain TLS copy's throughput (goal: at least 0.50)\n",
                        name, seconds(plain) / seconds(name));
    }
    std::fflush(stdout);
    benchmark::Shutdown();
    return 0;
}
