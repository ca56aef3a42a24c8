/*
 * Looks up a certificate by its reserved id and answers in a single pass: StartL does all the work
 * and ends without entering a wait. The observer gets a confirmation in either case, with empty
 * texts when the storage is missing or the lookup fails.
 */
#include "offmsg/services/certificatebyrid.h"

#include "cryptoapi/certstorage.h"
#include "kordel/clientanswers.h"
#include "kordel/envelopeids.h"
#include "kordel/pttmanager.h"
#include "kordel/serviceids.h"
#include "kordel/timehelp.h"
#include "offmsg/services/certificateanswer.h"

CGetCertificateReqServiceByRID::CGetCertificateReqServiceByRID(CPttManager& aManager,
                                                               TInt aTimeout,
                                                               TUint32 aReservedId,
                                                               TBool aPath) noexcept
    : CMngService(aManager, NServiceId::KGetCertificateByRid, aTimeout),
      iReservedId(aReservedId), iPath(aPath)
{
}

CGetCertificateReqServiceByRID* CGetCertificateReqServiceByRID::NewL(CPttManager& aManager,
                                                                     TInt aTimeout,
                                                                     TUint32 aReservedId,
                                                                     TBool aPath)
{
    return new CGetCertificateReqServiceByRID(aManager, aTimeout, aReservedId, aPath);
}

TInt CGetCertificateReqServiceByRID::StartL(TQelEnvelope& /*aEnvelope*/, TInt /*aDisposition*/)
{
    Manager().AcquireWakelockL(ComId());
    TCertificateTexts answer;
    MCertStorage* storage = CertificateStorageOf(Manager());
    TInt error = 0;
    // The holder releases the certificate when StartL returns, also when it came with an error and
    // is not used.
    TCertificateHolder certificate(
        storage != nullptr ? storage->FindReservedCertificateL(TInt(iReservedId), &error)
                           : nullptr);
    if (certificate != nullptr && error == 0) {
        STimeData now;
        // There is no message whose send time could count here, so a path is judged at the present
        // time. Without iPath the time has no effect.
        SetUniversalTime(now);
        AssembleCertificateAnswerL(storage, *certificate, iPath, now, answer);
    }
    // The requested id goes back with the texts, so the client can tell which request this answers
    // even when they are empty.
    Manager().Observer().PostMsgL(EAppExGetCertificateByRIDCnf, &Manager(), 0, true,
                                  CAppExGetCertificateByRIDCnf::NewL(answer.At(0), answer.At(1),
                                                                     answer.At(2), iReservedId));
    return EndDoneL();
}

TInt CGetCertificateReqServiceByRID::EndL(TQelEnvelope& /*aEnvelope*/, TInt aDisposition)
{
    return ReleaseAndEndL(aDisposition);
}

// Posts no confirmation of its own; StartL has normally answered already, as it never waits.
TInt CGetCertificateReqServiceByRID::CancelL(TQelEnvelope& /*aEnvelope*/, TInt /*aDisposition*/)
{
    return EndDoneL();
}
