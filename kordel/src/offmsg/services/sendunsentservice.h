// The send service 'PT37': the oldest unsent message ready to go is
// enveloped by the crypto worker for its recipient's certificate (fetched
// from the server when the message has none) and sent; the outcome goes to
// the client, and the next unsent entry follows.
#pragma once

#include <memory>

#include "kordel/attachmentbase.h"
#include "kordel/mngservice.h"
#include "offmsg/services/waitstate.h"
#include "kordel/offmsg.h"
#include "kordel/payloadbase.h"

class CSendUnsendOffMsgReqService final : public CMngService
{
public:
    static constexpr TInt KServerTimeout = 30000;
    static constexpr TInt KEncryptTimeout = 120000;
    // Causes of 2083 beside the server's own.
    static constexpr TUint32 KCauseFailed = 1000;
    // Sent, but enveloped without the recipient's certificate (the server
    // has none): the recipient cannot read it.
    static constexpr TUint32 KCauseSentWithoutCertificate = 1001;
    // Not sent: the recipient's certificate was refused, or the server's is
    // not the recipient's.
    static constexpr TUint32 KCauseCertificateRefused = 1002;

    static CSendUnsendOffMsgReqService* NewL(CPttManager& aManager, TInt aTimeout);

    TInt StartL(TQelEnvelope& aEnvelope, TInt aDisposition) override;
    TInt EndL(TQelEnvelope& aEnvelope, TInt aDisposition) override;
    TInt CancelL(TQelEnvelope& aEnvelope, TInt aDisposition) override;
    TInt OnTimeoutL(TQelEnvelope& aEnvelope, TInt aDisposition) override;

private:
    using XWait = XHandlerWait<CSendUnsendOffMsgReqService>;

    enum TSecurityKind : TUint32
    {
        EForCertificate = 2,
        EWithoutCertificate = 6,
    };

    CSendUnsendOffMsgReqService(CPttManager& aManager, TInt aTimeout) noexcept;
    TInt OnCertificateL(TQelEnvelope& aEnvelope, TInt aDisposition);
    TInt OnEncryptedL(TQelEnvelope& aEnvelope, TInt aDisposition);
    TInt OnSentL(TQelEnvelope& aEnvelope, TInt aDisposition);
    // The sign mode, the uploaded attachments and the security kind.
    void PrepareL(TSecurityKind aKind);
    // Posts the encryption; the disposition, and the state to wait in.
    TInt RequestEncryptionL(const TDesC8& aCertificate, TSecurityKind aKind);
    // Sends the message in aEnvelope and waits for the server's answer.
    TInt SendL(const TDesC8& aEnvelope);
    // 2083 (2, aCause), the entry removed with 2140, the next one asked for.
    TInt DropL(TUint32 aCause);
    void PostAnswerL(TUint32 aResult, TUint32 aCause, TUint32 aServerId, const TDesC8& aTime);
    void PostRemovedL();

    std::unique_ptr<COffMsg> iMessage;
    TUint32 iEncryptionNumber = 0;
    TUint32 iSignMode = 1;
    TUint32 iDataNumber = 0;
    TSecurityKind iKind = EForCertificate;
    ROwnedArray<CAttachmentBase> iRecords;
    TUint32 iId = 0;
    // XWaitSipSendDataMtSCnf, XWaitEncryptOffMsgCnf, XWaitSipSendOffMsgCnf.
    XWait iWaitCertificate{*this, &CSendUnsendOffMsgReqService::OnCertificateL};
    XWait iWaitEncrypt{*this, &CSendUnsendOffMsgReqService::OnEncryptedL};
    XWait iWaitSent{*this, &CSendUnsendOffMsgReqService::OnSentL};
};
