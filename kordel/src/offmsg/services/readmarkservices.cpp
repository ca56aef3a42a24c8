/*
 * Carries the read state of messages between the box, the server and the client. Marking a message
 * only stores a mark in the unsent list and kicks the sending of the next unsent entry; a separate
 * service later takes one mark, sends the read report and waits for the server's confirmation
 * before it stores the read time and removes the mark. Until then the mark in the box is what
 * survives a timeout or a cancel, so the report can be sent again. Reports that the waiting
 * service does not claim get a service of their own, and both paths raise the holder's 64-bit
 * mark, which never goes down.
 */
#include "offmsg/services/readmarkservices.h"

#include <memory>

#include "kordel/clientanswers.h"
#include "kordel/envelopeids.h"
#include "kordel/internalmessages.h"
#include "kordel/memmsgbox.h"
#include "kordel/pttmanager.h"
#include "kordel/serviceids.h"
#include "kordel/zebmemmsgbox.h"
#include "kordel/zebuser.h"
#include "offmsg/services/offmsgcommon.h"
#include "quellin/quellin.h"
#include "quellin/siprecord.h"

namespace {

constexpr TUint32 KOk = 1;
constexpr TUint32 KFailed = 2;
constexpr TUint32 KCauseNotMarked = 1;
constexpr TUint32 KCauseTimedOut = 2;
constexpr TUint32 KReportRead = 2;
constexpr TUint32 KReceivedType = 1;
// Bits of the status field, tested one by one, so a single report may carry both.
constexpr TUint32 KDelivered = 0x1;
constexpr TUint32 KRead = 0x2;
// Fields of the server's report.
constexpr TInt KReportId = 0;
constexpr TInt KReportMarkLow = 1;
constexpr TInt KReportMarkHigh = 2;
constexpr TInt KReportStatus = 3;
constexpr TInt KReportTime = 4;
constexpr TInt KReportResult = 5;

} // namespace

void RaiseMark(CPttManager& aManager, TUint64 aMark) noexcept
{
    CZebMemMsgBox* holder = aManager.MemMsgBox();
    if (holder == nullptr)
        return;
    // The mark is held as two signed 32-bit words, low word first. Each goes through TUint32
    // before widening: a low word of 0xFFFFFFFF is stored as -1 and would otherwise be
    // sign-extended and set every bit of the high half.
    const TUint64 held = TUint64(TUint32(holder->iFurtherValues[1])) << 32 |
                         TUint32(holder->iFurtherValues[0]);
    // Reports may arrive out of order, so a smaller or equal mark changes nothing. With high 1 and
    // low 5 held (0x100000005), a report of high 1 and low 3 is ignored, while high 2 and low 0 is
    // taken.
    if (aMark > held) {
        holder->iFurtherValues[0] = TInt32(TUint32(aMark));
        holder->iFurtherValues[1] = TInt32(TUint32(aMark >> 32));
    }
}

// 'PT36'

COffMsgReadService::COffMsgReadService(CPttManager& aManager, TInt aTimeout, TUint32 aId) noexcept
    : CMngService(aManager, NServiceId::KOffMsgRead, aTimeout), iId(aId)
{
}

COffMsgReadService* COffMsgReadService::NewL(CPttManager& aManager, TInt aTimeout, TUint32 aId)
{
    return new COffMsgReadService(aManager, aTimeout, aId);
}

void* COffMsgReadService::GetIdAccessor(TInt aKind)
{
    // The cast matters: the id interface is a second base and may lie at another address than the
    // service. A plain this would turn into a wrong pointer when the caller casts the void* back.
    return aKind == KOffMsgIdAccessor ? static_cast<MGetOffMsgId*>(this) : nullptr;
}

TInt COffMsgReadService::StartL(TQelEnvelope& /*aEnvelope*/, TInt /*aDisposition*/)
{
    CPttManager& manager = Manager();
    manager.AcquireWakelockL(ComId());
    if (!IsOffMsgReady(manager, true)) {
        manager.Observer().PostMsgL(EAppExSetOffMsgReadCnf, &manager, 0, true,
                                    CAppExSetOffMsgReadCnf::NewL(iId, KFailed, KCauseNotMarked));
        return EndDoneL();
    }
    // The readiness check above has proved the box to be there. The success answer is not posted
    // here; it comes from the service that sends the mark, after the server's confirmation.
    BoxOf(manager)->AddReadMarkL(iId, manager.NextSequenceNumber());
    manager.SendNextUnsentOffMsgL();
    return EndDoneL();
}

TInt COffMsgReadService::EndL(TQelEnvelope& /*aEnvelope*/, TInt aDisposition)
{
    return ReleaseAndEndL(aDisposition);
}

TInt COffMsgReadService::CancelL(TQelEnvelope& /*aEnvelope*/, TInt /*aDisposition*/)
{
    return EndDoneL();
}

TInt COffMsgReadService::OnTimeoutL(TQelEnvelope& /*aEnvelope*/, TInt /*aDisposition*/)
{
    return EndDoneL();
}

// 'PT63'

COffMsgSendUnsendSetAsReadService::COffMsgSendUnsendSetAsReadService(CPttManager& aManager,
                                                                     TInt aTimeout) noexcept
    : CMngService(aManager, NServiceId::KOffMsgSendUnsendSetAsRead, aTimeout)
{
}

COffMsgSendUnsendSetAsReadService* COffMsgSendUnsendSetAsReadService::NewL(
    CPttManager& aManager, TInt aTimeout)
{
    return new COffMsgSendUnsendSetAsReadService(aManager, aTimeout);
}

void* COffMsgSendUnsendSetAsReadService::GetIdAccessor(TInt aKind)
{
    return aKind == KOffMsgIdAccessor ? static_cast<MGetOffMsgId*>(this) : nullptr;
}

// Answers for iMarkedId, which is still 0 when the service ends before StartL has chosen a mark.
void COffMsgSendUnsendSetAsReadService::PostAnswerL(TUint32 aResult, TUint32 aCause)
{
    Manager().Observer().PostMsgL(EAppExSetOffMsgReadCnf, &Manager(), 0, true,
                                  CAppExSetOffMsgReadCnf::NewL(iMarkedId, aResult, aCause));
}

TInt COffMsgSendUnsendSetAsReadService::DropMarkL()
{
    // A failed removal is trapped, so it cannot keep the next unsent entry from being sent.
    if (CMemMsgBox* box = BoxOf(Manager()))
        TrapLeave([&] { box->RemoveUnsentL(iMarkId); });
    Manager().SendNextUnsentOffMsgL();
    return EndDoneL();
}

TInt COffMsgSendUnsendSetAsReadService::StartL(TQelEnvelope& /*aEnvelope*/,
                                               TInt /*aDisposition*/)
{
    CPttManager& manager = Manager();
    manager.AcquireWakelockL(ComId());
    if (!IsOffMsgReady(manager, true)) {
        PostAnswerL(KFailed, KCauseNotMarked);
        return EndDoneL();
    }
    CMemMsgBox& box = *BoxOf(manager);
    TInt index = -1;
    // The search returns 0 when it has found a mark and puts its place into index; UnsentAt is
    // asked only then.
    const COffMsg* mark = box.FindNextReadMark(index) == 0 ? box.UnsentAt(index) : nullptr;
    if (mark == nullptr) {
        manager.SendNextUnsentOffMsgL();
        return EndDoneL();
    }
    // Two ids are involved: the reserved field names the received message that was read, the
    // mark's own id names its entry in the unsent list. Both are kept for the report that comes
    // later, since the list may change while the service waits.
    iMarkedId = mark->GetReserved();
    iMarkId = mark->GetId();
    std::unique_ptr<COffMsg> message;
    // A leave is trapped and leaves message null, which is handled like a message that is gone.
    TrapLeave([&] { message.reset(box.GetReceivedMsgL(iMarkedId)); });
    // The message went meanwhile: its mark goes without a word.
    if (message == nullptr)
        return DropMarkL();
    // Only a received message without a read time may be reported. A second mark for the same
    // message ends here once the first has been confirmed, with a failure answer and its own
    // removal.
    if (message->GetType() != KReceivedType || message->IsReadTimeSet()) {
        PostAnswerL(KFailed, KCauseNotMarked);
        return DropMarkL();
    }
    if (MQuellin* sip = manager.SipStack())
        sip->StatusReportOffMsgMtSL(&manager, -1, manager.GetUser().Address(),
                                    message->GetFrom().Address(), iMarkedId, KReportRead);
    // From here the envelopes go to iWait, until the matching report, a cancel or 30000 timer
    // units end the wait.
    return SetStateWithTimeout(&iWait, EDispositionWaiting, KTimeout);
}

TInt COffMsgSendUnsendSetAsReadService::XWaitPttStatusReportOffMsgStMInd::HandleL(
    TQelEnvelope& aEnvelope, TInt aDisposition)
{
    const CSipRecord* report = aEnvelope.Id() == EPttStatusReportOffMsgStMInd
                                   ? RecordOf(aEnvelope)
                                   : nullptr;
    // Anything but the report for this message returns the disposition as it came, so the service
    // goes on waiting. The null test must precede the field read.
    if (report == nullptr || RecordNumberL(*report, KReportId) != iService.iMarkedId)
        return aDisposition;
    CPttManager& manager = iService.Manager();
    if (RecordNumberL(*report, KReportResult) != KOk)
        return iService.DropMarkL();
    // High 1 and low 5 give 0x100000005. The high half is widened before the shift; a 32-bit value
    // shifted by 32 is undefined. The mark counts even if storing the read time fails below.
    RaiseMark(manager, TUint64(RecordNumberL(*report, KReportMarkHigh)) << 32 |
                           RecordNumberL(*report, KReportMarkLow));
    std::unique_ptr<HBufC8> time(RecordBytesL(*report, KReportTime));
    CMemMsgBox& box = *BoxOf(manager);
    if (TrapLeave([&] { box.SetReadTimeL(iService.iMarkedId, *time); }) != KErrNone) {
        // The mark stays for the next run.
        iService.PostAnswerL(KFailed, KCauseNotMarked);
        return iService.EndDoneL();
    }
    // The mark goes only after the read time is stored; the other order could lose the read state.
    // A failure to remove it is ignored, and the next run finds the read time set and drops the
    // mark.
    TrapLeave([&] { box.RemoveUnsentL(iService.iMarkId); });
    manager.Observer().PostMsgL(
        EAppExStatusReportOffMsgStMInd, &manager, 0, true,
        CAppExStatusReportOffMsgStMInd::NewL(iService.iMarkedId,
                                             RecordNumberL(*report, KReportStatus)));
    iService.PostAnswerL(KOk, 0);
    manager.SendNextUnsentOffMsgL();
    return iService.EndDoneL();
}

TInt COffMsgSendUnsendSetAsReadService::EndL(TQelEnvelope& /*aEnvelope*/, TInt aDisposition)
{
    return ReleaseAndEndL(aDisposition);
}

TInt COffMsgSendUnsendSetAsReadService::CancelL(TQelEnvelope& /*aEnvelope*/,
                                                TInt /*aDisposition*/)
{
    // The mark stays in the unsent list, so a later run can send it again.
    PostAnswerL(KFailed, 0);
    Manager().SendNextUnsentOffMsgL();
    return EndDoneL();
}

TInt COffMsgSendUnsendSetAsReadService::OnTimeoutL(TQelEnvelope& /*aEnvelope*/,
                                                   TInt /*aDisposition*/)
{
    // The mark is kept here too. A silent server is taken as a sign of a dead connection, so a
    // reset is requested and the service ends as failed, without starting the next unsent entry.
    PostAnswerL(KFailed, KCauseTimedOut);
    Manager().PostResetIndL(CPttResetInd::EResetConnection, true);
    return EndFailedL();
}

// 'PT35'

CPttStatusReportOffMsgStMIndService::CPttStatusReportOffMsgStMIndService(CPttManager& aManager,
                                                                         TInt aTimeout) noexcept
    : CMngService(aManager, NServiceId::KStatusReportOffMsg, aTimeout)
{
}

CPttStatusReportOffMsgStMIndService* CPttStatusReportOffMsgStMIndService::NewL(
    CPttManager& aManager, TInt aTimeout, TUint32 aId, TUint32 aMarkLow, TUint32 aMarkHigh,
    TUint32 aStatus, const TDesC8& aTime)
{
    // Owned here until complete: if allocating the time buffer leaves, the half-built service is
    // freed.
    std::unique_ptr<CPttStatusReportOffMsgStMIndService> self(
        new CPttStatusReportOffMsgStMIndService(aManager, aTimeout));
    self->iId = aId;
    self->iMark = TUint64(aMarkHigh) << 32 | aMarkLow;
    self->iStatus = aStatus;
    self->iTime.reset(HBufC8::NewL(aTime.Length()));
    self->iTime->Des().Copy(aTime);
    return self.release();
}

TInt CPttStatusReportOffMsgStMIndService::StartL(TQelEnvelope& /*aEnvelope*/,
                                                 TInt /*aDisposition*/)
{
    CPttManager& manager = Manager();
    manager.AcquireWakelockL(ComId());
    if (!IsOffMsgReady(manager, true))
        return EndDoneL();
    // Raised before the box is touched and whatever the status says, so the mark advances even
    // when the box no longer has the message.
    RaiseMark(manager, iMark);
    CMemMsgBox& box = *BoxOf(manager);
    // A message the box no longer holds changes nothing; the client still
    // hears of the report.
    if (iStatus & KDelivered)
        TrapLeave([&] { box.SetDeliveryTimeL(iId, *iTime); });
    // Not an else: status 3 stores the same time as both delivery and read time, status 1 only the
    // delivery time.
    if (iStatus & KRead)
        TrapLeave([&] { box.SetReadTimeL(iId, *iTime); });
    manager.Observer().PostMsgL(EAppExStatusReportOffMsgStMInd, &manager, 0, true,
                                CAppExStatusReportOffMsgStMInd::NewL(iId, iStatus));
    return EndDoneL();
}

TInt CPttStatusReportOffMsgStMIndService::EndL(TQelEnvelope& /*aEnvelope*/, TInt aDisposition)
{
    return ReleaseAndEndL(aDisposition);
}

TInt CPttStatusReportOffMsgStMIndService::CancelL(TQelEnvelope& /*aEnvelope*/,
                                                  TInt /*aDisposition*/)
{
    return EndDoneL();
}

TInt CPttStatusReportOffMsgStMIndService::OnTimeoutL(TQelEnvelope& /*aEnvelope*/,
                                                     TInt /*aDisposition*/)
{
    return EndDoneL();
}
