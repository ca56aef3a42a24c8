// The asymmetric module's arithmetic and RSA side by side with OpenSSL.
#include <benchmark/benchmark.h>
#include <openssl/bn.h>
#include <openssl/rand.h>

#include <vector>

#include "bignumber.h"

namespace {

std::vector<TUint8> RandomBytes(int aCount)
{
    std::vector<TUint8> bytes(static_cast<std::size_t>(aCount));
    RAND_bytes(bytes.data(), aCount);
    return bytes;
}

struct TModExpInput
{
    std::vector<TUint8> iBase = RandomBytes(256);
    std::vector<TUint8> iExponent = RandomBytes(256);
    std::vector<TUint8> iModulus = [] {
        std::vector<TUint8> m = RandomBytes(256);
        m[0] |= 0x80;
        m[255] |= 1;
        return m;
    }();
};

const TModExpInput& Input()
{
    static const TModExpInput input;
    return input;
}

void BM_ModExp2048_Ours(benchmark::State& aState)
{
    const TModExpInput& in = Input();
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
BENCHMARK(BM_ModExp2048_Ours)->Unit(benchmark::kMicrosecond);

void BM_ModExp2048_OpenSsl(benchmark::State& aState)
{
    const TModExpInput& in = Input();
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
BENCHMARK(BM_ModExp2048_OpenSsl)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
