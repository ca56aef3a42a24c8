// The send request 'PT31': one unsent message per recipient, sharing one
// content id, with the new attachments queued for upload; the sending of
// unsent messages then takes them up.
#pragma once

#include <memory>

#include "kordel/mngservice.h"
#include "kordel/payloadbase.h"
#include "kvcommon/timedata.h"

class CAppExSendOffMsgReq;

class CAppExSendOffMsgReqService final : public CMngService
{
public:
    // Not ready, no recipient, or files without the permission.
    static constexpr TUint32 KCauseRefused = 1000;

    static CAppExSendOffMsgReqService* NewL(CPttManager& aManager, TInt aTimeout,
                                            const CAppExSendOffMsgReq& aRequest);

    TInt StartL(TQelEnvelope& aEnvelope, TInt aDisposition) override;
    TInt EndL(TQelEnvelope& aEnvelope, TInt aDisposition) override;
    TInt CancelL(TQelEnvelope& aEnvelope, TInt aDisposition) override;
    TInt OnTimeoutL(TQelEnvelope& aEnvelope, TInt aDisposition) override;

private:
    CAppExSendOffMsgReqService(CPttManager& aManager, TInt aTimeout) noexcept;
    void ConstructL(const CAppExSendOffMsgReq& aRequest);
    TInt RefuseL(TUint32 aCause);

    TUint32 iId = 0;
    ROwnedArray<HBufC16> iRecipients;
    TOwnedText iText;
    TUint32 iStatus = 0;
    ROwnedArray<HBufC16> iPaths;
    std::unique_ptr<TIdList> iForwarded;
    STimeData iExpiration;
};
