/*
 * Drives the search for a signer's certificate as a chain of waits. StartL loads the message,
 * derives the signer's id and asks the crypto worker; the first wait either answers or turns to
 * the server, and the second stores what the server sends and answers. iSequence is renewed for
 * each request, so an answer can be matched to the wait it belongs to. Both successes and definite
 * failures finish through AnswerL, which posts one confirmation and ends the service.
 */
#include "offmsg/services/certificatebymsgid.h"

#include "cryptoapi/certstorage.h"
#include "kordel/clientanswers.h"
#include "kordel/envelopeids.h"
#include "kordel/internalmessages.h"
#include "kordel/memmsgbox.h"
#include "kordel/pttmanager.h"
#include "kordel/serviceids.h"
#include "kordel/zebmemmsgbox.h"
#include "offmsg/services/offmsgcommon.h"
#include "quellin/siprecord.h"

namespace {

constexpr TUint32 KReceivedType = 1;
constexpr TUint32 KUnsigned = 1;
constexpr TUint32 KDataOk = 1;
constexpr TInt KDataField = 5;

} // namespace

CGetCertificateReqServiceByMsgId::CGetCertificateReqServiceByMsgId(CPttManager& aManager,
                                                                   TInt aTimeout, TUint32 aId,
                                                                   TBool aPath) noexcept
    : CMngService(aManager, NServiceId::KGetCertificateByMsgId, aTimeout), iId(aId),
      iPath(aPath)
{
}

CGetCertificateReqServiceByMsgId* CGetCertificateReqServiceByMsgId::NewL(CPttManager& aManager,
                                                                         TInt aTimeout,
                                                                         TUint32 aId,
                                                                         TBool aPath)
{
    return new CGetCertificateReqServiceByMsgId(aManager, aTimeout, aId, aPath);
}

TInt CGetCertificateReqServiceByMsgId::AnswerL(const CBaseCertificate* aCertificate)
{
    TCertificateTexts answer;
    // iMessage is read only when there is a certificate, because StartL also answers with null
    // before a message is loaded. The path is judged at the message's send time, not at the
    // present.
    if (aCertificate != nullptr)
        AssembleCertificateAnswerL(CertificateStorageOf(Manager()), *aCertificate, iPath,
                                   iMessage->GetSendTime(), answer);
    Manager().Observer().PostMsgL(
        EAppExGetCertificateByMsgIdCnf, &Manager(), 0, true,
        CAppExGetCertificateByMsgIdCnf::NewL(iId, answer.At(0), answer.At(1), answer.At(2)));
    return EndDoneL();
}

TInt CGetCertificateReqServiceByMsgId::StartL(TQelEnvelope& /*aEnvelope*/, TInt /*aDisposition*/)
{
    CPttManager& manager = Manager();
    manager.AcquireWakelockL(ComId());
    // The order matters: MemMsgBox is dereferenced only after IsOffMsgReady has held.
    if (!IsOffMsgReady(manager, true) || manager.MemMsgBox()->CryptoWorker() == nullptr)
        return AnswerL(nullptr);
    iMessage.reset(BoxOf(manager)->GetReceivedMsgL(iId));
    // The null test must come first. SignerIdOfL comes last because it fills iSigner, which both
    // later requests dereference; a message that is unsigned or not of the received type never
    // gets that far.
    if (iMessage == nullptr || iMessage->GetSignStatus() == KUnsigned ||
        iMessage->GetType() != KReceivedType ||
        !SignerIdOfL(manager, iMessage->GetSignature(), iSigner))
        return AnswerL(nullptr);
    // Stored before the request is made, as the handler compares the answer with it.
    iSequence = manager.NextSequenceNumber();
    manager.MemMsgBox()->CryptoWorker()->GetCertificateL(iSequence, ComId(), *iSigner.iPart1,
                                                         *iSigner.iPart2);
    return SetStateWithTimeout(&iWaitGetCertificateCnf, EDispositionWaiting, KWorkerTimeout);
}

TInt CGetCertificateReqServiceByMsgId::EndL(TQelEnvelope& /*aEnvelope*/, TInt aDisposition)
{
    return ReleaseAndEndL(aDisposition);
}

// Ends without posting a confirmation to the observer itself.
TInt CGetCertificateReqServiceByMsgId::CancelL(TQelEnvelope& /*aEnvelope*/,
                                               TInt /*aDisposition*/)
{
    return EndDoneL();
}

TInt CGetCertificateReqServiceByMsgId::XWaitGetCertificateCnf::HandleL(TQelEnvelope& aEnvelope,
                                                                       TInt aDisposition)
{
    // The payload is read as CGetCertificateCnf only once the id has shown that the envelope
    // carries one.
    const auto* answer = aEnvelope.Id() == EGetCertificateCnf
                             ? aEnvelope.Payload<CGetCertificateCnf>()
                             : nullptr;
    // The storage's late answers carry the request they belong to: one for
    // an earlier request must not answer this one.
    if (answer == nullptr || answer->iSequence != iService.iSequence ||
        answer->iRequesterId != iService.ComId())
        return aDisposition;
    CPttManager& manager = iService.Manager();
    if (answer->iFound) {
        // The holder gives the certificate back on return, which is fine because AnswerL copies
        // the encodings. If the found bytes yield no certificate, the client gets an empty answer
        // and the server is not asked.
        TCertificateHolder certificate(CertificateOfL(
            manager, answer->iCertificate ? TPtrC8(*answer->iCertificate) : TPtrC8()));
        return iService.AnswerL(certificate.get());
    }
    // The worker had nothing, so the server is asked under a new number. This request needs only
    // the second part of the signer's id, where the worker got both.
    iService.iSequence = manager.NextSequenceNumber();
    RequestSignerCertificateL(manager, *iService.iSigner.iPart2, iService.iSequence);
    return iService.SetStateWithTimeout(&iService.iWaitSipSendDataMtSCnf, EDispositionWaiting,
                                        KServerTimeout);
}

TInt CGetCertificateReqServiceByMsgId::XWaitSipSendDataMtSCnf::HandleL(TQelEnvelope& aEnvelope,
                                                                       TInt aDisposition)
{
    const CSipRecord* answer = SignerCertificateAnswer(aEnvelope, iService.iSequence);
    CPttManager& manager = iService.Manager();
    CZebMemMsgBox* holder = manager.MemMsgBox();
    // An envelope that is not the awaited answer, or a missing holder or token, leaves the wait as
    // it is instead of ending with an empty answer.
    if (answer == nullptr || holder == nullptr || holder->Token() == nullptr)
        return aDisposition;
    // Field 0 is the status and must be 1 before the certificate bytes in field 5 are read;
    // another status gives an empty answer.
    if (RecordNumberL(*answer, 0) != KDataOk)
        return iService.AnswerL(nullptr);
    std::unique_ptr<HBufC8> der(RecordBytesL(*answer, KDataField));
    TCertificateHolder certificate(CertificateOfL(manager, *der));
    if (certificate != nullptr) {
        // Added before AnswerL runs, since a requested path is built from this same storage.
        // Without a storage the certificate is still answered, though a requested path then stays
        // empty.
        if (MCertStorage* storage = CertificateStorageOf(manager))
            storage->AddCertificateL(*certificate);
    }
    return iService.AnswerL(certificate.get());
}
