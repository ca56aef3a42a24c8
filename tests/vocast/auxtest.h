// Running the test thread's scheduler while devices and sessions work.
#pragma once

#include <chrono>
#include <thread>

#include "../platform/envoq/envoq_fixture.h"

namespace auxtest {

// Runs the calling thread's scheduler until aDone holds; false when aLimit
// passed first.
template <typename F>
bool RunUntil(F aDone, std::chrono::milliseconds aLimit = std::chrono::seconds(20))
{
    const auto end = std::chrono::steady_clock::now() + aLimit;
    while (!aDone()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        envoqtest::RunPending();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

inline void RunFor(std::chrono::milliseconds aTime)
{
    RunUntil([] { return false; }, aTime);
}

} // namespace auxtest
