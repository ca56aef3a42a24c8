// Read marks and status reports: 'PT36' puts a read mark for a received
// message into the unsent list, 'PT63' sends the newest mark to the server
// as a read report and stores the read time once the server confirms it,
// 'PT35' takes the server's delivery and read reports for the user's sent
// messages.
#pragma once

#include "kordel/mngservice.h"
#include "kordel/payloadbase.h"

// The offline-message id accessor (kind 2) of a service.
class MGetOffMsgId
{
public:
    virtual TUint32 GetOffMsgId() = 0;

protected:
    ~MGetOffMsgId() = default;
};

inline constexpr TInt KOffMsgIdAccessor = 2;

class COffMsgReadService final : public CMngService, private MGetOffMsgId
{
public:
    static COffMsgReadService* NewL(CPttManager& aManager, TInt aTimeout, TUint32 aId);

    TInt StartL(TQelEnvelope& aEnvelope, TInt aDisposition) override;
    TInt EndL(TQelEnvelope& aEnvelope, TInt aDisposition) override;
    TInt CancelL(TQelEnvelope& aEnvelope, TInt aDisposition) override;
    TInt OnTimeoutL(TQelEnvelope& aEnvelope, TInt aDisposition) override;
    void* GetIdAccessor(TInt aKind) override;

private:
    COffMsgReadService(CPttManager& aManager, TInt aTimeout, TUint32 aId) noexcept;
    TUint32 GetOffMsgId() override { return iId; }

    TUint32 iId;
};

class COffMsgSendUnsendSetAsReadService final : public CMngService, private MGetOffMsgId
{
public:
    static constexpr TInt KTimeout = 30000;

    static COffMsgSendUnsendSetAsReadService* NewL(CPttManager& aManager, TInt aTimeout);

    TInt StartL(TQelEnvelope& aEnvelope, TInt aDisposition) override;
    TInt EndL(TQelEnvelope& aEnvelope, TInt aDisposition) override;
    TInt CancelL(TQelEnvelope& aEnvelope, TInt aDisposition) override;
    TInt OnTimeoutL(TQelEnvelope& aEnvelope, TInt aDisposition) override;
    void* GetIdAccessor(TInt aKind) override;

private:
    class XWaitPttStatusReportOffMsgStMInd final : public CMngServiceMethod
    {
    public:
        explicit XWaitPttStatusReportOffMsgStMInd(
            COffMsgSendUnsendSetAsReadService& aService) noexcept
            : iService(aService)
        {
        }
        TInt HandleL(TQelEnvelope& aEnvelope, TInt aDisposition) override;

    private:
        COffMsgSendUnsendSetAsReadService& iService;
    };

    COffMsgSendUnsendSetAsReadService(CPttManager& aManager, TInt aTimeout) noexcept;
    TUint32 GetOffMsgId() override { return iMarkedId; }
    void PostAnswerL(TUint32 aResult, TUint32 aCause);
    TInt DropMarkL();

    TUint32 iMarkedId = 0;
    TUint32 iMarkId = 0;
    XWaitPttStatusReportOffMsgStMInd iWait{*this};
};

class CPttStatusReportOffMsgStMIndService final : public CMngService
{
public:
    // The fields of the server's report (message id, mark low and high,
    // status bits, time); leaves KErrArgument for a record without them.
    static CPttStatusReportOffMsgStMIndService* NewL(CPttManager& aManager, TInt aTimeout,
                                                     TUint32 aId, TUint32 aMarkLow,
                                                     TUint32 aMarkHigh, TUint32 aStatus,
                                                     const TDesC8& aTime);

    TInt StartL(TQelEnvelope& aEnvelope, TInt aDisposition) override;
    TInt EndL(TQelEnvelope& aEnvelope, TInt aDisposition) override;
    TInt CancelL(TQelEnvelope& aEnvelope, TInt aDisposition) override;
    TInt OnTimeoutL(TQelEnvelope& aEnvelope, TInt aDisposition) override;

private:
    CPttStatusReportOffMsgStMIndService(CPttManager& aManager, TInt aTimeout) noexcept;

    TUint32 iId = 0;
    TUint64 iMark = 0;
    TUint32 iStatus = 0;
    TOwnedBytes iTime;
};

// Raises the holder's 64-bit mark to aMark when that is greater.
void RaiseMark(CPttManager& aManager, TUint64 aMark) noexcept;
