// Services: the protocol procedures that the manager's dispatch starts, feeds
// with envelopes through their current waiting state, times out and ends.
// Every operation answers a disposition.
#pragma once

#include "envoq/envelope.h"
#include "envoq/handler.h"
#include "kvcommon/timedata.h"
#include "tardel/base.h"

class CPttManager;

enum TDisposition : TInt
{
    // An agent record not started yet.
    EDispositionNew = 0,
    EDispositionFinished = 1,
    EDispositionWaiting = 2,
    EDispositionFailed = 3,
    // The manager stops dispatching for good.
    EDispositionStop = 4,
};

// A waiting state, embedded in its service.
class CMngServiceMethod
{
public:
    // Answers aDisposition (waiting) for an envelope it does not take.
    virtual TInt HandleL(TQelEnvelope& aEnvelope, TInt aDisposition) = 0;

protected:
    ~CMngServiceMethod() = default;
};

class CMngService : public CBase, public MQelCom
{
public:
    ~CMngService() override;

    virtual TInt StartL(TQelEnvelope& aEnvelope, TInt aDisposition) = 0;
    virtual TInt EndL(TQelEnvelope& aEnvelope, TInt aDisposition) = 0;
    virtual TInt CancelL(TQelEnvelope& aEnvelope, TInt aDisposition) = 0;
    // The common body: an expired service time-out counts as a lost
    // connection, so it asks for a connection reset with resumption and
    // fails.
    virtual TInt OnTimeoutL(TQelEnvelope& aEnvelope, TInt aDisposition);
    // Asked before the service is queued; a refused service is ended at once.
    virtual TBool MayRun();
    // The service's accessor of kind aKind (1 session id, 2 offline-message
    // id), or null.
    virtual void* GetIdAccessor(TInt aKind);

    CMngServiceMethod* State() const noexcept { return iState; }
    TInt Timeout() const noexcept { return iTimeout; }
    const STimeData& LastStateChange() const noexcept { return iLastStateChange; }
    CPttManager& Manager() const noexcept { return iManager; }

    // Sets the waiting state (null: none) and answers aDisposition.
    TInt SetState(CMngServiceMethod* aState, TInt aDisposition) noexcept;
    // As SetState, and restarts the manager's service timer with aTimeout.
    TInt SetStateWithTimeout(CMngServiceMethod* aState, TInt aDisposition, TInt aTimeout);

protected:
    CMngService(CPttManager& aManager, TUint32 aId, TInt aTimeout) noexcept;

    // Common bodies.
    // Gives the service's wakelock reference back and finishes.
    TInt ReleaseAndEndL(TInt aDisposition);
    TInt EndDoneL() { return SetState(nullptr, EDispositionFinished); }
    TInt EndWithL(TInt aDisposition) { return SetState(nullptr, aDisposition); }
    TInt EndFailedL() { return SetState(nullptr, EDispositionFailed); }
    TInt KeepStateL(TInt aDisposition) { return SetState(iState, aDisposition); }
    // MayRun, and refused too while the user is not logged in.
    TBool MayRunWhenOnline();

private:
    CMngServiceMethod* iState = nullptr;
    TInt iTimeout;
    STimeData iLastStateChange;
    CPttManager& iManager;
    TBool iMayRun = true;
};

// An agent: a service that runs beside the queue, wrapped in its record.
class CSMService final : public CBase
{
public:
    // Takes aAgent over, also when it leaves.
    static CSMService* NewL(CMngService* aAgent);
    ~CSMService() override;

    // Starts, feeds and ends the agent with one envelope; answers the
    // record's state.
    TInt Step(TQelEnvelope& aEnvelope);

    CMngService* Agent() const noexcept { return iAgent; }
    TInt State() const noexcept { return iState; }
    TBool IsFinished() const noexcept
    {
        return iState == EDispositionFinished || iState == EDispositionFailed;
    }

private:
    explicit CSMService(CMngService* aAgent) noexcept : iAgent(aAgent) {}
    void EndAgentL(TQelEnvelope& aEnvelope);

    CMngService* iAgent;
    TInt iState = EDispositionNew;
};
