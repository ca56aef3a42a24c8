/*
 * Tests the connection by sending one text message through the SIP stack and waiting for the
 * confirmation that carries the same sequence number. StartL sends it and enters the wait state,
 * OnConfirmedL filters what arrives meanwhile, and either OnConfirmedL or OnTimeoutL tells the
 * client the result. A failed check also asks the manager to reset the connection.
 */
#include "services/session/checkconnection.h"

#include "kordel/clientanswers.h"
#include "kordel/envelopeids.h"
#include "kordel/internalmessages.h"
#include "kordel/pttmanager.h"
#include "kordel/serviceids.h"
#include "kordel/zebuser.h"
#include "quellin/quellin.h"
#include "services/common/servicesupport.h"
#include "services/common/sipanswer.h"

using namespace NServiceSupport;

namespace {

constexpr TInt KCheckTimeout = 20000;

} // namespace

CCeckConnectionService::CCeckConnectionService(CPttManager& aManager, TInt aTimeout) noexcept
    : CMngService(aManager, NServiceId::KCheckConnection, aTimeout)
{
}

CCeckConnectionService* CCeckConnectionService::NewL(CPttManager& aManager, TInt aTimeout)
{
    return new CCeckConnectionService(aManager, aTimeout);
}

TInt CCeckConnectionService::StartL(TQelEnvelope& /*aEnvelope*/, TInt /*aDisposition*/)
{
    CPttManager& manager = Manager();
    manager.AcquireWakelockL(ComId());
    iSequenceNumber = manager.NextSequenceNumber();
    // Without a stack nothing is sent but the wait still starts, so the client hears of the
    // failure through OnTimeoutL once KCheckTimeout has run out.
    if (MQuellin* sip = manager.SipStack()) {
        RSipTextList none;
        sip->SendTextDataMtSL(&manager, -1, TGuid(), manager.GetUser().Address(), none,
                              TPtrC16(u"user/partialPassword"), 1, TPtrC16(), -1, TPtrC16(),
                              TPtrC8(), 1, iSequenceNumber);
    }
    return SetStateWithTimeout(&iWaitSipSendDataMtSCnf, EDispositionWaiting, KCheckTimeout);
}

// Only the server's answer to this very message shows that the connection
// works, whatever it answered; nothing else that arrives meanwhile does.
TInt CCeckConnectionService::OnConfirmedL(TQelEnvelope& aEnvelope, TInt aDisposition)
{
    // A missing number reads as -1, which no sequence number equals: widened to 64 bits,
    // 4294967295 stays positive instead of turning into -1. Returning aDisposition without a
    // SetState leaves the wait as it is.
    if (aEnvelope.Id() != ESipSendDataMtSCnf ||
        NSipAnswer::Number(NSipAnswer::Of(aEnvelope), NSipAnswer::KConfirmRequestNumber, -1) !=
            TInt64(iSequenceNumber))
        return aDisposition;
    PostToClientL(Manager(), EAppExCheckConnectionCnf, CAppExCheckConnectionCnf::NewL(true));
    return SetState(nullptr, EDispositionFinished);
}

// No answer in time: the connection is reported down and reset.
TInt CCeckConnectionService::OnTimeoutL(TQelEnvelope& /*aEnvelope*/, TInt /*aDisposition*/)
{
    PostToClientL(Manager(), EAppExCheckConnectionCnf, CAppExCheckConnectionCnf::NewL(false));
    Manager().PostResetIndL(CPttResetInd::EResetConnection, true);
    return SetState(nullptr, EDispositionFailed);
}

TInt CCeckConnectionService::EndL(TQelEnvelope& /*aEnvelope*/, TInt aDisposition)
{
    return ReleaseAndEndL(aDisposition);
}

TInt CCeckConnectionService::CancelL(TQelEnvelope& /*aEnvelope*/, TInt /*aDisposition*/)
{
    // A cancelled check posts no result to the client and asks for no reset.
    return SetState(nullptr, EDispositionFinished);
}
