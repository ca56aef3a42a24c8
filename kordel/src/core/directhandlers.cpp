// The handlers that act without a service: settings, status answers,
// relays, the timers, the background mode and the attachment events.
#include <algorithm>
#include <limits>

#include "core/mngtimers.h"
#include "transfer/managerhost.h"
#include "kordel/clientanswers.h"
#include "kordel/clientrequests.h"
#include "kordel/envelopeids.h"
#include "kordel/inidata.h"
#include "kordel/internalmessages.h"
#include "kordel/memmsgbox.h"
#include "kordel/mngservice.h"
#include "kordel/pttmanager.h"
#include "kordel/sessionctrl.h"
#include "kordel/sessionmanager.h"
#include "kordel/siprecords.h"
#include "kordel/zebmemmsgbox.h"
#include "kordel/zebuser.h"

namespace {

constexpr TUint32 KSettingsComId = FourCC("KD00");
// Background-mode values up to this report at once; above, the idle timer
// waits (value - 4) seconds.
constexpr TUint32 KBackgroundModeNow = 4;
// The longest wait a timer takes, in milliseconds.
constexpr TUint64 KLongestWait = 0x7fffffff;
// The answer to a new answering time-out without settings.
constexpr TUint32 KNoSettings = 0xFFFFFFFF;
const TText16 KOffMsgNotification[] = u"app/notification/offmsg";
// The hang-up reason of a session whose own timer expired.
constexpr TUint32 KSessionTimedOut = 0x40;

} // namespace

CIniData* CPttManager::Settings() const noexcept
{
    return dynamic_cast<CIniData*>(Utility()->GetHandler(KSettingsComId));
}

void CPttManager::OnSetVolumeL(const TQelEnvelope& aEnvelope)
{
    const auto* volume = aEnvelope.Payload<CAppExSetVolumeInd>();
    if (volume == nullptr)
        return;
    // The settings exist from the start-up on; before it nothing is kept.
    if (volume->iStore) {
        if (CIniData* settings = Settings())
            settings->iVolume = volume->iVolume;
    }
    iSessionManager->SetVolume(TInt16(volume->iVolume));
}

void CPttManager::OnMuteAudioL(const TQelEnvelope& aEnvelope)
{
    if (const auto* mute = aEnvelope.Payload<CAppExMuteAudioInd>())
        iSessionManager->Mute(mute->iMute);
}

void CPttManager::OnSetAudioDirectionL(const TQelEnvelope& aEnvelope)
{
    if (const auto* direction = aEnvelope.Payload<CAppExSetAudioDirectionInd>())
        iSessionManager->SetAudioDirectionL(IAuxPlay::EAuxDirection(direction->iDirection));
}

void CPttManager::OnMakeGsmCallL(const TQelEnvelope& aEnvelope)
{
    const auto* call = aEnvelope.Payload<CAppExMakeGsmCallReq>();
    CDialAppCallAgent& agent = iSessionManager->DialAgent();
    if (call != nullptr && agent.Check() == 0)
        agent.DialL(*call->iNumber);
}

void CPttManager::OnGetVolumeL()
{
    const CIniData* settings = Settings();
    const TUint32 volume = settings != nullptr ? TUint32(settings->iVolume) : 0;
    Observer().PostMsgL(EAppExGetVolumeCnf, this, 0, true, CAppExGetVolumeCnf::NewL(volume, false));
}

void CPttManager::OnInitializePttL(const TQelEnvelope& aEnvelope)
{
    const auto* values = aEnvelope.Payload<CAppExInitializePttInd>();
    CIniData* settings = Settings();
    if (values == nullptr || settings == nullptr)
        return;
    settings->iVolume = TInt32(values->iValue1);
    settings->iAnswerFlag = values->iValue2;
    settings->iAnsweringTimeout = values->iValue3;
    settings->SetInitTextL(*values->iText1);
    iUser->SetClientTextL(2, *values->iText2);
    iUser->SetClientTextL(3, *values->iText3);
    iUser->SetClientTextL(4, *values->iText4);
    iUser->SetClientTextL(5, *values->iText5);
    iUser->SetClientTextL(6, *values->iText6);
}

void CPttManager::OnSetAnsweringTimeoutL(const TQelEnvelope& aEnvelope)
{
    const auto* request = aEnvelope.Payload<CSetAnsweringTimeoutReq>();
    MEnvelopeHandler* sender = aEnvelope.Sender();
    if (request == nullptr || sender == nullptr)
        return;
    TUint32 oldTimeout = request->iTimeout;
    TUint32 newTimeout = KNoSettings;
    if (CIniData* settings = Settings()) {
        oldTimeout = settings->iAnsweringTimeout;
        settings->iAnsweringTimeout = request->iTimeout;
        newTimeout = request->iTimeout;
    }
    sender->PostMsgL(ESetAnsweringTimeoutCnf, this, 0, true,
                     CSetAnsweringTimeoutCnf::NewL(oldTimeout, newTimeout));
}

void CPttManager::OnCardStateL(const TQelEnvelope& aEnvelope)
{
    if (const auto* card = aEnvelope.Payload<CPttCardStateInd>()) {
        Observer().PostMsgL(EAppExPttCardStateInd, this, 0, true,
                            CAppExPttCardStateInd::NewL(card->iCardState));
    }
}

void CPttManager::OnOffMsgsNextL(const TQelEnvelope& aEnvelope)
{
    const auto* notice = aEnvelope.Payload<CAppExOffMsgsNextInd>();
    if (notice == nullptr || iMemMsgBox == nullptr)
        return;
    if (notice->iText->Compare(TPtrC16(KOffMsgNotification)) == 0)
        iMemMsgBox->FetchAfterActivityL(*this, false);
}

void CPttManager::OnEnvelopeCreatedL(const TQelEnvelope& aEnvelope)
{
    const auto* created = aEnvelope.Payload<CCreateAttachmentEnvelopeCnf>();
    if (created == nullptr)
        return;
    if (iTransferHost != nullptr)
        iTransferHost->EnvelopeAnswered(created->iSequence);
    if (iAttachmentTransfers != nullptr)
        iAttachmentTransfers->HandleEnvelopeCreatedL(*created->iKeyEnvelope, created->iSequence);
}

void CPttManager::OnCipherStreamL(const TQelEnvelope& aEnvelope)
{
    auto* answer = aEnvelope.Payload<CGetBlockCipherStreamCnf>();
    if (answer == nullptr || iAttachmentTransfers == nullptr)
        return;
    // The transfer object takes the stream over; without it the payload
    // releases it.
    MCipherStream* stream = answer->iStream;
    answer->iStream = nullptr;
    iAttachmentTransfers->HandleCipherStreamL(stream, answer->iAttachmentId);
}

TInt CPttManager::OnCancelServiceL(TQelEnvelope& aEnvelope, TInt aState)
{
    CMngService* active = ActiveService();
    return active != nullptr ? EndedOrStateL(aEnvelope, active->CancelL(aEnvelope, aState))
                             : aState;
}

TInt CPttManager::EndedOrStateL(TQelEnvelope& aEnvelope, TInt aDisposition)
{
    // As a dispatch state, 1 would mean "free" and the queue would start the
    // finished service again: it is ended here.
    return aDisposition == EDispositionFinished ? FinishActiveL(aEnvelope, aDisposition)
                                                : aDisposition;
}

TInt CPttManager::OnTimerExpiredL(TQelEnvelope& aEnvelope, TInt aState)
{
    TUint64 timerId = 0;
    if (!CMngTimers::ExpiredTimerId(aEnvelope, timerId))
        return aState;
    switch (timerId) {
    case KServiceTimerId:
        CancelServiceTimer();
        if (CMngService* active = ActiveService())
            aState = EndedOrStateL(aEnvelope, active->OnTimeoutL(aEnvelope, aState));
        break;
    case KSessionManagerTimerId:
        iSessionManager->CancelTimer(*this);
        break;
    case KMsgBoxTimerId:
        if (iMemMsgBox != nullptr) {
            iMemMsgBox->CancelTimer(*this);
            PostGetOffMsgReqL(1, 0, TUint32(iMemMsgBox->iFetchParameters[3]), false);
        }
        break;
    case KIdleTimerId:
        OnIdleTimerL();
        break;
    default:
        // The services' and agents' own timers reach them through the
        // agents and the active service's waiting state.
        break;
    }
    // A session's own timer carries the session object as its id.
    for (TInt i = 0; i < iSessionManager->Count(); ++i) {
        const CSessionCtrlObject* session = iSessionManager->At(i);
        if (session->TimerId() == timerId) {
            iSessionManager->StopTone();
            PttManagerInterface().CallHangUpC2SL(this, &session->SessionId(), KSessionTimedOut);
        }
    }
    // Wider ids (a session's object address) are none of the engines'.
    if (iAttachmentTransfers != nullptr && timerId <= std::numeric_limits<TUint32>::max())
        iAttachmentTransfers->HandleTimerL(TUint32(timerId));
    return aState;
}

TInt CPttManager::OnBackgroundModeL(const TQelEnvelope& aEnvelope, TInt aState)
{
    const auto* mode = aEnvelope.Payload<CAppExGotBckgModeInd>();
    if (mode == nullptr || TimerTask() == nullptr)
        return aState;
    // Seconds, unsigned; the wait is capped at the longest a timer takes.
    const TUint32 value = TUint32(mode->iMode);
    if (value <= KBackgroundModeNow) {
        OnIdleTimerL();
    } else {
        const TUint64 wait = (TUint64(value) - KBackgroundModeNow) * 1000;
        iTimers->CancelIdleTimer();
        iTimers->StartIdleTimerL(TInt(std::min(wait, KLongestWait)));
    }
    return aState;
}

void CPttManager::SuspendTransfers() noexcept
{
    if (iAttachmentTransfers != nullptr)
        iAttachmentTransfers->PauseTransfers();
    if (iMemMsgBox != nullptr)
        iMemMsgBox->iSuspended = true;
}
