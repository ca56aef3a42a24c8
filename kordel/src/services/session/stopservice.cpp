/*
 * Shuts the manager's parts down one after another: crypto worker, SIP stack, timer task. Each
 * step waits for its confirmation, and a part that does not exist is skipped by calling the next
 * step directly. The paths meet in HaltL, which drops the remaining objects, answers the client
 * and returns the disposition that stops the dispatching. A timeout jumps straight to HaltL from
 * whichever step was waiting.
 */
#include "services/session/stopservice.h"

#include "horlo/horlo.h"
#include "kordel/clientanswers.h"
#include "kordel/envelopeids.h"
#include "kordel/kvcalculate.h"
#include "kordel/pttmanager.h"
#include "kordel/serviceids.h"
#include "quellin/quellin.h"
#include "services/common/servicesupport.h"

using namespace NServiceSupport;

CStopPttService::CStopPttService(CPttManager& aManager, TInt aTimeout) noexcept
    : CMngService(aManager, NServiceId::KStopPtt, aTimeout)
{
}

CStopPttService* CStopPttService::NewL(CPttManager& aManager, TInt aTimeout)
{
    return new CStopPttService(aManager, aTimeout);
}

TInt CStopPttService::StartL(TQelEnvelope& /*aEnvelope*/, TInt /*aDisposition*/)
{
    Manager().AcquireWakelockL(ComId());
    if (CKVCalculate* worker = CryptoWorker(Manager())) {
        worker->CancelNextProcessingL(true);
        // Sets no timeout of its own, unlike the steps of the logout; the time limit is the one
        // given to the service in NewL.
        return SetState(&iWaitCancelNexProcessigRsp, EDispositionWaiting);
    }
    return StopSipStackL();
}

TInt CStopPttService::StopSipStackL()
{
    // A stop during the start-up may come before the stack exists.
    MQuellin* sip = Manager().SipStack();
    // No stack means no ESipStopCnf, so waiting for one would only use up the timeout.
    if (sip == nullptr)
        return DestroyTimerTaskL();
    sip->StopL(&Manager(), Timeout());
    return SetState(&iWaitStopSipCnf, EDispositionWaiting);
}

TInt CStopPttService::DestroyTimerTaskL()
{
    MHorlo* timers = Manager().TimerTask();
    // Comes last of the three because the other parts may still use timers while they stop.
    if (timers == nullptr)
        return HaltL();
    timers->DestroyL(&Manager());
    return SetState(&iWaitHorloDestroyCnf, EDispositionWaiting);
}

TInt CStopPttService::OnWorkerStoppedL(TQelEnvelope& aEnvelope, TInt aDisposition)
{
    // Only the worker's response moves the chain on; other envelopes leave the service waiting.
    return aEnvelope.Id() == ECancelNexProcessigRsp ? StopSipStackL() : aDisposition;
}

TInt CStopPttService::OnSipStoppedL(TQelEnvelope& aEnvelope, TInt aDisposition)
{
    return aEnvelope.Id() == ESipStopCnf ? DestroyTimerTaskL() : aDisposition;
}

TInt CStopPttService::OnTimerTaskDestroyedL(TQelEnvelope& aEnvelope, TInt aDisposition)
{
    return aEnvelope.Id() == EHorloDestroyCnf ? HaltL() : aDisposition;
}

TInt CStopPttService::HaltL()
{
    CPttManager& manager = Manager();
    // The objects are dropped before the answer is posted, since the client may delete the manager
    // once it has it.
    manager.DeleteMemMsgBox();
    if (manager.CryptoFramework() != nullptr)
        manager.DeleteSdSignaler();
    PostToClientL(manager, EAppExStopPttCnf, CAppExStopPttCnf::NewL());
    return SetState(nullptr, EDispositionStop);
}

TInt CStopPttService::EndL(TQelEnvelope& /*aEnvelope*/, TInt aDisposition)
{
    return ReleaseAndEndL(aDisposition);
}

TInt CStopPttService::CancelL(TQelEnvelope& /*aEnvelope*/, TInt /*aDisposition*/)
{
    // Ends the service without HaltL, so the client gets no stop answer and the dispatching goes
    // on.
    return SetState(nullptr, EDispositionFinished);
}

// The client waits for the stop's answer before it deletes the manager: a
// chain that did not complete still ends in one, after what exists is
// dropped.
TInt CStopPttService::OnTimeoutL(TQelEnvelope& /*aEnvelope*/, TInt /*aDisposition*/)
{
    return HaltL();
}
