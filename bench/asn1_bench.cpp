// Full-depth decoding of a 1.6 KB certificate: ours (decode, and decode with
// re-encode) against OpenSSL's generic SEQUENCE walk of the same octets,
// which decodes every level with d2i_ASN1_SEQUENCE_ANY / d2i_ASN1_SET_ANY.
// Prints how many times faster our full decode is.
#include <benchmark/benchmark.h>
#include <openssl/asn1.h>
#include <openssl/asn1t.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "bench_stats.h"
#include "kvcommon/asn1parser.h"

namespace {

std::vector<unsigned char> LoadCertificate()
{
    std::ifstream file(ASN1_BENCH_CERTIFICATE, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(file),
                                      std::istreambuf_iterator<char>());
}

const std::vector<unsigned char>& Certificate()
{
    static const std::vector<unsigned char> certificate = LoadCertificate();
    return certificate;
}

// Counts the elements of one level and decodes the levels below.
long WalkOpenSsl(const unsigned char* aData, long aLength, bool aSet)
{
    const unsigned char* p = aData;
    STACK_OF(ASN1_TYPE)* level = aSet ? d2i_ASN1_SET_ANY(nullptr, &p, aLength)
                                      : d2i_ASN1_SEQUENCE_ANY(nullptr, &p, aLength);
    if (level == nullptr)
        return -1;
    long elements = 0;
    for (int i = 0; i < sk_ASN1_TYPE_num(level); ++i) {
        const ASN1_TYPE* item = sk_ASN1_TYPE_value(level, i);
        ++elements;
        if (item->type == V_ASN1_SEQUENCE || item->type == V_ASN1_SET) {
            const ASN1_STRING* inner = item->value.sequence;
            const long below = WalkOpenSsl(inner->data, inner->length, item->type == V_ASN1_SET);
            if (below < 0) {
                elements = -1;
                break;
            }
            elements += below;
        }
    }
    sk_ASN1_TYPE_pop_free(level, ASN1_TYPE_free);
    return elements;
}

void BM_OpenSslSequenceWalk(benchmark::State& aState)
{
    const auto& der = Certificate();
    for (auto _ : aState) {
        const long elements = WalkOpenSsl(der.data(), long(der.size()), false);
        if (elements <= 0)
            aState.SkipWithError("OpenSSL could not walk the certificate");
        benchmark::DoNotOptimize(elements);
    }
    aState.SetBytesProcessed(int64_t(aState.iterations()) * int64_t(der.size()));
}

void BM_Decode(benchmark::State& aState)
{
    const auto& der = Certificate();
    for (auto _ : aState) {
        CASN1Prvok* tree = CASN1Parser::DecodeL(der.data(), TInt(der.size()), true);
        if (tree == nullptr)
            aState.SkipWithError("the certificate did not decode");
        benchmark::DoNotOptimize(tree);
        tree->Release();
    }
    aState.SetBytesProcessed(int64_t(aState.iterations()) * int64_t(der.size()));
}

void BM_DecodeEncode(benchmark::State& aState)
{
    const auto& der = Certificate();
    for (auto _ : aState) {
        CASN1Prvok* tree = CASN1Parser::DecodeL(der.data(), TInt(der.size()), true);
        CBufData* encoded = tree != nullptr ? tree->EncodeL() : nullptr;
        if (encoded == nullptr || encoded->Length() != TInt(der.size()))
            aState.SkipWithError("the certificate did not round-trip");
        benchmark::DoNotOptimize(encoded);
        encoded->Release();
        tree->Release();
    }
    aState.SetBytesProcessed(int64_t(aState.iterations()) * int64_t(der.size()));
}

BENCHMARK(BM_OpenSslSequenceWalk);
BENCHMARK(BM_Decode);
BENCHMARK(BM_DecodeEncode);

} // namespace

int main(int aArgc, char** aArgv)
{
    benchmark::Initialize(&aArgc, aArgv);
    benchutil::CRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto openSsl = reporter.iSeconds.find("BM_OpenSslSequenceWalk");
    const auto ours = reporter.iSeconds.find("BM_Decode");
    if (openSsl != reporter.iSeconds.end() && ours != reporter.iSeconds.end() && ours->second > 0)
        std::printf("full decode: %.2f times the speed of OpenSSL's walk (%zu-byte certificate)\n",
                    openSsl->second / ours->second, Certificate().size());
    benchmark::Shutdown();
    return 0;
}
