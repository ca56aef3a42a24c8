/*
 * Brings the confirmed subscription in the settings into line with the requested one. StartL sends
 * the request, OnSubscribedL records the confirmation and may go on to fetch contacts, and
 * OnContactsL either hands the answer to NContactsAnswer or goes back to subscribing if the
 * requested type changed meanwhile. The requested and confirmed values in CIniData are the shared
 * state that steers these steps.
 */
#include "services/contacts/subscribeservice.h"

#include <memory>

#include "kordel/envelopeids.h"
#include "kordel/inidata.h"
#include "kordel/pttmanager.h"
#include "kordel/serviceids.h"
#include "kordel/siprecords.h"
#include "kordel/zebuser.h"
#include "quellin/quellin.h"
#include "services/common/servicesupport.h"
#include "services/common/sipanswer.h"
#include "services/contacts/contactsanswer.h"

using namespace NServiceSupport;

namespace {

constexpr TInt KSubscribeTimeout = 20000;
constexpr TInt KContactsTimeout = 30000;
// Types with either bit are about contacts.
constexpr TInt32 KContactTypes = 0x3;

} // namespace

CSubscribeToNotificationsService::CSubscribeToNotificationsService(CPttManager& aManager,
                                                                   TInt aTimeout,
                                                                   TBool aRefreshContacts) noexcept
    : CMngService(aManager, NServiceId::KSubscribeToNotifications, aTimeout),
      iRefreshContacts(aRefreshContacts)
{
}

CSubscribeToNotificationsService* CSubscribeToNotificationsService::NewL(CPttManager& aManager,
                                                                         TInt aTimeout,
                                                                         TBool aRefreshContacts)
{
    return new CSubscribeToNotificationsService(aManager, aTimeout, aRefreshContacts);
}

// Reads the requested type at the moment of sending, so a repeated call sends the latest one. It
// needs a SIP stack, which StartL checks for before its call.
void CSubscribeToNotificationsService::SubscribeL()
{
    CPttManager& manager = Manager();
    std::unique_ptr<CSipSubscribeMtSReq> request(CSipSubscribeMtSReq::NewL(
        manager.GetUser().Address(), TUint32(SettingsL(*this).iRequestedSubscription)));
    manager.SipStack()->SubscribeMtSL(&manager, -1, *request);
}

TInt CSubscribeToNotificationsService::StartL(TQelEnvelope& /*aEnvelope*/, TInt aDisposition)
{
    CPttManager& manager = Manager();
    manager.AcquireWakelockL(ComId());
    const CIniData& settings = SettingsL(*this);
    // Equal values mean there is nothing to ask for: with 3 requested and 3 confirmed, no request
    // goes out.
    if (manager.GetUser().Name()->Length() == 0 ||
        settings.iRequestedSubscription == settings.iConfirmedSubscription)
        return aDisposition;
    // The confirmed value is left alone here, so it still differs from the requested one and a
    // later run will try again.
    if (manager.GetUser().State() != CZebUser::EOnline || manager.SipStack() == nullptr)
        return SetState(nullptr, EDispositionFinished);
    SubscribeL();
    return SetStateWithTimeout(&iWaitSipSubscribeMtSCnf, EDispositionWaiting, KSubscribeTimeout);
}

TInt CSubscribeToNotificationsService::OnSubscribedL(TQelEnvelope& aEnvelope, TInt aDisposition)
{
    if (aEnvelope.Id() != ESipSubscribeMtSCnf)
        return aDisposition;
    CIniData& settings = SettingsL(*this);
    settings.iConfirmedSubscription = settings.iRequestedSubscription;
    // Tests the value stored just above, so the order matters. Type 2 has a contact bit and goes
    // on to the fetch; type 4 gives 4 & 3 = 0 and finishes.
    if (iRefreshContacts && (settings.iConfirmedSubscription & KContactTypes) != 0) {
        CPttManager& manager = Manager();
        manager.SipStack()->GetContactsL(&manager, manager.GetUser().Address(), -1);
        return SetStateWithTimeout(&iWaitsipGetContactsReqRsp, EDispositionWaiting,
                                   KContactsTimeout);
    }
    return SetState(nullptr, EDispositionFinished);
}

TInt CSubscribeToNotificationsService::OnContactsL(TQelEnvelope& aEnvelope, TInt aDisposition)
{
    if (aEnvelope.Id() != ESipGetContactsCnf)
        return aDisposition;
    const CIniData& settings = SettingsL(*this);
    // The two values were made equal before the contacts were requested, so a difference means the
    // request changed during the wait. With 1 confirmed and 3 now requested, this answer is
    // dropped without touching the list, 3 is subscribed, and its confirmation can lead to a new
    // fetch.
    if (settings.iRequestedSubscription != settings.iConfirmedSubscription) {
        // A newer type was asked for meanwhile: this answer is stale.
        SubscribeL();
        return SetStateWithTimeout(&iWaitSipSubscribeMtSCnf, EDispositionWaiting,
                                   KSubscribeTimeout);
    }
    NContactsAnswer::HandleL(Manager(), NSipAnswer::Of(aEnvelope));
    return SetState(nullptr, EDispositionFinished);
}

TInt CSubscribeToNotificationsService::EndL(TQelEnvelope& /*aEnvelope*/, TInt /*aDisposition*/)
{
    CPttManager& manager = Manager();
    // Gives back what StartL took under the same ComId.
    manager.ReleaseWakelockL(ComId());
    const CIniData* settings = Settings(*this);
    // The settings pointer is tested first, so the end also works without a settings object. The
    // test reads the stored confirmed value, so it can hold even when this run sent no
    // subscription.
    if (settings != nullptr && (settings->iConfirmedSubscription & KContactTypes) != 0 &&
        manager.MemMsgBox() != nullptr)
        manager.StartSecurityL();
    return SetState(nullptr, EDispositionFinished);
}

TInt CSubscribeToNotificationsService::CancelL(TQelEnvelope& /*aEnvelope*/, TInt /*aDisposition*/)
{
    return SetState(nullptr, EDispositionFinished);
}
