/*
 * Fetches one message from the server per run, in two waits: first for the server's answer, then
 * for the crypto worker. iAnswer carries the server's fields from the first wait to the second,
 * and iSequence matches the worker's reply to this run. A message is acknowledged by its id only
 * once the box holds it, so one that could not be stored stays with the server. Each outcome also
 * decides about the holder's box timer: restarted to go on with the next message, or cancelled
 * when the drain ends or cannot continue.
 */
#include "offmsg/services/getoffmsgservice.h"

#include "kordel/clientanswers.h"
#include "kordel/envelopeids.h"
#include "kordel/internalmessages.h"
#include "kordel/memmsgbox.h"
#include "kordel/pttmanager.h"
#include "kordel/serviceids.h"
#include "kordel/textconv.h"
#include "kordel/zebmemmsgbox.h"
#include "kordel/zebuser.h"
#include "offmsg/services/offmsgcommon.h"
#include "offmsg/services/readmarkservices.h"
#include "offmsg/services/receivedmessage.h"
#include "quellin/quellin.h"
#include "quellin/siprecord.h"

namespace {

// Stands in a GetOffMsgL call where no message is named, as in a plain fetch of the next one or
// after a message that was not stored.
constexpr TUint32 KNone = 0xFFFFFFFF;
constexpr TUint32 KFetchNext = 1;
constexpr TUint32 KFetchFromPosition = 2;
constexpr TUint32 KSentType = 2;
constexpr TUint32 KReceivedType = 1;
// The fields of the answer record, as docs/server-wire.md gives them.
constexpr TInt KGetMsgFields = 16;

// The server says it has nothing left with an answer whose fields are blank. iValue2, iValue9,
// both texts and iBytes5 are not looked at, so an answer with only iValue2 set still counts as
// empty.
TBool IsEmpty(const CSipGetMsgCnf& aAnswer) noexcept
{
    return aAnswer.iValue1 == 0 && aAnswer.iValue3 == 0 && aAnswer.iValue4 == 0 &&
           aAnswer.iValue5 == 0 && aAnswer.iValue6 == 0 && aAnswer.iValue7 == 0 &&
           aAnswer.iValue8 == 0 && aAnswer.iBytes1->Length() == 0 &&
           aAnswer.iBytes2->Length() == 0 && aAnswer.iBytes3->Length() == 0 &&
           aAnswer.iBytes4->Length() == 0;
}

} // namespace

// Accepts the answer either as a ready CSipGetMsgCnf or as a raw record, and returns a new object
// the caller owns in both cases. The arguments follow the record's fields 0 to 15 in order. The
// texts and bytes sit in unique_ptrs so that a leave on a later field frees the earlier ones.
CSipGetMsgCnf* GetMsgCnfOfL(const TQelEnvelope& aEnvelope)
{
    if (const auto* answer = aEnvelope.Payload<CSipGetMsgCnf>())
        return CSipGetMsgCnf::NewL(*answer);
    const CSipRecord* record = RecordOf(aEnvelope);
    if (record == nullptr)
        return nullptr;
    if (record->iFields.size() < std::size_t(KGetMsgFields))
        User::Leave(KErrArgument);
    std::unique_ptr<HBufC16> sender(RecordTextL(*record, 7));
    std::unique_ptr<HBufC16> recipient(RecordTextL(*record, 8));
    std::unique_ptr<HBufC8> sent(RecordBytesL(*record, 10));
    std::unique_ptr<HBufC8> delivered(RecordBytesL(*record, 11));
    std::unique_ptr<HBufC8> read(RecordBytesL(*record, 12));
    std::unique_ptr<HBufC8> content(RecordBytesL(*record, 14));
    std::unique_ptr<HBufC8> expires(RecordBytesL(*record, 15));
    return CSipGetMsgCnf::NewL(RecordNumberL(*record, 0), RecordNumberL(*record, 1),
                               RecordNumberL(*record, 2), RecordNumberL(*record, 3),
                               RecordNumberL(*record, 4), RecordNumberL(*record, 5),
                               RecordNumberL(*record, 6), *sender, *recipient,
                               RecordNumberL(*record, 9), *sent, *delivered, *read,
                               RecordNumberL(*record, 13), *content, *expires);
}

CGetOffMsgReqService::CGetOffMsgReqService(CPttManager& aManager, TInt aTimeout,
                                           TUint32 aKind, TUint32 aSecond, TUint32 aThird,
                                           TBool aFlag) noexcept
    : CMngService(aManager, NServiceId::KGetOffMsg, aTimeout), iKind(aKind), iSecond(aSecond),
      iThird(aThird), iFlag(aFlag)
{
}

CGetOffMsgReqService* CGetOffMsgReqService::NewL(CPttManager& aManager, TInt aTimeout,
                                                 TUint32 aKind, TUint32 aSecond,
                                                 TUint32 aThird, TBool aFlag)
{
    return new CGetOffMsgReqService(aManager, aTimeout, aKind, aSecond, aThird, aFlag);
}

TInt CGetOffMsgReqService::StartL(TQelEnvelope& /*aEnvelope*/, TInt /*aDisposition*/)
{
    CPttManager& manager = Manager();
    manager.AcquireWakelockL(ComId());
    if (!IsOffMsgReady(manager, true))
        return EndDoneL();
    // Fetching waits for the end of the call, which asks again.
    if (manager.FindActiveSession() != nullptr) {
        // The holder is used without a test of its own, so this has to stay behind the
        // IsOffMsgReady check.
        manager.MemMsgBox()->CancelTimer(manager);
        return EndDoneL();
    }
    MQuellin* sip = manager.SipStack();
    const TPtrC16 own = manager.GetUser().Address();
    // The two kinds differ in the last argument: kind 1 names no position, while kind 2 sends the
    // position from iThird.
    if (sip != nullptr && iKind == KFetchNext)
        sip->GetOffMsgL(&manager, -1, own, KFetchNext, 0, KNone);
    else if (sip != nullptr && iKind == KFetchFromPosition)
        sip->GetOffMsgL(&manager, -1, own, KFetchFromPosition, 0, iThird);
    return SetStateWithTimeout(&iWaitSipGetMsgCnf, EDispositionWaiting, KAnswerTimeout);
}

TInt CGetOffMsgReqService::EndL(TQelEnvelope& /*aEnvelope*/, TInt aDisposition)
{
    return ReleaseAndEndL(aDisposition);
}

// A cancelled fetch is not dropped: a new request with the same kind and flag is posted before the
// service ends.
TInt CGetOffMsgReqService::CancelL(TQelEnvelope& /*aEnvelope*/, TInt /*aDisposition*/)
{
    Manager().PostGetOffMsgReqL(iKind, KNone, KNone, iFlag);
    return EndDoneL();
}

void CGetOffMsgReqService::KeepCountsL(const CSipGetMsgCnf& aAnswer)
{
    CZebMemMsgBox* holder = Manager().MemMsgBox();
    if (holder == nullptr)
        return;
    holder->iFetchParameters[0] = TInt32(aAnswer.iValue1);
    holder->iFetchParameters[1] = TInt32(aAnswer.iValue2);
    // The mark is 64 bits wide and arrives as two halves, iValue7 the upper one. Values of 1 and 5
    // give 4294967301. The cast has to come before the shift, as shifting a 32-bit value by 32 is
    // undefined.
    RaiseMark(Manager(), TUint64(aAnswer.iValue7) << 32 | aAnswer.iValue6);
}

// An acknowledgement is the same server call as a fetch, told apart by KNone in the second number
// and the message id in the third. With KNone as aId it names no message.
void CGetOffMsgReqService::AcknowledgeL(TUint32 aId)
{
    CPttManager& manager = Manager();
    if (MQuellin* sip = manager.SipStack())
        sip->GetOffMsgL(&manager, -1, manager.GetUser().Address(), KFetchNext, KNone, aId);
}

void CGetOffMsgReqService::RestartDrainL()
{
    CPttManager& manager = Manager();
    CZebMemMsgBox* holder = manager.MemMsgBox();
    if (holder == nullptr)
        return;
    if (manager.FindActiveSession() != nullptr)
        holder->CancelTimer(manager);
    else if (Utility()->GetHandler(FourCC("KD00")) != nullptr)
        holder->RestartTimerL(manager);
}

void CGetOffMsgReqService::PostIndicationL(TUint32 aId, TBool aFlag)
{
    Manager().Observer().PostMsgL(
        EAppExGetOffMsgInd, &Manager(), 0, true,
        CAppExGetOffMsgInd::NewL(iAnswer->iValue1, iAnswer->iValue2, aId, aFlag));
}

TInt CGetOffMsgReqService::XWaitSipGetMsgCnf::HandleL(TQelEnvelope& aEnvelope, TInt aDisposition)
{
    if (aEnvelope.Id() != ESipGetMsgCnf)
        return aDisposition;
    std::unique_ptr<CSipGetMsgCnf> answer(GetMsgCnfOfL(aEnvelope));
    if (answer == nullptr)
        return aDisposition;
    // Kept in the service before OnAnswerL runs, because PostIndicationL and the later decryption
    // step read iAnswer and the envelope belongs to this call only.
    iService.iAnswer = std::move(answer);
    return iService.OnAnswerL(*iService.iAnswer);
}

TInt CGetOffMsgReqService::OnAnswerL(const CSipGetMsgCnf& aAnswer)
{
    CPttManager& manager = Manager();
    CZebMemMsgBox* holder = manager.MemMsgBox();
    if (IsEmpty(aAnswer)) {
        KeepCountsL(aAnswer);
        // An empty answer to a fetch by position does not end the drain: the timer is started
        // again and the client hears nothing.
        if (iKind == KFetchFromPosition) {
            if (holder != nullptr)
                holder->RestartTimerL(manager);
            return EndDoneL();
        }
        // The end of a drain.
        if (holder != nullptr)
            holder->CancelTimer(manager);
        // IsEmpty has made sure that iValue4 is 0, so the client reads the end of the drain from
        // an indication with id 0.
        PostIndicationL(aAnswer.iValue4, false);
        manager.SendNextUnsentOffMsgL();
        return EndDoneL();
    }
    CMemMsgBox* box = BoxOf(manager);
    std::unique_ptr<COffMsg> held(box != nullptr ? box->GetReceivedMsgL(aAnswer.iValue4)
                                                 : nullptr);
    // Done before the duplicate check and the decryption, so the counts and the mark advance even
    // if this message is not stored in this run.
    KeepCountsL(aAnswer);
    if (held != nullptr) {
        // Stored on an earlier run whose acknowledgement got lost.
        AcknowledgeL(aAnswer.iValue4);
        RestartDrainL();
        return EndDoneL();
    }
    if (holder == nullptr || holder->CryptoWorker() == nullptr)
        return EndFailedL();
    iSequence = manager.NextSequenceNumber();
    // The second argument is false only for type 2; type 1 and any other value give true.
    holder->CryptoWorker()->DecryptOffMsgL(iSequence, aAnswer.iValue5 != KSentType,
                                           *aAnswer.iBytes4);
    return SetStateWithTimeout(&iWaitDecryptOffMsgCnf, EDispositionWaiting, KDecryptTimeout);
}

TInt CGetOffMsgReqService::XWaitDecryptOffMsgCnf::HandleL(TQelEnvelope& aEnvelope,
                                                          TInt aDisposition)
{
    return iService.OnDecryptedL(aEnvelope, aDisposition);
}

TInt CGetOffMsgReqService::OnDecryptedL(TQelEnvelope& aEnvelope, TInt aDisposition)
{
    const auto* decrypted = aEnvelope.Id() == EDecryptOffMsgCnf
                                ? aEnvelope.Payload<CDecryptOffMsgCnf>()
                                : nullptr;
    // Answers to other requests carry another sequence number and are passed by, so this run keeps
    // waiting for its own.
    if (decrypted == nullptr || decrypted->iSequence != iSequence)
        return aDisposition;
    CPttManager& manager = Manager();
    CZebMemMsgBox* holder = manager.MemMsgBox();
    const CSipGetMsgCnf& answer = *iAnswer;
    // Set only for type 1 with a non-zero iValue9; a message of type 2 gives false whatever
    // iValue9 holds.
    const TBool flag = answer.iValue5 == KReceivedType && answer.iValue9 != 0;
    if (holder == nullptr || holder->Token() == nullptr || holder->Box() == nullptr) {
        if (holder != nullptr)
            holder->CancelTimer(manager);
        // Nothing can be stored without the holder, token and box, so no id is acknowledged and
        // the timer stays off.
        AcknowledgeL(KNone);
        KeepCountsL(answer);
        PostIndicationL(answer.iValue4, flag);
        return EndDoneL();
    }
    // Trapped so that a leave while storing still reaches the branch below, which stops the timer.
    const TInt stored = TrapLeave([&] {
        StoreReceivedL(manager, *holder->Box(), answer.iValue4, answer.iValue5, *answer.iText1,
                       *answer.iText2, answer.iValue8, *answer.iBytes1, *answer.iBytes2,
                       *answer.iBytes3, *answer.iBytes5, *decrypted);
    });
    if (stored != KErrNone) {
        // Not in the box: the server must keep it, so it is not
        // acknowledged and comes again with a later fetch.
        holder->CancelTimer(manager);
        AcknowledgeL(KNone);
        return EndFailedL();
    }
    RestartDrainL();
    // Has to come after the store: once acknowledged by id, the message can no longer be counted
    // on to come again. If this step gets lost, the next run finds the id in the box and only
    // repeats the acknowledgement.
    AcknowledgeL(answer.iValue4);
    PostIndicationL(answer.iValue4, flag);
    return EndDoneL();
}
