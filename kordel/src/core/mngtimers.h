// The manager's two timers and its hold on the timer task. The timer task's
// header is read only here: its envelope names clash with the catalogue's.
#pragma once

#include "envoq/envelope.h"
#include "envoq/handler.h"
#include "tardel/base.h"

class CHorlo;
class CQelUtility;
class MHorlo;

constexpr TUint64 KServiceTimerId = 0x1000;
constexpr TUint64 KSessionManagerTimerId = 0x1001;
constexpr TUint64 KMsgBoxTimerId = 0x1004;
constexpr TUint64 KIdleTimerId = 0x1005;

class CMngTimers final : public CBase
{
public:
    static CMngTimers* NewL(MEnvelopeHandler& aManager);
    // Cancels both timers, then deletes the task.
    ~CMngTimers() override;

    // Starts the timer task for the manager; a task held before is deleted.
    void StartTaskL(CQelUtility* aUtility);
    MHorlo* Task() const noexcept { return iHorlo; }
    void DeleteTask() noexcept;

    // Each does nothing without a task.
    void StartServiceTimerL(TInt aMilliseconds);
    void CancelServiceTimer() noexcept;
    TBool IsServiceTimerArmed() const noexcept;
    void StartIdleTimerL(TInt aMilliseconds);
    void CancelIdleTimer() noexcept;
    TBool IsIdleTimerArmed() const noexcept;
    // Registers both records with no period.
    void RegisterTimersL();
    void CancelAllTimers() noexcept;

    // The timer id that an expiry envelope carries; false for another
    // envelope.
    static TBool ExpiredTimerId(const TQelEnvelope& aEnvelope, TUint64& aTimerId) noexcept;

private:
    explicit CMngTimers(MEnvelopeHandler& aManager) noexcept : iManager(aManager) {}
    struct TRecords;

    MEnvelopeHandler& iManager;
    TRecords* iRecords = nullptr;
    CHorlo* iTask = nullptr;
    MHorlo* iHorlo = nullptr;
};
