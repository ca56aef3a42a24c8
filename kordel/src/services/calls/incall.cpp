/*
 * Brings up voice for an established call as a chain of three steps: StartL creates and connects
 * the voice leg, one wait object takes the connect event, and a second takes the can-speak event
 * and starts voice. The steps share the session id and the two byte blocks stored by NewL. They
 * look the session up again by its id instead of keeping a pointer, because it can be removed
 * during a wait. The wakelock is taken at the top of StartL and released in EndL under the same
 * ComId().
 */
#include "services/calls/incall.h"

#include "kordel/callrecords.h"
#include "kordel/clientanswers.h"
#include "kordel/envelopeids.h"
#include "kordel/inidata.h"
#include "kordel/pttmanager.h"
#include "kordel/serviceids.h"
#include "kordel/sessionctrl.h"
#include "kordel/sessionmanager.h"
#include "kordel/zebuser.h"

namespace {

constexpr TInt KCallStateAccepted = 5;
constexpr TInt KCallStateVoice = 6;

// In a state outside these three, StartL makes no voice leg; it updates the peer's entry and ends
// as done.
TBool StartsVoice(TInt aCallState) noexcept
{
    return aCallState == CSessionCtrlObject::ECallOutgoing ||
           aCallState == CSessionCtrlObject::ECallInCall || aCallState == KCallStateAccepted;
}

} // namespace

CSipInCallS2CService::CSipInCallS2CService(CPttManager& aManager, TInt aTimeout) noexcept
    : CMngService(aManager, NServiceId::KInCallS2C, aTimeout)
{
}

CSipInCallS2CService::~CSipInCallS2CService() = default;

CSipInCallS2CService* CSipInCallS2CService::NewL(CPttManager& aManager, TInt aTimeout,
                                                 const CSipInCallS2CInd& aIndication)
{
    // Frees the half-filled service if a payload call throws; release() then hands it to the
    // caller. The indication's iPeer, iFirst and iSecond must not be null, as they are
    // dereferenced here.
    std::unique_ptr<CSipInCallS2CService> self(new CSipInCallS2CService(aManager, aTimeout));
    self->iPeer = NPayload::TextL(*aIndication.iPeer);
    self->iSession = aIndication.iSession;
    self->iFirst = NPayload::BytesL(*aIndication.iFirst);
    self->iSecond = NPayload::BytesL(*aIndication.iSecond);
    return self.release();
}

void CSipInCallS2CService::UpdateParticipantsL(CSessionCtrlObject* aSession)
{
    if (aSession == nullptr)
        return;
    TContactItem* participant = NCallSteps::Participant(*aSession, *iPeer);
    if (participant == nullptr)
        return;
    // The cleared bits add up to 0x8e. A status of 0x8b becomes 0x8b & ~0x8e = 0x01, then 0x01 |
    // 0x10 = 0x11, so the joined bit 0x01 survives.
    participant->SetUserSessionStatus((participant->UserSessionStatus() & ~KClearedBits) |
                                      KInVoiceBit);
    if (const TContactItem* contact = Manager().ItemList().FindByAddress(*iPeer))
        participant->SetClientType(contact->ClientType());
    // The ringing service posts the same payload class, so a receiver has to tell the two apart by
    // the message id.
    Manager().Observer().PostMsgL(EAppExInCallHangupInd, &Manager(), 0, true,
                                  CAppExHangupS2CInd::NewL(iSession, *participant));
}

TInt CSipInCallS2CService::StartL(TQelEnvelope& /*aEnvelope*/, TInt /*aDisposition*/)
{
    CPttManager& manager = Manager();
    const CIniData* settings = NCallSteps::Settings(manager);
    CPttSessionManager& sessions = manager.SessionManager();
    CSessionCtrlObject* session = sessions.FindSession(iSession);
    manager.AcquireWakelockL(ComId());
    if (!NCallSteps::IsOnline(manager)) {
        NCallSteps::DisconnectIfNoSessionL(manager);
        return EndDoneL();
    }
    if (session == nullptr)
        return EndDoneL();
    if (!StartsVoice(session->CallState())) {
        UpdateParticipantsL(session);
        return EndDoneL();
    }
    // Comes before the state change, so a failed creation does not leave the session in state 6
    // without a voice leg.
    if (sessions.CreateRtpVoiceL(manager.OwnUtility(), manager,
                                 TUint32(manager.GetUser().NumericId()), iSession,
                                 settings) != KErrNone)
        return EndFailedL();
    session->SetCallStateExL(KCallStateVoice, false);
    if (settings != nullptr)
        sessions.SetVolume(settings->iVolume);
    sessions.ConnectL();
    UpdateParticipantsL(session);
    return SetStateWithTimeout(&iWaitConnect, EDispositionWaiting, KVoiceTimeoutMs);
}

TInt CSipInCallS2CService::XWaitRtpNotifyConnect::HandleL(TQelEnvelope& aEnvelope,
                                                          TInt aDisposition)
{
    if (aEnvelope.Id() != ERtpNotifyConnect)
        return aDisposition;
    if (iService.Manager().SessionManager().FindSession(iService.iSession) == nullptr)
        return iService.EndDoneL();
    // Starts a new 20 s limit, so the two waits together can last up to 40 s.
    return iService.SetStateWithTimeout(&iService.iWaitCanSpeak, EDispositionWaiting,
                                        KVoiceTimeoutMs);
}

TInt CSipInCallS2CService::XWaitRtpNotifyCanSpeak::HandleL(TQelEnvelope& aEnvelope,
                                                           TInt aDisposition)
{
    if (aEnvelope.Id() != ERtpNotifyCanSpeak)
        return aDisposition;
    CPttManager& manager = iService.Manager();
    if (manager.SessionManager().FindSession(iService.iSession) != nullptr)
        manager.SessionManager().StartVoiceL(manager, *iService.iFirst, *iService.iSecond);
    return iService.EndDoneL();
}

TInt CSipInCallS2CService::EndL(TQelEnvelope& /*aEnvelope*/, TInt aDisposition)
{
    Manager().ReleaseWakelockL(ComId());
    return EndWithL(aDisposition);
}

TInt CSipInCallS2CService::CancelL(TQelEnvelope& /*aEnvelope*/, TInt aDisposition)
{
    return EndWithL(aDisposition);
}
