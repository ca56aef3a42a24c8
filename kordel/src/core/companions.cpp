// The manager's hold on its companions: the message-box holder, the
// signaller, the missed-events box and the attachment transfers.
#include "kordel/clientrequests.h"
#include "kordel/envelopeids.h"
#include "kordel/internalmessages.h"
#include "kordel/memmsgbox.h"
#include "kordel/missedeventsbox.h"
#include "kordel/pttmanager.h"
#include "kordel/sdsignaler.h"
#include "kordel/permissions.h"
#include "cryptoapi/securitycontext.h"
#include "kordel/zebmemmsgbox.h"
#include "kordel/zebuser.h"
#include "kvcommon/cryptohost.h"
#include "kvcommon/cryptoobject.h"

namespace {

constexpr TInt32 KSecurityContextId = 113;
// The type of an unsent message that reports a message read.
constexpr TUint32 KReadReportType = 1;

} // namespace

// Takes aHolder over; null just drops the present holder. The old one is deleted first, so aHolder
// must not be the one already held.
void CPttManager::SetMemMsgBox(CZebMemMsgBox* aHolder) noexcept
{
    delete iMemMsgBox;
    iMemMsgBox = aHolder;
}

void CPttManager::DeleteSdSignaler() noexcept
{
    delete iSdSignaler;
    iSdSignaler = nullptr;
}

void CPttManager::SetAttachmentTransfers(MAttachmentTransfers* aTransfers) noexcept
{
    delete iAttachmentTransfers;
    iAttachmentTransfers = aTransfers;
}

MMissedEventsMemBox& CPttManager::CreateMissedEventsMemBoxL()
{
    // Made before the old box is deleted, so a leave here keeps the old one. A reference from an
    // earlier call ends with the delete below.
    CMissedEventsMemBox* box = CMissedEventsMemBox::NewL();
    delete iMissedEventsBox;
    iMissedEventsBox = box;
    return *box;
}

IVoid* CPttManager::MemMsgBoxInterface() const noexcept
{
    if (iMemMsgBox == nullptr || iMemMsgBox->Box() == nullptr)
        return nullptr;
    return &iMemMsgBox->Box()->MomOffMsgBox();
}

void CPttManager::ResetReceivedOffMsgs() noexcept
{
    if (iMemMsgBox != nullptr && iMemMsgBox->Box() != nullptr)
        iMemMsgBox->Box()->ResetReceived();
}

void CPttManager::PostGetOffMsgReqL(TUint32 aKind, TUint32 aValue, TUint32 aParameter,
                                    TBool aFlag)
{
    PostMsgL(EGetOffMsgReq, this, 0, true, CGetOffMsgReq::NewL(aKind, aValue, aParameter, aFlag));
}

// Chooses the kind of the next unsent message and posts the matching indication to the manager
// itself. The indication carries no message, so its handler has to find the entry in the box
// again.
void CPttManager::SendNextUnsentOffMsgL()
{
    if (iMemMsgBox == nullptr || iMemMsgBox->Box() == nullptr || iMemMsgBox->iSuspended)
        return;
    CMemMsgBox& box = *iMemMsgBox->Box();
    if (box.UnsentCount() == 0)
        return;
    TInt next = 0;
    // A count above zero is not enough: a result other than 0 means that no entry was chosen, and
    // nothing is posted.
    if (box.FindNextToSend(next) != 0)
        return;
    const COffMsg* entry = box.UnsentAt(next);
    if (entry == nullptr)
        return;
    if (entry->GetType() == KReadReportType)
        PostMsgL(ESendUnsendSetAsReadInd, this, 0, true, CSendUnsendSetAsReadInd::NewL());
    else
        PostMsgL(ESendUnsendOffMsgInd, this, 0, true, CSendUnsendOffMsgInd::NewL());
}

// Resumes the work that waits for a ready security context. An early return leaves iSuspended as
// it was, so a later call can still resume the message box.
void CPttManager::StartSecurityL()
{
    if (iUser->State() != CZebUser::EOnline || iCryptoFramework == nullptr)
        return;
    CBaseCryptoObject* object =
        iCryptoFramework->CreateObjectL(KSecurityContextId, ECryptoTypeSecurityContext);
    if (object == nullptr)
        return;
    auto* context = dynamic_cast<MSecurityContext*>(object);
    // Readiness is read before the release below, because context points into object, which may be
    // gone afterwards.
    const TBool ready = context != nullptr && context->IsReady();
    // A registered context is the host's, shared by all its users.
    if (!object->IsRegistered())
        object->Release();
    if (!ready)
        return;
    if (iPermissions != nullptr && iPermissions->GetLoginMethod() != CPermissions::ENoOffMsg &&
        iMemMsgBox != nullptr && iAttachmentTransfers != nullptr)
        iAttachmentTransfers->StartPendingTransfersL();
    if (iMemMsgBox != nullptr && iMemMsgBox->iSuspended) {
        // Cleared first, because SendNextUnsentOffMsgL returns at once while the flag is set. A
        // box that was not suspended gets no send from here.
        iMemMsgBox->iSuspended = false;
        SendNextUnsentOffMsgL();
    }
}

TInt CPttManager::HandleActivityL(TBool aFlag, TUint32 aValue)
{
    if (iAttachmentTransfers != nullptr)
        iAttachmentTransfers->HandleActivityL(aFlag, aValue);
    // The result is 0 whether or not there were transfers to tell.
    return 0;
}

TInt CPttManager::HandleInactivityL(TBool aFlag, TUint32 aValue)
{
    if (iAttachmentTransfers != nullptr)
        iAttachmentTransfers->HandleInactivityL(aFlag, aValue);
    return 0;
}
