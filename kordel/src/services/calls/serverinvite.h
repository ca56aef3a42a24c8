// The server's invites: 'PT13' checks the invite and hands it to an agent
// for a new call (kind 2) or a running one (kind 4), which offers the call to
// the client (2018), waits for the user's answer (2019) under the answering
// time-out and answers the server with this member's key blocks or a
// refusal.
#pragma once

#include <memory>

#include "horlo/horlo.h"
#include "kordel/contactitem.h"
#include "kordel/guid.h"
#include "kordel/mngservice.h"
#include "kordel/payloadbase.h"
#include "services/calls/callutil.h"

class CPttItemList;
class CPttServerInviteReq;
class CSessionCtrlObject;

// The invite's copies that the service and its agents keep.
struct TServerInvite
{
    void CopyL(const CPttServerInviteReq& aInvite);
    void CopyL(const TServerInvite& aOther);

    TContactItemBase iCaller;
    TGuid iSession;
    TOwnedText iSessionText;
    TOwnedText iMediaAddress;
    TUint32 iMediaPort = 0;
    std::unique_ptr<CPttItemList> iParticipants;
    TOwnedBytes iKeyBlock;
    TUint32 iKind = 0;
    TBool iDeferred = false;
};

// Causes of the server's refusal.
namespace NInviteCause {
constexpr TUint32 KDeclined = 1;
constexpr TUint32 KNoAnswer = 2;
constexpr TUint32 KCannotTake = 4;
constexpr TUint32 KKeyRefused = 64;
constexpr TUint32 KSecuritySetUp = 128;
} // namespace NInviteCause

class CServerInitService final : public CMngService
{
public:
    enum TKind : TUint32
    {
        ENewCall = 2,
        ERunningCall = 4,
    };

    static CServerInitService* NewL(CPttManager& aManager, TInt aTimeout,
                                    const CPttServerInviteReq& aInvite);

    TInt StartL(TQelEnvelope& aEnvelope, TInt aDisposition) override;
    TInt EndL(TQelEnvelope& aEnvelope, TInt aDisposition) override;
    TInt CancelL(TQelEnvelope& aEnvelope, TInt aDisposition) override;
    void* GetIdAccessor(TInt aKind) override { return iGetSessionId.For(aKind); }
    // The indication (2013) is the own user leaving this invite's session.
    TBool IsOwnLeaveInd(const TGuid& aSession, const TDesC16& aAddress) const;

private:
    explicit CServerInitService(CPttManager& aManager, TInt aTimeout) noexcept;

    TServerInvite iInvite;
    TGuidAccessor iGetSessionId{iInvite.iSession};
};

class CSMServerInvite : public CMngService
{
public:
    ~CSMServerInvite() override;

    TInt StartL(TQelEnvelope& aEnvelope, TInt aDisposition) override;
    TInt EndL(TQelEnvelope& aEnvelope, TInt aDisposition) override;
    TInt CancelL(TQelEnvelope& aEnvelope, TInt aDisposition) override;
    TInt OnTimeoutL(TQelEnvelope& aEnvelope, TInt aDisposition) override;
    void* GetIdAccessor(TInt aKind) override { return iGetSessionId.For(aKind); }

    const TGuid& Session() const noexcept { return iInvite.iSession; }
    // The id the answer timer expires with: the agent itself.
    TTimerId TimerId() const noexcept { return reinterpret_cast<TTimerId>(this); }

protected:
    CSMServerInvite(CPttManager& aManager, TBool aNewCall) noexcept;
    void ConstructL(const TServerInvite& aInvite);

private:
    class XWaitAppExServerInviteRsp final : public CMngServiceMethod
    {
    public:
        explicit XWaitAppExServerInviteRsp(CSMServerInvite& aAgent) noexcept : iAgent(aAgent) {}
        TInt HandleL(TQelEnvelope& aEnvelope, TInt aDisposition) override;

    private:
        CSMServerInvite& iAgent;
    };
    class XWaitsipGetContactsReqRsp final : public CMngServiceMethod
    {
    public:
        explicit XWaitsipGetContactsReqRsp(CSMServerInvite& aAgent) noexcept : iAgent(aAgent) {}
        TInt HandleL(TQelEnvelope& aEnvelope, TInt aDisposition) override;

    private:
        CSMServerInvite& iAgent;
    };

    void RefuseL(TUint32 aCause);
    void EnrichParticipants() noexcept;
    void PrepareSessionL();
    // Offers the call and waits for the answer.
    TInt OfferL();
    TInt OnAnswerL(TBool aAccept);
    // The endings both waits share: the own leave, the session's end, and
    // (new calls, or any agent while offering) the own leave request.
    TBool IsEndingL(const TQelEnvelope& aEnvelope, TBool aOffering);
    // The settings' answering time-out; it bounds the contacts wait too.
    TInt AnsweringTimeout() const;
    void StartAnswerTimerL(TInt aMilliseconds);
    void CancelAnswerTimer() noexcept;

    XWaitAppExServerInviteRsp iWaitAnswer{*this};
    XWaitsipGetContactsReqRsp iWaitContacts{*this};
    TServerInvite iInvite;
    TGuidAccessor iGetSessionId{iInvite.iSession};
    TBool iNewCall;
    TUserTimer iTimer;
    TBool iTimerMade = false;
};

class CSMServerInviteNewCall final : public CSMServerInvite
{
public:
    static CSMServerInviteNewCall* NewL(CPttManager& aManager, const TServerInvite& aInvite);

private:
    explicit CSMServerInviteNewCall(CPttManager& aManager) noexcept;
};

class CSMServerInviteToCall final : public CSMServerInvite
{
public:
    static CSMServerInviteToCall* NewL(CPttManager& aManager, const TServerInvite& aInvite);

private:
    explicit CSMServerInviteToCall(CPttManager& aManager) noexcept;
};
