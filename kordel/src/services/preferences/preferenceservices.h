// Client settings passed to the server: the user's preferences ('PT67'),
// sent again after the next registration when their confirmation was lost,
// and the push identification ('PT68').
#pragma once

#include <memory>

#include "services/queuedservice.h"
#include "kordel/payloadbase.h"

class CAppExUserPreferencesMtSReq;

class CUserPreferencesMtSReqService final : public CQueuedService
{
public:
    static CUserPreferencesMtSReqService* NewL(CPttManager& aManager, TInt aTimeout,
                                               const CAppExUserPreferencesMtSReq& aRequest);
    ~CUserPreferencesMtSReqService() override;

    // A new service with this one's time-out and a copy of its request.
    CUserPreferencesMtSReqService* CloneL() const;
    const CAppExUserPreferencesMtSReq& Request() const noexcept { return *iRequest; }

    TInt StartL(TQelEnvelope& aEnvelope, TInt aDisposition) override;
    TInt OnTimeoutL(TQelEnvelope& aEnvelope, TInt aDisposition) override;

private:
    class XWaitSipUserPreferencesMtSCnf final : public CMngServiceMethod
    {
    public:
        explicit XWaitSipUserPreferencesMtSCnf(CUserPreferencesMtSReqService& aService) noexcept
            : iService(aService)
        {
        }
        TInt HandleL(TQelEnvelope& aEnvelope, TInt aDisposition) override;

    private:
        CUserPreferencesMtSReqService& iService;
    };

    CUserPreferencesMtSReqService(CPttManager& aManager, TInt aTimeout) noexcept;

    TInt iCreatedTimeout;
    std::unique_ptr<CAppExUserPreferencesMtSReq> iRequest;
    XWaitSipUserPreferencesMtSCnf iWait{*this};
};

class CRegisterPushIdService final : public CQueuedService
{
public:
    // The time an answer may take: a lost one would hold the whole queue.
    static constexpr TInt KAnswerTimeout = 20000;

    static CRegisterPushIdService* NewL(CPttManager& aManager, TInt aTimeout,
                                        const TDesC16& aPushId);

    TInt StartL(TQelEnvelope& aEnvelope, TInt aDisposition) override;

private:
    class XWaitPttManagerRegisterCnf final : public CMngServiceMethod
    {
    public:
        explicit XWaitPttManagerRegisterCnf(CRegisterPushIdService& aService) noexcept
            : iService(aService)
        {
        }
        TInt HandleL(TQelEnvelope& aEnvelope, TInt aDisposition) override;

    private:
        CRegisterPushIdService& iService;
    };

    CRegisterPushIdService(CPttManager& aManager, TInt aTimeout) noexcept;

    TOwnedText iPushId;
    XWaitPttManagerRegisterCnf iWait{*this};
};
