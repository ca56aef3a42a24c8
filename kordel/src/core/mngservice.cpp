/*
 * Gives services their common behaviour: the check before queueing, state changes, the timeout and
 * the end. It also wraps a service as an agent that runs beside the queue. A service moves on by
 * setting its next state and returning a disposition, which the manager's queue or
 * CSMService::Step uses to choose between waiting and ending it.
 */
#include "kordel/mngservice.h"

#include <memory>

#include "kordel/envelopeids.h"
#include "kordel/internalmessages.h"
#include "kordel/pttmanager.h"
#include "kordel/timehelp.h"
#include "kordel/zebuser.h"

CMngService::CMngService(CPttManager& aManager, TUint32 aId, TInt aTimeout) noexcept
    : MQelCom(aId, &aManager.OwnUtility()), iTimeout(aTimeout), iManager(aManager)
{
}

CMngService::~CMngService()
{
    iState = nullptr;
}

TBool CMngService::MayRun()
{
    // A disabled id turns the refusal on for good; it is not taken back when the id is enabled
    // later.
    if (iManager.IsServiceIdDisabled(ComId()))
        iMayRun = false;
    // The refusal's EndL gives this reference back.
    if (!iMayRun)
        iManager.AcquireWakelockL(ComId());
    return iMayRun;
}

TBool CMngService::MayRunWhenOnline()
{
    // The qualified name picks the base check, so an override of MayRun can call this method
    // without looping.
    if (!CMngService::MayRun())
        return false;
    if (iManager.GetUser().State() == CZebUser::EOnline)
        return true;
    // The base check passed and took no reference, so this refusal takes its own for EndL to give
    // back.
    iMayRun = false;
    iManager.AcquireWakelockL(ComId());
    return false;
}

void* CMngService::GetIdAccessor(TInt /*aKind*/)
{
    return nullptr;
}

TInt CMngService::SetState(CMngServiceMethod* aState, TInt aDisposition) noexcept
{
    iState = aState;
    SetUniversalTime(iLastStateChange);
    return aDisposition;
}

TInt CMngService::SetStateWithTimeout(CMngServiceMethod* aState, TInt aDisposition,
                                      TInt aTimeout)
{
    iState = aState;
    iTimeout = aTimeout;
    // The running timer is dropped first, so the new period counts from this state change.
    iManager.CancelServiceTimer();
    iManager.StartServiceTimer(aTimeout);
    SetUniversalTime(iLastStateChange);
    return aDisposition;
}

TInt CMngService::ReleaseAndEndL(TInt /*aDisposition*/)
{
    iManager.ReleaseWakelockL(ComId());
    return SetState(nullptr, EDispositionFinished);
}

TInt CMngService::OnTimeoutL(TQelEnvelope& /*aEnvelope*/, TInt /*aDisposition*/)
{
    iManager.PostResetIndL(CPttResetInd::EResetConnection, true);
    return SetState(nullptr, EDispositionFailed);
}

// Owns the agent from the call on, also when it leaves.
CSMService* CSMService::NewL(CMngService* aAgent)
{
    std::unique_ptr<CMngService> agent(aAgent);
    if (aAgent == nullptr)
        User::Leave(KErrArgument);
    auto* self = new CSMService(aAgent);
    agent.release();
    return self;
}

CSMService::~CSMService()
{
    delete iAgent;
}

void CSMService::EndAgentL(TQelEnvelope& aEnvelope)
{
    // The record lets go of the agent before EndL, so the agent is deleted once, even if EndL
    // leaves.
    std::unique_ptr<CMngService> agent(iAgent);
    iAgent = nullptr;
    iState = agent->EndL(aEnvelope, iState);
    // A record is finished once its agent is gone, whatever EndL answered.
    if (!IsFinished())
        iState = EDispositionFinished;
}

TInt CSMService::Step(TQelEnvelope& aEnvelope)
{
    if (iAgent == nullptr)
        return iState;
    if (iState == EDispositionWaiting && iAgent->State() != nullptr) {
        if (aEnvelope.Id() == EPttCancelServiceInd)
            iState = iAgent->CancelL(aEnvelope, iState);
        else if (aEnvelope.Id() == ETimerExpiredInd)
            iState = iAgent->OnTimeoutL(aEnvelope, iState);
        // A cancel or timeout that leaves the agent waiting is still shown to its state.
        if (iState == EDispositionWaiting && iAgent->State() != nullptr)
            iState = iAgent->State()->HandleL(aEnvelope, iState);
    } else if (iState == EDispositionNew) {
        iState = iAgent->StartL(aEnvelope, iState);
    } else {
        return iState;
    }
    // A failed agent is ended too, so that it gives back what it holds.
    if (IsFinished())
        EndAgentL(aEnvelope);
    return iState;
}
