/*
 * Builds attachments from an id, name, size and key data, copies them, and exposes them through
 * the embedded iInterface object.
 */
#include "kordel/attachment.h"

#include <memory>

CAttachment* CAttachment::NewL(TUint32 aId, const TDesC16& aName, TUint64 aSize,
                               const TDesC8& aData)
{
    std::unique_ptr<CAttachment> self(new CAttachment);
    self->iId = aId;
    self->iName = NPayload::TextL(aName);
    self->iSize = aSize;
    self->iKeyData = NPayload::BytesL(aData);
    return self.release();
}

CAttachment* CAttachment::AllocL() const
{
    CAttachment* copy = NewL(iId, iName ? TPtrC16(*iName) : TPtrC16(), iSize,
                             iKeyData ? TPtrC8(*iKeyData) : TPtrC8());
    // NewL takes no cause or state, so a copy would lose both if they were not carried over here.
    copy->iCause = iCause;
    copy->iState = iState;
    return copy;
}

TInt CAttachment::QueryInterface(TInt aId, void** aOut) noexcept
{
    if (aId != IMOMAttachment::KInterfaceId)
        return KErrNotSupported;
    *aOut = static_cast<IMOMAttachment*>(&iInterface);
    return KErrNone;
}
