/*
 * Carries out four operations on the manager's missed events box: replacing its contents, handing
 * its events to the client, marking the unread ones read and clearing it. A factory builds each
 * service; its StartL then takes the wakelock, works on the box and ends within the same call,
 * without setting a wait state. The box pointer may be null, and StartL then ends before using it.
 * The operations that change the box post its total to the client as their last step, after any
 * update has gone to the server.
 */
#include "services/missed/missedservices.h"

#include <memory>

#include "kordel/clientanswers.h"
#include "kordel/envelopeids.h"
#include "kordel/missedevent.h"
#include "kordel/missedeventsbox.h"
#include "kordel/pttmanager.h"
#include "kordel/serviceids.h"
#include "kordel/siprecords.h"
#include "kordel/zebuser.h"
#include "quellin/quellin.h"

namespace {

constexpr TInt KUpdateTimeout = 60000;
constexpr TUint32 KRefused = 2;
constexpr TUint32 KCauseNotLoggedIn = 1000;

// Reads the count at the moment of the call, so callers change the box first; called earlier, it
// would report the old total.
void PostTotalL(CPttManager& aManager, const MMissedEventsMemBox& aBox)
{
    aManager.Observer().PostMsgL(EAppExMissedEventsChangedInd, &aManager, 0, true,
                                 CAppExMissedEventsChangedInd::NewL(aBox.TotalCount()));
}

} // namespace

CMissedEventServiceStM::CMissedEventServiceStM(CPttManager& aManager, TInt aTimeout) noexcept
    : CQueuedService(aManager, NServiceId::KMissedEventStM, aTimeout)
{
}

CMissedEventServiceStM* CMissedEventServiceStM::NewL(CPttManager& aManager, TInt aTimeout,
                                                     const RPointerArray<CMissedEventStM>& aEvents)
{
    std::unique_ptr<CMissedEventServiceStM> self(new CMissedEventServiceStM(aManager, aTimeout));
    // Each event is cloned, so the service holds its own copies until StartL runs and does not
    // depend on the caller's array.
    NPayload::CopyListL(self->iEvents, aEvents,
                        [](const CMissedEventStM& aEvent) { return aEvent.CloneL(); });
    return self.release();
}

TInt CMissedEventServiceStM::StartL(TQelEnvelope& /*aEnvelope*/, TInt /*aDisposition*/)
{
    CPttManager& manager = Manager();
    manager.AcquireWakelockL(ComId());
    // An empty user name is taken to mean that nobody is logged in. The service then ends with the
    // box unchanged.
    if (manager.GetUser().Name()->Length() == 0) {
        manager.Observer().PostMsgL(EAppExGetContactsServiceCnf, &manager, 0, true,
                                    CAppExGetContactsServiceCnf::NewL(KRefused, KCauseNotLoggedIn));
        return EndDoneL();
    }
    MMissedEventsMemBox* box = manager.MissedEventsBox();
    if (box == nullptr)
        return EndDoneL();
    box->ReplaceL(iEvents);
    PostTotalL(manager, *box);
    return EndDoneL();
}

CGetMissedEventsService* CGetMissedEventsService::NewL(CPttManager& aManager, TInt aTimeout)
{
    return new CGetMissedEventsService(aManager, NServiceId::KGetMissedEvents, aTimeout);
}

TInt CGetMissedEventsService::StartL(TQelEnvelope& /*aEnvelope*/, TInt aDisposition)
{
    CPttManager& manager = Manager();
    manager.AcquireWakelockL(ComId());
    const MMissedEventsMemBox* box = manager.MissedEventsBox();
    if (box == nullptr)
        return EndDoneL();
    // The box is read through a const pointer here and no total is posted, because nothing in it
    // changes.
    manager.Observer().PostMsgL(EAppExGetMissedEventsRsp, &manager, 0, true,
                                CAppExGetMissedEventsRsp::NewL(box->Events()));
    return EndWithL(aDisposition);
}

CSetReadMissedEventsService* CSetReadMissedEventsService::NewL(CPttManager& aManager,
                                                               TInt aTimeout)
{
    return new CSetReadMissedEventsService(aManager, NServiceId::KSetReadMissedEvents, aTimeout);
}

TBool CSetReadMissedEventsService::MayRun()
{
    return MayRunWhenOnline();
}

TInt CSetReadMissedEventsService::StartL(TQelEnvelope& /*aEnvelope*/, TInt /*aDisposition*/)
{
    CPttManager& manager = Manager();
    manager.AcquireWakelockL(ComId());
    MMissedEventsMemBox* box = manager.MissedEventsBox();
    if (box == nullptr)
        return EndDoneL();
    const std::unique_ptr<CSipMissedEventsMtSInd> update(CSipMissedEventsMtSInd::NewL());
    // The unread events go straight into the update, so the message holds just what the box handed
    // over. If there were none, no message is sent, but the total is still posted.
    box->TakeUnreadL(update->iEvents);
    if (update->iEvents.Count() > 0) {
        update->SetTextL(manager.GetUser().Address());
        update->iOperation = CSipMissedEventsMtSInd::EMarkRead;
        manager.SipStack()->SendMissedEventsMtSL(&manager, KUpdateTimeout, *update);
    }
    PostTotalL(manager, *box);
    return EndDoneL();
}

CClearMissedEventsService* CClearMissedEventsService::NewL(CPttManager& aManager, TInt aTimeout)
{
    return new CClearMissedEventsService(aManager, NServiceId::KClearMissedEvents, aTimeout);
}

TInt CClearMissedEventsService::StartL(TQelEnvelope& /*aEnvelope*/, TInt /*aDisposition*/)
{
    CPttManager& manager = Manager();
    manager.AcquireWakelockL(ComId());
    MMissedEventsMemBox* box = manager.MissedEventsBox();
    if (box == nullptr)
        return EndDoneL();
    const std::unique_ptr<CSipMissedEventsMtSInd> update(CSipMissedEventsMtSInd::NewL());
    update->SetTextL(manager.GetUser().Address());
    update->iOperation = CSipMissedEventsMtSInd::EClear;
    const RPointerArray<CMissedEventStM>& events = box->Events();
    // Each entry takes its identifier, address and state from the box's own events, so this loop
    // has to run before the box is cleared.
    for (TInt i = 0; i < events.Count(); ++i) {
        const CMissedEventStM& event = *events[i];
        update->AppendEventL(event.iId, event.iContact.Address(), event.iState);
    }
    // An empty box sends nothing to the server. The send stands before Clear, so if it exits with
    // an error the box still holds its events.
    if (update->iEvents.Count() > 0)
        manager.SipStack()->SendMissedEventsMtSL(&manager, KUpdateTimeout, *update);
    box->Clear();
    PostTotalL(manager, *box);
    return EndDoneL();
}

