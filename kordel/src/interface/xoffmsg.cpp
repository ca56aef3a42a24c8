// The offline-message, attachment-transfer and missed-event interfaces.
#include <memory>

#include "kordel/clientanswers.h"
#include "kordel/clientrequests.h"
#include "kordel/envelopeids.h"
#include "kordel/internalmessages.h"
#include "kordel/memmsgbox.h"
#include "kordel/pttmanager.h"
#include "kordel/serviceids.h"
#include "kordel/zebmemmsgbox.h"

namespace {

// The set-up after a login, and as the incoming-call services start it.
constexpr TUint32 KSecurityAfterLogin = 1;
// Goes into iValueB of the security set-up envelope, where it marks the start by
// InitOffMsgSecurityL.
constexpr TUint32 KSecurityForCall = 2;
// The confirmation of ids the box does not hold: failure, cause 1.
constexpr TUint32 KDeleteNotHeldResult = 2;
constexpr TUint32 KDeleteNotHeldCause = 1;
constexpr TUint32 KDeleteAll = 0xFFFFFFFF;

} // namespace

// The common way out of this interface: the manager receives the envelope with aCaller as its
// sender. The methods below mostly just build a payload and pass it here.
void CPttManager::XOffMsg::PostL(TInt aId, MEnvelopeHandler* aCaller, CBase* aPayload)
{
    iManager.PostMsgL(aId, aCaller, 0, true, aPayload);
}

// Returns null as long as the manager has no holder, so callers have to check the result, as
// DeleteOffMsgL does.
MOffMsgBox* CPttManager::XOffMsg::GetOffMsgBox(MEnvelopeHandler* /*aCaller*/)
{
    CZebMemMsgBox* holder = iManager.MemMsgBox();
    return holder != nullptr ? holder->Box() : nullptr;
}

// The payload takes its arguments in another order than this method: body and status come before
// the second list, and the time comes last. Both address lists have the same type, so the compiler
// wouldn't notice if they were swapped.
void CPttManager::XOffMsg::SendOffMsgL(MEnvelopeHandler* aCaller, const RAddressList& aRecipients,
                                       const STimeData& aSendTime, const TDesC16& aBody,
                                       const RAddressList& aSecondList, const TOffMsgIdList& aIds,
                                       TUint32 aStatus)
{
    PostL(EAppExSendOffMsgReq, aCaller,
          CAppExSendOffMsgReq::NewL(aRecipients, aBody, aStatus, aSecondList, aIds, aSendTime));
}

// Deletes from the local box at once and then deals with the two groups of ids separately. With
// ids 5, 9 and 12 and no 9 in the box, the manager gets a request for 5 and 12, and the caller
// gets a confirmation for 9 with result 2 and cause 1.
void CPttManager::XOffMsg::DeleteOffMsgL(MEnvelopeHandler* aCaller, const TOffMsgIdList& aIds,
                                         TBool aQuiet)
{
    MOffMsgBox* box = GetOffMsgBox(aCaller);
    // Without a box the call ends here, and the caller gets no confirmation.
    if (box == nullptr)
        return;
    TOffMsgIdList held(8);
    TOffMsgIdList notHeld(8);
    for (TInt i = 0; i < aIds.Count(); ++i) {
        // Only KErrNotFound counts as not held. Any other return value puts the id into the
        // request to the manager.
        if (box->DeleteMsgL(aIds[i]) == KErrNotFound)
            notHeld.AppendL(aIds[i]);
        else
            held.AppendL(aIds[i]);
    }
    // An empty group sends nothing, so an empty aIds causes no envelope at all.
    if (held.Count() > 0)
        PostL(EAppExDeleteOffMsgReq, aCaller, CAppExDeleteOffMsgReq::NewL(KDeleteAll, held, aQuiet));
    // This answer goes straight to the caller, with the manager as sender, because there is
    // nothing left to request for these ids. aQuiet suppresses it. aCaller must not be null here.
    if (notHeld.Count() > 0 && !aQuiet) {
        aCaller->PostMsgL(EAppExDeleteOffMsgCnf, &iManager, 0, true,
                          CAppExDeleteOffMsgCnf::NewL(notHeld, KDeleteNotHeldResult,
                                                      KDeleteNotHeldCause));
    }
}

void CPttManager::XOffMsg::SetOffMsgReadL(MEnvelopeHandler* aCaller, TUint32 aOffMsgId)
{
    PostL(EAppExSetOffMsgReadReq, aCaller, CAppExSetOffMsgReadReq::NewL(aOffMsgId));
}

void CPttManager::XOffMsg::SetTokenPasswordL(MEnvelopeHandler* aCaller, const TDesC16& aPassword)
{
    PostL(EAppExSetTokenPwdInd, aCaller, CAppExSetTokenPwdInd::NewL(aPassword));
}

void CPttManager::XOffMsg::GenerateTokenL(MEnvelopeHandler* aCaller)
{
    PostL(EAppExGenerateNewTokenInd, aCaller, CAppExGenerateNewTokenInd::NewL());
}

void CPttManager::XOffMsg::ImportTokenL(MEnvelopeHandler* aCaller, const TDesC16& aPath)
{
    PostL(EAppExImportTokenInd, aCaller, CAppExImportTokenInd::NewL(aPath));
}

void CPttManager::XOffMsg::ExportTokenL(MEnvelopeHandler* aCaller, const TDesC16& aPath)
{
    PostL(EAppExExportTokenInd, aCaller, CAppExExportTokenInd::NewL(aPath));
}

void CPttManager::XOffMsg::DeleteTokenL(MEnvelopeHandler* aCaller)
{
    PostL(EAppExDeleteTokenInd, aCaller, CAppExDeleteTokenInd::NewL());
}

void CPttManager::XOffMsg::SetTokenPinL(MEnvelopeHandler* aCaller, const TDesC16& aPin)
{
    PostL(EAppExSetCardPinInd, aCaller, CAppExSetCardPinInd::NewL(aPin));
}

// Starts the security set-up with the values used after a login. The manager is named as sender
// instead of the caller, so a reply to the sender would reach the manager.
void CPttManager::XOffMsg::FindHwTokenL(MEnvelopeHandler* /*aCaller*/)
{
    PostL(EInitOffMsgSecurityInd, &iManager,
          CInitOffMsgSecurityInd::NewL(NServiceId::KLogin, KSecurityAfterLogin, TPtrC16()));
}

void CPttManager::XOffMsg::VerifyOffMsgSignatureL(MEnvelopeHandler* aCaller, TUint32 aOffMsgId)
{
    PostL(EAppExVerifyOffMsgSignatureReq, aCaller, CAppExVerifyOffMsgSignatureReq::NewL(aOffMsgId));
}

// Uses the same envelope id as GetCertificateByMsgIdL; only the factory of the payload differs.
// Both ids are plain TUint32 values, so passing a message id here compiles but asks for something
// else.
void CPttManager::XOffMsg::GetCertificateByRIDL(MEnvelopeHandler* aCaller, TUint32 aCertificateId,
                                                TBool aFlag)
{
    PostL(EAppExGetCertificateReq, aCaller,
          CAppExGetCertificateReq::NewByCertificateIdL(aCertificateId, aFlag));
}

// Here the id names a message, and the payload records this through NewByMsgIdL.
void CPttManager::XOffMsg::GetCertificateByMsgIdL(MEnvelopeHandler* aCaller, TUint32 aOffMsgId,
                                                  TBool aFlag)
{
    PostL(EAppExGetCertificateReq, aCaller, CAppExGetCertificateReq::NewByMsgIdL(aOffMsgId, aFlag));
}

// Doesn't touch the local box, unlike DeleteOffMsgL; the ids go to the manager unchecked.
void CPttManager::XOffMsg::DeleteUnsendOffMsgL(MEnvelopeHandler* aCaller,
                                               const TOffMsgIdList& aIds)
{
    PostL(EAppExDeleteUnsendOffMsgReq, aCaller, CAppExDeleteUnsendOffMsgReq::NewL(aIds));
}

// Posts the same envelope as FindHwTokenL, but with KGetSessions, KSecurityForCall and the
// caller's text. Again the manager is the sender and aCaller is not used.
void CPttManager::XOffMsg::InitOffMsgSecurityL(MEnvelopeHandler* /*aCaller*/, const TDesC16& aText)
{
    PostL(EInitOffMsgSecurityInd, &iManager,
          CInitOffMsgSecurityInd::NewL(NServiceId::KGetSessions, KSecurityForCall, aText));
}

// Only passes the request on: the path is not checked or opened here, so a wrong path can't be
// noticed at this point.
void CPttManager::XPttAttachmentTransfer::UploadAttachmentL(MEnvelopeHandler* aCaller,
                                                            const TDesC16& aPath, TUint32 aValue,
                                                            TUint64 aValue64)
{
    iManager.PostMsgL(EAppExUploadAttachmentReq, aCaller, 0, true,
                      CAppExUploadAttachmentReq::NewL(aPath, aValue, aValue64));
}

// The id comes before the path here, while an upload starts with the path. As with the upload, the
// target path is not checked.
void CPttManager::XPttAttachmentTransfer::DownloadAttachmentL(MEnvelopeHandler* aCaller,
                                                              TUint32 aAttachmentId,
                                                              const TDesC16& aTargetPath)
{
    iManager.PostMsgL(EAppExDownloadAttachmentReq, aCaller, 0, true,
                      CAppExDownloadAttachmentReq::NewL(aAttachmentId, aTargetPath));
}

void CPttManager::XPttAttachmentTransfer::DeleteAttachmentL(MEnvelopeHandler* aCaller,
                                                            TUint32 aAttachmentId)
{
    iManager.PostMsgL(EAppExDeleteAttachmentReq, aCaller, 0, true,
                      CAppExDeleteAttachmentReq::NewL(aAttachmentId));
}

void CPttManager::XMissedEvents::GetMissedEventsL(MEnvelopeHandler* aCaller)
{
    iManager.PostMsgL(EAppExGetMissedEventsReq, aCaller, 0, true,
                      CAppExSetReadMissedEventsInd::NewL());
}

// The payload takes no event ids, so a caller can't pick out single events.
void CPttManager::XMissedEvents::SetReadMissedEventsL(MEnvelopeHandler* aCaller)
{
    iManager.PostMsgL(EAppExSetReadMissedEventsInd, aCaller, 0, true,
                      CAppExSetReadMissedEventsInd::NewL());
}

// Like SetReadMissedEventsL this takes no ids, but it posts an envelope of its own, so the manager
// can tell clearing from marking as read.
void CPttManager::XMissedEvents::ClearMissedEventsL(MEnvelopeHandler* aCaller)
{
    iManager.PostMsgL(EAppExClearMissedEventsInd, aCaller, 0, true,
                      CAppExClearMissedEventsInd::NewL());
}
