// Handlers and helpers shared by the message framework's tests.
#pragma once

#include <climits>
#include <functional>
#include <thread>
#include <vector>

#include "envoq/handler.h"
#include "envoq/utility.h"
#include "tardel/scheduler.h"

namespace envoqtest {

// A payload that counts its deletions.
class CCountedPayload : public CBase
{
public:
    explicit CCountedPayload(int& aDeleted, int aValue = 0) : iDeleted(aDeleted), iValue(aValue) {}
    ~CCountedPayload() override { ++iDeleted; }
    int& iDeleted;
    int iValue;
};

// An asynchronous handler that records what it processes and runs an
// optional action for each envelope.
class CRecordingHandler : public CQelAsyncHandler
{
public:
    struct TSeen
    {
        TInt iId;
        TInt iParam;
        TInt iSecond;
        std::thread::id iThread;
    };

    CRecordingHandler(TInt aPriority, TUint32 aComId, CQelUtility* aUtility)
        : CQelAsyncHandler(aPriority, aComId, aUtility)
    {
    }

    TInt ProcessMsgL(TQelEnvelope& aEnvelope) override
    {
        iSeen.push_back({aEnvelope.Id(), aEnvelope.Param(), aEnvelope.Param2Int(),
                         std::this_thread::get_id()});
        if (iAction)
            iAction(aEnvelope);
        return 0;
    }
    void RunError(TInt aError, const TQelEnvelope& aEnvelope) override
    {
        iErrors.push_back({aEnvelope.Id(), aError});
        CQelAsyncHandler::RunError(aError, aEnvelope);
    }

    std::vector<TSeen> iSeen;
    std::vector<std::pair<TInt, TInt>> iErrors; // (envelope id, code)
    std::function<void(TQelEnvelope&)> iAction;
};

// Runs the calling thread's scheduler until every handler that is ready now,
// and whatever they post meanwhile, has been processed.
inline void RunPending()
{
    CActiveSchedulerWait wait;
    struct CStopper : CQelAsyncHandler
    {
        explicit CStopper(CActiveSchedulerWait& aWait)
            : CQelAsyncHandler(INT_MIN, 0, nullptr), iWait(aWait)
        {
        }
        TInt ProcessMsgL(TQelEnvelope&) override
        {
            iWait.AsyncStop();
            return 0;
        }
        CActiveSchedulerWait& iWait;
    } stopper(wait);
    stopper.PostMsgL(0, nullptr, 0, 0);
    wait.Start();
}

} // namespace envoqtest
