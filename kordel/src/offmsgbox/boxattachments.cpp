// Attachments across the messages the box holds.
#include "kordel/itemlist.h"
#include "kordel/memmsgbox.h"

// Returns the first match in list order. It takes no lock itself: the callers hold it for as long
// as they use the pointer.
const CAttachment* CMemMsgBox::ReceivedAttachment(TUint32 aAttachmentId) const noexcept
{
    for (TInt i = 0; i < iReceived.Count(); ++i) {
        if (const CAttachment* attachment = iReceived[i]->GetAttachment(aAttachmentId))
            return attachment;
    }
    return nullptr;
}

// Gives 0 for an unknown attachment, which a caller cannot tell from one whose size is 0.
TUint64 CMemMsgBox::GetAttachmentSize(TUint32 aAttachmentId)
{
    TLockHold hold(*this);
    const CAttachment* attachment = ReceivedAttachment(aAttachmentId);
    return attachment != nullptr ? attachment->iSize : 0;
}

// The caller owns the copy and may use it after the lock is gone; null means that no received
// message has the attachment.
CAttachment* CMemMsgBox::CloneAttachmentL(TUint32 aAttachmentId)
{
    TLockHold hold(*this);
    const CAttachment* attachment = ReceivedAttachment(aAttachmentId);
    return attachment != nullptr ? attachment->AllocL() : nullptr;
}

// Returns a view, not a copy, and the lock ends with the call: the view is good only while the
// attachment and its key data stay as they are.
TPtrC8 CMemMsgBox::GetAttachmentData(TUint32 aAttachmentId)
{
    TLockHold hold(*this);
    const CAttachment* attachment = ReceivedAttachment(aAttachmentId);
    return attachment != nullptr ? attachment->KeyData() : TPtrC8();
}

namespace {

// Each attachment with aId in each message of aList.
template <typename L, typename F>
void ForEachCopy(const L& aList, TUint32 aId, F aChangeL)
{
    for (TInt i = 0; i < aList.Count(); ++i) {
        const RPointerArray<CAttachment>& attachments = aList[i]->GetAttachmentList();
        for (TInt j = 0; j < attachments.Count(); ++j) {
            // The search does not stop at a match: if two messages carry attachment 5, both copies
            // are changed. Each id is compared before its own copy is edited, so aChangeL may
            // change iId.
            if (attachments[j]->iId == aId)
                aChangeL(*attachments[j]);
        }
    }
}

} // namespace

void CMemMsgBox::UpdateReceivedAttachmentL(const CAttachment& aRecord)
{
    TLockHold hold(*this);
    ForEachCopy(iReceived, aRecord.iId, [&](CAttachment& aCopy) {
        aCopy.iState = aRecord.iState;
        aCopy.iCause = aRecord.iCause;
        aCopy.SetProgress(aRecord.GetProgress());
    });
}

// aId is the id the copies have now, and aRecord brings the one that replaces it. With aId 7 and a
// record id of 1200, a later search for 7 no longer finds these copies.
void CMemMsgBox::UpdateUnsentAttachmentL(const CAttachment& aRecord, TUint32 aId)
{
    TLockHold hold(*this);
    ForEachCopy(iUnsent, aId, [&](CAttachment& aCopy) {
        aCopy.iId = aRecord.iId;
        aCopy.iState = aRecord.iState;
        aCopy.iCause = aRecord.iCause;
        aCopy.iSize = aRecord.iSize;
        aCopy.SetProgress(aRecord.GetProgress());
    });
}

// Reaches each unsent entry to this address; if there is none, nothing changes.
void CMemMsgBox::SetRecipientCertificateL(const TDesC16& aAddress, const TDesC8& aCertificate)
{
    TLockHold hold(*this);
    for (TInt i = 0; i < iUnsent.Count(); ++i) {
        if (SameAddress(iUnsent[i]->GetTo().Address(), aAddress))
            iUnsent[i]->SetToCert(aCertificate);
    }
}

void CMemMsgBox::SetRecipientKeyDataL(TUint32 aAttachmentId, const TDesC16& aAddress,
                                      const TDesC8& aKeyData)
{
    TLockHold hold(*this);
    for (TInt i = 0; i < iUnsent.Count(); ++i) {
        COffMsg& entry = *iUnsent[i];
        if (!SameAddress(entry.GetTo().Address(), aAddress))
            continue;
        const RPointerArray<CAttachment>& attachments = entry.GetAttachmentList();
        for (TInt j = 0; j < attachments.Count(); ++j) {
            if (attachments[j]->iId == aAttachmentId) {
                attachments[j]->SetKeyDataL(aKeyData);
                // Ends the search in this message only; later messages to the same address are
                // still visited.
                break;
            }
        }
    }
}
