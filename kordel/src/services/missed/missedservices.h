// The missed events: the server's list replaces the held one ('PT58'), the
// client reads it ('PT59'), marks it read ('PT60') or clears it ('PT61').
// Each finishes in its StartL.
#pragma once

#include "services/queuedservice.h"
#include "kordel/payloadbase.h"

class CMissedEventStM;

class CMissedEventServiceStM final : public CQueuedService
{
public:
    static CMissedEventServiceStM* NewL(CPttManager& aManager, TInt aTimeout,
                                        const RPointerArray<CMissedEventStM>& aEvents);
    TInt StartL(TQelEnvelope& aEnvelope, TInt aDisposition) override;

private:
    CMissedEventServiceStM(CPttManager& aManager, TInt aTimeout) noexcept;

    ROwnedArray<CMissedEventStM> iEvents;
};

class CGetMissedEventsService final : public CQueuedService
{
public:
    static CGetMissedEventsService* NewL(CPttManager& aManager, TInt aTimeout);
    TInt StartL(TQelEnvelope& aEnvelope, TInt aDisposition) override;

private:
    using CQueuedService::CQueuedService;
};

class CSetReadMissedEventsService final : public CQueuedService
{
public:
    static CSetReadMissedEventsService* NewL(CPttManager& aManager, TInt aTimeout);
    // Refused while the user is not registered.
    TBool MayRun() override;
    TInt StartL(TQelEnvelope& aEnvelope, TInt aDisposition) override;

private:
    using CQueuedService::CQueuedService;
};

class CClearMissedEventsService final : public CQueuedService
{
public:
    static CClearMissedEventsService* NewL(CPttManager& aManager, TInt aTimeout);
    TInt StartL(TQelEnvelope& aEnvelope, TInt aDisposition) override;

private:
    using CQueuedService::CQueuedService;
};
