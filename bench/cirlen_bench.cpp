// The symmetric-cipher module against OpenSSL EVP (AES in CBC and CTR) and
// Botan (Serpent in CBC and on raw blocks, the GOST-structured cipher on raw
// blocks with the same substitution tables), on 16 B, 1 KiB and 64 KiB per call. Prints our
// throughput as a fraction of the peer's (medians of CPU time) after the table.
#include <benchmark/benchmark.h>
#include <botan/block_cipher.h>
#include <botan/cipher_mode.h>
#include <openssl/evp.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench_stats.h"
#include "cirlen/aes.h"
#include "cirlen/blockmode.h"
#include "cirlen/gost.h"
#include "cirlen/serpent.h"

namespace {

// Each size is a whole number of blocks for the ciphers here (16 bytes for AES and Serpent, 8 for
// GOST), so no call leaves a partial block behind.
constexpr int KSizes[] = {16, 1024, 65536};
// 32 bytes is the longest key used. The AES-128 cases read the first 16 of it on both sides, so
// ours and the peer run under the same key.
const std::vector<TUint8> KKey(32, 0x3C);
const std::vector<TUint8> KIv(16, 0xA5);

// One row of the closing table. iName and iPeer are also parts of the benchmark names, so main
// finds a timing only if they are spelled as at registration.
struct TCase
{
    std::string iName; // cipher and mode, e.g. "AES-128/CBC-encrypt"
    std::string iPeer; // "OpenSSL" or "Botan"
    // Printed as it stands and never compared with the measured figure; it points at a string
    // literal, so the row needs no copy of it.
    const char* iGoal;
};

// Called after the timed loop, when the iteration count is final: 1000 iterations of 1024 bytes
// report 1,024,000 bytes processed.
void Bytes(benchmark::State& aState, int aSize)
{
    aState.SetBytesProcessed(int64_t(aState.iterations()) * aSize);
}

// Our block-mode object, initialised once and fed call after call.
void Ours(benchmark::State& aState, CBaseSymCipher* aCipher, TInt aMode, TBool aEncrypt,
          int aKeyBytes, int aSize)
{
    THeldPtr<CBlockSymCipherMode> mode(CBlockSymCipherMode::NewL(nullptr));
    const TInt block = aCipher->BlockSizeBytes();
    // The block size is passed as the IV length, so KIv must hold at least one block of the
    // cipher; its 16 bytes just suffice for AES and Serpent.
    if (mode->InitL(KKey.data(), aKeyBytes, KIv.data(), block, aMode, aCipher) != KErrNone) {
        // Returning before the loop leaves the run marked as failed. The reporter skips such runs,
        // so main finds no timing and prints no ratio for this size.
        aState.SkipWithError("InitL failed");
        return;
    }
    // The buffer is both input and output, so each call works on what the last one left. The
    // decrypt cases start from filler instead of a real ciphertext, as the output is not compared
    // with anything.
    std::vector<TUint8> data(std::size_t(aSize), 0x5A);
    for (auto _ : aState) {
        // Set again on each pass, because the call receives its address and may change it.
        TInt length = aSize;
        const TInt result = aEncrypt
                                ? mode->EncryptUpdateL(data.data(), aSize, data.data(), &length)
                                : mode->DecryptUpdateL(data.data(), aSize, data.data(), &length);
        benchmark::DoNotOptimize(result);
        benchmark::ClobberMemory();
    }
    Bytes(aState, aSize);
}

// Takes over aCipher and releases it on return. The key is set once before the loop, so the timing
// covers block encryption without the key setup.
void OurBlocks(benchmark::State& aState, CBaseSymCipher* aCipher, int aSize)
{
    THeldPtr<CBaseSymCipher> cipher(aCipher);
    cipher->SetKeyL(KKey.data(), 32);
    std::vector<TUint8> data(std::size_t(aSize), 0x5A);
    for (auto _ : aState) {
        TInt length = aSize;
        benchmark::DoNotOptimize(cipher->EncryptBlocksL(data.data(), aSize, data.data(), &length));
        benchmark::ClobberMemory();
    }
    Bytes(aState, aSize);
}

// The context is initialised once and then fed call after call, so the CBC chain or CTR counter
// runs on from one iteration to the next and the key setup stays out of the timing.
void OpenSsl(benchmark::State& aState, const EVP_CIPHER* aCipher, TBool aEncrypt, int aSize)
{
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    EVP_CipherInit_ex(context, aCipher, nullptr, KKey.data(), KIv.data(), aEncrypt ? 1 : 0);
    // With padding on, EVP decryption holds back the last whole block until the final call, so the
    // first 16-byte update would produce nothing. Switched off, each update of whole blocks gives
    // all its output.
    EVP_CIPHER_CTX_set_padding(context, 0);
    std::vector<TUint8> data(std::size_t(aSize), 0x5A);
    for (auto _ : aState) {
        int produced = 0;
        benchmark::DoNotOptimize(
            EVP_CipherUpdate(context, data.data(), &produced, data.data(), aSize));
        benchmark::ClobberMemory();
    }
    EVP_CIPHER_CTX_free(context);
    Bytes(aState, aSize);
}

void BotanMode(benchmark::State& aState, const char* aAlgorithm, TBool aEncrypt, int aSize)
{
    auto mode = Botan::Cipher_Mode::create_or_throw(
        aAlgorithm, aEncrypt ? Botan::ENCRYPTION : Botan::DECRYPTION);
    mode->set_key(KKey.data(), 32);
    // A message can start only once the key is set. It is never finished, so the chain carries on
    // across iterations as in the EVP case.
    mode->start(KIv.data(), 16);
    std::vector<TUint8> data(std::size_t(aSize), 0x5A);
    for (auto _ : aState) {
        benchmark::DoNotOptimize(mode->process(data.data(), data.size()));
        benchmark::ClobberMemory();
    }
    Bytes(aState, aSize);
}

void BotanBlocks(benchmark::State& aState, const char* aAlgorithm, int aSize)
{
    auto cipher = Botan::BlockCipher::create_or_throw(aAlgorithm);
    cipher->set_key(KKey.data(), 32);
    std::vector<TUint8> data(std::size_t(aSize), 0x5A);
    for (auto _ : aState) {
        // encrypt_n counts blocks, not bytes: 1024 bytes are 64 blocks of Serpent but 128 of GOST.
        cipher->encrypt_n(data.data(), data.data(), data.size() / cipher->block_size());
        benchmark::ClobberMemory();
    }
    Bytes(aState, aSize);
}

// Builds names such as "AES-128/CTR/ours/1024". Registration and the lookup in main both go
// through here, which keeps the two in step.
std::string Name(const std::string& aCase, const char* aWho, int aSize)
{
    return aCase + "/" + aWho + "/" + std::to_string(aSize);
}

// Registers both sides of each case at each size and returns the table rows in print order. It has
// to run before RunSpecifiedBenchmarks, which sees just what is registered by then.
std::vector<TCase> RegisterAll()
{
    std::vector<TCase> cases;
    struct TAesCase
    {
        const char* iName;
        int iKeyBytes;
        TInt iMode;
        TBool iEncrypt;
        // Points at OpenSSL's own static cipher description, so it is never freed and stays valid
        // in the lambdas that copy it.
        const EVP_CIPHER* iPeer;
    };
    // CTR has one direction here, since encryption and decryption are the same XOR with the
    // keystream.
    const TAesCase aes[] = {
        {"AES-128/CBC-encrypt", 16, EModeCbc, true, EVP_aes_128_cbc()},
        {"AES-128/CBC-decrypt", 16, EModeCbc, false, EVP_aes_128_cbc()},
        {"AES-128/CTR", 16, EModeCtr, true, EVP_aes_128_ctr()},
        {"AES-256/CBC-encrypt", 32, EModeCbc, true, EVP_aes_256_cbc()},
        {"AES-256/CBC-decrypt", 32, EModeCbc, false, EVP_aes_256_cbc()},
        {"AES-256/CTR", 32, EModeCtr, true, EVP_aes_256_ctr()},
    };
    for (const TAesCase& c : aes) {
        // In CBC encryption each block needs the ciphertext before it, so blocks cannot be worked
        // on side by side. Decryption and CTR have no such chain: "AES-128/CBC-decrypt" fails the
        // second half of the test and gets the 0.9 goal.
        cases.push_back({c.iName, "OpenSSL",
                         c.iMode == EModeCbc && c.iEncrypt ? "goal about 1.0 (serial chain)"
                                                           : "goal >= 0.9 at 1 KiB and 64 KiB"});
        for (int size : KSizes) {
            // The lambda captures by value because it runs after this function has returned, when
            // the local array and the loop variable are gone.
            benchmark::RegisterBenchmark(Name(c.iName, "ours", size).c_str(),
                                         [c, size](benchmark::State& aState) {
                                             // The cipher is made inside the lambda, since the
                                             // library calls it several times, for calibration and
                                             // for repetitions, and each call needs a fresh
                                             // object.
                                             Ours(aState, CAES::NewL(nullptr), c.iMode,
                                                  c.iEncrypt, c.iKeyBytes, size);
                                         });
            benchmark::RegisterBenchmark(Name(c.iName, "OpenSSL", size).c_str(),
                                         [c, size](benchmark::State& aState) {
                                             OpenSsl(aState, c.iPeer, c.iEncrypt, size);
                                         });
        }
    }
    for (TBool encrypt : {true, false}) {
        const std::string name = encrypt ? "Serpent/CBC-encrypt" : "Serpent/CBC-decrypt";
        cases.push_back({name, "Botan", "goal >= 1.0"});
        for (int size : KSizes) {
            benchmark::RegisterBenchmark(Name(name, "ours", size).c_str(),
                                         [encrypt, size](benchmark::State& aState) {
                                             Ours(aState, CXibSerpent::NewL(nullptr), EModeCbc,
                                                  encrypt, 32, size);
                                         });
            benchmark::RegisterBenchmark(Name(name, "Botan", size).c_str(),
                                         [encrypt, size](benchmark::State& aState) {
                                             BotanMode(aState, "Serpent/CBC/NoPadding", encrypt,
                                                       size);
                                         });
        }
    }
    cases.push_back({"Serpent/blocks", "Botan", "goal >= 1.0"});
    for (int size : KSizes) {
        benchmark::RegisterBenchmark(Name("Serpent/blocks", "ours", size).c_str(),
                                     [size](benchmark::State& aState) {
                                         OurBlocks(aState, CXibSerpent::NewL(nullptr), size);
                                     });
        benchmark::RegisterBenchmark(Name("Serpent/blocks", "Botan", size).c_str(),
                                     [size](benchmark::State& aState) {
                                         BotanBlocks(aState, "Serpent", size);
                                     });
    }
    cases.push_back({"GOST/blocks", "Botan", "goal >= 1.0"});
    for (int size : KSizes) {
        benchmark::RegisterBenchmark(Name("GOST/blocks", "ours", size).c_str(),
                                     [size](benchmark::State& aState) {
                                         OurBlocks(aState, CXibGost::NewL(nullptr), size);
                                     });
        benchmark::RegisterBenchmark(Name("GOST/blocks", "Botan", size).c_str(),
                                     [size](benchmark::State& aState) {
                                         BotanBlocks(aState, "GOST-28147-89(R3411_CryptoPro)",
                                                     size);
                                     });
    }
    return cases;
}

} // namespace

int main(int aArgc, char** aArgv)
{
    // Five repetitions of each side in a random interleaved order, so that a
    // change of load on the shared machine falls on both sides of a ratio
    // alike; flags given on the command line still decide.
    std::vector<char*> arguments(aArgv, aArgv + aArgc);
    // Writable arrays, because the argument vector holds char* and a string literal does not
    // convert to that.
    static char interleaving[] = "--benchmark_enable_random_interleaving=true";
    static char repetitions[] = "--benchmark_repetitions=5";
    // Placed behind the program name but ahead of the user's flags. Flags are parsed left to right
    // and the last one wins, so a given --benchmark_repetitions=1 overrides the 5.
    arguments.insert(arguments.begin() + 1, {interleaving, repetitions});
    int count = int(arguments.size());
    benchmark::Initialize(&count, arguments.data());
    const std::vector<TCase> cases = RegisterAll();
    benchutil::CRatioReporter reporter(true);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nthroughput ours / peer\n");
    for (const TCase& c : cases) {
        std::printf("%-22s vs %-7s", c.iName.c_str(), c.iPeer.c_str());
        for (int size : KSizes) {
            // Looked up with find because a filter may have left either side out; the row then
            // shows its name and goal without a figure for that size. Both sides process the same
            // number of bytes, so throughput is the inverse of time: a peer at 2.0 and ours at 1.6
            // per call gives 1.25.
            const auto ours = reporter.iSeconds.find(Name(c.iName, "ours", size));
            const auto peer = reporter.iSeconds.find(Name(c.iName, c.iPeer.c_str(), size));
            if (ours != reporter.iSeconds.end() && peer != reporter.iSeconds.end() &&
                ours->second > 0)
                std::printf("  %6d B: %5.2f", size, peer->second / ours->second);
        }
        std::printf("   (%s)\n", c.iGoal);
    }
    benchmark::Shutdown();
    return 0;
}
