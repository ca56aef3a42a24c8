// The fetch service 'PT33': one message per run from the server, deciphered
// by the crypto worker, stored in the box, told to the client and only then
// acknowledged; the holder's box timer chains the runs until the server has
// nothing left.
#pragma once

#include <memory>

#include "kordel/mngservice.h"
#include "kordel/siprecords.h"

class CGetOffMsgReqService final : public CMngService
{
public:
    static constexpr TInt KAnswerTimeout = 60000;
    static constexpr TInt KDecryptTimeout = 10000;

    static CGetOffMsgReqService* NewL(CPttManager& aManager, TInt aTimeout, TUint32 aKind,
                                      TUint32 aSecond, TUint32 aThird, TBool aFlag);

    TInt StartL(TQelEnvelope& aEnvelope, TInt aDisposition) override;
    TInt EndL(TQelEnvelope& aEnvelope, TInt aDisposition) override;
    TInt CancelL(TQelEnvelope& aEnvelope, TInt aDisposition) override;

private:
    class XWaitSipGetMsgCnf final : public CMngServiceMethod
    {
    public:
        explicit XWaitSipGetMsgCnf(CGetOffMsgReqService& aService) noexcept : iService(aService) {}
        TInt HandleL(TQelEnvelope& aEnvelope, TInt aDisposition) override;

    private:
        CGetOffMsgReqService& iService;
    };
    class XWaitDecryptOffMsgCnf final : public CMngServiceMethod
    {
    public:
        explicit XWaitDecryptOffMsgCnf(CGetOffMsgReqService& aService) noexcept
            : iService(aService)
        {
        }
        TInt HandleL(TQelEnvelope& aEnvelope, TInt aDisposition) override;

    private:
        CGetOffMsgReqService& iService;
    };

    CGetOffMsgReqService(CPttManager& aManager, TInt aTimeout, TUint32 aKind, TUint32 aSecond,
                         TUint32 aThird, TBool aFlag) noexcept;
    TInt OnAnswerL(const CSipGetMsgCnf& aAnswer);
    TInt OnDecryptedL(TQelEnvelope& aEnvelope, TInt aDisposition);
    // Counts into the holder and its mark raised to the answer's.
    void KeepCountsL(const CSipGetMsgCnf& aAnswer);
    void AcknowledgeL(TUint32 aId);
    // The box timer again, unless a call is up (then it stops).
    void RestartDrainL();
    void PostIndicationL(TUint32 aId, TBool aFlag);

    TUint32 iKind;
    TUint32 iSecond;
    TUint32 iThird;
    TBool iFlag;
    std::unique_ptr<CSipGetMsgCnf> iAnswer;
    TUint32 iSequence = 0;
    XWaitSipGetMsgCnf iWaitSipGetMsgCnf{*this};
    XWaitDecryptOffMsgCnf iWaitDecryptOffMsgCnf{*this};
};

// The fetch answer a 4059 record carries, or null for another payload;
// leaves KErrArgument for a record without its fields.
CSipGetMsgCnf* GetMsgCnfOfL(const TQelEnvelope& aEnvelope);
