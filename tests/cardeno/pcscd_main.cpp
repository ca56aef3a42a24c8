// Runs the pcscd-backed suite: starts the daemon first and stops it last,
// also when a test fails.
#include <gtest/gtest.h>

#include <cstdio>

#include "pcscdfixture.h"

namespace cardtest {

cardsim::CPcscDaemon* gDaemon = nullptr;

cardsim::CPcscDaemon& Daemon()
{
    return *gDaemon;
}

} // namespace cardtest

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    cardsim::CPcscDaemon daemon;
    std::string error;
    if (!daemon.Start(error)) {
        std::fprintf(stderr, "cannot start pcscd: %s\n", error.c_str());
        return 1;
    }
    cardtest::gDaemon = &daemon;
    const int result = RUN_ALL_TESTS();
    daemon.Stop();
    return result;
}
