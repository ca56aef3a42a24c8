#include "kordel/attachmentbase.h"

namespace {

// What follows the last separator (all of a text without one); "." and ".."
// give nothing, so that a name never leads out of the directory that a
// client puts it in. Paths come from Windows clients ("\\") as well as from
// this system ("/").
TPtrC16 LastComponent(const TDesC16& aText) noexcept
{
    TInt start = aText.Length();
    while (start > 0 && aText.Ptr()[start - 1] != u'\\' && aText.Ptr()[start - 1] != u'/')
        --start;
    const TPtrC16 name(aText.Ptr() + start, aText.Length() - start);
    if (name.Compare(TPtrC16(u".")) == 0 || name.Compare(TPtrC16(u"..")) == 0)
        return TPtrC16();
    return name;
}

} // namespace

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
    iName = NPayload::TextL(LastComponent(aName));
}

void CAttachmentBase::SetKeyDataL(const TDesC8& aData)
{
    iKeyData = aData.Length() > 0 ? NPayload::BytesL(aData) : nullptr;
}

void CAttachmentBase::AssignL(const CAttachmentBase& aOther)
{
    TOwnedText name = NPayload::TextL(LastComponent(aOther.Name()));
    TOwnedBytes keyData = NPayload::BytesL(aOther.KeyData());
    iId = aOther.iId;
    iName = std::move(name);
    iSize = aOther.iSize;
    iKeyData = std::move(keyData);
}

TPtrC16 AttachmentFileName(const TDesC16& aPath) noexcept
{
    const TPtrC16 name = LastComponent(aPath);
    // A path without a separator names no file.
    return name.Length() == aPath.Length() ? TPtrC16() : name;
}
