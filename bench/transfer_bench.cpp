// Attachment transfer engines: an 8 MiB upload and download through the
// uploader and downloader, with answers given at once, against the bare
// cost of the stand-in cipher over the same bytes. The ratio is what the
// engines add: refills, block buffers, bookkeeping and part-file writes.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "bench_stats.h"
#include "transferfakes.h"

using namespace transfertest;

namespace {

// 8 MiB, that is 8,388,608 bytes; all three benchmarks report their throughput over this size.
constexpr std::size_t KFileSize = 8u << 20;

const std::string& Plain()
{
    static const std::string plain(KFileSize, 'b');
    return plain;
}

// Counts the bytes and drops them, so that BM_Cipher pays for the cipher and not for storing its
// output.
class TSink final : public IOutputStream
{
public:
    TInt WriteL(const TUint8*, TInt aLength) override
    {
        iBytes += std::size_t(aLength);
        return 0;
    }
    TInt Close() override { return 0; }
    std::size_t iBytes = 0;
};

// The baseline that main divides by: the whole file goes through the cipher in a single write.
void BM_Cipher(benchmark::State& aState)
{
    int live = 0;
    for (auto _ : aState) {
        TSink sink;
        CToyStream stream(false, live);
        stream.SetOutput(&sink);
        stream.WriteL(reinterpret_cast<const TUint8*>(Plain().data()), TInt(Plain().size()));
        stream.Close();
        benchmark::DoNotOptimize(sink.iBytes);
    }
    aState.SetBytesProcessed(TInt64(aState.iterations()) * TInt64(KFileSize));
}
BENCHMARK(BM_Cipher)->Unit(benchmark::kMillisecond);

// Plays the server's part by calling the answer handlers directly, in the order the upload needs
// them: announcement, certificate, envelope, blocks. A fresh host and engine are made for each
// iteration, inside the timed part.
void BM_Upload(benchmark::State& aState)
{
    for (auto _ : aState) {
        THost host;
        host.iFiles["/up"] = Plain();
        std::unique_ptr<CATM> atm(CATM::NewL(host));
        QueueUploadL(*atm, 1, TPtrC16(u"/up"), TPtrC16(u"me@example.org"));
        // The upload was queued under 1; the 9 given here is what the block confirmations below
        // use.
        atm->HandleUploadAnnounceCnfL(1, 9, 1, 0);
        atm->HandleDataCnfL(TPtrC16(u"user/crypt-certificates"), host.iRequestCounter,
                            TPtrC8());
        atm->HandleEnvelopeCreatedL(Des8("env"), host.iRequestCounter);
        // The size is read again on each pass, so blocks the engine hands over while a
        // confirmation is handled get confirmed in turn.
        for (std::size_t i = 0; i < host.iBlocks.size(); ++i)
            atm->HandleUploadBlockCnfL(9, host.iBlocks[i].first, 1, 0);
        if (atm->Uploader()->HasQueued())
            aState.SkipWithError("the upload did not finish");
    }
    aState.SetBytesProcessed(TInt64(aState.iterations()) * TInt64(KFileSize));
}
BENCHMARK(BM_Upload)->Unit(benchmark::kMillisecond);

void BM_Download(benchmark::State& aState)
{
    // Enciphered once, outside the timed loop, so the download is charged only for deciphering.
    const std::string server = Encipher(Plain());
    for (auto _ : aState) {
        THost host;
        std::unique_ptr<CATM> atm(CATM::NewL(host));
        QueueDownloadL(*atm, 4, TPtrC16(u"/down"));
        atm->HandleDownloadStartCnfL(4, server.size(), 1, 0);
        atm->HandleCipherStreamL(host.NewDecryptStream(), 4);
        TUint64 offset = 0;
        while (atm->Downloader()->HasQueued() && offset < server.size()) {
            const std::string& asked = host.iLog.back();
            // The engine's latest log entry ends in a plus sign and the length it asks for: an
            // entry ending in +65536 gives 65536. The number is taken out before the answer is
            // handed over, because that may add to the log that asked refers into.
            const TUint32 length = TUint32(std::stoul(asked.substr(asked.rfind('+') + 1)));
            atm->HandleDownloadBlockCnfL(4, offset, Des8(server.substr(offset, length)), 1, 0);
            offset += length;
        }
        if (host.iFiles["/down"].size() != KFileSize)
            aState.SkipWithError("the download did not finish");
    }
    aState.SetBytesProcessed(TInt64(aState.iterations()) * TInt64(KFileSize));
}
BENCHMARK(BM_Download)->Unit(benchmark::kMillisecond);

} // namespace

int main(int aArgc, char** aArgv)
{
    benchmark::Initialize(&aArgc, aArgv);
    benchutil::CRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto cipher = reporter.iSeconds.find("BM_Cipher");
    for (const char* name : {"BM_Upload", "BM_Download"}) {
        const auto engine = reporter.iSeconds.find(name);
        // A ratio is printed only when both benchmarks ran, so a filter that leaves out BM_Cipher
        // leaves out the ratios too. A cipher time of 10 ms and an engine time of 15 ms print as
        // 1.50.
        if (cipher != reporter.iSeconds.end() && engine != reporter.iSeconds.end() &&
            cipher->second > 0)
            std::printf("%s: %.2f times the cipher's own time\n", name,
                        engine->second / cipher->second);
    }
    benchmark::Shutdown();
    return 0;
}
