/*
 * Logs the user out in steps, each waiting for an answer before the next begins. MayRun clears the
 * stored login, StartL stops the transfers and the crypto worker, OnWorkerStoppedL cancels the
 * agents and deregisters at the SIP stack, and OnDeregisteredL finishes. StartL ends early when
 * there is no user name or no worker. The clearing of local state sits in EndL, so the early ends
 * and the timeouts need no clean-up of their own.
 */
#include "services/session/deregisterservice.h"

#include "cryptoapi/securitycontext.h"
#include "kordel/atm.h"
#include "kordel/clientrequests.h"
#include "kordel/envelopeids.h"
#include "kordel/inidata.h"
#include "kordel/itemlist.h"
#include "kordel/kvcalculate.h"
#include "kordel/memmsgbox.h"
#include "kordel/missedeventsbox.h"
#include "kordel/pttmanager.h"
#include "kordel/serviceids.h"
#include "kordel/sessionmanager.h"
#include "kordel/zebmemmsgbox.h"
#include "kordel/zebuser.h"
#include "kvcommon/cryptohost.h"
#include "quellin/quellin.h"
#include "services/common/servicesupport.h"

using namespace NServiceSupport;

namespace {

// Applies to each wait separately: one for the worker and one for the SIP stack, so both together
// may take up to 20000.
constexpr TInt KStepTimeout = 10000;

} // namespace

CDeregisterService::CDeregisterService(CPttManager& aManager, TInt aTimeout) noexcept
    : CMngService(aManager, NServiceId::KDeregister, aTimeout)
{
}

CDeregisterService* CDeregisterService::NewL(CPttManager& aManager, TInt aTimeout)
{
    return new CDeregisterService(aManager, aTimeout);
}

TBool CDeregisterService::MayRun()
{
    TRegistered<MSecurityContext> context(Manager(), KSecurityContextId,
                                          ECryptoTypeSecurityContext);
    // The base method is called but its answer is dropped, since a logout must be able to run in
    // any state.
    CMngService::MayRun();
    if (context) {
        context->SetFlagL(1);
        context->ClearLoginL();
    }
    return true;
}

TInt CDeregisterService::StartL(TQelEnvelope& /*aEnvelope*/, TInt /*aDisposition*/)
{
    CPttManager& manager = Manager();
    CIniData& settings = SettingsL(*this);
    manager.AcquireWakelockL(ComId());
    // An empty name means there is no user to log out, so neither the worker nor the stack is
    // asked for anything.
    if (manager.GetUser().Name()->Length() == 0)
        return SetState(nullptr, EDispositionFinished);
    manager.GetUser().iValueB = 0;
    manager.GetUser().iValueC = 0;
    if (MAttachmentTransfers* transfers = manager.AttachmentTransfers())
        transfers->StopTransfers();
    CKVCalculate* worker = CryptoWorker(manager);
    // Without a worker no cancel response could arrive, so the service finishes here and does not
    // go on to the SIP deregistration.
    if (worker == nullptr) {
        settings.iConfirmedSubscription = CIniData::KNoSubscription;
        return SetState(nullptr, EDispositionFinished);
    }
    worker->CancelNextProcessingL(true);
    return SetStateWithTimeout(&iWaitCancelNexProcessigRsp, EDispositionWaiting, KStepTimeout);
}

TInt CDeregisterService::OnWorkerStoppedL(TQelEnvelope& aEnvelope, TInt aDisposition)
{
    if (aEnvelope.Id() != ECancelNexProcessigRsp)
        return aDisposition;
    CPttManager& manager = Manager();
    // Stopped a second time because transfers may have begun while the service waited for the
    // worker.
    if (MAttachmentTransfers* transfers = manager.AttachmentTransfers())
        transfers->StopTransfers();
    // Agents started since the logout was asked for stop before it
    // reaches the server.
    TQelEnvelope cancel(EPttCancelServiceInd, &manager, &manager, 0, true,
                        CPttCancelServiceInd::NewL());
    // Handed to the agents directly and not posted, so they have been given the cancel before
    // DeregisterL is called below.
    manager.HandToAgentsL(cancel);
    cancel.Release();
    // Without a stack there is no confirmation to come, and the wait below ends through
    // OnTimeoutL.
    if (MQuellin* sip = manager.SipStack())
        sip->DeregisterL(&manager, TPtrC16(), TPtrC16(), -1);
    return SetStateWithTimeout(&iWaitSipDeregisterCnfId, EDispositionWaiting, KStepTimeout);
}

TInt CDeregisterService::OnDeregisteredL(TQelEnvelope& aEnvelope, TInt aDisposition)
{
    return aEnvelope.Id() == ESipDeregisterCnf ? SetState(nullptr, EDispositionFinished)
                                               : aDisposition;
}

TInt CDeregisterService::EndL(TQelEnvelope& /*aEnvelope*/, TInt /*aDisposition*/)
{
    // The incoming disposition is ignored: even after a timeout that reported failure, EndL clears
    // the state and answers finished.
    CPttManager& manager = Manager();
    ForgetLoginL(manager);
    if (CZebMemMsgBox* holder = manager.MemMsgBox(); holder != nullptr && holder->Box()) {
        holder->ResetL(manager, false);
        if (holder->Token() != nullptr)
            holder->Reset();
        holder->Box()->Reset(TPtrC16());
    }
    // Looked up again and checked for null, unlike in StartL, so missing settings do not stop the
    // rest of the clearing.
    if (CIniData* settings = Settings(*this))
        settings->iConfirmedSubscription = CIniData::KNoSubscription;
    if (CMissedEventsMemBox* missed = manager.MissedEventsBox())
        missed->Clear();
    // The service gives back its own reference first; the reset after it clears what others left
    // behind.
    manager.ReleaseWakelockL(ComId());
    // References of services a reset dropped go too.
    manager.ResetWakelock();
    return SetState(nullptr, EDispositionFinished);
}

TInt CDeregisterService::CancelL(TQelEnvelope& /*aEnvelope*/, TInt /*aDisposition*/)
{
    return SetState(nullptr, EDispositionFinished);
}

TInt CDeregisterService::OnTimeoutL(TQelEnvelope& /*aEnvelope*/, TInt /*aDisposition*/)
{
    return SetState(nullptr, EDispositionFailed);
}
