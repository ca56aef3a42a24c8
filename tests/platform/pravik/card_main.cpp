// Runs the card event tests with a pcscd of their own, started first and
// stopped last.
#include <gtest/gtest.h>

#include <cstdio>

#include "pcscdaemon.h"

namespace pravikcard {

cardsim::CPcscDaemon* gDaemon = nullptr;

cardsim::CPcscDaemon& Daemon()
{
    return *gDaemon;
}

} // namespace pravikcard

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    cardsim::CPcscDaemon daemon;
    std::string error;
    if (!daemon.Start(error)) {
        std::fprintf(stderr, "cannot start pcscd: %s\n", error.c_str());
        return 1;
    }
    pravikcard::gDaemon = &daemon;
    const int result = RUN_ALL_TESTS();
    daemon.Stop();
    return result;
}
