// Signing and key generation in several threads at once: each thread's
// libcrypto random requests go to its own host's random object.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "eccipher.h"
#include "kvcommon/leave.h"
#include "opensslec.h"
#include "testhost.h"

namespace {

// Four threads each build their own host, key pair and cipher and sign twenty digests, and OpenSSL
// checks each signature in the same thread. The threads share only two atomic counters, read after
// the joins. A thread that gets no key returns early and shows up as a shortfall in both totals.
constexpr char KP256[] = "1.2.840.10045.3.1.7";
constexpr TInt32 KRandomId = 12;

TEST(EcThreads, ConcurrentSigningGivesValidSignatures)
{
    constexpr int KThreads = 4;
    constexpr int KRounds = 20;
    std::atomic<int> valid{0};
    std::atomic<int> requests{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < KThreads; ++t)
    {
        // t is copied because the loop changes it while threads run.
        threads.emplace_back([&, t] {
            TTestHost host({"Lindor.dll"});
            THeldPtr<CECKeyGenerator> generator(CECKeyGenerator::NewL(&host));
            CBaseAsymCipherPublicKey* publicKey = nullptr;
            CBaseAsymCipherPrivateKey* privateKey = nullptr;
            TInt error = 1;
            if (generator->InitCurveL(KP256) != KErrNone ||
                !generator->GenerateStepL(&publicKey, &privateKey, &error))
                return;
            THeldPtr<CECCipher> cipher(CECCipher::NewL(&host));
            cipher->SetPrivateKeyObject(privateKey, true);
            TPkey theirs = EcPublicKey("prime256v1", Take(publicKey->ExportL()));
            publicKey->Release();
            for (int round = 0; round < KRounds; ++round)
            {
                // Values run from 0 to 79, so no two signings share a digest; thread 1, round 3
                // gives 23.
                TBytes digest(32, TUint8(t * KRounds + round));
                CKVString* signature = nullptr;
                if (cipher->SignL(digest.data(), 32, &signature, 0) == KErrNone &&
                    EcdsaVerify(theirs.get(), digest, Take(signature)))
                    ++valid;
            }
            // More than 20 requests means key generation drew from this host too.
            requests += host.Requests(KRandomId) > KRounds ? 1 : 0;
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(valid.load(), KThreads * KRounds);
    EXPECT_EQ(requests.load(), KThreads);
}

} // namespace
