// The client's invites: a new call 'PT70', joining a call 'PT71' and
// inviting further users into the running call 'PT72'. Each sends the
// invite with the session crypto object's key blocks and answers the client
// (2009) once the SIP stack answered (2010); a new call then waits for the
// first ringing.
#pragma once

#include "kordel/guid.h"
#include "kordel/mngservice.h"
#include "kordel/payloadbase.h"
#include "services/calls/callutil.h"

class MSessionCrypto;
class CSipClientInviteCnf;
class CSessionCtrlObject;

// What the client-invite services share: the request's copies, the refusal
// answer and the session crypto object, borrowed from the session or made
// for the invite.
class CClientInviteReqService : public CMngService
{
public:
    // Client causes of the invites.
    static constexpr TUint32 KCauseRefused = 1000;
    static constexpr TUint32 KCauseNoCrypto = 1001;
    static constexpr TUint32 KCauseNoAnswer = 1002;
    static constexpr TUint32 KCauseNotRegistered = 1003;

    ~CClientInviteReqService() override;

    TInt StartL(TQelEnvelope& aEnvelope, TInt aDisposition) override;
    TInt EndL(TQelEnvelope& aEnvelope, TInt aDisposition) override;
    TInt CancelL(TQelEnvelope& aEnvelope, TInt aDisposition) override;
    TBool MayRun() override;
    void* GetIdAccessor(TInt aKind) override;

    const TGuid& Session() const noexcept { return iSession; }
    const RTextList& Invitees() const noexcept { return iInvitees; }

protected:
    CClientInviteReqService(CPttManager& aManager, TUint32 aId, TUint32 aKind) noexcept;
    void InitL(const TGuid& aSession, const RPointerArray<HBufC16>& aInvitees,
               const TDesC16& aText);

    TBool AllInviteesKnown() const noexcept;
    void TakeSessionTextL();
    void RemoveDuplicateInvitees() noexcept;
    // Answers 2009 with result 2 and aCause; the service ends as finished.
    TInt RefuseL(TUint32 aCause);
    // The refusals of the first checks also drop a voice leg that no
    // session holds.
    TInt RefuseAndDisconnectL(TUint32 aCause);
    // Answers the client from aAnswer's fields.
    void PostAnswerL(const CSipClientInviteCnf& aAnswer);
    // Answers the client from the session, with aAnswer's result, cause and
    // extras.
    void PostSessionAnswerL(const CSipClientInviteCnf& aAnswer, const CSessionCtrlObject& aSession);
    // The session of aAnswer, made from it when there is none (aServiceId
    // creates it), with the crypto object handed over; answers it.
    CSessionCtrlObject* UpdateSessionL(const CSipClientInviteCnf& aAnswer, TUint32 aServiceId);
    // Sends the invite with aKeyBlock (deleted after the call) and the
    // session key block.
    void SendInviteL(CKVString* aKeyBlock);
    // Drops the crypto object: released when the service made it.
    void DropCrypto() noexcept;
    // aEnvelope's 2010 for this service's session, or null.
    const CSipClientInviteCnf* AnswerFor(const TQelEnvelope& aEnvelope) const noexcept;

    TGuid iSession;
    RTextList iInvitees;
    TOwnedText iText;
    TUint32 iKind;
    MSessionCrypto* iCrypto = nullptr;
    TBool iOwnsCrypto = false;

private:
    TGuidAccessor iGetSessionId{iSession};
    TBool iRefused = false;
};

class CClientInviteNewCallReqService final : public CClientInviteReqService
{
public:
    static constexpr TInt KAnswerTimeoutMs = 60000;
    static constexpr TInt KRingingTimeoutMs = 40000;
    // The hang-up cause when nobody's device rang in time.
    static constexpr TUint32 KNoRingingCause = 64;

    static CClientInviteNewCallReqService* NewL(CPttManager& aManager, TInt aTimeout,
                                                const TGuid& aSession,
                                                const RPointerArray<HBufC16>& aInvitees,
                                                const TDesC16& aText);

    TInt StartL(TQelEnvelope& aEnvelope, TInt aDisposition) override;
    TInt OnTimeoutL(TQelEnvelope& aEnvelope, TInt aDisposition) override;

private:
    class XWaitCmdClientInviteCnf final : public CMngServiceMethod
    {
    public:
        explicit XWaitCmdClientInviteCnf(CClientInviteNewCallReqService& aService) noexcept
            : iService(aService)
        {
        }
        TInt HandleL(TQelEnvelope& aEnvelope, TInt aDisposition) override;

    private:
        CClientInviteNewCallReqService& iService;
    };
    class XWaitPttRingingInd final : public CMngServiceMethod
    {
    public:
        explicit XWaitPttRingingInd(CClientInviteNewCallReqService& aService) noexcept
            : iService(aService)
        {
        }
        TInt HandleL(TQelEnvelope& aEnvelope, TInt aDisposition) override;

    private:
        CClientInviteNewCallReqService& iService;
    };

    CClientInviteNewCallReqService(CPttManager& aManager, TInt aTimeout) noexcept;
    // A group address names none of the group's members: those the server
    // lists for the call are its members, whose key blocks aSession's
    // crypto object then takes.
    void AdmitGroupMembersL(const CSipClientInviteCnf& aAnswer, CSessionCtrlObject& aSession);

    XWaitCmdClientInviteCnf iWaitCnf{*this};
    XWaitPttRingingInd iWaitRinging{*this};
};

class CClientInviteJoinToCallService final : public CClientInviteReqService
{
public:
    static constexpr TInt KAnswerTimeoutMs = 20000;

    static CClientInviteJoinToCallService* NewL(CPttManager& aManager, TInt aTimeout,
                                                const TGuid& aSession,
                                                const RPointerArray<HBufC16>& aInvitees,
                                                const TDesC16& aText);

    TInt StartL(TQelEnvelope& aEnvelope, TInt aDisposition) override;

private:
    class XWaitCmdClientInviteCnf final : public CMngServiceMethod
    {
    public:
        explicit XWaitCmdClientInviteCnf(CClientInviteJoinToCallService& aService) noexcept
            : iService(aService)
        {
        }
        TInt HandleL(TQelEnvelope& aEnvelope, TInt aDisposition) override;

    private:
        CClientInviteJoinToCallService& iService;
    };

    CClientInviteJoinToCallService(CPttManager& aManager, TInt aTimeout) noexcept;
    TBool OtherInviteesKnown() const noexcept;

    XWaitCmdClientInviteCnf iWaitCnf{*this};
};

class CClientInviteToCallReqService final : public CClientInviteReqService
{
public:
    static constexpr TInt KAnswerTimeoutMs = 20000;

    static CClientInviteToCallReqService* NewL(CPttManager& aManager, TInt aTimeout,
                                               const TGuid& aSession,
                                               const RPointerArray<HBufC16>& aInvitees,
                                               const TDesC16& aText);

    TInt StartL(TQelEnvelope& aEnvelope, TInt aDisposition) override;

private:
    class XWaitCmdClientInviteCnf final : public CMngServiceMethod
    {
    public:
        explicit XWaitCmdClientInviteCnf(CClientInviteToCallReqService& aService) noexcept
            : iService(aService)
        {
        }
        TInt HandleL(TQelEnvelope& aEnvelope, TInt aDisposition) override;

    private:
        CClientInviteToCallReqService& iService;
    };

    CClientInviteToCallReqService(CPttManager& aManager, TInt aTimeout) noexcept;

    XWaitCmdClientInviteCnf iWaitCnf{*this};
};
