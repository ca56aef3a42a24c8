// The timer task: one thread that keeps timer records and reports each
// expiry as envelope ETimerExpiredInd (4003) to the record's handler, with a
// CTimerExpiredInd payload carrying the timer id.
//
// Each arming of a record is stamped. A cancel, a new arming, CancelAllTimers
// and the task's end make the earlier stamps stale, and a stale expiry is
// dropped in the receiver's thread right before it would be processed, so a
// cancelled or re-armed timer never delivers an old expiry, even one that was
// already queued. A record is armed (Handle() not -1) from its arming until
// its expiry is delivered or it is cancelled.
//
// The task's envelopes (4003, 7002, 7004) carry no sender. Cancel the timers
// of a handler (or delete the task) before deleting the handler: the task
// posts to it from its own thread.
#pragma once

#include <atomic>
#include <memory>

#include "envoq/handler.h"
#include "envoq/utility.h"
#include "tardel/base.h"

constexpr TInt KHorloInterfaceId = 0x6000;
// The task's messages. The manager's catalogue names the same ids; these
// keep to a namespace so that both headers can be included together.
namespace Horlo {
constexpr TInt ETimerExpiredInd = 4003;
constexpr TInt EHorloStartedInd = 7002;
constexpr TInt EHorloDestroyCnf = 7004;
} // namespace Horlo

// Timer ids are 64-bit: an object's address may serve as one.
using TTimerId = TUint64;

struct THorloCore;

// A timer record, owned by the timer's user and handed to the task, which
// keeps its data for the timer in it. Deleting it cancels its timer.
class TUserTimer : public CBase
{
public:
    TUserTimer() noexcept = default;
    ~TUserTimer() override;

    // -1 while not armed; otherwise an id of the current arming.
    TInt64 Handle() const noexcept { return iHandle.load(std::memory_order_acquire); }
    TBool IsArmed() const noexcept { return Handle() != -1; }

private:
    friend struct THorloCore;
    std::atomic<TInt64> iHandle{-1};
    // The task the record is registered with, and its slot there.
    std::shared_ptr<THorloCore> iCore;
    TInt iSlot = -1;
};

// The payload of ETimerExpiredInd.
class CTimerExpiredInd : public CBase, public MEnvelopeGuard
{
public:
    CTimerExpiredInd(TTimerId aTimerId, std::shared_ptr<THorloCore> aCore, TInt aSlot,
                     TInt64 aStamp) noexcept;

    TTimerId iTimerId;

private:
    TBool Admit(const TQelEnvelope& aEnvelope) noexcept override;

    std::shared_ptr<THorloCore> iCore;
    TInt iSlot;
    TInt64 iStamp;
};

// The timer task's interface (query id 0x6000).
class MHorlo
{
public:
    // Arms aTimer to expire once after aMilliseconds (-1: never) with
    // aTimerId, to aHandler, replacing an earlier arming. A record met for
    // the first time is registered with aMilliseconds as its period.
    virtual void StartTimerL(TTimerId aTimerId, MEnvelopeHandler* aHandler, TInt aMilliseconds,
                             TUserTimer& aTimer) = 0;
    // Arms a registered record again for its registered period; nothing for
    // a record that was never registered or after DestroyL.
    virtual void ArmTimer(TUserTimer& aTimer) = 0;
    // Disarms; harmless on an idle record.
    virtual void CancelTimer(TUserTimer& aTimer) = 0;
    // Registers aTimer with its id, handler and period (-1: never expires)
    // without arming it; an armed record is cancelled.
    virtual void CreateTimerL(TTimerId aTimerId, MEnvelopeHandler* aHandler, TInt aMilliseconds,
                              TUserTimer& aTimer) = 0;
    virtual void CancelAllTimers() = 0;
    // Cancels every timer and ends the task's thread, then answers
    // EHorloDestroyCnf to aHandler. Later starts leave KErrGeneral.
    virtual void DestroyL(MEnvelopeHandler* aHandler) = 0;

protected:
    ~MHorlo() = default;
};

// The object StartHorloL returns.
class CHorlo : public CBase
{
public:
    // KErrNone with the interface for KHorloInterfaceId; KErrNotSupported
    // (and null) for any other id.
    virtual TInt QueryInterface(TInt aId, void** aInterface) = 0;
};

// Starts the task and posts EHorloStartedInd to aHandler. Errors the task
// meets in its thread are reported to aUtility under the id 'HRLO'.
CHorlo* StartHorloL(MEnvelopeHandler* aHandler, CQelUtility* aUtility);
// Deletes the task (null is ignored); its timers never expire afterwards.
void DeleteHorlo(CHorlo* aHorlo) noexcept;
