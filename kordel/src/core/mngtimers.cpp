/*
 * Runs the manager's service and idle timers on a timer task that can be started, replaced or
 * deleted while the timer records live on. Expiries come back to the manager as envelopes, and
 * ExpiredTimerId tells which timer ran out. Without a task, starting and cancelling do nothing.
 */
#include "core/mngtimers.h"

#include <memory>

#include "horlo/horlo.h"
#include "kordel/envelopeids.h"

// Both headers number these envelopes on their own; a mismatch would misroute expiries, so it
// fails the build.
static_assert(ETimerExpiredInd == Horlo::ETimerExpiredInd);
static_assert(EHorloStartedInd == Horlo::EHorloStartedInd);
static_assert(EHorloDestroyCnf == Horlo::EHorloDestroyCnf);

struct CMngTimers::TRecords
{
    TUserTimer iService;
    TUserTimer iIdle;
};

CMngTimers* CMngTimers::NewL(MEnvelopeHandler& aManager)
{
    auto self = std::unique_ptr<CMngTimers>(new CMngTimers(aManager));
    self->iRecords = new TRecords;
    return self.release();
}

CMngTimers::~CMngTimers()
{
    // The task goes first because its timers still refer to the records.
    DeleteTask();
    delete iRecords;
}

void CMngTimers::StartTaskL(CQelUtility* aUtility)
{
    DeleteTask();
    CHorlo* task = StartHorloL(&iManager, aUtility);
    void* horlo = nullptr;
    // The members are set only after this check, so a failed start leaves no task held.
    if (task->QueryInterface(KHorloInterfaceId, &horlo) != KErrNone) {
        DeleteHorlo(task);
        User::Leave(KErrNotSupported);
    }
    iTask = task;
    iHorlo = static_cast<MHorlo*>(horlo);
}

void CMngTimers::DeleteTask() noexcept
{
    // Deleting the records' task ends their timers; the records stay usable.
    CHorlo* task = iTask;
    // Cleared before the deletion, so a timer call made meanwhile finds no task.
    iTask = nullptr;
    iHorlo = nullptr;
    DeleteHorlo(task);
}

void CMngTimers::StartServiceTimerL(TInt aMilliseconds)
{
    if (iHorlo != nullptr)
        iHorlo->StartTimerL(KServiceTimerId, &iManager, aMilliseconds, iRecords->iService);
}

void CMngTimers::CancelServiceTimer() noexcept
{
    if (iHorlo != nullptr)
        iHorlo->CancelTimer(iRecords->iService);
}

TBool CMngTimers::IsServiceTimerArmed() const noexcept
{
    return iRecords->iService.IsArmed();
}

void CMngTimers::StartIdleTimerL(TInt aMilliseconds)
{
    if (iHorlo != nullptr)
        iHorlo->StartTimerL(KIdleTimerId, &iManager, aMilliseconds, iRecords->iIdle);
}

void CMngTimers::CancelIdleTimer() noexcept
{
    if (iHorlo != nullptr)
        iHorlo->CancelTimer(iRecords->iIdle);
}

TBool CMngTimers::IsIdleTimerArmed() const noexcept
{
    return iRecords->iIdle.IsArmed();
}

void CMngTimers::RegisterTimersL()
{
    if (iHorlo == nullptr)
        return;
    iHorlo->CreateTimerL(KServiceTimerId, &iManager, -1, iRecords->iService);
    iHorlo->CreateTimerL(KIdleTimerId, &iManager, -1, iRecords->iIdle);
}

void CMngTimers::CancelAllTimers() noexcept
{
    if (iHorlo != nullptr)
        iHorlo->CancelAllTimers();
}

// Leaves aTimerId untouched when it answers false, which includes an expiry without a payload.
TBool CMngTimers::ExpiredTimerId(const TQelEnvelope& aEnvelope, TUint64& aTimerId) noexcept
{
    const auto* expiry = aEnvelope.Id() == ETimerExpiredInd
                             ? aEnvelope.Payload<CTimerExpiredInd>()
                             : nullptr;
    if (expiry == nullptr)
        return false;
    aTimerId = expiry->iTimerId;
    return true;
}
