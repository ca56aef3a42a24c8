#include "kordel/attachmentbase.h"

CAttachmentBase* CAttachmentBase::NewL(TUint32 aId, const TDesC16& aName, TUint64 aSize,
                                       const TDesC8& aKeyData)
{
    auto self = NPayload::New<CAttachmentBase>();
    self->iId = aId;
    self->iName = NPayload::TextL(aName);
    self->iSize = aSize;
    self->iKeyData = NPayload::BytesL(aKeyData);
    return self.release();
}

CAttachmentBase* CAttachmentBase::AllocL() const
{
    CAttachmentBase* copy = NewL(iId, iName ? TPtrC16(*iName) : TPtrC16(), iSize,
                                 iKeyData ? TPtrC8(*iKeyData) : TPtrC8());
    copy->iCause = iCause;
    return copy;
}

void CAttachmentBase::SetNameL(const TDesC16& aName)
{
    iName = NPayload::TextL(aName);
}

void CAttachmentBase::SetKeyDataL(const TDesC8& aData)
{
    iKeyData = aData.Length() > 0 ? NPayload::BytesL(aData) : nullptr;
}

void CAttachmentBase::AssignL(const CAttachmentBase& aOther)
{
    TOwnedText name = NPayload::TextL(aOther.Name());
    TOwnedBytes keyData = NPayload::BytesL(aOther.KeyData());
    iId = aOther.iId;
    iName = std::move(name);
    iSize = aOther.iSize;
    iKeyData = std::move(keyData);
}
