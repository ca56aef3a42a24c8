// The device start-up service 'PT07', queued by the boot: it starts the timer
// task and the SIP stack, creates the settings handler, reports the boot to
// the client and takes the client's initialisation values.
#pragma once

#include "kordel/mngservice.h"

class CDeviceInitService final : public CMngService
{
public:
    // aToSessions: go on to the session service once the client's values
    // are in.
    static CDeviceInitService* NewL(CPttManager& aManager, TInt aTimeout, TBool aToSessions);

    TInt StartL(TQelEnvelope& aEnvelope, TInt aDisposition) override;
    TInt EndL(TQelEnvelope& aEnvelope, TInt aDisposition) override;
    TInt CancelL(TQelEnvelope& aEnvelope, TInt aDisposition) override;
    TInt OnTimeoutL(TQelEnvelope& aEnvelope, TInt aDisposition) override;

private:
    class XWaitTimerTask final : public CMngServiceMethod
    {
    public:
        explicit XWaitTimerTask(CDeviceInitService& aService) noexcept : iService(aService) {}
        TInt HandleL(TQelEnvelope& aEnvelope, TInt aDisposition) override;

    private:
        CDeviceInitService& iService;
    };
    class XWaitSipStack final : public CMngServiceMethod
    {
    public:
        explicit XWaitSipStack(CDeviceInitService& aService) noexcept : iService(aService) {}
        TInt HandleL(TQelEnvelope& aEnvelope, TInt aDisposition) override;

    private:
        CDeviceInitService& iService;
    };
    class XWaitClientValues final : public CMngServiceMethod
    {
    public:
        explicit XWaitClientValues(CDeviceInitService& aService) noexcept : iService(aService) {}
        TInt HandleL(TQelEnvelope& aEnvelope, TInt aDisposition) override;

    private:
        CDeviceInitService& iService;
    };

    CDeviceInitService(CPttManager& aManager, TInt aTimeout, TBool aToSessions) noexcept;
    void PostBootAnswerL(TBool aOk);
    TInt FailL();

    TBool iToSessions;
    XWaitTimerTask iWaitTimerTask{*this};
    XWaitSipStack iWaitSipStack{*this};
    XWaitClientValues iWaitClientValues{*this};
};
