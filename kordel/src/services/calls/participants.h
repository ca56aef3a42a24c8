// The small services that keep a session's call state and participants in
// step with the server: ringing 'PT77', a participant joining 'PT76' or
// leaving 'PT21', and the own user leaving 'PT20'.
#pragma once

#include "kordel/contactitem.h"
#include "kordel/guid.h"
#include "kordel/mngservice.h"
#include "kordel/payloadbase.h"
#include "services/calls/callutil.h"

class CPttItemList;

// The constructor takes just the manager and the timeout, so whatever else the service needs, the
// session and the address, has to be put in by NewL before the service runs.
class CPttRingingService final : public CMngService
{
public:
    // The same bit is declared again in CPttSecuringReqService, which clears it once a participant
    // is secured: a status of 0x04 becomes 0x08. Change both constants together.
    static constexpr TInt32 KRingingBit = 0x04;

    static CPttRingingService* NewL(CPttManager& aManager, TInt aTimeout, const TGuid& aSession,
                                    const TDesC16& aAddress);

    TInt StartL(TQelEnvelope& aEnvelope, TInt aDisposition) override;
    TInt EndL(TQelEnvelope& aEnvelope, TInt aDisposition) override;
    TInt CancelL(TQelEnvelope& aEnvelope, TInt aDisposition) override;
    TBool MayRun() override;
    void* GetIdAccessor(TInt aKind) override { return iGetSessionId.For(aKind); }

private:
    explicit CPttRingingService(CPttManager& aManager, TInt aTimeout) noexcept;

    TGuid iSession;
    // Built from iSession, so iSession has to stay declared above it: members are initialised in
    // the order of their declaration. The other services here rely on the same order.
    TGuidAccessor iGetSessionId{iSession};
    TOwnedText iAddress;
    TBool iRefused = false;
};

class CUserJoinedIndService final : public CInstantCallService
{
public:
    static CUserJoinedIndService* NewL(CPttManager& aManager, TInt aTimeout,
                                       const TContactItem& aItem, const TGuid& aSession,
                                       TUint32 aValue);

    TInt StartL(TQelEnvelope& aEnvelope, TInt aDisposition) override;
    TBool MayRun() override;
    void* GetIdAccessor(TInt aKind) override { return iGetSessionId.For(aKind); }

private:
    explicit CUserJoinedIndService(CPttManager& aManager, TInt aTimeout) noexcept;
    void UpdateParticipantL(CPttItemList& aParticipants, const TContactItem* aContact);

    // A whole contact item held by value, so the service does not lean on the lifetime of the item
    // handed to NewL. The leaving service below keeps just the base part.
    TContactItem iItem;
    TGuid iSession;
    TGuidAccessor iGetSessionId{iSession};
    TUint32 iValue = 0;
};

class CUserLeavedIndService final : public CInstantCallService
{
public:
    static CUserLeavedIndService* NewL(CPttManager& aManager, TInt aTimeout,
                                       const TContactItemBase& aContact, const TGuid& aSession,
                                       TUint32 aReason);

    TInt StartL(TQelEnvelope& aEnvelope, TInt aDisposition) override;
    void* GetIdAccessor(TInt aKind) override { return iGetSessionId.For(aKind); }

private:
    explicit CUserLeavedIndService(CPttManager& aManager, TInt aTimeout) noexcept;

    TContactItemBase iContact;
    TGuid iSession;
    TGuidAccessor iGetSessionId{iSession};
    TUint32 iReason = 0;
};

// Unlike the joined and leaved services this one waits for a confirmation, so it derives from
// CMngService directly and brings its own end, cancel and timeout steps.
class CUserLeaveIndService final : public CMngService
{
public:
    // 20000 ms, that is 20 seconds.
    static constexpr TInt KLeaveTimeoutMs = 20000;

    static CUserLeaveIndService* NewL(CPttManager& aManager, TInt aTimeout, const TGuid& aSession,
                                      TBool aFlag, TUint32 aReason);

    TInt StartL(TQelEnvelope& aEnvelope, TInt aDisposition) override;
    TInt EndL(TQelEnvelope& aEnvelope, TInt aDisposition) override;
    TInt CancelL(TQelEnvelope& aEnvelope, TInt aDisposition) override;
    TInt OnTimeoutL(TQelEnvelope& aEnvelope, TInt aDisposition) override;
    void* GetIdAccessor(TInt aKind) override { return iGetSessionId.For(aKind); }

private:
    // The waiting state, which reaches the service's private members through the reference it was
    // made with.
    class XWaitSipUserLeftCnf final : public CMngServiceMethod
    {
    public:
        explicit XWaitSipUserLeftCnf(CUserLeaveIndService& aService) noexcept : iService(aService) {}
        TInt HandleL(TQelEnvelope& aEnvelope, TInt aDisposition) override;

    private:
        CUserLeaveIndService& iService;
    };

    explicit CUserLeaveIndService(CPttManager& aManager, TInt aTimeout) noexcept;

    // Part of the service itself, so it needs no separate freeing. Its constructor just stores the
    // reference, which is why it may be initialised before the fields below it.
    XWaitSipUserLeftCnf iWaitLeft{*this};
    TGuid iSession;
    TGuidAccessor iGetSessionId{iSession};
    TBool iFlag = false;
    TUint32 iReason = 0;
};
