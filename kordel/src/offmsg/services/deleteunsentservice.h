// The service 'PT52' that withdraws send requests still unsent, by content
// id: their entries leave the unsent list, their uploads stop, and
// attachments already on the server go there when no message of the request
// was sent.
#pragma once

#include <memory>

#include "kordel/mngservice.h"
#include "kordel/payloadbase.h"

class CDeleteUnsendOffMsgService final : public CMngService
{
public:
    static constexpr TInt KTimeout = 30000;

    static CDeleteUnsendOffMsgService* NewL(CPttManager& aManager, TInt aTimeout,
                                            const TIdList& aContentIds);

    TInt StartL(TQelEnvelope& aEnvelope, TInt aDisposition) override;
    TInt EndL(TQelEnvelope& aEnvelope, TInt aDisposition) override;
    TInt CancelL(TQelEnvelope& aEnvelope, TInt aDisposition) override;

private:
    class XWaitSipDeleteAttachmentCnf final : public CMngServiceMethod
    {
    public:
        explicit XWaitSipDeleteAttachmentCnf(CDeleteUnsendOffMsgService& aService) noexcept
            : iService(aService)
        {
        }
        TInt HandleL(TQelEnvelope& aEnvelope, TInt aDisposition) override;

    private:
        CDeleteUnsendOffMsgService& iService;
    };

    CDeleteUnsendOffMsgService(CPttManager& aManager, TInt aTimeout) noexcept;
    static void AddUniqueIdL(TIdList& aList, TUint32 aId);
    void StopUploadsL();
    TInt RemoveEntriesL();

    std::unique_ptr<TIdList> iContentIds;
    TIdList iToClean{8};
    TIdList iServerAttachments{8};
    TIdList iAllAttachments{8};
    XWaitSipDeleteAttachmentCnf iWait{*this};
};
