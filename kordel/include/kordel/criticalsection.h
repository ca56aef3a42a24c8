#pragma once

#include <mutex>

// The manager library's lock. Re-entrant: a thread that holds it may enter
// again (the message box's operations call each other under it).
class CCriticalSection {
public:
    CCriticalSection() = default;
    CCriticalSection(const CCriticalSection&) = delete;
    CCriticalSection& operator=(const CCriticalSection&) = delete;

    void Enter() { iMutex.lock(); }
    void Leave() { iMutex.unlock(); }

    // std::lock_guard and std::unique_lock take it directly.
    void lock() { Enter(); }
    void unlock() { Leave(); }
    bool try_lock() { return iMutex.try_lock(); }

private:
    std::recursive_mutex iMutex;
};
