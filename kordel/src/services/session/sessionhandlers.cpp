/*
 * Turns session requests from the client, and the server's deregistration, into services queued at
 * the manager. QueueSessionServiceL picks the service by envelope id and reads its arguments from
 * the payload. Stop and logout first empty the queue and answer EDispatchFree, while the other
 * cases add to the queue and return the caller's state unchanged. Subscriptions go through
 * OnSubscribeL, which queues a service only when the requested type differs from the confirmed
 * one.
 */
#include "services/session/sessionhandlers.h"

#include "kordel/clientrequests.h"
#include "kordel/envelopeids.h"
#include "kordel/inidata.h"
#include "kordel/pttmanager.h"
#include "kordel/serviceids.h"
#include "quellin/quellin.h"
#include "services/address/getaddressservice.h"
#include "services/common/sipanswer.h"
#include "services/contacts/getcontactservice.h"
#include "services/contacts/subscribeservice.h"
#include "services/login/loginservice.h"
#include "services/session/checkconnection.h"
#include "services/session/deregisterbyserver.h"
#include "services/session/deregisterservice.h"
#include "services/session/stopservice.h"

namespace {

constexpr TUint32 KSettingsComId = FourCC("KD00");

void Queue(CPttManager& aManager, CMngService* aService)
{
    // The caller gives up the raw pointer here and does not touch the service afterwards.
    aManager.AddServiceL(aService);
}

TInt OnSubscribeL(CPttManager& aManager, const TQelEnvelope& aEnvelope, TInt aState)
{
    const auto* request = aEnvelope.Payload<CAppExSubscribeToNotificationsInd>();
    if (request == nullptr)
        return aState;
    // Happens before the settings are looked up, so the idle timer stops even if no subscription
    // follows.
    aManager.CancelIdleTimer();
    auto* settings = dynamic_cast<CIniData*>(aManager.Utility()->GetHandler(KSettingsComId));
    if (settings == nullptr)
        return aState;
    // Stored before the comparison, so the latest wish is kept even when no service is queued for
    // it.
    settings->iRequestedSubscription = TInt32(request->iType);
    // With 2 requested and 2 confirmed nothing is left to do; with 2 requested and 1 confirmed a
    // service is queued, unless a login is already in the queue. In that case only the stored
    // request remains.
    if (settings->iRequestedSubscription != settings->iConfirmedSubscription &&
        !aManager.IsServiceQueued(NServiceId::KLogin))
        Queue(aManager, CSubscribeToNotificationsService::NewL(aManager, NServiceTimeout::KNone,
                                                               request->iFlag));
    return aState;
}

} // namespace

TInt QueueSessionServiceL(CPttManager& aManager, TQelEnvelope& aEnvelope, TInt aState)
{
    switch (aEnvelope.Id()) {
    case EAppExStopPttReq:
        // The queue goes without its services' ends; the stop starts now.
        aManager.DeleteAllServices();
        // The timer belonged to a service that has just been deleted, so it must not fire into the
        // stop that is queued next.
        aManager.CancelServiceTimer();
        Queue(aManager, CStopPttService::NewL(aManager, NServiceTimeout::KStopPtt));
        return EDispatchFree;
    case EAppExDeregisterReq:
        // Agents and services are dropped and the stack is reset before the logout is queued, so
        // it does not wait behind older work.
        aManager.DeleteAllAgents();
        aManager.DeleteAllServices();
        if (MQuellin* sip = aManager.SipStack())
            sip->ResetL(&aManager, 0);
        aManager.CancelServiceTimer();
        Queue(aManager, CDeregisterService::NewL(aManager, NServiceTimeout::KDeregister));
        return EDispatchFree;
    case EAppExGetContactsServiceReq:
        // A request without its payload queues nothing, because the service needs the address from
        // it.
        if (const auto* request = aEnvelope.Payload<CAppExGetContactsServiceReq>())
            Queue(aManager, CGetConatctService::NewL(aManager, NServiceTimeout::KGetContacts,
                                                     *request->iOwnAddress));
        return aState;
    case EAppExLoginProtocolServiceReq:
        if (const auto* request = aEnvelope.Payload<CAppExLoginProtocolServiceReq>())
            Queue(aManager, CLoginServiceProtocol::NewL(aManager, NServiceTimeout::KNone,
                                                        *request->iLoginAddress,
                                                        request->iFlag, *request->iPushIds));
        return aState;
    case EAppExGetAddressReq:
        Queue(aManager, CGetAddressService::NewL(aManager, NServiceTimeout::KGetAddress));
        return aState;
    case EAppExCheckConnectionReq:
        Queue(aManager,
              CCeckConnectionService::NewL(aManager, NServiceTimeout::KCheckConnection));
        return aState;
    case EAppExSubscribeToNotificationsInd:
        return OnSubscribeL(aManager, aEnvelope, aState);
    // Field 0 of the record is the reason and field 1 the text; the service's NewL copies the
    // text, so the temporary made here may go.
    case ESipDeregisterByServerInd: {
        const CSipRecord* record = NSipAnswer::Of(aEnvelope);
        Queue(aManager, CDeregisterByServerService::NewL(
                            aManager, NServiceTimeout::KNone,
                            TUint32(NSipAnswer::Number(record, 0)), NSipAnswer::Text(record, 1)));
        return aState;
    }
    default:
        return aState;
    }
}
