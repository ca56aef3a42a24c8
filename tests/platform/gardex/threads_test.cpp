/*
 * Runs one host, and then the shared framework, from many threads at once. In the first test eight
 * threads create objects while one registers and another loads a second module, so lookups overlap
 * with changes to the module list and the registry. Workers count wrong results in an atomic,
 * which is checked after all have been joined.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "gardex/errors.h"
#include "hostfixture.h"

namespace {

constexpr int KThreads = 8;
constexpr int KRounds = 500;

TEST(HostThreads, ConcurrentCreationRegistrationAndLoading)
{
    THost host = NewTestHost();
    ASSERT_EQ(host->LoadModuleL("ModuleOne.dll"), KErrNone);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < KThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < KRounds; ++i) {
                // Both modules have this row. The value must stay 0x11, never 0x20, whether or not
                // ModuleTwo has been loaded meanwhile.
                TObject byId(host->CreateObjectL(600, ECryptoTypeCipherStream));
                TObject byName(host->CreateObjectByNameL("Shared", 7, ECryptoTypeAny));
                if (ValueOf(byId.get()) != 0x11 || ValueOf(byName.get()) != 0x11)
                    ++wrong;
                // Appears once the loading thread is done.
                TObject network(host->CreateObjectL(600, ECryptoTypeNetwork));
                // Null is a valid answer until ModuleTwo is loaded.
                if (network != nullptr && ValueOf(network.get()) != 0x21)
                    ++wrong;
            }
        });
    }
    // Registration runs beside the creators, on a row they do not use.
    threads.emplace_back([&] {
        for (int i = 0; i < KRounds; ++i) {
            // echo is released at the end of each round while still registered, which unregisters
            // it. The next round therefore gets a new object, and no registration is left at the
            // end.
            TObject echo(host->CreateObjectL(500, ECryptoTypeDataStorage));
            if (echo == nullptr || echo->Register() != KErrNone ||
                host->CreateObjectByNameL("Echo", 5, ECryptoTypeAny) != echo.get())
                ++wrong;
        }
    });
    threads.emplace_back([&] {
        if (host->LoadModuleL("ModuleTwo.dll") != KErrNone)
            ++wrong;
    });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(host->ModuleCount(), 2);
    EXPECT_EQ(host->RegisteredCount(), 0);
}

TEST(HostThreads, SharedFrameworkFromManyThreads)
{
    std::vector<std::thread> threads;
    std::atomic<int> missing{0};
    for (int t = 0; t < KThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < KRounds; ++i) {
                MCryptoHost* framework = GetCryptoFramework();
                if (framework == nullptr) {
                    ++missing;
                    continue;
                }
                framework->CreateObjectL(500, ECryptoTypeAny);
                // Balances the successful GetCryptoFramework call of this round.
                framework->Release();
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(missing, 0);
}

} // namespace
