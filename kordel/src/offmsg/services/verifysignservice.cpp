/*
 * Checks the signature of one received message in a chain of worker and server requests, then
 * stores the status and tells the client. The worker first looks for the signer's certificate; if
 * it is not found, the server is asked and the certificate is put into the storage before the
 * signature is checked. That check either brings a status or leads to a separate certificate
 * check. The statuses meet in FinishL, which compares the signer with the sender. iSequence is
 * renewed for each request, so an answer to an earlier one is passed over.
 */
#include "offmsg/services/verifysignservice.h"

#include "cryptoapi/certstorage.h"
#include "kordel/clientanswers.h"
#include "kordel/envelopeids.h"
#include "kordel/internalmessages.h"
#include "kordel/memmsgbox.h"
#include "kordel/pttmanager.h"
#include "kordel/serviceids.h"
#include "kordel/zebmemmsgbox.h"
#include "offmsg/services/offmsgcommon.h"
#include "offmsg/services/signercertificate.h"
#include "quellin/siprecord.h"

namespace {

constexpr TUint32 KReceivedType = 1;
constexpr TUint32 KUnsigned = 1;
constexpr TUint32 KCannotCheck = 0;
constexpr TUint32 KDataOk = 1;
// The CRL mode of the certificate check: the current CRL.
constexpr TUint32 KCheckMode = 0;

} // namespace

CVerifySignOffMsgService::CVerifySignOffMsgService(CPttManager& aManager, TInt aTimeout,
                                                   TUint32 aId) noexcept
    : CMngService(aManager, NServiceId::KVerifySignOffMsg, aTimeout), iId(aId)
{
}

CVerifySignOffMsgService* CVerifySignOffMsgService::NewL(CPttManager& aManager, TInt aTimeout,
                                                         TUint32 aId)
{
    return new CVerifySignOffMsgService(aManager, aTimeout, aId);
}

// The common end with an answer. It stores nothing, so a message that cannot be checked keeps the
// status it had.
TInt CVerifySignOffMsgService::AnswerL(TUint32 aStatus)
{
    Manager().Observer().PostMsgL(EAppExVerifyOffMsgSignatureCnf, &Manager(), 0, true,
                                  CAppExVerifyOffMsgSignatureCnf::NewL(iId, aStatus));
    return EndDoneL();
}

TInt CVerifySignOffMsgService::StartL(TQelEnvelope& /*aEnvelope*/, TInt /*aDisposition*/)
{
    CPttManager& manager = Manager();
    manager.AcquireWakelockL(ComId());
    CZebMemMsgBox* holder = manager.MemMsgBox();
    // Later steps use the worker and the storage, so a check is not begun without them; id 0
    // counts as no message.
    if (holder == nullptr || holder->Box() == nullptr || holder->Token() == nullptr ||
        holder->CryptoWorker() == nullptr || iId == 0)
        return AnswerL(KCannotCheck);
    iMessage.reset(holder->Box()->GetReceivedMsgL(iId));
    // Received messages with a signature go on. One already marked unsigned is answered with 0
    // without troubling the worker.
    if (iMessage == nullptr || iMessage->GetType() != KReceivedType ||
        iMessage->GetSignature().Length() == 0 || iMessage->GetSignStatus() == KUnsigned)
        return AnswerL(KCannotCheck);
    iSequence = manager.NextSequenceNumber();
    holder->CryptoWorker()->VerifyOffMsgSignatureL(iSequence, iMessage->GetSendTime(),
                                                   iMessage->GetSignature(), ComId());
    return SetStateWithTimeout(&iWaitVerify, EDispositionWaiting, KWorkerTimeout);
}

TInt CVerifySignOffMsgService::EndL(TQelEnvelope& /*aEnvelope*/, TInt aDisposition)
{
    return ReleaseAndEndL(aDisposition);
}

TInt CVerifySignOffMsgService::CancelL(TQelEnvelope& /*aEnvelope*/, TInt /*aDisposition*/)
{
    return EndDoneL();
}

// Both states named here lead to a connection reset; a worker that stays silent in the other two
// does not. The client gets no answer and the stored status is unchanged.
TInt CVerifySignOffMsgService::OnTimeoutL(TQelEnvelope& /*aEnvelope*/, TInt /*aDisposition*/)
{
    if (State() == &iWaitServer || State() == &iWaitCertificate)
        Manager().PostResetIndL(CPttResetInd::EResetConnection, true);
    return EndFailedL();
}

// Reached from two sides: the certificate was there at once, or has just been added from the
// server.
TInt CVerifySignOffMsgService::CheckSignatureL()
{
    CZebMemMsgBox* holder = Manager().MemMsgBox();
    iSequence = Manager().NextSequenceNumber();
    holder->CryptoWorker()->CheckOffMsgSignatureL(iSequence, iMessage->GetSignature(), ComId());
    return SetStateWithTimeout(&iWaitCheck, EDispositionWaiting, KWorkerTimeout);
}

// A status other than good is stored as it came. A good one has to pass the sender check first and
// may be lowered to KSignStatusNotTheSender.
TInt CVerifySignOffMsgService::FinishL(TUint32 aStatus)
{
    if (aStatus == KSignStatusGood) {
        // The worker vouches for the signature and its certificate; the
        // certificate must also be the sender's, or anyone's signed text
        // could be shown as coming from anyone.
        TSignerId signer;
        MCertStorage* storage = CertificateStorageOf(Manager());
        TCertificateHolder certificate;
        // The certificate is looked up by the issuer and serial in the signature itself, so the
        // name compared belongs to the key that the signature refers to.
        if (storage != nullptr && SignerIdOfL(Manager(), iMessage->GetSignature(), signer)) {
            std::unique_ptr<CBufData, TRelease> issuer(
                CBufData::NewFromDataL(signer.iPart1->Ptr(), signer.iPart1->Length()));
            std::unique_ptr<CBufData, TRelease> serial(
                CBufData::NewFromDataL(signer.iPart2->Ptr(), signer.iPart2->Length()));
            TInt error = 0;
            certificate.reset(storage->FindCertificateL(*issuer, *serial, &error));
        }
        // No storage, an unreadable signer and a missing certificate all arrive here as null and
        // count as not the sender: good is kept just on proof.
        if (certificate == nullptr ||
            !CertificateNamesL(*certificate, iMessage->GetFrom().Address()))
            aStatus = KSignStatusNotTheSender;
    }
    // Stored before the answer is posted, so a client that reads the message on the answer finds
    // the new status.
    BoxOf(Manager())->SetSignStatusL(iId, aStatus);
    return AnswerL(aStatus);
}

TInt CVerifySignOffMsgService::OnSignerLookedUpL(TQelEnvelope& aEnvelope, TInt aDisposition)
{
    const auto* answer = aEnvelope.Id() == EVerifyOffMsgSignatureCnf
                             ? aEnvelope.Payload<CVerifyOffMsgSignatureCnf>()
                             : nullptr;
    if (answer == nullptr || answer->iSequence != iSequence)
        return aDisposition;
    if (answer->iFound)
        return CheckSignatureL();
    // A new number for the server, as the old one belongs to the worker's finished lookup. The
    // serial comes from the worker's answer and is empty if it gave none.
    iSequence = Manager().NextSequenceNumber();
    RequestSignerCertificateL(Manager(), answer->iPart2 ? TPtrC8(*answer->iPart2) : TPtrC8(),
                              iSequence);
    return SetStateWithTimeout(&iWaitServer, EDispositionWaiting, KServerTimeout);
}

TInt CVerifySignOffMsgService::OnServerCertificateL(TQelEnvelope& aEnvelope, TInt aDisposition)
{
    const CSipRecord* answer = SignerCertificateAnswer(aEnvelope, iSequence);
    CZebMemMsgBox* holder = Manager().MemMsgBox();
    // If the token has gone meanwhile, the answer is not taken and the wait runs on to its
    // timeout.
    if (answer == nullptr || holder == nullptr || holder->Token() == nullptr)
        return aDisposition;
    if (RecordNumberL(*answer, 0) != KDataOk)
        return FinishL(KSignStatusNoCertificate);
    std::unique_ptr<HBufC8> der(RecordBytesL(*answer, 5));
    TCertificateHolder certificate(CertificateOfL(Manager(), *der));
    MCertStorage* storage = CertificateStorageOf(Manager());
    // Bytes that do not parse end like a server without the certificate: the same status, and
    // nothing added to the storage.
    if (certificate == nullptr || storage == nullptr)
        return FinishL(KSignStatusNoCertificate);
    // Added before the check is asked for, because FinishL finds the certificate in this storage.
    // Whether it names the sender is decided there, not here.
    storage->AddCertificateL(*certificate);
    return CheckSignatureL();
}

TInt CVerifySignOffMsgService::OnSignatureCheckedL(TQelEnvelope& aEnvelope, TInt aDisposition)
{
    const auto* answer = aEnvelope.Id() == ECheckOffMsgSignatureCnf
                             ? aEnvelope.Payload<CCheckOffMsgSignatureCnf>()
                             : nullptr;
    if (answer == nullptr || answer->iSequence != iSequence)
        return aDisposition;
    // With a status in the answer the check is complete. Any other form needs the certificate
    // checked as well, against the time the message was sent.
    if (answer->iForm == CCheckOffMsgSignatureCnf::EWithStatus)
        return FinishL(answer->iSignStatus);
    iSequence = Manager().NextSequenceNumber();
    Manager().MemMsgBox()->CryptoWorker()->VerifyCertificateL(
        iSequence, iMessage->GetSignature(), iMessage->GetSendTime(), KCheckMode, ComId());
    return SetStateWithTimeout(&iWaitCertificate, EDispositionWaiting, KCertificateTimeout);
}

TInt CVerifySignOffMsgService::OnCertificateCheckedL(TQelEnvelope& aEnvelope,
                                                     TInt aDisposition)
{
    const auto* answer = aEnvelope.Id() == EVerifyCertificateCnf
                             ? aEnvelope.Payload<CVerifyCertificateCnf>()
                             : nullptr;
    if (answer == nullptr || answer->iSequence != iSequence)
        return aDisposition;
    // The worker's status is final here, apart from the sender check in FinishL.
    return FinishL(answer->iSignStatus);
}
