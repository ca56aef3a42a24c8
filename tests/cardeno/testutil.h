// Helpers shared by the token library's tests.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <sstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cardapplet.h"
#include "cardeno/appletsync.h"
#include "cardeno/observers.h"

namespace cardtest {

using cardsim::TBytes;

// "A0 2A 00" to bytes.
inline TBytes Hex(const std::string& aText)
{
    TBytes bytes;
    std::istringstream in(aText);
    std::string token;
    while (in >> token)
        bytes.push_back(std::uint8_t(std::stoul(token, nullptr, 16)));
    return bytes;
}

inline TBytes Filled(size_t aLength, std::uint8_t aFirst = 0)
{
    TBytes bytes(aLength);
    for (size_t i = 0; i < aLength; ++i)
        bytes[i] = std::uint8_t(aFirst + i);
    return bytes;
}

inline TBytes Concat(TBytes aFirst, const TBytes& aSecond)
{
    aFirst.insert(aFirst.end(), aSecond.begin(), aSecond.end());
    return aFirst;
}

// Records what the services report and lets a test wait for it.
class TObserver : public MZebAppletSyncObServer, public MProcessAesObServer
{
public:
    struct TReport
    {
        int iStatus;
        TBytes iFirst;
        TBytes iSecond;
        bool iFirstNull;
    };

    void GenKeyPairRSACompleted(int aStatus) override { Add({aStatus, {}, {}, true}); }
    void GenDHPublicKeyCompleted(int aStatus, const unsigned char* aData, int aLength) override
    {
        Add({aStatus, aData ? TBytes(aData, aData + aLength) : TBytes{}, {}, aData == nullptr});
    }
    void AesDataProcessed(int aStatus, const unsigned char* aFirst, int aFirstLength,
                          const unsigned char* aSecond, int aSecondLength) override
    {
        Add({aStatus, aFirst ? TBytes(aFirst, aFirst + aFirstLength) : TBytes{},
             aSecond ? TBytes(aSecond, aSecond + aSecondLength) : TBytes{}, aFirst == nullptr});
    }

    // Waits for at least aCount reports.
    bool WaitFor(size_t aCount, int aMilliseconds = 10000)
    {
        std::unique_lock lock(iMutex);
        return iChanged.wait_for(lock, std::chrono::milliseconds(aMilliseconds),
                                 [&] { return iReports.size() >= aCount; });
    }
    std::vector<TReport> Reports()
    {
        std::lock_guard lock(iMutex);
        return iReports;
    }
    size_t Count()
    {
        std::lock_guard lock(iMutex);
        return iReports.size();
    }

    // Runs in the reporting thread, before the report is recorded.
    std::function<void(const TReport&)> iThen;

private:
    // iThen runs first, so a test that waits for a report finds it done.
    void Add(const TReport& aReport)
    {
        if (iThen)
            iThen(aReport);
        // Notified under the lock: a waiter may destroy this observer as
        // soon as it has seen the report.
        std::lock_guard lock(iMutex);
        iReports.push_back(aReport);
        iChanged.notify_all();
    }

    std::mutex iMutex;
    std::condition_variable iChanged;
    std::vector<TReport> iReports;
};

} // namespace cardtest
