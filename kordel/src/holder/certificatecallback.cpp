/*
 * Turns a result from the certificate storage into a confirmation envelope for whoever asked.
 * SetTarget must run before the lookup, as it stores the sender, the receiver, the sequence value
 * and the service id that OnResult uses. The service id decides which confirmation is posted.
 */
#include "kordel/certificatecallback.h"

#include "envoq/handler.h"
#include "kordel/envelopeids.h"
#include "kordel/internalmessages.h"
#include "kordel/serviceids.h"

void CCertificateStorageCallBackImp::SetTarget(MEnvelopeHandler* aSender,
                                               MEnvelopeHandler* aReceiver, TUint32 aValue,
                                               TUint32 aServiceId) noexcept
{
    iSender = aSender;
    iReceiver = aReceiver;
    iValue = aValue;
    iServiceId = aServiceId;
}

TInt CCertificateStorageCallBackImp::OnResult(const TUint8* aBytesA, TInt aLengthA,
                                              const TUint8* aBytesB, TInt aLengthB)
{
    // Without a receiver there is nobody to answer, so the result is dropped.
    if (iReceiver == nullptr)
        return 0;
    if (iServiceId == NServiceId::KGetCertificateByMsgId) {
        // The bytes are not used in this case: the answer is "not found" with an empty
        // certificate. iValue returns as the sequence and iServiceId as the requester id.
        iReceiver->PostMsgL(EGetCertificateCnf, iSender, 0, true,
                            CGetCertificateCnf::NewL(iValue, iServiceId, false, TPtrC8()));
    } else if (iServiceId == NServiceId::KVerifySignOffMsg) {
        // A null pointer or a length of zero or less becomes an empty part, so no descriptor gets
        // a negative length.
        const TPtrC8 partA(aBytesA, aBytesA != nullptr && aLengthA > 0 ? aLengthA : 0);
        const TPtrC8 partB(aBytesB, aBytesB != nullptr && aLengthB > 0 ? aLengthB : 0);
        iReceiver->PostMsgL(EVerifyOffMsgSignatureCnf, iSender, 0, true,
                            CVerifyOffMsgSignatureCnf::NewL(iValue, false, partA, partB));
    }
    // A service id other than the two above posts nothing and gets the same return value.
    return 0;
}
