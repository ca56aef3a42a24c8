// The module's objects made and used from several threads at once.
#include <atomic>
#include <thread>
#include <vector>

#include "cryptoapi/hash.h"
#include "cryptoapi/mac.h"
#include "cryptoapi/random.h"
#include "lindorfixture.h"

namespace {

using LindorThreads = LindorTest;

// Eight threads share one host but no objects: each round makes its own hash and random source, so
// the host's creation calls are what runs in parallel.
TEST_F(LindorThreads, ObjectsPerThreadFromOneHost)
{
    constexpr int KThreads = 8;
    constexpr int KRounds = 200;
    // Failures in the workers are only counted here and are judged once, after every thread has
    // been joined.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < KThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < KRounds; ++i) {
                // Each kind of hash, so that the first uses race.
                TOwned<CBaseCryptoObject> object(iHost->CreateObjectL(1 + (t + i) % 6, ECryptoTypeHash));
                // A null object casts to null, so the check below covers both failed creation and
                // a wrong type.
                auto* hash = dynamic_cast<CBaseHash*>(object.get());
                TOwned<CBaseCryptoObject> randomObject(iHost->CreateObjectL(12, ECryptoTypeRandom));
                auto* random = dynamic_cast<CBaseRandom*>(randomObject.get());
                if (hash == nullptr || random == nullptr) {
                    ++wrong;
                    continue;
                }
                TUint8 bytes[64];
                // i % 2 switches between the two random modes from round to round.
                if (random->GenerateL(bytes, sizeof bytes, i % 2) != 0)
                    ++wrong;
                hash->UpdateL(bytes, sizeof bytes);
                TOwned<CKVString> value(hash->FinishL());
                TOwned<CKVString> again(hash->DigestL(bytes, sizeof bytes));
                // The running hash and the one-shot digest saw the same 64 bytes, so they must
                // agree whatever the bytes were.
                if (!value->IsEqual(*again))
                    ++wrong;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrong, 0);
}

} // namespace
