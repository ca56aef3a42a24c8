// The crypto-framework host's creation path and the outside module's hash,
// each beside the plain library call it wraps: creating SHA-256 by (id, type)
// and releasing it against a bare EVP_MD_CTX set-up, and a 1 KiB digest
// through the object against EVP_Digest. Also creation from 8 threads at
// once. Prints the host's cost as a ratio to the plain call.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_stats.h"
#include "cryptoapi/hash.h"
#include "gardex/gardex.h"

namespace {

// Builds the host on the first call and hands back that same one afterwards. C++ runs the
// initialiser of a function-local static once even when several threads arrive together, so the
// 8-thread run can call this freely. The static is a bare pointer, so nothing is destroyed at
// exit; main gives the host up with Release.
CCryptoHost& Host()
{
    static CCryptoHost* host = [] {
        CCryptoHost* made = CCryptoHost::NewL();
        const char* directory = GARDEX_BENCH_MODULE_DIR;
        made->SetNamedValueL(KHostModuleDirectory, reinterpret_cast<const TUint8*>(directory),
                             TInt(std::strlen(directory)));
        made->LoadModuleL("Lindor.dll");
        return made;
    }();
    return *host;
}

const std::vector<TUint8> KData(1024, 0x5A);

void BM_PlainContextSetUp(benchmark::State& aState)
{
    // Fetched once, outside the loop, so the provider lookup stays out of the plain side's time.
    // The fetch returns a reference that EVP_MD_free below gives back.
    EVP_MD* sha256 = EVP_MD_fetch(nullptr, "SHA2-256", nullptr);
    for (auto _ : aState) {
        EVP_MD_CTX* context = EVP_MD_CTX_new();
        EVP_DigestInit_ex(context, sha256, nullptr);
        benchmark::DoNotOptimize(context);
        EVP_MD_CTX_free(context);
    }
    EVP_MD_free(sha256);
}

void BM_HostCreateRelease(benchmark::State& aState)
{
    // Taken before the loop so that loading the module on a first call is not timed.
    CCryptoHost& host = Host();
    for (auto _ : aState) {
        CBaseCryptoObject* hash = host.CreateObjectL(3, ECryptoTypeHash);
        benchmark::DoNotOptimize(hash);
        // The release is timed too, as EVP_MD_CTX_free is on the plain side, and it keeps objects
        // from piling up over the iterations.
        hash->Release();
    }
}

void BM_PlainDigest1K(benchmark::State& aState)
{
    EVP_MD* sha256 = EVP_MD_fetch(nullptr, "SHA2-256", nullptr);
    unsigned char digest[32];
    for (auto _ : aState) {
        // EVP_Digest sets up and frees a context of its own on each call, so that cost is in the
        // plain figure. The length pointer may be null because SHA-256 fills exactly the 32 bytes
        // of digest.
        EVP_Digest(KData.data(), KData.size(), digest, nullptr, sha256, nullptr);
        benchmark::DoNotOptimize(digest);
    }
    EVP_MD_free(sha256);
    aState.SetBytesProcessed(int64_t(aState.iterations()) * int64_t(KData.size()));
}

void BM_ObjectDigest1K(benchmark::State& aState)
{
    // One object serves all iterations, so creation is left out here and DigestL has to start
    // afresh on each call.
    auto* hash = dynamic_cast<CBaseHash*>(Host().CreateObjectL(3, ECryptoTypeHash));
    for (auto _ : aState) {
        CKVString* digest = hash->DigestL(KData.data(), TInt(KData.size()));
        benchmark::DoNotOptimize(digest);
        // DigestL hands over a string the caller must release; making and releasing it counts as
        // part of the object's cost.
        digest->Release();
    }
    hash->Release();
    aState.SetBytesProcessed(int64_t(aState.iterations()) * int64_t(KData.size()));
}

BENCHMARK(BM_PlainContextSetUp);
BENCHMARK(BM_HostCreateRelease);
// The library adds the wall-clock and thread settings to this run's name, so it stays apart from
// the single-thread entry main looks up.
BENCHMARK(BM_HostCreateRelease)->Threads(8)->UseRealTime();
BENCHMARK(BM_PlainDigest1K);
BENCHMARK(BM_ObjectDigest1K);

// Prints ours over plain, so above 1 means slower: 300 ns against 200 ns prints 1.50. Nothing is
// printed when a command-line filter left either benchmark out, or when the plain time is 0.
void PrintRatio(const benchutil::CRatioReporter& aReporter, const char* aWhat, const std::string& aOurs,
                const std::string& aPlain)
{
    const auto ours = aReporter.iSeconds.find(aOurs);
    const auto plain = aReporter.iSeconds.find(aPlain);
    if (ours != aReporter.iSeconds.end() && plain != aReporter.iSeconds.end() && plain->second > 0)
        std::printf("%s: %.2f times the plain call's time\n", aWhat, ours->second / plain->second);
}

} // namespace

int main(int aArgc, char** aArgv)
{
    benchmark::Initialize(&aArgc, aArgv);
    benchutil::CRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    PrintRatio(reporter, "create and release SHA-256 through the host", "BM_HostCreateRelease",
               "BM_PlainContextSetUp");
    PrintRatio(reporter, "1 KiB SHA-256 through the object", "BM_ObjectDigest1K",
               "BM_PlainDigest1K");
    benchmark::Shutdown();
    Host().Release();
    return 0;
}
