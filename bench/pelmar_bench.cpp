// The asymmetric module side by side with OpenSSL: 2048-bit modular
// exponentiation, RSA-2048 and RSA-4096 private (sign) and public (verify)
// operations, and 2048-bit key generation. Prints our speed as a share of
// OpenSSL's after the table (1.0: as fast), beside the goal. The shares are
// of the median CPU times: every operation here runs in one thread, and on
// the shared machine the wall time also counts the time others hold the
// core.
#include <benchmark/benchmark.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bignumber.h"
#include "gardex/gardex.h"
#include "kvcommon/errors.h"
#include "rsa.h"

namespace {

using TBytes = std::vector<TUint8>;

TBytes RandomBytes(int aCount)
{
    TBytes bytes(static_cast<std::size_t>(aCount));
    RAND_bytes(bytes.data(), aCount);
    return bytes;
}

// One OpenSSL key per size, with the same key inside our cipher.
struct TKeyPair
{
    EVP_PKEY* iOpenSsl = nullptr;
    CRsa* iOurs = nullptr;
    TBytes iDigest = RandomBytes(32);
    TBytes iBlock;     // the EMSA block OpenSSL signs for iDigest
    TBytes iSignature; // its signature
};

TKeyPair& Pair(int aBits)
{
    static std::map<int, TKeyPair> pairs;
    TKeyPair& pair = pairs[aBits];
    if (pair.iOpenSsl != nullptr)
        return pair;
    pair.iOpenSsl = EVP_RSA_gen(unsigned(aBits));
    unsigned char* der = nullptr;
    const int length = i2d_PrivateKey(pair.iOpenSsl, &der);
    pair.iOurs = CRsa::NewL(nullptr);
    pair.iOurs->SetPrivateKeyObject(CRsaPrivateKey::NewL(nullptr, der, length), true);
    OPENSSL_free(der);

    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(pair.iOpenSsl, nullptr);
    EVP_PKEY_sign_init(ctx);
    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
    EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha256());
    std::size_t size = std::size_t(EVP_PKEY_get_size(pair.iOpenSsl));
    pair.iSignature.resize(size);
    EVP_PKEY_sign(ctx, pair.iSignature.data(), &size, pair.iDigest.data(), 32);
    EVP_PKEY_CTX_free(ctx);
    // The block is what the public operation gives back.
    ctx = EVP_PKEY_CTX_new(pair.iOpenSsl, nullptr);
    EVP_PKEY_encrypt_init(ctx);
    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING);
    pair.iBlock.resize(size);
    EVP_PKEY_encrypt(ctx, pair.iBlock.data(), &size, pair.iSignature.data(), size);
    EVP_PKEY_CTX_free(ctx);
    return pair;
}

// The machine is shared: medians of many short runs make steadier ratios.
void Repeated(benchmark::internal::Benchmark* aBenchmark)
{
    aBenchmark->Repetitions(15)->MinTime(0.2)->ReportAggregatesOnly(true)->Unit(
        benchmark::kMicrosecond);
}

void BM_Sign_Ours(benchmark::State& aState)
{
    TKeyPair& pair = Pair(int(aState.range(0)));
    for (auto _ : aState) {
        CKVString* signature = nullptr;
        pair.iOurs->SignL(pair.iBlock.data(), TInt(pair.iBlock.size()), &signature, 0);
        benchmark::DoNotOptimize(signature);
        signature->Release();
    }
}

void BM_Sign_OpenSsl(benchmark::State& aState)
{
    TKeyPair& pair = Pair(int(aState.range(0)));
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(pair.iOpenSsl, nullptr);
    EVP_PKEY_sign_init(ctx);
    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
    EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha256());
    TBytes signature(pair.iSignature.size());
    for (auto _ : aState) {
        std::size_t size = signature.size();
        EVP_PKEY_sign(ctx, signature.data(), &size, pair.iDigest.data(), 32);
        benchmark::DoNotOptimize(signature.data());
    }
    EVP_PKEY_CTX_free(ctx);
}

void BM_Verify_Ours(benchmark::State& aState)
{
    TKeyPair& pair = Pair(int(aState.range(0)));
    for (auto _ : aState) {
        const TInt result = pair.iOurs->VerifyL(pair.iSignature.data(), TInt(pair.iSignature.size()),
                                                pair.iBlock.data(), TInt(pair.iBlock.size()), 0);
        benchmark::DoNotOptimize(result);
    }
}

void BM_Verify_OpenSsl(benchmark::State& aState)
{
    TKeyPair& pair = Pair(int(aState.range(0)));
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(pair.iOpenSsl, nullptr);
    EVP_PKEY_verify_init(ctx);
    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
    EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha256());
    for (auto _ : aState) {
        const int result = EVP_PKEY_verify(ctx, pair.iSignature.data(), pair.iSignature.size(),
                                           pair.iDigest.data(), 32);
        benchmark::DoNotOptimize(result);
    }
    EVP_PKEY_CTX_free(ctx);
}

BENCHMARK(BM_Sign_Ours)->Arg(2048)->Arg(4096)->Apply(Repeated);
BENCHMARK(BM_Sign_OpenSsl)->Arg(2048)->Arg(4096)->Apply(Repeated);
BENCHMARK(BM_Verify_Ours)->Arg(2048)->Arg(4096)->Apply(Repeated);
BENCHMARK(BM_Verify_OpenSsl)->Arg(2048)->Arg(4096)->Apply(Repeated);

struct TModExpInput
{
    TBytes iBase = RandomBytes(256);
    TBytes iExponent = RandomBytes(256);
    TBytes iModulus = [] {
        TBytes m = RandomBytes(256);
        m[0] |= 0x80;
        m[255] |= 1;
        return m;
    }();
};

const TModExpInput& ModExpInput()
{
    static const TModExpInput input;
    return input;
}

void BM_ModExp2048_Ours(benchmark::State& aState)
{
    const TModExpInput& in = ModExpInput();
    TBigPtr base = NewBigL(), exponent = NewBigL(), modulus = NewBigL(), result = NewBigL();
    base->SetBytesL(in.iBase.data(), 256);
    exponent->SetBytesL(in.iExponent.data(), 256);
    modulus->SetBytesL(in.iModulus.data(), 256);
    for (auto _ : aState) {
        result->AssignL(*base);
        result->ModExpL(*exponent, *modulus);
        benchmark::DoNotOptimize(result->Words());
    }
}
BENCHMARK(BM_ModExp2048_Ours)->Apply(Repeated);

void BM_ModExp2048_OpenSsl(benchmark::State& aState)
{
    const TModExpInput& in = ModExpInput();
    BIGNUM* base = BN_bin2bn(in.iBase.data(), 256, nullptr);
    BIGNUM* exponent = BN_bin2bn(in.iExponent.data(), 256, nullptr);
    BIGNUM* modulus = BN_bin2bn(in.iModulus.data(), 256, nullptr);
    BIGNUM* result = BN_new();
    BN_CTX* ctx = BN_CTX_new();
    for (auto _ : aState) {
        BN_mod_exp(result, base, exponent, modulus, ctx);
        benchmark::DoNotOptimize(result);
    }
    BN_CTX_free(ctx);
    BN_free(result);
    BN_free(modulus);
    BN_free(exponent);
    BN_free(base);
}
BENCHMARK(BM_ModExp2048_OpenSsl)->Apply(Repeated);

// Key generation takes a varying number of candidates: the median of
// several single runs says more than a mean.
void BM_KeyGen2048_Ours(benchmark::State& aState)
{
    static CCryptoHost* host = [] {
        CCryptoHost* made = CCryptoHost::NewL();
        made->LoadModuleL("Lindor.dll");
        return made;
    }();
    THeldPtr<CRsa> rsa(CRsa::NewL(host));
    for (auto _ : aState) {
        CBaseAsymCipherPublicKey* publicKey = nullptr;
        CBaseAsymCipherPrivateKey* privateKey = nullptr;
        if (rsa->GenerateKeyPairL(&publicKey, &privateKey, 2048, 0) != KErrNone) {
            aState.SkipWithError("no key");
            break;
        }
        publicKey->Release();
        privateKey->Release();
    }
}
BENCHMARK(BM_KeyGen2048_Ours)
    ->Iterations(1)
    ->Repetitions(11)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

void BM_KeyGen2048_OpenSsl(benchmark::State& aState)
{
    for (auto _ : aState)
        EVP_PKEY_free(EVP_RSA_gen(2048));
}
BENCHMARK(BM_KeyGen2048_OpenSsl)
    ->Iterations(1)
    ->Repetitions(11)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

// Keeps the median CPU time of each repeated benchmark.
class CMedianReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& aRuns) override
    {
        for (const Run& run : aRuns) {
            if (run.run_type != Run::RT_Aggregate || run.aggregate_name != "median")
                continue;
            std::string name = run.run_name.str();
            // The run's own settings follow the name and its arguments.
            name.erase(std::min(name.find("/min_time:"), name.find("/repeats:")));
            iSeconds[name] = run.GetAdjustedCPUTime();
        }
        ConsoleReporter::ReportRuns(aRuns);
    }
    std::map<std::string, double> iSeconds;
};

void PrintRatio(const CMedianReporter& aReporter, const char* aWhat,
                const std::string& aOurs, const std::string& aOpenSsl,
                const char* aGoal = "goal >= 0.7")
{
    const auto ours = aReporter.iSeconds.find(aOurs);
    const auto openssl = aReporter.iSeconds.find(aOpenSsl);
    if (ours != aReporter.iSeconds.end() && openssl != aReporter.iSeconds.end() && ours->second > 0)
        std::printf("%-32s %.2f of OpenSSL's speed (%s)\n", aWhat, openssl->second / ours->second,
                    aGoal);
}

} // namespace

int main(int aArgc, char** aArgv)
{
    // Our repetitions and OpenSSL's run in a random interleaved order, so
    // that a change of load on the shared machine falls on both sides of a
    // ratio alike; an explicit flag on the command line still decides.
    std::vector<char*> arguments(aArgv, aArgv + aArgc);
    static char interleaving[] = "--benchmark_enable_random_interleaving=true";
    arguments.insert(arguments.begin() + 1, interleaving);
    int count = int(arguments.size());
    benchmark::Initialize(&count, arguments.data());
    CMedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    PrintRatio(reporter, "RSA-2048 sign", "BM_Sign_Ours/2048", "BM_Sign_OpenSsl/2048");
    PrintRatio(reporter, "RSA-4096 sign", "BM_Sign_Ours/4096", "BM_Sign_OpenSsl/4096");
    PrintRatio(reporter, "RSA-2048 verify", "BM_Verify_Ours/2048", "BM_Verify_OpenSsl/2048");
    PrintRatio(reporter, "RSA-4096 verify", "BM_Verify_Ours/4096", "BM_Verify_OpenSsl/4096");
    PrintRatio(reporter, "2048-bit modular exponentiation", "BM_ModExp2048_Ours",
               "BM_ModExp2048_OpenSsl", "the sign's building block");
    benchmark::Shutdown();
    return 0;
}
