/*
 * Holds one message with its own copies of text, signature, certificate bytes and attachments, and
 * shows it to clients through a nested interface object that reads from its outer message. The
 * long NewL sets the plain fields and then runs ConstructL for the payload; AllocL clones by
 * passing the message's own getters back through that factory. The message's getters return views
 * into its buffers, while the interface converts text and bytes into independent copies. Contact
 * and attachment pointers still refer to parts of the message and must not outlive it.
 */
#include "kordel/offmsg.h"

#include <memory>

#include "kordel/textconv.h"
#include "kordel/timehelp.h"

namespace {

constexpr TInt KContactInterfaceId = 0x2100;

std::vector<unsigned char> ToVector(const TDesC8& aBytes)
{
    return std::vector<unsigned char>(aBytes.Ptr(), aBytes.Ptr() + aBytes.Length());
}

IMOMContactItemBase* ContactInterface(TContactItemBase& aContact) noexcept
{
    // The result code is not looked at: out starts as null, so a contact that leaves it untouched
    // yields null.
    void* out = nullptr;
    aContact.QueryInterface(KContactInterfaceId, &out);
    return static_cast<IMOMContactItemBase*>(out);
}

} // namespace

// The interface is a member of the message, not a heap object of its own, so deletion has to go
// through the base object. Null is accepted and does nothing.
void DestroyOffMsg(IMOMOffMsg* aMessage)
{
    if (!aMessage)
        return;
    delete aMessage->GetBase();
}

COffMsg::COffMsg(TUint32 aId) noexcept : iInterface(*this), iId(aId) {}

COffMsg::~COffMsg() = default;

COffMsg* COffMsg::NewL(TUint32 aId)
{
    // The unique_ptr frees the half-built message when ConstructL leaves; release hands the
    // finished one to the caller.
    std::unique_ptr<COffMsg> self(new COffMsg(aId));
    self->ConstructL(TPtrC16(), RPointerArray<CAttachment>(), TPtrC8(), TPtrC8(), STimeData());
    return self.release();
}

COffMsg* COffMsg::NewL(TUint32 aId, TUint32 aContentId, TUint32 aType,
                       const TContactItemBase& aFrom, const TContactItemBase& aTo,
                       const TDesC16& aText, const TDesC8& aToCert,
                       const RPointerArray<CAttachment>& aAttachments, TUint32 aStatus,
                       const STimeData& aSendTime, const STimeData& aDeliveryTime,
                       const STimeData& aReadTime, TUint32 aSecurityState, TUint32 aSignStatus,
                       const TDesC8& aSignature, const STimeData& aExpirationTime)
{
    std::unique_ptr<COffMsg> self(new COffMsg(aId));
    self->iContentId = aContentId;
    self->iType = aType;
    self->iFrom.Set(aFrom);
    self->iTo.Set(aTo);
    self->iStatus = aStatus;
    CopyTimeDataCapped(self->iSendTime, aSendTime);
    CopyTimeDataCapped(self->iDeliveryTime, aDeliveryTime);
    CopyTimeDataCapped(self->iReadTime, aReadTime);
    self->iSecurityState = aSecurityState;
    self->iSignStatus = aSignStatus;
    // ConstructL takes the signature before the certificate, while NewL takes them the other way
    // round. Both are TDesC8, so a swap would compile without a word.
    self->ConstructL(aText, aAttachments, aSignature, aToCert, aExpirationTime);
    return self.release();
}

void COffMsg::ConstructL(const TDesC16& aText, const RPointerArray<CAttachment>& aAttachments,
                         const TDesC8& aSignature, const TDesC8& aToCert,
                         const STimeData& aExpirationTime)
{
    iText = NPayload::TextL(aText);
    iSignature = NPayload::BytesL(aSignature);
    // Each attachment is cloned through AllocL, so the message never shares an attachment with the
    // caller's list.
    NPayload::CopyListL(iAttachments, aAttachments,
                        [](const CAttachment& aAttachment) { return aAttachment.AllocL(); });
    iToCert = NPayload::BytesL(aToCert);
    CopyTimeDataCapped(iExpirationTime, aExpirationTime);
}

COffMsg* COffMsg::AllocL() const
{
    COffMsg* copy = NewL(iId, iContentId, iType, iFrom, iTo, GetText(), GetToCert(), iAttachments,
                         iStatus, iSendTime, iDeliveryTime, iReadTime, iSecurityState,
                         iSignStatus, GetSignature(), iExpirationTime);
    // iReserved is not a parameter of NewL and has to be carried over by hand. A field added to
    // the class needs the same care, or clones lose it.
    copy->iReserved = iReserved;
    return copy;
}

// A time counts as unset only when all seven fields are zero: midnight on a real date is set,
// because its year, month and day are not zero.
TBool COffMsg::IsSet(const STimeData& aTime) noexcept
{
    return aTime.iYear != 0 || aTime.iMonth != 0 || aTime.iDay != 0 || aTime.iHour != 0 ||
           aTime.iMinute != 0 || aTime.iSecond != 0 || aTime.iMillisecond != 0;
}

// The view points into iToCert and is valid only until SetToCert replaces that buffer.
TPtrC8 COffMsg::GetToCert() const noexcept
{
    return iToCert ? TPtrC8(*iToCert) : TPtrC8();
}

TPtrC16 COffMsg::GetText() const noexcept
{
    return iText ? TPtrC16(*iText) : TPtrC16();
}

TPtrC8 COffMsg::GetSignature() const noexcept
{
    return iSignature ? TPtrC8(*iSignature) : TPtrC8();
}

const CAttachment* COffMsg::GetAttachment(TUint32 aId) const noexcept
{
    for (TInt i = 0; i < iAttachments.Count(); ++i) {
        if (iAttachments[i] && iAttachments[i]->iId == aId)
            return iAttachments[i];
    }
    return nullptr;
}

void COffMsg::RemoveAttachment(TUint32 aId) noexcept
{
    for (TInt i = 0; i < iAttachments.Count(); ++i) {
        CAttachment* attachment = iAttachments[i];
        if (attachment && attachment->iId == aId) {
            // The pointer is taken out of the array before its object is deleted, so the array
            // never holds a dead entry. Only the first match goes; when it was the last entry,
            // Close gives back the array's storage too.
            iAttachments.Remove(i);
            delete attachment;
            if (iAttachments.Count() == 0)
                iAttachments.Close();
            return;
        }
    }
}

void COffMsg::RemoveAttachmentsInState(TUint32 aState) noexcept
{
    // Walks from the end because Remove shifts later entries down. With matches at 1 and 2, an
    // ascending loop would remove 1, move the second match into its place and step past it.
    for (TInt i = iAttachments.Count() - 1; i >= 0; --i) {
        CAttachment* attachment = iAttachments[i];
        if (attachment->iState == aState) {
            iAttachments.Remove(i);
            delete attachment;
        }
    }
    if (iAttachments.Count() == 0)
        iAttachments.Close();
}

// A message without attachments is ready. Stopped transfers count as settled, just like finished
// ones; a state not listed here, including one added later, holds the message back.
TBool COffMsg::IsReadyToSend() const noexcept
{
    for (TInt i = 0; i < iAttachments.Count(); ++i) {
        switch (iAttachments[i]->iState) {
        case EAttachmentUploaded:
        case EAttachmentDownloaded:
        case EAttachmentDownloadStopped:
        case EAttachmentUploadStopped:
            break;
        default:
            return false;
        }
    }
    return true;
}

void COffMsg::SetToCert(const TDesC8& aCertificate)
{
    iToCert = NPayload::BytesL(aCertificate);
}

// Writes *aOut only for the matching id. The pointer is stored as exactly IMOMOffMsg*, since a
// caller casts the void pointer straight back to the interface type, as ContactInterface does for
// contacts.
TInt COffMsg::QueryInterface(TInt aId, void** aOut) noexcept
{
    if (aId != IMOMOffMsg::KInterfaceId)
        return KErrNotSupported;
    *aOut = static_cast<IMOMOffMsg*>(&iInterface);
    return KErrNone;
}

IMOMContactItemBase* COffMsg::XOffMsg::GetFrom()
{
    return ContactInterface(iOuter->iFrom);
}

IMOMContactItemBase* COffMsg::XOffMsg::GetTo()
{
    return ContactInterface(iOuter->iTo);
}

std::vector<unsigned char> COffMsg::XOffMsg::GetToCert()
{
    return ToVector(iOuter->GetToCert());
}

std::string COffMsg::XOffMsg::GetText()
{
    return Utf16ToUtf8String(iOuter->GetText());
}

std::vector<unsigned char> COffMsg::XOffMsg::GetSignature()
{
    return ToVector(iOuter->GetSignature());
}

IMOMAttachment* COffMsg::XOffMsg::GetAttachment(TUint32 aId)
{
    const CAttachment* attachment = iOuter->GetAttachment(aId);
    // The lookup is const but clients get a mutable interface. It belongs to the attachment, so
    // RemoveAttachment leaves it dangling.
    return attachment ? &const_cast<CAttachment*>(attachment)->Interface() : nullptr;
}

std::vector<IMOMAttachment*> COffMsg::XOffMsg::GetAttachmentList()
{
    std::vector<IMOMAttachment*> list;
    for (TInt i = 0; i < iOuter->iAttachments.Count(); ++i) {
        // Empty slots are left out, so a position in the result need not equal the position in
        // iAttachments.
        if (iOuter->iAttachments[i])
            list.push_back(&iOuter->iAttachments[i]->Interface());
    }
    return list;
}
