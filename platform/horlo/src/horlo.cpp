/*
 * Puts the public timer interface in front of THorloCore, which does the work and is shared by the
 * task object, its registered records, the undelivered expiries and the running thread. The
 * methods take the core's lock, check the state and then register, arm or disarm a slot. An expiry
 * comes back through CTimerExpiredInd, which asks the core whether its stamp still counts. Ending
 * the task disarms the timers first and then stops the thread.
 */
#include <memory>

#include "horlocore.h"

namespace {

class CHorloTask : public CHorlo, public MHorlo
{
public:
    explicit CHorloTask(std::shared_ptr<THorloCore> aCore) noexcept : iCore(std::move(aCore)) {}
    ~CHorloTask() override
    {
        CancelAllTimers();
        iCore->StopThread();
    }

    TInt QueryInterface(TInt aId, void** aInterface) override
    {
        const TBool offered = aId == KHorloInterfaceId;
        if (aInterface != nullptr)
            *aInterface = offered ? static_cast<MHorlo*>(this) : nullptr;
        return offered ? KErrNone : KErrNotSupported;
    }

    void StartTimerL(TTimerId aTimerId, MEnvelopeHandler* aHandler, TInt aMilliseconds,
                     TUserTimer& aTimer) override
    {
        // Done before this core's lock is taken, because it locks the other core: holding both
        // could deadlock two threads that move records in opposite directions.
        iCore->LeaveOtherTask(aTimer);
        std::lock_guard lock(iCore->iLock);
        CheckLiveL(aHandler);
        // With true, a known record keeps its period: created with 500 and started with 20, it
        // expires after 20 ms, and a later ArmTimer uses 500.
        iCore->RegisterL(aTimer, aTimerId, aHandler, aMilliseconds, true);
        iCore->Arm(*iCore->SlotOf(aTimer), aMilliseconds);
    }

    void ArmTimer(TUserTimer& aTimer) override
    {
        std::lock_guard lock(iCore->iLock);
        THorloCore::TSlot* slot = iCore->SlotOf(aTimer);
        if (slot != nullptr && !iCore->iDestroyed)
            iCore->Arm(*slot, slot->iPeriod);
    }

    void CancelTimer(TUserTimer& aTimer) override
    {
        std::lock_guard lock(iCore->iLock);
        if (THorloCore::TSlot* slot = iCore->SlotOf(aTimer))
            iCore->Disarm(*slot);
    }

    void CreateTimerL(TTimerId aTimerId, MEnvelopeHandler* aHandler, TInt aMilliseconds,
                      TUserTimer& aTimer) override
    {
        iCore->LeaveOtherTask(aTimer);
        std::lock_guard lock(iCore->iLock);
        CheckLiveL(aHandler);
        iCore->RegisterL(aTimer, aTimerId, aHandler, aMilliseconds, false);
        iCore->Disarm(*iCore->SlotOf(aTimer));
    }

    void CancelAllTimers() override
    {
        std::lock_guard lock(iCore->iLock);
        for (THorloCore::TSlot& slot : iCore->iSlots) {
            // A slot without a record is free. Disarmed records stay registered and can be armed
            // again.
            if (slot.iRecord != nullptr)
                iCore->Disarm(slot);
        }
    }

    void DestroyL(MEnvelopeHandler* aHandler) override
    {
        {
            std::lock_guard lock(iCore->iLock);
            // Set before the cancelling: arming tests this flag under the same lock, so no timer
            // can slip in between.
            iCore->iDestroyed = true;
        }
        CancelAllTimers();
        iCore->StopThread();
        if (aHandler != nullptr)
            aHandler->PostMsgL(Horlo::EHorloDestroyCnf, nullptr, 0, 0);
    }

private:
    // Call with iLock held, so that iDestroyed cannot change before the caller has armed or
    // registered the record.
    void CheckLiveL(const MEnvelopeHandler* aHandler) const
    {
        if (iCore->iDestroyed)
            User::Leave(KErrGeneral);
        if (aHandler == nullptr)
            User::Leave(KErrArgument);
    }

    std::shared_ptr<THorloCore> iCore;
};

} // namespace

TUserTimer::~TUserTimer()
{
    // The copy keeps the core and its mutex alive until the lock is released, since Unregister
    // drops the record's own reference, perhaps the last one.
    if (std::shared_ptr<THorloCore> core = iCore) {
        std::lock_guard lock(core->iLock);
        core->Unregister(*this);
    }
}

CTimerExpiredInd::CTimerExpiredInd(TTimerId aTimerId, std::shared_ptr<THorloCore> aCore,
                                   TInt aSlot, TInt64 aStamp) noexcept
    : iTimerId(aTimerId), iCore(std::move(aCore)), iSlot(aSlot), iStamp(aStamp)
{
}

// Admits a stamp at most once, because a successful TakeExpiry also disarms the slot.
TBool CTimerExpiredInd::Admit(const TQelEnvelope& /*aEnvelope*/) noexcept
{
    return iCore->TakeExpiry(iSlot, iStamp);
}

CHorlo* StartHorloL(MEnvelopeHandler* aHandler, CQelUtility* aUtility)
{
    if (aHandler == nullptr)
        User::Leave(KErrArgument);
    auto core = std::make_shared<THorloCore>(aUtility);
    // Owned here until release, so a leave from the calls below deletes the task, whose destructor
    // stops a thread already started.
    std::unique_ptr<CHorloTask> task(new CHorloTask(core));
    core->StartThread();
    aHandler->PostMsgL(Horlo::EHorloStartedInd, nullptr, 0, 0);
    return task.release();
}

void DeleteHorlo(CHorlo* aHorlo) noexcept
{
    delete aHorlo;
}
