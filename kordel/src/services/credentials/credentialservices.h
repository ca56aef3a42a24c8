// Changes of the user's secrets: the account password on the server
// ('PT22'), a PIN of the security session ('PT28') and the shared key of the
// security context that the server hands out ('PT65').
#pragma once

#include <memory>

#include "services/queuedservice.h"
#include "kordel/payloadbase.h"

class CSipChangeSharedKeyReq;

class CChangePasswordService final : public CQueuedService
{
public:
    // The cause of a success whose offline-message token could not be moved
    // to the new password: the token is still under the old one.
    static constexpr TUint32 KCauseTokenNotChanged = 1;

    static CChangePasswordService* NewL(CPttManager& aManager, TInt aTimeout,
                                        const TDesC16& aOldPassword, const TDesC16& aNewPassword);
    ~CChangePasswordService() override;

    TInt StartL(TQelEnvelope& aEnvelope, TInt aDisposition) override;

private:
    class XWaitSipChangePasswordCnf final : public CMngServiceMethod
    {
    public:
        explicit XWaitSipChangePasswordCnf(CChangePasswordService& aService) noexcept
            : iService(aService)
        {
        }
        TInt HandleL(TQelEnvelope& aEnvelope, TInt aDisposition) override;

    private:
        CChangePasswordService& iService;
    };

    CChangePasswordService(CPttManager& aManager, TInt aTimeout) noexcept;
    // The software token follows the new password: true when it did or
    // there was none to move.
    TBool ReprotectTokenL();
    void PostAnswerL(TUint32 aResult, TUint32 aCause);

    TOwnedText iOldPassword;
    TOwnedText iNewPassword;
    TOwnedBytes iOldUtf8;
    TOwnedBytes iNewUtf8;
    XWaitSipChangePasswordCnf iWait{*this};
};

class CChangePinService final : public CMngService
{
public:
    static CChangePinService* NewL(CPttManager& aManager, TInt aTimeout, const TDesC16& aOldPin,
                                   const TDesC16& aNewPin, TBool aSecondPin);
    ~CChangePinService() override;

    TInt StartL(TQelEnvelope& aEnvelope, TInt aDisposition) override;
    TInt EndL(TQelEnvelope& aEnvelope, TInt aDisposition) override;
    TInt CancelL(TQelEnvelope& aEnvelope, TInt aDisposition) override;

    // The cause the client gets for a session object's answer.
    static TUint32 CauseOf(TInt aResult) noexcept;

private:
    CChangePinService(CPttManager& aManager, TInt aTimeout, TBool aSecondPin) noexcept;
    void PostAnswerL(TUint32 aResult, TUint32 aCause);

    TOwnedText iOldPin;
    TOwnedText iNewPin;
    TBool iSecondPin;
};

class CChangeSharedKeyService final : public CQueuedService
{
public:
    static CChangeSharedKeyService* NewL(CPttManager& aManager, TInt aTimeout,
                                         const CSipChangeSharedKeyReq& aRequest);
    ~CChangeSharedKeyService() override;

    TBool MayRun() override;
    TInt StartL(TQelEnvelope& aEnvelope, TInt aDisposition) override;
    TInt OnTimeoutL(TQelEnvelope& aEnvelope, TInt aDisposition) override;

private:
    CChangeSharedKeyService(CPttManager& aManager, TInt aTimeout) noexcept;

    std::unique_ptr<CSipChangeSharedKeyReq> iRequest;
};
