// The certificate service by message id 'PT45': answers 2126 with the
// certificate of a received message's signer (or its certification path),
// from the storage through the crypto worker, else from the server, whose
// certificate the storage then keeps.
#pragma once

#include <memory>

#include "kordel/mngservice.h"
#include "kordel/offmsg.h"
#include "offmsg/services/signercertificate.h"

class CGetCertificateReqServiceByMsgId final : public CMngService
{
public:
    static constexpr TInt KWorkerTimeout = 120000;
    static constexpr TInt KServerTimeout = 20000;

    static CGetCertificateReqServiceByMsgId* NewL(CPttManager& aManager, TInt aTimeout,
                                                  TUint32 aId, TBool aPath);

    TInt StartL(TQelEnvelope& aEnvelope, TInt aDisposition) override;
    TInt EndL(TQelEnvelope& aEnvelope, TInt aDisposition) override;
    TInt CancelL(TQelEnvelope& aEnvelope, TInt aDisposition) override;

private:
    class XWaitGetCertificateCnf final : public CMngServiceMethod
    {
    public:
        explicit XWaitGetCertificateCnf(CGetCertificateReqServiceByMsgId& aService) noexcept
            : iService(aService)
        {
        }
        TInt HandleL(TQelEnvelope& aEnvelope, TInt aDisposition) override;

    private:
        CGetCertificateReqServiceByMsgId& iService;
    };
    class XWaitSipSendDataMtSCnf final : public CMngServiceMethod
    {
    public:
        explicit XWaitSipSendDataMtSCnf(CGetCertificateReqServiceByMsgId& aService) noexcept
            : iService(aService)
        {
        }
        TInt HandleL(TQelEnvelope& aEnvelope, TInt aDisposition) override;

    private:
        CGetCertificateReqServiceByMsgId& iService;
    };

    CGetCertificateReqServiceByMsgId(CPttManager& aManager, TInt aTimeout, TUint32 aId,
                                     TBool aPath) noexcept;
    // The answer with aCertificate (null: an empty one); ends.
    TInt AnswerL(const CBaseCertificate* aCertificate);

    TUint32 iId;
    TBool iPath;
    std::unique_ptr<COffMsg> iMessage;
    TUint32 iSequence = 0;
    TSignerId iSigner;
    XWaitGetCertificateCnf iWaitGetCertificateCnf{*this};
    XWaitSipSendDataMtSCnf iWaitSipSendDataMtSCnf{*this};
};
