// The services that end calls: the client's hang-up 'PT75', the server's
// 'PT74' and the loss of the voice or server connection during a call
// 'PT62'. Each reports the end through the session's call state (2198) and,
// where the user should hear it, waits for the end tone (5503).
#pragma once

#include "kordel/contactitem.h"
#include "kordel/guid.h"
#include "kordel/mngservice.h"
#include "vocast/tonegen.h"
#include "services/calls/callutil.h"

class CSessionCtrlObject;

// Cause bits of a hang-up.
namespace NHangupCause {
// Cause bits can be combined in one TUint32: a session end the user did not ask for is 0x10 | 0x40
// = 0x50. Test them with a mask, not by equality. CUserLeavedIndService passes the same value 0x10
// to SetCallStateL when a session ends.
constexpr TUint32 KSessionEnds = 0x10;
// An end the user did not ask for.
constexpr TUint32 KUnasked = 0x40;
} // namespace NHangupCause

// Ends the call from the client's side, in steps: StartL begins, and two nested wait objects take
// over the later envelopes. It does not override OnTimeoutL, as the other two services here do, so
// a wait that runs out gets the handling of CMngService.
class CHangupC2SService final : public CMngService
{
public:
    static constexpr TInt KNextTimeoutMs = 20000;
    static constexpr TInt KToneTimeoutMs = 6200;

    static CHangupC2SService* NewL(CPttManager& aManager, TInt aTimeout, const TGuid& aSession,
                                   TUint32 aCauseBits);

    TInt StartL(TQelEnvelope& aEnvelope, TInt aDisposition) override;
    TInt EndL(TQelEnvelope& aEnvelope, TInt aDisposition) override;
    TInt CancelL(TQelEnvelope& aEnvelope, TInt aDisposition) override;
    TBool MayRun() override;
    void* GetIdAccessor(TInt aKind) override { return iGetSessionId.For(aKind); }

private:
    class XWaitNextProcessing final : public CMngServiceMethod
    {
    public:
        explicit XWaitNextProcessing(CHangupC2SService& aService) noexcept : iService(aService) {}
        TInt HandleL(TQelEnvelope& aEnvelope, TInt aDisposition) override;

    private:
        // Refers back to the service that holds this object as a member, so both live equally
        // long. A copied service would have handlers that still point at the original.
        CHangupC2SService& iService;
    };
    class XWaitPlayCompleteInd final : public CMngServiceMethod
    {
    public:
        explicit XWaitPlayCompleteInd(CHangupC2SService& aService) noexcept : iService(aService) {}
        TInt HandleL(TQelEnvelope& aEnvelope, TInt aDisposition) override;

    private:
        CHangupC2SService& iService;
    };

    // Takes neither the session nor the cause bits, so NewL has to fill them in before the service
    // is started.
    CHangupC2SService(CPttManager& aManager, TInt aTimeout) noexcept;

    XWaitNextProcessing iWaitNext{*this};
    XWaitPlayCompleteInd iWaitPlay{*this};
    TGuid iSession;
    // Built from iSession and therefore declared after it: members are initialised in the order of
    // declaration. Keep the two in this order.
    TGuidAccessor iGetSessionId{iSession};
    TUint32 iCauseBits = 0;
    TBool iRefused = false;
};

// Ends the call from the server's side. Besides the session it is given the address of a
// participant, and it handles its own timeout.
class CHangupServiceS2C final : public CMngService
{
public:
    static constexpr TInt KToneTimeoutMs = 6200;

    static CHangupServiceS2C* NewL(CPttManager& aManager, TInt aTimeout, const TDesC16& aAddress,
                                   const TGuid& aSession, TUint32 aCauseBits);

    TInt StartL(TQelEnvelope& aEnvelope, TInt aDisposition) override;
    TInt EndL(TQelEnvelope& aEnvelope, TInt aDisposition) override;
    TInt CancelL(TQelEnvelope& aEnvelope, TInt aDisposition) override;
    TInt OnTimeoutL(TQelEnvelope& aEnvelope, TInt aDisposition) override;
    TBool MayRun() override;
    void* GetIdAccessor(TInt aKind) override { return iGetSessionId.For(aKind); }

private:
    class XWaitPlayCompleteInd final : public CMngServiceMethod
    {
    public:
        explicit XWaitPlayCompleteInd(CHangupServiceS2C& aService) noexcept : iService(aService) {}
        TInt HandleL(TQelEnvelope& aEnvelope, TInt aDisposition) override;

    private:
        CHangupServiceS2C& iService;
    };

    CHangupServiceS2C(CPttManager& aManager, TInt aTimeout) noexcept;
    void ReportParticipantL(CSessionCtrlObject& aSession);
    // Plays aTone, ends the call with the cause bits and waits for the tone.
    TInt EndCallL(CSessionCtrlObject& aSession, EToneType aTone);
    void RemoveSessionIfFlaggedL();

    XWaitPlayCompleteInd iWaitPlay{*this};
    TContactItemBase iParticipant;
    TGuid iSession;
    TGuidAccessor iGetSessionId{iSession};
    TUint32 iCauseBits = 0;
    TBool iRemoveSession = false;
    TBool iRefused = false;
};

class CRtpConnectionLostService final : public CMngService
{
public:
    // NewL and iCause use a plain TUint32, so the compiler does not check that a caller passes one
    // of these values.
    enum TCause : TUint32
    {
        EServerLost = 1,
        EVoiceLost = 2,
    };
    static constexpr TInt KToneTimeoutMs = 6200;

    // Takes no session id, unlike the other two services: a lost connection is not tied to a
    // session by the caller.
    static CRtpConnectionLostService* NewL(CPttManager& aManager, TInt aTimeout, TUint32 aCause);

    TInt StartL(TQelEnvelope& aEnvelope, TInt aDisposition) override;
    TInt EndL(TQelEnvelope& aEnvelope, TInt aDisposition) override;
    TInt CancelL(TQelEnvelope& aEnvelope, TInt aDisposition) override;
    TInt OnTimeoutL(TQelEnvelope& aEnvelope, TInt aDisposition) override;

private:
    class XWaitPlayCompleteInd final : public CMngServiceMethod
    {
    public:
        explicit XWaitPlayCompleteInd(CRtpConnectionLostService& aService) noexcept
            : iService(aService)
        {
        }
        TInt HandleL(TQelEnvelope& aEnvelope, TInt aDisposition) override;

    private:
        CRtpConnectionLostService& iService;
    };

    CRtpConnectionLostService(CPttManager& aManager, TInt aTimeout, TUint32 aCause) noexcept;
    void CleanUpL();

    XWaitPlayCompleteInd iWaitPlay{*this};
    // Has no default value, so a constructor has to set it; reading it otherwise would be
    // undefined.
    TUint32 iCause;
    // The call this service ended, when one was active.
    TGuid iEnded;
    // Tells whether iEnded may be used. While it is false, iEnded names no call.
    TBool iEndedCall = false;
};
