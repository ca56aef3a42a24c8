// The delivery service 'PT32': a message the server pushed is deciphered,
// stored, told to the client and reported delivered to its sender.
#pragma once

#include "kordel/mngservice.h"
#include "kordel/payloadbase.h"

class CSipRecord;

class CPttDeliverOffMsgStMIndService final : public CMngService
{
public:
    static constexpr TInt KTimeout = 10000;

    // The nine fields of the server's record; leaves KErrArgument for a
    // record without them.
    static CPttDeliverOffMsgStMIndService* NewL(CPttManager& aManager, TInt aTimeout,
                                                const CSipRecord& aRecord);

    TInt StartL(TQelEnvelope& aEnvelope, TInt aDisposition) override;
    TInt EndL(TQelEnvelope& aEnvelope, TInt aDisposition) override;
    TInt CancelL(TQelEnvelope& aEnvelope, TInt aDisposition) override;

private:
    class XWaitDecryptOffMsgCnf final : public CMngServiceMethod
    {
    public:
        explicit XWaitDecryptOffMsgCnf(CPttDeliverOffMsgStMIndService& aService) noexcept
            : iService(aService)
        {
        }
        TInt HandleL(TQelEnvelope& aEnvelope, TInt aDisposition) override;

    private:
        CPttDeliverOffMsgStMIndService& iService;
    };

    CPttDeliverOffMsgStMIndService(CPttManager& aManager, TInt aTimeout) noexcept;
    void ConstructL(const CSipRecord& aRecord);
    void ReportDeliveredL();

    TUint32 iId = 0;
    TOwnedText iSender;
    TOwnedText iRecipient;
    TUint32 iStatus = 0;
    TOwnedBytes iSent;
    TOwnedBytes iDelivered;
    TOwnedBytes iContent;
    TOwnedBytes iExpires;
    TUint32 iSequence = 0;
    XWaitDecryptOffMsgCnf iWaitDecryptOffMsgCnf{*this};
};
