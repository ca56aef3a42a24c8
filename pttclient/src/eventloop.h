// Runs the thread's scheduler in short slices so that the client can check
// its conditions and its input between them, with every wait bounded.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

class CActiveSchedulerWait;

class TEventLoop
{
public:
    TEventLoop();
    ~TEventLoop();
    TEventLoop(const TEventLoop&) = delete;
    TEventLoop& operator=(const TEventLoop&) = delete;

    // Runs the scheduler until aDone holds or aBound has passed; answers
    // whether aDone held.
    bool RunUntil(const std::function<bool()>& aDone, std::chrono::milliseconds aBound);
    void RunFor(std::chrono::milliseconds aTime);

private:
    void Tick();

    std::mutex iLock;
    std::condition_variable iChanged;
    CActiveSchedulerWait* iRunning = nullptr;
    bool iEnding = false;
    std::thread iTicker;
};
