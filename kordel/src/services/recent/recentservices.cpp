/*
 * Stores the server's recent list, reports the last read item and has items deleted on the server.
 * The received list is dealt with wholly in MayRun, which confirms it, stores it, shows it to the
 * client and then declines to run. The other two services work in StartL and need a logged-in
 * user. The read mark ends once it is sent, while the deletion stays in iWait until the server's
 * confirmation arrives and is passed to the client as its answer.
 */
#include "services/recent/recentservices.h"

#include "kordel/clientanswers.h"
#include "kordel/envelopeids.h"
#include "kordel/pttmanager.h"
#include "kordel/recentlistitem.h"
#include "kordel/serviceids.h"
#include "kordel/siprecords.h"
#include "kordel/zebuser.h"
#include "quellin/quellin.h"
#include "services/common/sipanswer.h"

namespace {

// The delete answer while nobody is logged in.
constexpr TUint32 KRefused = 2;
constexpr TUint32 KCauseNotLoggedIn = 0x1000;

// Takes a non-empty user name as the sign of a login.
TBool IsLoggedIn(CPttManager& aManager)
{
    return aManager.GetUser().Name()->Length() > 0;
}

} // namespace

CSipRecentListReqService::CSipRecentListReqService(CPttManager& aManager, TInt aTimeout) noexcept
    : CMngService(aManager, NServiceId::KRecentListReq, aTimeout)
{
}

CSipRecentListReqService::~CSipRecentListReqService() = default;

CSipRecentListReqService* CSipRecentListReqService::NewL(CPttManager& aManager, TInt aTimeout,
                                                         const CSipRecentListReq& aList)
{
    std::unique_ptr<CSipRecentListReqService> self(
        new CSipRecentListReqService(aManager, aTimeout));
    // The list is copied, so MayRun does not depend on the caller's object.
    self->iList.reset(CSipRecentListReq::NewL(aList));
    return self.release();
}

TBool CSipRecentListReqService::MayRun()
{
    CPttManager& manager = Manager();
    manager.AcquireWakelockL(ComId());
    // The stack may be null here. That skips just the confirmation; the list is still stored and
    // the client still told.
    if (MQuellin* sip = manager.SipStack())
        sip->RecentListCnfL(&manager, -1, iList->iSession);
    manager.ReplaceRecentListL(iList->iSession, iList->iItems);
    // Built from the manager's list after the replacement, not from iList, so the client sees what
    // is now stored. Posting before ReplaceRecentListL would show the old items.
    manager.Observer().PostMsgL(ESipRecentListInd, &manager, 0, true,
                                CSipRecentListReq::NewL(iList->iSession, manager.RecentList()));
    return false;
}

TInt CSipRecentListReqService::StartL(TQelEnvelope& /*aEnvelope*/, TInt aDisposition)
{
    return EndWithL(aDisposition);
}

// This class does not derive from CQueuedService, so it gives the wakelock reference back here
// itself before it ends.
TInt CSipRecentListReqService::EndL(TQelEnvelope& /*aEnvelope*/, TInt aDisposition)
{
    Manager().ReleaseWakelockL(ComId());
    return EndWithL(aDisposition);
}

TInt CSipRecentListReqService::CancelL(TQelEnvelope& /*aEnvelope*/, TInt aDisposition)
{
    return EndWithL(aDisposition);
}

CRecentListReadIndService::CRecentListReadIndService(CPttManager& aManager, TInt aTimeout,
                                                     TUint64 aItemId) noexcept
    : CQueuedService(aManager, NServiceId::KRecentListRead, aTimeout), iItemId(aItemId)
{
}

CRecentListReadIndService* CRecentListReadIndService::NewL(CPttManager& aManager, TInt aTimeout,
                                                           TUint64 aItemId)
{
    return new CRecentListReadIndService(aManager, aTimeout, aItemId);
}

TInt CRecentListReadIndService::StartL(TQelEnvelope& /*aEnvelope*/, TInt /*aDisposition*/)
{
    CPttManager& manager = Manager();
    manager.AcquireWakelockL(ComId());
    if (!IsLoggedIn(manager))
        return EndDoneL();
    // Noted in the user object before the send, so it stays recorded even if the send fails. The
    // value is set without a comparison: after item 9, a mark for item 5 leaves 5.
    manager.GetUser().iLastReadItemId = iItemId;
    manager.SipStack()->RecentListReadL(&manager, -1, manager.GetUser().Address(), iItemId);
    // Ends at once, since no answer to the read mark is awaited.
    return EndDoneL();
}

CDeleteRecentItemService::CDeleteRecentItemService(CPttManager& aManager, TInt aTimeout) noexcept
    : CQueuedService(aManager, NServiceId::KDeleteRecentItem, aTimeout)
{
}

CDeleteRecentItemService* CDeleteRecentItemService::NewL(CPttManager& aManager, TInt aTimeout,
                                                         const TIdList64& aIds)
{
    std::unique_ptr<CDeleteRecentItemService> self(
        new CDeleteRecentItemService(aManager, aTimeout));
    self->iIds = NPayload::IdListL(aIds);
    return self.release();
}

TInt CDeleteRecentItemService::StartL(TQelEnvelope& /*aEnvelope*/, TInt /*aDisposition*/)
{
    CPttManager& manager = Manager();
    manager.AcquireWakelockL(ComId());
    if (!IsLoggedIn(manager)) {
        // The client gets the same kind of message as after a real deletion, so it can treat
        // refusal and answer alike. Nothing is sent to the server.
        manager.Observer().PostMsgL(EAppExDeleteRecentItemCnf, &manager, 0, true,
                                    CAppExDeleteRecentItemCnf::NewL(KRefused, KCauseNotLoggedIn));
        return EndDoneL();
    }
    manager.SipStack()->DeleteRecentItemsL(&manager, -1, manager.GetUser().Address(), *iIds);
    // Sending does not finish the service. The client's answer is posted from HandleL once the
    // server has confirmed.
    return SetState(&iWait, EDispositionWaiting);
}

TInt CDeleteRecentItemService::XWaitDeleteRecentItemCnf::HandleL(TQelEnvelope& aEnvelope,
                                                                 TInt aDisposition)
{
    // Envelopes other than the delete confirmation go back with their disposition untouched, and
    // nothing is posted for them.
    if (aEnvelope.Id() != ESipDeleteRecentItemCnf)
        return aDisposition;
    CPttManager& manager = iService.Manager();
    // The first two numbers of the confirmation are passed on in their order. The service ends as
    // done whatever they say.
    manager.Observer().PostMsgL(
        EAppExDeleteRecentItemCnf, &manager, 0, true,
        CAppExDeleteRecentItemCnf::NewL(TUint32(NSipAnswer::Number(NSipAnswer::Of(aEnvelope), 0)),
                                        TUint32(NSipAnswer::Number(NSipAnswer::Of(aEnvelope), 1))));
    return iService.EndDoneL();
}

