// The delete service 'PT34': the messages the manager moved to the box's
// deletion list go on the server (unless only local), their downloads stop,
// and they leave the box.
#pragma once

#include <memory>

#include "kordel/mngservice.h"
#include "kordel/payloadbase.h"

class CPttDeleteOffMsgReqService final : public CMngService
{
public:
    static constexpr TInt KServerTimeout = 30000;

    static CPttDeleteOffMsgReqService* NewL(CPttManager& aManager, TInt aTimeout,
                                            const TIdList& aIds, TBool aLocalOnly);

    TInt StartL(TQelEnvelope& aEnvelope, TInt aDisposition) override;
    TInt EndL(TQelEnvelope& aEnvelope, TInt aDisposition) override;
    TInt CancelL(TQelEnvelope& aEnvelope, TInt aDisposition) override;

private:
    class XWaitSipDeleteOffMsgCnf final : public CMngServiceMethod
    {
    public:
        explicit XWaitSipDeleteOffMsgCnf(CPttDeleteOffMsgReqService& aService) noexcept
            : iService(aService)
        {
        }
        TInt HandleL(TQelEnvelope& aEnvelope, TInt aDisposition) override;

    private:
        CPttDeleteOffMsgReqService& iService;
    };

    CPttDeleteOffMsgReqService(CPttManager& aManager, TInt aTimeout, TBool aLocalOnly) noexcept;
    void DeleteLocallyL();
    void PostAnswerL(const TIdList& aIds, TUint32 aResult, TUint32 aCause);

    std::unique_ptr<TIdList> iIds;
    TBool iLocalOnly;
    XWaitSipDeleteOffMsgCnf iWaitSipDeleteOffMsgCnf{*this};
};
