// The signature service 'PT43': the crypto worker checks a received
// message's signature and its signer's certificate (fetched from the server
// when the storage lacks it); the outcome becomes the message's sign status.
// A signature holds only when its signer's certificate names the message's
// sender.
#pragma once

#include <memory>

#include "kordel/mngservice.h"
#include "offmsg/services/waitstate.h"
#include "kordel/offmsg.h"

class CVerifySignOffMsgService final : public CMngService
{
public:
    // The signature is sound, but its certificate names someone other than
    // the sender.
    static constexpr TUint32 KSignStatusNotTheSender = 7;
    static constexpr TUint32 KSignStatusGood = 3;
    static constexpr TUint32 KSignStatusNoCertificate = 6;
    static constexpr TInt KWorkerTimeout = 10000;
    static constexpr TInt KServerTimeout = 20000;
    static constexpr TInt KCertificateTimeout = 120000;

    static CVerifySignOffMsgService* NewL(CPttManager& aManager, TInt aTimeout, TUint32 aId);

    TInt StartL(TQelEnvelope& aEnvelope, TInt aDisposition) override;
    TInt EndL(TQelEnvelope& aEnvelope, TInt aDisposition) override;
    TInt CancelL(TQelEnvelope& aEnvelope, TInt aDisposition) override;
    TInt OnTimeoutL(TQelEnvelope& aEnvelope, TInt aDisposition) override;

private:
    using XWait = XHandlerWait<CVerifySignOffMsgService>;

    CVerifySignOffMsgService(CPttManager& aManager, TInt aTimeout, TUint32 aId) noexcept;
    // 2111, 4045 "user/sign-certificate", 2115 and 2113.
    TInt OnSignerLookedUpL(TQelEnvelope& aEnvelope, TInt aDisposition);
    TInt OnServerCertificateL(TQelEnvelope& aEnvelope, TInt aDisposition);
    TInt OnSignatureCheckedL(TQelEnvelope& aEnvelope, TInt aDisposition);
    TInt OnCertificateCheckedL(TQelEnvelope& aEnvelope, TInt aDisposition);
    TInt CheckSignatureL();
    // Records aStatus (a good one only for a signer that is the sender),
    // answers the client and ends.
    TInt FinishL(TUint32 aStatus);
    TInt AnswerL(TUint32 aStatus);

    TUint32 iSequence = 0;
    TUint32 iId;
    std::unique_ptr<COffMsg> iMessage;
    // XWaitVerifyOffMsgSignatureCnf, XWaitSipSendDataMtSCnf,
    // XWaitCheckOffMsgSignatureCnf, XWaitVerifyCertificateCnf.
    XWait iWaitVerify{*this, &CVerifySignOffMsgService::OnSignerLookedUpL};
    XWait iWaitServer{*this, &CVerifySignOffMsgService::OnServerCertificateL};
    XWait iWaitCheck{*this, &CVerifySignOffMsgService::OnSignatureCheckedL};
    XWait iWaitCertificate{*this, &CVerifySignOffMsgService::OnCertificateCheckedL};
};
