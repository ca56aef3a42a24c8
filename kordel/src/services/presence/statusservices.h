// Presence: the server's status changes of users ('PT14') and of their
// sessions ('PT25') carried into the contacts and to the client, and the own
// presence the client sets ('PT26').
#pragma once

#include "services/queuedservice.h"
#include "kordel/payloadbase.h"

// Holds one user's status change from NewL until StartL runs. StartL treats it either as the own
// presence or as a change to contacts and participants, not as both.
class CStatusChangedIndService final : public CQueuedService
{
public:
    static CStatusChangedIndService* NewL(CPttManager& aManager, TInt aTimeout,
                                          const TDesC16& aAddress, TUint32 aConnectionStatus,
                                          TUint32 aPresenceStatus, TUint32 aClientType,
                                          TUint32 aLoginMethod, const STimeData& aStatusTime);

    TInt StartL(TQelEnvelope& aEnvelope, TInt aDisposition) override;
    TInt OnTimeoutL(TQelEnvelope& aEnvelope, TInt aDisposition) override;

    // False while the user's own address is empty.
    TBool IsOwnAddress() const;
    // True when a contact or a participant took the change.
    TBool UpdateContactStatusL();

private:
    CStatusChangedIndService(CPttManager& aManager, TInt aTimeout) noexcept;

    TOwnedText iAddress;
    TUint32 iConnectionStatus = 0;
    TUint32 iPresenceStatus = 0;
    TUint32 iClientType = 0;
    // Not fixed after NewL: UpdateContactStatusL sets it to 0 for a user contact with connection
    // status 2.
    TUint32 iLoginMethod = 0;
    // Passed through NPayload::CappedTime in NewL, so it may differ from the time that was handed
    // in.
    STimeData iStatusTime;
};

// Passes a session status to the client while a user is logged in, and stores it as well if the
// address belongs to a user contact.
class CSessionStatusChangedIndService final : public CQueuedService
{
public:
    static CSessionStatusChangedIndService* NewL(CPttManager& aManager, TInt aTimeout,
                                                 const TDesC16& aAddress, TUint32 aStatus);

    TInt StartL(TQelEnvelope& aEnvelope, TInt aDisposition) override;
    TInt OnTimeoutL(TQelEnvelope& aEnvelope, TInt aDisposition) override;

private:
    CSessionStatusChangedIndService(CPttManager& aManager, TInt aTimeout) noexcept;

    TOwnedText iAddress;
    TUint32 iStatus = 0;
};

// An accepted status keeps this service active after StartL, until iWait sees the response; a
// refused one ends it in StartL.
class CSetPresenceStatusService final : public CQueuedService
{
public:
    static CSetPresenceStatusService* NewL(CPttManager& aManager, TInt aTimeout,
                                           const TDesC16& aText, TUint32 aStatus);

    TInt StartL(TQelEnvelope& aEnvelope, TInt aDisposition) override;

private:
    class XWaitSipStatusChangedRsp final : public CMngServiceMethod
    {
    public:
        explicit XWaitSipStatusChangedRsp(CSetPresenceStatusService& aService) noexcept
            : iService(aService)
        {
        }
        TInt HandleL(TQelEnvelope& aEnvelope, TInt aDisposition) override;

    private:
        // Refers to the service that contains this handler as a member, so it stays valid for the
        // handler's whole life.
        CSetPresenceStatusService& iService;
    };

    CSetPresenceStatusService(CPttManager& aManager, TInt aTimeout) noexcept;
    // Covers the permission alone; StartL tests the upper limit before it calls this.
    TBool IsAllowedL() const;

    // May be empty after NewL; StartL then puts the user's own address here.
    TOwnedText iText;
    TUint32 iStatus = 0;
    // Bound to this very object, so a copied service would have a handler that still ends the old
    // one.
    XWaitSipStatusChangedRsp iWait{*this};
};
