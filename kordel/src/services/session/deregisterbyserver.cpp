/*
 * Carries out a deregistration that came from the server. StartL passes the reason and text to the
 * client, clears the stored login for certain reasons and asks the SIP stack to set its security
 * protocol back. The stack's confirmation reaches OnSecurityProtocolResetL, which posts the
 * request for a full reset to the manager. A missing stack, a cancel or a timeout ends the service
 * without that request.
 */
#include "services/session/deregisterbyserver.h"

#include <memory>

#include "cryptoapi/securitycontext.h"
#include "kordel/clientanswers.h"
#include "kordel/envelopeids.h"
#include "kordel/internalmessages.h"
#include "kordel/pttmanager.h"
#include "kordel/serviceids.h"
#include "kvcommon/cryptohost.h"
#include "quellin/quellin.h"
#include "services/common/servicesupport.h"

using namespace NServiceSupport;
using NPayload::BytesL;
using NPayload::TextL;

namespace {

constexpr TInt KStepTimeout = 10000;

// The reasons after which the stored login may not be used again.
TBool ForgetsLogin(TUint32 aReason) noexcept
{
    // Reason 3 clears the login, for example, while reason 4 leaves it stored.
    return aReason == 2 || aReason == 3 || aReason == 5;
}

} // namespace

CDeregisterByServerService::CDeregisterByServerService(CPttManager& aManager, TInt aTimeout,
                                                       TUint32 aReason) noexcept
    : CMngService(aManager, NServiceId::KDeregisterByServer, aTimeout), iReason(aReason)
{
}

CDeregisterByServerService* CDeregisterByServerService::NewL(CPttManager& aManager,
                                                             TInt aTimeout, TUint32 aReason,
                                                             const TDesC16& aText)
{
    // Copying the text can fail after the service exists; the unique_ptr then deletes it, and
    // release gives it to the caller only when it is complete.
    std::unique_ptr<CDeregisterByServerService> self(
        new CDeregisterByServerService(aManager, aTimeout, aReason));
    self->iText = TextL(aText);
    return self.release();
}

TInt CDeregisterByServerService::StartL(TQelEnvelope& /*aEnvelope*/, TInt /*aDisposition*/)
{
    CPttManager& manager = Manager();
    manager.AcquireWakelockL(ComId());
    // Comes before the steps that depend on other objects, so the client gets the reason even when
    // there is no security context or SIP stack.
    PostToClientL(manager, EAppExDeregisterByServerInd,
                  CAppExDeregisterByServerInd::NewL(iReason, *iText));
    if (ForgetsLogin(iReason)) {
        TRegistered<MSecurityContext> context(manager, KSecurityContextId,
                                              ECryptoTypeSecurityContext);
        if (context)
            context->ClearLoginL();
    }
    MQuellin* sip = manager.SipStack();
    if (sip == nullptr)
        return SetState(nullptr, EDispositionFinished);
    sip->SetSecurityProtocolL(&manager, -1, 0);
    return SetStateWithTimeout(&iWaitSipSetSecurityProtocolCnf, EDispositionWaiting,
                               KStepTimeout);
}

TInt CDeregisterByServerService::OnSecurityProtocolResetL(TQelEnvelope& aEnvelope,
                                                          TInt aDisposition)
{
    // Other envelopes may arrive during the wait; they change neither the state nor the
    // disposition.
    if (aEnvelope.Id() != ESipSetSecurityProtocolCnf)
        return aDisposition;
    // Posted only after the confirmation, so the reset does not overtake the protocol change it
    // follows.
    Manager().PostResetIndL(CPttResetInd::EResetAll, false);
    return SetState(nullptr, EDispositionFinished);
}

TInt CDeregisterByServerService::EndL(TQelEnvelope& /*aEnvelope*/, TInt aDisposition)
{
    return ReleaseAndEndL(aDisposition);
}

TInt CDeregisterByServerService::CancelL(TQelEnvelope& /*aEnvelope*/, TInt /*aDisposition*/)
{
    return SetState(nullptr, EDispositionFinished);
}

TInt CDeregisterByServerService::OnTimeoutL(TQelEnvelope& /*aEnvelope*/, TInt /*aDisposition*/)
{
    return SetState(nullptr, EDispositionFailed);
}
