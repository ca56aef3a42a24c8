/*
 * Sends the user preferences and the push identifier to the server and waits for the answer to
 * each. StartL turns the held data into a SIP call and installs iWait, whose HandleL passes over
 * other envelopes and ends the service on the matching confirmation. Both need a logged-in user.
 * The preferences also cover a lost answer: the time-out leaves a copy as the manager's pending
 * object and asks for a connection reset, while a confirmation that does arrive clears the pending
 * object.
 */
#include "services/preferences/preferenceservices.h"

#include "kordel/clientrequests.h"
#include "kordel/envelopeids.h"
#include "kordel/internalmessages.h"
#include "kordel/pttmanager.h"
#include "kordel/serviceids.h"
#include "kordel/siprecords.h"
#include "kordel/textconv.h"
#include "kordel/zebuser.h"
#include "quellin/quellin.h"
#include "services/common/sipanswer.h"

namespace {

constexpr TInt KPreferencesAnswerTimeout = 20000;
constexpr TUint32 KRefused = 2;
constexpr TUint32 KCauseNotLoggedIn = 1000;
// The login registers with the client's fourth initialisation text; the
// push registration uses the same.
constexpr TInt KRegistrationText = 4;

// Takes a non-empty user name as the sign of a login.
TBool IsLoggedIn(CPttManager& aManager)
{
    return aManager.GetUser().Name()->Length() > 0;
}

} // namespace

// The time-out is stored a second time so that CloneL can give the same value to the copy.
CUserPreferencesMtSReqService::CUserPreferencesMtSReqService(CPttManager& aManager,
                                                             TInt aTimeout) noexcept
    : CQueuedService(aManager, NServiceId::KUserPreferences, aTimeout), iCreatedTimeout(aTimeout)
{
}

CUserPreferencesMtSReqService::~CUserPreferencesMtSReqService() = default;

CUserPreferencesMtSReqService* CUserPreferencesMtSReqService::NewL(
    CPttManager& aManager, TInt aTimeout, const CAppExUserPreferencesMtSReq& aRequest)
{
    std::unique_ptr<CUserPreferencesMtSReqService> self(
        new CUserPreferencesMtSReqService(aManager, aTimeout));
    // The service keeps its own copy of the request, because StartL, the check of the answer and
    // CloneL all read it after NewL has returned.
    self->iRequest.reset(CAppExUserPreferencesMtSReq::NewL(aRequest));
    return self.release();
}

CUserPreferencesMtSReqService* CUserPreferencesMtSReqService::CloneL() const
{
    return NewL(Manager(), iCreatedTimeout, *iRequest);
}

TInt CUserPreferencesMtSReqService::StartL(TQelEnvelope& /*aEnvelope*/, TInt /*aDisposition*/)
{
    CPttManager& manager = Manager();
    manager.AcquireWakelockL(ComId());
    if (!IsLoggedIn(manager))
        return EndDoneL();
    const std::unique_ptr<CSipUserPreferencesMtSReq> record(CSipUserPreferencesMtSReq::NewL(
        iRequest->iKind, manager.GetUser().Address(), *iRequest->iText1, *iRequest->iText2));
    manager.SipStack()->UserPreferencesMtSL(&manager, -1, *record);
    // This wait has its own limit of 20000, apart from the time-out given at creation. OnTimeoutL
    // deals with an answer that does not come.
    return SetStateWithTimeout(&iWait, EDispositionWaiting, KPreferencesAnswerTimeout);
}

TInt CUserPreferencesMtSReqService::XWaitSipUserPreferencesMtSCnf::HandleL(
    TQelEnvelope& aEnvelope, TInt aDisposition)
{
    // Other envelopes are handed back with their disposition untouched, and the pending object
    // stays as it is.
    if (aEnvelope.Id() != ESipUserPreferencesMtSCnf)
        return aDisposition;
    // The first field of the answer must repeat the kind that was requested. With kind 3 sent, a 3
    // finishes the service, while a 4 or a missing field makes it fail.
    const TInt64* kind = NSipAnswer::Field<TInt64>(NSipAnswer::Of(aEnvelope), 0);
    const TInt end = kind != nullptr && TUint32(*kind) == iService.iRequest->iKind
                         ? EDispositionFinished
                         : EDispositionFailed;
    // Whatever the answer, a copy left by an earlier lost answer is not sent.
    iService.Manager().SetPendingObject(nullptr);
    return iService.EndWithL(end);
}

TInt CUserPreferencesMtSReqService::OnTimeoutL(TQelEnvelope& /*aEnvelope*/,
                                               TInt /*aDisposition*/)
{
    // A clone is stored because this service itself ends below. It is put in place before the
    // reset is posted, so it is already there when the reset is handled.
    Manager().SetPendingObject(CloneL());
    Manager().PostResetIndL(CPttResetInd::EResetConnection, true);
    return EndFailedL();
}

CRegisterPushIdService::CRegisterPushIdService(CPttManager& aManager, TInt aTimeout) noexcept
    : CQueuedService(aManager, NServiceId::KRegisterPushId, aTimeout)
{
}

CRegisterPushIdService* CRegisterPushIdService::NewL(CPttManager& aManager, TInt aTimeout,
                                                     const TDesC16& aPushId)
{
    std::unique_ptr<CRegisterPushIdService> self(new CRegisterPushIdService(aManager, aTimeout));
    self->iPushId = NPayload::TextL(aPushId);
    return self.release();
}

TInt CRegisterPushIdService::StartL(TQelEnvelope& /*aEnvelope*/, TInt /*aDisposition*/)
{
    CPttManager& manager = Manager();
    manager.AcquireWakelockL(ComId());
    if (!IsLoggedIn(manager)) {
        // The refusal uses the same message as a real answer, so the client handles one kind of
        // reply: 2 and 1000 from here, the server's two numbers from HandleL.
        manager.Observer().PostMsgL(ESipRegisterCnf, &manager, 0, true,
                                    CSipRegisterCnf::NewL(KRefused, KCauseNotLoggedIn));
        return EndDoneL();
    }
    // Both texts are held as UTF-16 and go out as UTF-8. The owning pointers keep the converted
    // buffers alive until the register call has returned.
    const std::unique_ptr<HBufC8> text(
        Utf16ToUtf8L(manager.GetUser().ClientText(KRegistrationText)));
    const std::unique_ptr<HBufC8> pushId(Utf16ToUtf8L(*iPushId));
    manager.SipStack()->PttManagerRegisterL(&manager, *text, *pushId, -1);
    return SetState(&iWait, EDispositionWaiting);
}

TInt CRegisterPushIdService::XWaitPttManagerRegisterCnf::HandleL(TQelEnvelope& aEnvelope,
                                                                 TInt aDisposition)
{
    if (aEnvelope.Id() != ESipPttManagerRegisterCnf)
        return aDisposition;
    CPttManager& manager = iService.Manager();
    // The first two numbers of the answer go to the client in their order. The service ends as
    // done whatever they are, so judging the result is left to the client.
    manager.Observer().PostMsgL(ESipRegisterCnf, &manager, 0, true,
                                CSipRegisterCnf::NewL(TUint32(NSipAnswer::Number(NSipAnswer::Of(aEnvelope), 0)),
                                                      TUint32(NSipAnswer::Number(NSipAnswer::Of(aEnvelope), 1))));
    return iService.EndDoneL();
}

