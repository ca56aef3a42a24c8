// The elliptic-curve objects side by side with OpenSSL's EVP interface on
// P-256 and P-521: ECDSA signing and verification over a 32-byte digest, and
// ECDH from the peer's encoded point to the secret. Prints our speed as a
// share of OpenSSL's after the table (1.0: as fast), beside the goal.
#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench_stats.h"
#include "eccipher.h"
#include "ecdh.h"
#include "gardex/gardex.h"
#include "kvcommon/errors.h"

namespace {

using TBytes = std::vector<TUint8>;
// The curves, by the benchmarks' argument.
struct TCurve
{
    // The same curve under two names: the object identifier goes to our objects, the group name to
    // OpenSSL. They must agree, or the two sides would work on different curves.
    const char* iOid;
    const char* iGroup;
    const char* iLabel;
};
// The position is the benchmark argument, so /0 is P-256 and /1 is P-521. Fixture and PrintRatio
// index by it too.
constexpr TCurve KCurves[] = {{"1.2.840.10045.3.1.7", "prime256v1", "P-256"},
                              {"1.3.132.0.35", "secp521r1", "P-521"}};

// Made on first use and shared by the fixtures. The module is loaded before the pointer is handed
// out, so no caller gets the host ahead of that step.
MCryptoHost* Host()
{
    static CCryptoHost* host = [] {
        CCryptoHost* made = CCryptoHost::NewL();
        made->LoadModuleL("Lindor.dll");
        return made;
    }();
    return host;
}

// Copies the content out and gives up the caller's reference, so the string must not be null and
// must not be used afterwards.
TBytes Bytes(CKVString* aString)
{
    TBytes bytes(aString->Ptr(), aString->Ptr() + aString->Length());
    aString->Release();
    return bytes;
}

// One key pair, in our cipher and as OpenSSL's key, with a signature and a
// peer point.
struct TFixture
{
    // The order matters: the key pair comes first, the point is exported before the public key is
    // released, and the private key is in the cipher before OpenSSL's handle is taken from it and
    // the signature is made.
    explicit TFixture(const TCurve& aCurve) : iCurve(aCurve)
    {
        iCipher = CECCipher::NewL(Host());
        THeldPtr<CBaseAsymKeyGenerator> generator(iCipher->CreateKeyGeneratorL(nullptr));
        generator->InitCurveL(aCurve.iOid);
        CBaseAsymCipherPublicKey* publicKey = nullptr;
        CBaseAsymCipherPrivateKey* privateKey = nullptr;
        generator->GenerateStepL(&publicKey, &privateKey, nullptr);
        iPoint = Bytes(publicKey->ExportL());
        publicKey->Release();
        iCipher->SetPrivateKeyObject(privateKey, true);
        // Taken from our cipher's private key, so both sides sign with the same key. The
        // benchmarks work on duplicates and free those, never this one.
        iOpenSsl = static_cast<const CECPrivateKey*>(iCipher->PrivateKey())->Key();
        CKVString* signature = nullptr;
        iCipher->SignL(iDigest.data(), 32, &signature, 0);
        // Both verification benchmarks use this one signature, so it has to be in the DER form
        // that EVP_PKEY_verify takes for EC keys.
        iSignature = Bytes(signature);

        // A second key pair, the other party of the key agreement. Ours combines this private key
        // with iPoint, OpenSSL combines the cipher's private key with iPeerPoint; by the symmetry
        // of ECDH both do the same work towards the same secret.
        iEcdh = CECDH::NewL(Host());
        iEcdh->InitL(aCurve.iOid);
        iEcdh->GenerateKeyL();
        iPeerPoint = Bytes(iEcdh->PublicValueL(nullptr));
    }

    const TCurve& iCurve;
    CECCipher* iCipher;
    CECDH* iEcdh;
    EVP_PKEY* iOpenSsl;
    // The initialiser runs before the constructor's body, so the digest is ready when SignL reads
    // it.
    TBytes iDigest = TBytes(32, 0x5C);
    TBytes iSignature;
    TBytes iPoint;
    TBytes iPeerPoint;
};

// The first call builds the fixtures of both curves, which is slow, so the benchmarks call it
// ahead of their timed loop. The argument must be 0 or 1.
TFixture& Fixture(const benchmark::State& aState)
{
    static TFixture fixtures[] = {TFixture(KCurves[0]), TFixture(KCurves[1])};
    return fixtures[aState.range(0)];
}

// The peer's point as OpenSSL's key, as a receiver must build it.
EVP_PKEY* PeerKey(const TFixture& aFixture, const TBytes& aPoint)
{
    OSSL_PARAM_BLD* build = OSSL_PARAM_BLD_new();
    // A size of 0 makes the builder measure the name with strlen.
    OSSL_PARAM_BLD_push_utf8_string(build, OSSL_PKEY_PARAM_GROUP_NAME, aFixture.iCurve.iGroup, 0);
    OSSL_PARAM_BLD_push_octet_string(build, OSSL_PKEY_PARAM_PUB_KEY, aPoint.data(), aPoint.size());
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(build);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
    EVP_PKEY* key = nullptr;
    EVP_PKEY_fromdata_init(ctx);
    // A group and a point are enough for a public key. The result does not depend on the
    // parameters, which are freed below, and the caller must free the key.
    EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params);
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(build);
    return key;
}

void BM_EcdsaSign_Ours(benchmark::State& aState)
{
    TFixture& f = Fixture(aState);
    for (auto _ : aState)
    {
        CKVString* signature = nullptr;
        if (f.iCipher->SignL(f.iDigest.data(), 32, &signature, 0) != KErrNone)
        {
            // The break is needed as well, since signature may still be null and must not reach
            // Release.
            aState.SkipWithError("no signature");
            break;
        }
        signature->Release();
    }
}
BENCHMARK(BM_EcdsaSign_Ours)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_EcdsaSign_OpenSsl(benchmark::State& aState)
{
    TFixture& f = Fixture(aState);
    EVP_PKEY* key = EVP_PKEY_dup(f.iOpenSsl);
    // Room for the longest DER signature: on P-521 two integers of 2 + 66 bytes and a 3-byte
    // header make 139.
    unsigned char signature[160];
    for (auto _ : aState)
    {
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
        // On input this is the room in the buffer, on output the signature's length. DER lengths
        // vary, so without the reset a short signature would leave too little room for a longer
        // one.
        size_t length = sizeof(signature);
        EVP_PKEY_sign_init(ctx);
        benchmark::DoNotOptimize(EVP_PKEY_sign(ctx, signature, &length, f.iDigest.data(), 32));
        EVP_PKEY_CTX_free(ctx);
    }
    EVP_PKEY_free(key);
}
BENCHMARK(BM_EcdsaSign_OpenSsl)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_EcdsaVerify_Ours(benchmark::State& aState)
{
    TFixture& f = Fixture(aState);
    for (auto _ : aState)
    {
        benchmark::DoNotOptimize(f.iCipher->VerifyL(f.iSignature.data(), TInt(f.iSignature.size()),
                                                    f.iDigest.data(), 32, 0));
    }
}
BENCHMARK(BM_EcdsaVerify_Ours)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_EcdsaVerify_OpenSsl(benchmark::State& aState)
{
    TFixture& f = Fixture(aState);
    // Built once before the loop, so decoding the point is not part of the verification time,
    // unlike in the ECDH benchmark.
    EVP_PKEY* key = PeerKey(f, f.iPoint);
    for (auto _ : aState)
    {
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
        EVP_PKEY_verify_init(ctx);
        benchmark::DoNotOptimize(EVP_PKEY_verify(ctx, f.iSignature.data(), f.iSignature.size(),
                                                 f.iDigest.data(), 32));
        EVP_PKEY_CTX_free(ctx);
    }
    EVP_PKEY_free(key);
}
BENCHMARK(BM_EcdsaVerify_OpenSsl)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_Ecdh_Ours(benchmark::State& aState)
{
    TFixture& f = Fixture(aState);
    for (auto _ : aState)
    {
        // Takes the encoded point on each pass, so decoding it is part of the measured time.
        CKVString* secret =
            f.iEcdh->SharedSecretL(f.iPoint.data(), TInt(f.iPoint.size()), nullptr);
        if (secret == nullptr)
        {
            aState.SkipWithError("no secret");
            break;
        }
        secret->Release();
    }
}
BENCHMARK(BM_Ecdh_Ours)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_Ecdh_OpenSsl(benchmark::State& aState)
{
    TFixture& f = Fixture(aState);
    EVP_PKEY* own = EVP_PKEY_dup(f.iOpenSsl);
    // The secret is the x coordinate: 32 bytes on P-256 and 66 on P-521.
    unsigned char secret[80];
    for (auto _ : aState)
    {
        // Built inside the loop to match our side, which also starts from the encoded point each
        // time.
        EVP_PKEY* peer = PeerKey(f, f.iPeerPoint);
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(own, nullptr);
        size_t length = sizeof(secret);
        EVP_PKEY_derive_init(ctx);
        EVP_PKEY_derive_set_peer(ctx, peer);
        benchmark::DoNotOptimize(EVP_PKEY_derive(ctx, secret, &length));
        EVP_PKEY_CTX_free(ctx);
        EVP_PKEY_free(peer);
    }
    EVP_PKEY_free(own);
}
BENCHMARK(BM_Ecdh_OpenSsl)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Finds both timings by name and argument, such as "BM_Ecdh_Ours/0", and prints nothing if a
// filter or an error left one out. The times are in each benchmark's own unit, so both sides must
// keep the same Unit for the ratio to hold: 50 against our 40 microseconds gives 1.25.
void PrintRatio(const benchutil::CRatioReporter& aReporter, const char* aWhat, const char* aOurs,
                const char* aOpenSsl)
{
    for (int curve = 0; curve < 2; ++curve) {
        const std::string arg = "/" + std::to_string(curve);
        const auto ours = aReporter.iSeconds.find(aOurs + arg);
        const auto openssl = aReporter.iSeconds.find(aOpenSsl + arg);
        if (ours != aReporter.iSeconds.end() && openssl != aReporter.iSeconds.end() &&
            ours->second > 0)
            std::printf("%-14s %-6s %.2f of OpenSSL's speed (goal >= 0.8)\n", aWhat,
                        KCurves[curve].iLabel, openssl->second / ours->second);
    }
}

} // namespace

int main(int aArgc, char** aArgv)
{
    benchmark::Initialize(&aArgc, aArgv);
    benchutil::CRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    PrintRatio(reporter, "ECDSA sign", "BM_EcdsaSign_Ours", "BM_EcdsaSign_OpenSsl");
    PrintRatio(reporter, "ECDSA verify", "BM_EcdsaVerify_Ours", "BM_EcdsaVerify_OpenSsl");
    PrintRatio(reporter, "ECDH", "BM_Ecdh_Ours", "BM_Ecdh_OpenSsl");
    benchmark::Shutdown();
    return 0;
}
