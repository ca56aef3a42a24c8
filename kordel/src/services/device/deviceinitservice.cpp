#include "services/device/deviceinitservice.h"

#include "envoq/errors.h"
#include "kordel/clientanswers.h"
#include "kordel/clientrequests.h"
#include "kordel/envelopeids.h"
#include "kordel/inidata.h"
#include "kordel/pttmanager.h"
#include "kordel/serviceids.h"
#include "quellin/quellin.h"

namespace {

constexpr TUint32 KSettingsComId = FourCC("KD00");
// The start-up's report when the client is not taken on to the sessions.
constexpr TUint32 KConnectionStateStarted = 1;

} // namespace

CDeviceInitService::CDeviceInitService(CPttManager& aManager, TInt aTimeout,
                                       TBool aToSessions) noexcept
    : CMngService(aManager, NServiceId::KDeviceInit, aTimeout), iToSessions(aToSessions)
{
}

CDeviceInitService* CDeviceInitService::NewL(CPttManager& aManager, TInt aTimeout,
                                             TBool aToSessions)
{
    return new CDeviceInitService(aManager, aTimeout, aToSessions);
}

void CDeviceInitService::PostBootAnswerL(TBool aOk)
{
    Manager().Observer().PostMsgL(EBootKordelRsp, &Manager(), 0, true,
                                  CBootKordelRsp::NewL(aOk, Manager().CryptoFramework()));
}

TInt CDeviceInitService::FailL()
{
    PostBootAnswerL(false);
    return EndFailedL();
}

TInt CDeviceInitService::StartL(TQelEnvelope& /*aEnvelope*/, TInt /*aDisposition*/)
{
    Manager().AcquireWakelockL(ComId());
    // A settings handler means the manager was set up before.
    if (Utility()->GetHandler(KSettingsComId) != nullptr) {
        PostBootAnswerL(true);
        return EndFailedL();
    }
    // The client waits for the boot's answer: a part that does not start
    // is reported too.
    if (TrapHandler([&] { Manager().StartTimerTaskL(); }) != KErrNone)
        return FailL();
    return SetState(&iWaitTimerTask, EDispositionWaiting);
}

TInt CDeviceInitService::XWaitTimerTask::HandleL(TQelEnvelope& aEnvelope, TInt aDisposition)
{
    if (aEnvelope.Id() != EHorloStartedInd)
        return aDisposition;
    CPttManager& manager = iService.Manager();
    manager.StartTimers();
    const TInt error = TrapHandler([&] {
        CQuellin* stack = SipStartL(&manager, iService.Utility(), -1, manager.TimerTask());
        if (stack == nullptr)
            User::Leave(KErrNotFound);
        manager.SetSipStackL(stack);
    });
    if (error != KErrNone)
        return iService.FailL();
    return iService.SetState(&iService.iWaitSipStack, EDispositionWaiting);
}

TInt CDeviceInitService::XWaitSipStack::HandleL(TQelEnvelope& aEnvelope, TInt aDisposition)
{
    if (aEnvelope.Id() != ESipStartedInd)
        return aDisposition;
    const auto* started = aEnvelope.Payload<CSipStartedInd>();
    if (started == nullptr || !started->iStarted)
        return iService.FailL();
    // Registered with the utility; the manager deletes it.
    if (CIniData::NewL(iService.Utility()) == nullptr)
        return iService.FailL();
    iService.Manager().CreateMissedEventsMemBoxL();
    iService.Manager().CreateMemMsgBoxL();
    iService.PostBootAnswerL(true);
    return iService.SetState(&iService.iWaitClientValues, EDispositionWaiting);
}

TInt CDeviceInitService::XWaitClientValues::HandleL(TQelEnvelope& aEnvelope, TInt aDisposition)
{
    const auto* values = aEnvelope.Id() == EAppExInitializePttInd
                             ? aEnvelope.Payload<CAppExInitializePttInd>()
                             : nullptr;
    if (values == nullptr)
        return aDisposition;
    // The manager's own handler of 2040 has stored the values already; the
    // three numbers are the start-up's to keep.
    CPttManager& manager = iService.Manager();
    CIniData* settings = dynamic_cast<CIniData*>(iService.Utility()->GetHandlerL(KSettingsComId));
    if (settings != nullptr) {
        settings->iVolume = TInt32(values->iValue1);
        settings->iAnswerFlag = values->iValue2;
        settings->iAnsweringTimeout = values->iValue3;
    }
    manager.CreateAttachmentTransfersL();
    if (iService.iToSessions) {
        manager.PostMsgL(EPttGetSessionsReq, &manager, 0, true, CPttGetSessionsReq::NewL(true));
    } else {
        manager.Observer().PostMsgL(
            EAppExConnectionStateChangedInd, &manager, 0, true,
            CAppExConnectionStateChangedInd::NewL(KConnectionStateStarted, 0, TPtrC16(), 0,
                                                  TPtrC16()));
    }
    return iService.EndDoneL();
}

TInt CDeviceInitService::EndL(TQelEnvelope& /*aEnvelope*/, TInt aDisposition)
{
    return ReleaseAndEndL(aDisposition);
}

TInt CDeviceInitService::CancelL(TQelEnvelope& /*aEnvelope*/, TInt /*aDisposition*/)
{
    return EndFailedL();
}

TInt CDeviceInitService::OnTimeoutL(TQelEnvelope& /*aEnvelope*/, TInt /*aDisposition*/)
{
    // Once the client heard that the engine started, a contrary answer
    // would be wrong: only the values it never sent are given up.
    if (State() == &iWaitClientValues)
        return EndFailedL();
    return FailL();
}
