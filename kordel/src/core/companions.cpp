// The manager's hold on its companions: the message-box holder, the
// signaller, the missed-events box and the attachment transfers.
#include "kordel/clientrequests.h"
#include "kordel/envelopeids.h"
#include "kordel/internalmessages.h"
#include "kordel/memmsgbox.h"
#include "kordel/missedeventsbox.h"
#include "kordel/pttmanager.h"
#include "kordel/sdsignaler.h"
#include "kordel/zebmemmsgbox.h"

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

TInt CPttManager::HandleActivityL(TUint8 aFlag, CPttManager& aManager)
{
    if (iAttachmentTransfers != nullptr)
        iAttachmentTransfers->Observer().HandleActivityL(aFlag, aManager);
    return 0;
}

TInt CPttManager::HandleInactivityL(TUint8 aFlag, CPttManager& aManager)
{
    if (iAttachmentTransfers != nullptr)
        iAttachmentTransfers->Observer().HandleInactivityL(aFlag, aManager);
    return 0;
}
