// Full-depth decoding of a 1.6 KB certificate and of 1 MB and 4 MB of
// records (a SEQUENCE of copies of it): ours (decode, decode with every
// element then made by walking the tree, and decode with re-encode) against
// OpenSSL's generic SEQUENCE walk of the same octets, which decodes every
// level with d2i_ASN1_SEQUENCE_ANY / d2i_ASN1_SET_ANY. A deep decoding of a
// large input checks every level but makes the levels below the root's
// children when they are first walked, so the walk is what compares with
// OpenSSL's. Prints how many times faster our
// full decode is, the heap a decoded tree holds per input byte (as decoded
// and once walked), and the time of an indexed walk over a wide SEQUENCE,
// each beside its goal. On a shared machine run it with
// --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true:
// the ratios then take the medians of interleaved runs.
#include <benchmark/benchmark.h>
#include <openssl/asn1.h>
#include <openssl/asn1t.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "bench_stats.h"
#include "kvcommon/asn1parser.h"

// Live heap bytes, for the tree's footprint. The operators pair malloc with
// free themselves.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
// Counted only while a footprint is measured, so the timings pay nothing.
namespace {
std::atomic<bool> gCounting{false};
std::atomic<long> gLiveBytes{0};
} // namespace

void* operator new(std::size_t aSize)
{
    void* p = std::malloc(aSize != 0 ? aSize : 1);
    if (p == nullptr)
        throw std::bad_alloc();
    if (gCounting.load(std::memory_order_relaxed))
        gLiveBytes += long(malloc_usable_size(p));
    return p;
}
void operator delete(void* aPointer) noexcept
{
    if (aPointer != nullptr && gCounting.load(std::memory_order_relaxed))
        gLiveBytes -= long(malloc_usable_size(aPointer));
    std::free(aPointer);
}
void operator delete(void* aPointer, std::size_t) noexcept
{
    operator delete(aPointer);
}
void* operator new[](std::size_t aSize)
{
    return operator new(aSize);
}
void operator delete[](void* aPointer) noexcept
{
    operator delete(aPointer);
}
void operator delete[](void* aPointer, std::size_t) noexcept
{
    operator delete(aPointer);
}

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

// Tag and length octets of a SEQUENCE of aLength content octets.
std::vector<unsigned char> SequenceHeader(std::size_t aLength)
{
    std::vector<unsigned char> header{0x30, 0x84};
    for (int shift = 24; shift >= 0; shift -= 8)
        header.push_back(static_cast<unsigned char>(aLength >> shift));
    return header;
}

// A SEQUENCE of certificates, about aBytes long.
const std::vector<unsigned char>& Records(std::size_t aBytes)
{
    static std::map<std::size_t, std::vector<unsigned char>> records;
    auto& der = records[aBytes];
    if (der.empty()) {
        const auto& one = Certificate();
        std::vector<unsigned char> content;
        while (content.size() + one.size() <= aBytes)
            content.insert(content.end(), one.begin(), one.end());
        der = SequenceHeader(content.size());
        der.insert(der.end(), content.begin(), content.end());
    }
    return der;
}

const std::vector<unsigned char>& Input(std::int64_t aBytes)
{
    return aBytes == 0 ? Certificate() : Records(std::size_t(aBytes));
}

// A SEQUENCE of aCount small INTEGERs.
std::vector<unsigned char> WideSequence(int aCount)
{
    std::vector<unsigned char> content;
    for (int i = 0; i < aCount; ++i)
        content.insert(content.end(), {0x02, 0x01, static_cast<unsigned char>(i)});
    auto der = SequenceHeader(content.size());
    der.insert(der.end(), content.begin(), content.end());
    return der;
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
    const auto& der = Input(aState.range(0));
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
    const auto& der = Input(aState.range(0));
    for (auto _ : aState) {
        CASN1Prvok* tree = CASN1Parser::DecodeL(der.data(), TInt(der.size()), true);
        if (tree == nullptr)
            aState.SkipWithError("the certificate did not decode");
        benchmark::DoNotOptimize(tree);
        tree->Release();
    }
    aState.SetBytesProcessed(int64_t(aState.iterations()) * int64_t(der.size()));
}

// Every element of the tree, made where it is not yet.
long WalkTree(CASN1Prvok& aElement)
{
    long elements = 1;
    const TInt count = aElement.IsConstructed() ? aElement.ChildCount() : 0;
    for (TInt i = 0; i < count; ++i)
        elements += WalkTree(*aElement.Child(i));
    return elements;
}

void BM_DecodeWalk(benchmark::State& aState)
{
    const auto& der = Input(aState.range(0));
    for (auto _ : aState) {
        CASN1Prvok* tree = CASN1Parser::DecodeL(der.data(), TInt(der.size()), true);
        if (tree == nullptr)
            aState.SkipWithError("the certificate did not decode");
        benchmark::DoNotOptimize(WalkTree(*tree));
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

// Every child of a wide SEQUENCE by its index, as the callers walk them.
void BM_ChildByIndex(benchmark::State& aState)
{
    const auto der = WideSequence(int(aState.range(0)));
    THeldPtr<CASN1Prvok> tree(CASN1Parser::DecodeL(der.data(), TInt(der.size()), true));
    for (auto _ : aState) {
        long sum = 0;
        for (TInt i = 0; i < TInt(aState.range(0)); ++i)
            sum += tree->Child(i)->ValueLength();
        benchmark::DoNotOptimize(sum);
    }
    aState.SetItemsProcessed(int64_t(aState.iterations()) * aState.range(0));
}

constexpr std::int64_t KOneMegabyte = 1 << 20;
constexpr std::int64_t KFourMegabytes = 4 << 20;

BENCHMARK(BM_OpenSslSequenceWalk)->Arg(0)->Arg(KOneMegabyte)->Arg(KFourMegabytes);
BENCHMARK(BM_Decode)->Arg(0)->Arg(KOneMegabyte)->Arg(KFourMegabytes);
BENCHMARK(BM_DecodeWalk)->Arg(0)->Arg(KOneMegabyte)->Arg(KFourMegabytes);
BENCHMARK(BM_DecodeEncode);
BENCHMARK(BM_ChildByIndex)->Arg(1000)->Arg(16000);

// Heap the decoded tree holds, per input byte, as decoded or with every
// element made.
double HeapPerByte(const std::vector<unsigned char>& aDer, bool aWalked)
{
    gCounting = true;
    const long before = gLiveBytes;
    CASN1Prvok* tree = CASN1Parser::DecodeL(aDer.data(), TInt(aDer.size()), true);
    if (tree != nullptr && aWalked)
        WalkTree(*tree);
    const long held = gLiveBytes - before;
    gCounting = false;
    if (tree == nullptr)
        return -1;
    tree->Release();
    return double(held) / double(aDer.size());
}

std::string Name(const char* aBenchmark, std::int64_t aArg)
{
    return std::string(aBenchmark) + "/" + std::to_string(aArg);
}

} // namespace

int main(int aArgc, char** aArgv)
{
    benchmark::Initialize(&aArgc, aArgv);
    // Decoding never waits: CPU time, which the load of a shared machine
    // sways less than the wall clock.
    benchutil::CRatioReporter reporter(true);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto seconds = [&](const std::string& aName) {
        const auto found = reporter.iSeconds.find(aName);
        return found != reporter.iSeconds.end() ? found->second : 0.0;
    };
    for (const std::int64_t size : {std::int64_t(0), KOneMegabyte, KFourMegabytes}) {
        const double openSsl = seconds(Name("BM_OpenSslSequenceWalk", size));
        const double ours = seconds(Name("BM_Decode", size));
        const double walked = seconds(Name("BM_DecodeWalk", size));
        if (openSsl > 0 && ours > 0)
            std::printf("full decode, %zu bytes: %.2f times the speed of OpenSSL's walk "
                        "(goal >= 1.0)\n",
                        Input(size).size(), openSsl / ours);
        if (openSsl > 0 && walked > 0)
            std::printf("full decode with every element made, %zu bytes: %.2f times the speed "
                        "of OpenSSL's walk (goal >= 1.0)\n",
                        Input(size).size(), openSsl / walked);
    }
    for (const std::int64_t size : {std::int64_t(0), KOneMegabyte, KFourMegabytes})
        std::printf("decoded tree, %zu bytes: %.1f heap bytes per input byte (goal <= 4); "
                    "%.1f with every element made\n",
                    Input(size).size(), HeapPerByte(Input(size), false),
                    HeapPerByte(Input(size), true));
    const double narrow = seconds(Name("BM_ChildByIndex", 1000));
    const double wide = seconds(Name("BM_ChildByIndex", 16000));
    if (narrow > 0 && wide > 0)
        std::printf("walk by index: 16000 children cost %.1f times 1000 (goal about 16, "
                    "linear)\n",
                    wide / narrow);
    benchmark::Shutdown();
    return 0;
}
