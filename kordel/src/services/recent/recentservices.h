// The server's recent list: taken and confirmed ('PT78'), marked read
// ('PT79'), and items deleted on the server ('PT80').
#pragma once

#include <memory>

#include "services/queuedservice.h"
#include "kordel/payloadbase.h"

class CSipRecentListReq;

// Derives from CMngService directly and brings its own EndL and CancelL, which pass on the
// disposition they are given.
class CSipRecentListReqService final : public CMngService
{
public:
    static CSipRecentListReqService* NewL(CPttManager& aManager, TInt aTimeout,
                                          const CSipRecentListReq& aList);
    // Defined in the source file, because deleting iList needs the complete type and this header
    // only declares it.
    ~CSipRecentListReqService() override;

    // Does the whole work and refuses, so the service is never queued.
    TBool MayRun() override;
    // Just ends the service, as the work belongs to MayRun.
    TInt StartL(TQelEnvelope& aEnvelope, TInt aDisposition) override;
    TInt EndL(TQelEnvelope& aEnvelope, TInt aDisposition) override;
    TInt CancelL(TQelEnvelope& aEnvelope, TInt aDisposition) override;

private:
    CSipRecentListReqService(CPttManager& aManager, TInt aTimeout) noexcept;

    std::unique_ptr<CSipRecentListReq> iList;
};

// Needs no wait handler, because StartL ends it straight after sending.
class CRecentListReadIndService final : public CQueuedService
{
public:
    static CRecentListReadIndService* NewL(CPttManager& aManager, TInt aTimeout,
                                           TUint64 aItemId);

    TInt StartL(TQelEnvelope& aEnvelope, TInt aDisposition) override;

private:
    CRecentListReadIndService(CPttManager& aManager, TInt aTimeout, TUint64 aItemId) noexcept;

    // StartL also copies this into the user's iLastReadItemId.
    TUint64 iItemId;
};

// With a user logged in, it stays active after StartL until the server confirms the deletion.
class CDeleteRecentItemService final : public CQueuedService
{
public:
    static CDeleteRecentItemService* NewL(CPttManager& aManager, TInt aTimeout,
                                          const TIdList64& aIds);

    TInt StartL(TQelEnvelope& aEnvelope, TInt aDisposition) override;

private:
    class XWaitDeleteRecentItemCnf final : public CMngServiceMethod
    {
    public:
        explicit XWaitDeleteRecentItemCnf(CDeleteRecentItemService& aService) noexcept
            : iService(aService)
        {
        }
        TInt HandleL(TQelEnvelope& aEnvelope, TInt aDisposition) override;

    private:
        // The service that contains this handler, so the reference cannot outlive its target.
        CDeleteRecentItemService& iService;
    };

    CDeleteRecentItemService(CPttManager& aManager, TInt aTimeout) noexcept;

    // Filled by NewL before the service is handed out, which lets StartL use it without a null
    // test.
    std::unique_ptr<TIdList64> iIds;
    XWaitDeleteRecentItemCnf iWait{*this};
};
