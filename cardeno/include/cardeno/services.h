// Asynchronous card services: each sends its commands through the transmit
// thread and guards each with a time-out on a timer thread of its own.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "cardeno/apdu.h"
#include "cardeno/observers.h"
#include "kvcommon/types.h"

class CZebAppletSync;

namespace Cardeno {
struct TTimerCore;
class CBlockQueue;
} // namespace Cardeno

class CServiceBase
{
public:
    CServiceBase(const CServiceBase&) = delete;
    CServiceBase& operator=(const CServiceBase&) = delete;

    // Runs in the transmit thread; aAnswer is null unless aStatus is 0.
    virtual void TransmitCompleted(int aStatus, const unsigned char* aAnswer, int aLength) = 0;
    // Runs in the timer thread when an armed time-out passes.
    virtual void TimedOut() = 0;
    // Stops the timer thread and makes the service no longer current.
    virtual ~CServiceBase();

protected:
    CServiceBase(CZebAppletSync& aOwner, MZebAppletSyncObServer* aObserver);

    // Starts the timer thread; leaves with the system's error code.
    void StartTimerL();
    // Starts aService's timer and makes it current. On a leave, or false
    // when another service is current, aService has been deleted.
    static bool Launch(CServiceBase* aService);
    // Replaces the armed time-out; a negative value disarms it.
    void Arm(TInt aMilliseconds);
    void Disarm() { Arm(-1); }
    // Arms a time-out of aTimeoutMs and sends iCommand through the transmit
    // thread, both under the owner's lock, so neither the answer nor the
    // time-out can end the service before both are done. A command that
    // cannot be handed over is reported by the time-out.
    void Send(TInt aTimeoutMs);
    // Called by the timer thread: true when the time-out wins over an answer.
    bool ClaimTimeout();
    // Makes the service no longer current; the owner then accepts commands
    // and services again.
    void Detach();
    // Ends the timer thread, after any time-out it is reporting. Derived
    // destructors call it first, before their members go.
    void StopTimer();

    CZebAppletSync& iOwner;
    MZebAppletSyncObServer* iObserver;
    Cardeno::TApdu iCommand;

private:
    friend class CZebAppletSync;

    // The answer the service waits for (0: none).
    TUint64 iAwaitedJob = 0;
    std::shared_ptr<Cardeno::TTimerCore> iTimer;
    std::thread iTimerThread;
};

// Streams two sequences of 16-byte blocks through the card's AES exchange.
class CProcessAes final : public CServiceBase
{
public:
    static constexpr TInt KBlockSize = 16;
    // The most blocks one exchange carries.
    static constexpr TInt KMaxBlocksPerExchange = 15;

    static CProcessAes* NewL(CZebAppletSync& aOwner, const TUint8* aParameter, TInt aLength,
                             TInt aTimeoutMs);
    // Makes the client accept other services and commands again.
    ~CProcessAes() override;

    // Queues aFirst for the first stream and aSecond for the second; leaves
    // with KErrCardOverflow when a queue is full (what was accepted stays).
    // Starts an exchange when none is on its way.
    void WriteDataL(const unsigned char* aFirst, unsigned int aFirstLength,
                    const unsigned char* aSecond, unsigned int aSecondLength);
    int GetBlockSize() const { return KBlockSize; }
    // Mean time of a completed exchange in milliseconds; 0 before the first.
    int AesCost();
    void SetObServer(MProcessAesObServer* aObserver) { iAesObserver.store(aObserver); }

    void TransmitCompleted(int aStatus, const unsigned char* aAnswer, int aLength) override;
    void TimedOut() override;

private:
    CProcessAes(CZebAppletSync& aOwner, TInt aTimeoutMs);
    void ConstructL(const TUint8* aParameter, TInt aLength);
    void StartNextRound();

    std::unique_ptr<Cardeno::CBlockQueue> iFirst;
    std::unique_ptr<Cardeno::CBlockQueue> iSecond;
    std::atomic<MProcessAesObServer*> iAesObserver{nullptr};
    TUint8 iParameter[2] = {};
    bool iBusy = false;
    std::chrono::steady_clock::time_point iSentAt;
    // Guards both queues, the busy flag and the timing.
    std::mutex iLock;
    TUint32 iCostSum = 0;
    TUint32 iCostCount = 0;
    TInt iTimeoutMs;
};
