/*
 * Carries one ready entry of the unsent box to the server in up to three waits: certificate,
 * encryption, send answer. StartL picks where to enter: a kept envelope goes straight to SendL, a
 * message with its own certificate to RequestEncryptionL, and another one asks the server and goes
 * on in OnCertificateL. PrepareL fills iKind, iSignMode and iRecords, which the later steps read,
 * so it has to run before SendL. Request numbers tie the certificate and encryption answers to
 * this run. A refused certificate or a failed encryption leaves through DropL, an answered send
 * through OnSentL.
 */
#include "offmsg/services/sendunsentservice.h"

#include "kordel/clientanswers.h"
#include "kordel/envelopeids.h"
#include "kordel/guid.h"
#include "kordel/internalmessages.h"
#include "kordel/memmsgbox.h"
#include "kordel/pttmanager.h"
#include "kordel/serviceids.h"
#include "kordel/textconv.h"
#include "kordel/zebmemmsgbox.h"
#include "kordel/zebuser.h"
#include "offmsg/services/attachmentlists.h"
#include "offmsg/services/offmsgcommon.h"
#include "offmsg/services/signercertificate.h"
#include "quellin/quellin.h"
#include "quellin/siprecord.h"

namespace {

constexpr TText16 KCertificatesType[] = u"user/crypt-certificates";
constexpr TUint32 KSignNone = 1;
constexpr TUint32 KSignText = 2;
constexpr TInt KPinLogin = 2;
constexpr TUint32 KDataOk = 1;
constexpr TUint32 KAccepted = 1;
constexpr TUint32 KFailed = 2;
// Two results of the crypto worker that OnEncryptedL treats alike: both reach the client as cause
// 1002, other failures as 1000.
constexpr TInt KCertificateRefused = -9007;
constexpr TInt KCertificateRefusedToo = -8007;
// Fields of the server's answers.
constexpr TInt KDataContentType = 4;
constexpr TInt KDataBytes = 5;
constexpr TInt KDataRequestNumber = 6;

} // namespace

CSendUnsendOffMsgReqService::CSendUnsendOffMsgReqService(CPttManager& aManager,
                                                         TInt aTimeout) noexcept
    : CMngService(aManager, NServiceId::KSendUnsendOffMsg, aTimeout)
{
}

CSendUnsendOffMsgReqService* CSendUnsendOffMsgReqService::NewL(CPttManager& aManager,
                                                               TInt aTimeout)
{
    return new CSendUnsendOffMsgReqService(aManager, aTimeout);
}

void CSendUnsendOffMsgReqService::PostAnswerL(TUint32 aResult, TUint32 aCause,
                                              TUint32 aServerId, const TDesC8& aTime)
{
    Manager().Observer().PostMsgL(EAppExSendOffMsgCnf, &Manager(), 0, true,
                                  CAppExSendOffMsgCnf::NewL(aResult, aCause, aServerId, iId,
                                                            aTime));
}

void CSendUnsendOffMsgReqService::PostRemovedL()
{
    Manager().Observer().PostMsgL(EAppExRemoveUnsendOffMsgInd, &Manager(), 0, true,
                                  CAppExRemoveUnsendOffMsgInd::NewL(iId));
}

TInt CSendUnsendOffMsgReqService::StartL(TQelEnvelope& /*aEnvelope*/, TInt /*aDisposition*/)
{
    CPttManager& manager = Manager();
    // Taken before the checks, so the early ends below run with it held too.
    manager.AcquireWakelockL(ComId());
    if (manager.GetUser().State() != CZebUser::EOnline || !IsOffMsgReady(manager, true))
        return EndDoneL();
    CMemMsgBox& box = *BoxOf(manager);
    if (box.UnsentCount() == 0)
        return EndDoneL();
    TInt index = -1;
    // Entries may exist with none of them ready to go; the manager is then asked for the next one
    // and this run ends without a message.
    if (box.FindOldestReadyToSend(index) != 0 || box.UnsentAt(index) == nullptr) {
        manager.SendNextUnsentOffMsgL();
        return EndDoneL();
    }
    // The service works on a copy of its own, because the entry can be withdrawn from the box
    // while a wait runs.
    iMessage.reset(box.UnsentAt(index)->AllocL());
    iId = iMessage->GetId();
    // The kind is kept with the envelope because it is sent beside it and later decides in OnSentL
    // how the entry is marked; taking the default for an envelope of kind 6 would file it as
    // readable by the recipient.
    TUint32 keptKind = 0;
    const std::unique_ptr<HBufC8> kept(box.SentEnvelopeL(iId, keptKind));
    if (kept != nullptr) {
        // Its answer was lost: the same envelope again, not a new message.
        PrepareL(TSecurityKind(keptKind));
        return SendL(*kept);
    }
    if (iMessage->GetToCert().Length() > 0)
        return RequestEncryptionL(iMessage->GetToCert(), EForCertificate);
    // The server returns this number in field 6 of its answer, where OnCertificateL compares it.
    iDataNumber = manager.NextSequenceNumber();
    if (MQuellin* sip = manager.SipStack()) {
        RSipTextList recipients;
        // The unique_ptr owns the text until AppendL has succeeded, then the list does; releasing
        // earlier would lose the text if the append leaves.
        std::unique_ptr<HBufC16> recipient(HBufC16::NewL(iMessage->GetTo().Address().Length()));
        recipient->Des().Copy(iMessage->GetTo().Address());
        recipients.AppendL(recipient.get());
        recipient.release();
        // The leave is caught so that the list is emptied on both outcomes, then raised again.
        const TInt sent = TrapLeave([&] {
            sip->SendTextDataMtSL(&manager, -1, TGuid(), manager.GetUser().Address(), recipients,
                                  TPtrC16(KCertificatesType), 1, TPtrC16(), 0, TPtrC16(),
                                  TPtrC8(), 1, iDataNumber);
        });
        recipients.ResetAndDestroy();
        User::LeaveIfError(sent);
    }
    // Entered also when there is no SIP stack and nothing was sent; the timeout then ends the run
    // with the entry still in the box.
    return SetStateWithTimeout(&iWaitCertificate, EDispositionWaiting, KServerTimeout);
}

TInt CSendUnsendOffMsgReqService::EndL(TQelEnvelope& /*aEnvelope*/, TInt aDisposition)
{
    return ReleaseAndEndL(aDisposition);
}

TInt CSendUnsendOffMsgReqService::CancelL(TQelEnvelope& /*aEnvelope*/, TInt /*aDisposition*/)
{
    return EndDoneL();
}

// Sets what the sending and the final marking need, for a new envelope and a kept one alike. With
// a PIN login a message with the text "Hi" gets mode 2, one with attachments alone gets mode 1.
void CSendUnsendOffMsgReqService::PrepareL(TSecurityKind aKind)
{
    // A PIN login signs what has a text; a password login signs nothing.
    iSignMode = Manager().GetUser().LoginMethod() == KPinLogin && iMessage->GetText().Length() > 0
                    ? KSignText
                    : KSignNone;
    BuildUploadedAttachmentBasesL(iMessage->GetAttachmentList(), iRecords);
    iKind = aKind;
}

// An empty aCertificate goes with EWithoutCertificate. The answer comes back in OnEncryptedL under
// iEncryptionNumber.
TInt CSendUnsendOffMsgReqService::RequestEncryptionL(const TDesC8& aCertificate,
                                                     TSecurityKind aKind)
{
    CPttManager& manager = Manager();
    PrepareL(aKind);
    // Looked up again, since a wait for the server may lie between StartL and this call and the
    // box may have changed or emptied.
    CMemMsgBox* box = BoxOf(manager);
    CZebMemMsgBox* holder = manager.MemMsgBox();
    if (box == nullptr || box->UnsentCount() == 0 || holder->CryptoWorker() == nullptr)
        return EndDoneL();
    std::unique_ptr<HBufC8> utf8(ConvertToUtf8L(iMessage->GetText()));
    iEncryptionNumber = manager.NextSequenceNumber();
    holder->CryptoWorker()->EncryptOffMsgL(iEncryptionNumber, iSignMode != KSignNone,
                                           aCertificate, *utf8, iRecords);
    return SetStateWithTimeout(&iWaitEncrypt, EDispositionWaiting, KEncryptTimeout);
}

// Ends a message that cannot be enveloped, so that it does not hold up the entries behind it. No
// server id exists yet, so the message's own id takes that place in the answer, with an empty
// time.
TInt CSendUnsendOffMsgReqService::DropL(TUint32 aCause)
{
    PostAnswerL(KFailed, aCause, iId, TPtrC8());
    // A leave from the removal is swallowed: the removal notice and the request for the next entry
    // must still follow.
    if (CMemMsgBox* box = BoxOf(Manager()))
        TrapLeave([&] { box->RemoveUnsentL(iId); });
    PostRemovedL();
    Manager().SendNextUnsentOffMsgL();
    return EndDoneL();
}

TInt CSendUnsendOffMsgReqService::OnCertificateL(TQelEnvelope& aEnvelope, TInt aDisposition)
{
    const CSipRecord* answer = aEnvelope.Id() == ESipSendDataMtSCnf ? RecordOf(aEnvelope)
                                                                     : nullptr;
    // The field count is tested first because fields up to number 6 are read: an answer with six
    // or fewer is passed over. Number and content type must both match, otherwise the envelope is
    // left unclaimed and the wait goes on.
    if (answer == nullptr || answer->iFields.size() <= std::size_t(KDataRequestNumber) ||
        RecordNumberL(*answer, KDataRequestNumber) != iDataNumber ||
        answer->TextL(KDataContentType) != KCertificatesType)
        return aDisposition;
    if (RecordNumberL(*answer, 0) != KDataOk) {
        // The server has no certificate for the recipient: sent as the
        // protocol allows, enveloped without it, and said so to the client.
        return RequestEncryptionL(TPtrC8(), EWithoutCertificate);
    }
    std::unique_ptr<HBufC8> der(RecordBytesL(*answer, KDataBytes));
    // The server names the key: it must be the recipient's own.
    TCertificateHolder certificate(CertificateOfL(Manager(), *der));
    // Checked before anything is encrypted: a certificate that does not parse or names somebody
    // else drops the message, and no envelope is ever made for that key.
    if (certificate == nullptr || !CertificateNamesL(*certificate, iMessage->GetTo().Address()))
        return DropL(KCauseCertificateRefused);
    return RequestEncryptionL(*der, EForCertificate);
}

TInt CSendUnsendOffMsgReqService::OnEncryptedL(TQelEnvelope& aEnvelope, TInt aDisposition)
{
    const auto* answer = aEnvelope.Id() == EEncryptOffMsgCnf
                             ? aEnvelope.Payload<CEncryptOffMsgCnf>()
                             : nullptr;
    if (answer == nullptr || answer->iSequence != iEncryptionNumber)
        return aDisposition;
    const TInt result = TInt(answer->iResult);
    // A refused certificate is not replaced by none: that would send what
    // the recipient cannot read.
    if (result == KCertificateRefused || result == KCertificateRefusedToo)
        return DropL(KCauseCertificateRefused);
    if (result != 0)
        return DropL(KCauseFailed);
    // A view into the answer's bytes, not a copy, so it is used up within this call while the
    // answer lives.
    const TPtrC8 envelope = answer->iBytes ? TPtrC8(*answer->iBytes) : TPtrC8();
    // Kept only while the entry is unsent; one withdrawn meanwhile still goes.
    if (CMemMsgBox* box = BoxOf(Manager()))
        TrapLeave([&] { box->KeepSentEnvelopeL(iId, envelope, iKind); });
    return SendL(envelope);
}

// Shared by the fresh and the kept envelope. The attachments travel as ids taken from iRecords,
// which is why PrepareL has to come first even when nothing is left to encrypt.
TInt CSendUnsendOffMsgReqService::SendL(const TDesC8& aEnvelope)
{
    CPttManager& manager = Manager();
    TSipIdList attachments(8);
    for (TInt i = 0; i < iRecords.Count(); ++i)
        attachments.AppendL(iRecords[i]->iId);
    if (MQuellin* sip = manager.SipStack())
        sip->SendOffMsgMtSL(&manager, -1, 1, iId, manager.GetUser().Address(),
                            iMessage->GetTo().Address(), iMessage->GetStatus(), aEnvelope, iKind,
                            attachments, iMessage->GetExpirationTime());
    return SetStateWithTimeout(&iWaitSent, EDispositionWaiting, KServerTimeout);
}

// Fields 0 to 4 are result, cause, server id, sending time and expiry. An accepted message moves
// from the unsent entries to the sent ones; a refused one stays in the box with a mark.
TInt CSendUnsendOffMsgReqService::OnSentL(TQelEnvelope& aEnvelope, TInt aDisposition)
{
    const CSipRecord* answer = aEnvelope.Id() == ESipSendOffMsgCnf ? RecordOf(aEnvelope)
                                                                    : nullptr;
    if (answer == nullptr)
        return aDisposition;
    CPttManager& manager = Manager();
    CMemMsgBox& box = *BoxOf(manager);
    const TUint32 result = RecordNumberL(*answer, 0);
    const TUint32 cause = RecordNumberL(*answer, 1);
    const TUint32 serverId = RecordNumberL(*answer, 2);
    std::unique_ptr<HBufC8> sent(RecordBytesL(*answer, 3));
    std::unique_ptr<HBufC8> expires(RecordBytesL(*answer, 4));
    if (result == KAccepted) {
        // The server has the message already, so a leave here must not keep the client from
        // getting its answer; it is turned into a failed result below.
        const TInt moved = TrapLeave([&] {
            if (iKind == EWithoutCertificate)
                box.MarkSentAsType6L(iId, serverId, *sent, 0, iSignMode);
            else
                box.MarkSentL(iId, serverId, *sent, 0, iSignMode, *expires);
        });
        PostRemovedL();
        if (moved != KErrNone)
            PostAnswerL(KFailed, 0, serverId, *sent);
        else if (iKind == EWithoutCertificate)
            PostAnswerL(KAccepted, KCauseSentWithoutCertificate, serverId, *sent);
        else
            PostAnswerL(result, cause, serverId, *sent);
    } else {
        // No removal notice goes out on this branch, because the entry is marked and not removed.
        TrapLeave([&] { box.MarkUnsentRefusedL(iId); });
        PostAnswerL(result, cause, serverId, *sent);
    }
    // This run is ended before the next one is asked for; the disposition is kept to be returned
    // after it.
    const TInt ended = EndDoneL();
    manager.SendNextUnsentOffMsgL();
    return ended;
}

// The state tells how far the message got. A silent crypto worker costs the message its entry, as
// in DropL. While waiting for the server the entry stays, and the client hears of a failure just
// when the send was out and the user is no longer online.
TInt CSendUnsendOffMsgReqService::OnTimeoutL(TQelEnvelope& /*aEnvelope*/, TInt /*aDisposition*/)
{
    if (State() == &iWaitEncrypt) {
        PostAnswerL(KFailed, KCauseFailed, iId, TPtrC8());
        if (CMemMsgBox* box = BoxOf(Manager()))
            TrapLeave([&] { box->RemoveUnsentL(iId); });
        PostRemovedL();
        Manager().SendNextUnsentOffMsgL();
    } else if (State() == &iWaitSent && Manager().GetUser().State() != CZebUser::EOnline) {
        PostAnswerL(KFailed, 0, iId, TPtrC8());
    }
    return EndFailedL();
}
