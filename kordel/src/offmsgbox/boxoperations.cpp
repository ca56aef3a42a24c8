// What the services do to the box: adding entries, confirming, refusing and
// removing them, changing received messages and finding entries.
#include <memory>

#include "kordel/memmsgbox.h"

// Uses the id up at once, whether or not the caller makes an entry with it. The Add methods for
// unsent entries count up themselves instead.
TUint32 CMemMsgBox::NextLocalId() noexcept
{
    TLockHold hold(*this);
    return iNextLocalId++;
}

void CMemMsgBox::AddReceivedMsgL(TUint32 aId, TUint32 aContentId, TUint32 aType,
                                 const TContactItemBase& aFrom, const TContactItemBase& aTo,
                                 TUint32 aStatus, const RPointerArray<CAttachment>& aAttachments,
                                 TUint32 aSecurityState, TUint32 aSignStatus,
                                 const TDesC8& aSendTime, const TDesC8& aDeliveryTime,
                                 const TDesC8& aReadTime, const TDesC16& aText,
                                 const TDesC8& aSignature, const TDesC8& aExpirationTime)
{
    // Built before the lock is taken, so a time that cannot be parsed or a failed allocation
    // leaves the box as it was.
    std::unique_ptr<COffMsg> message(COffMsg::NewL(
        aId, aContentId, aType, aFrom, aTo, aText, TPtrC8(), aAttachments, aStatus,
        ParseServerTimeL(aSendTime), ParseServerTimeL(aDeliveryTime), ParseServerTimeL(aReadTime),
        aSecurityState, aSignStatus, aSignature, ParseServerTimeL(aExpirationTime)));
    TLockHold hold(*this);
    // The pointer keeps ownership until the list has the message; a failed insertion deletes it
    // and it is not counted.
    InsertById(iReceived, message.get(), aId);
    CountIn(*message.release());
}

TUint32 CMemMsgBox::AddUnsentMsgL(TUint32 aContentId, const TContactItemBase& aFrom,
                                  const TContactItemBase& aTo, const TDesC16& aText,
                                  const RPointerArray<CAttachment>& aAttachments,
                                  TUint32 aSecurityState, const STimeData& aExpirationTime,
                                  TUint32 aStatus)
{
    TLockHold hold(*this);
    // The id is used up only once the entry is in.
    const TUint32 id = iNextLocalId;
    // The lock is held from reading the counter to raising it, so two entries cannot get the same
    // id. If the counter is 12 and this fails, the next entry gets 12.
    std::unique_ptr<COffMsg> message(COffMsg::NewL(
        id, aContentId, COffMsg::ETypeOutgoing, aFrom, aTo, aText, TPtrC8(), aAttachments,
        aStatus, STimeData(), STimeData(), STimeData(), aSecurityState, 1, TPtrC8(),
        aExpirationTime));
    InsertById(iUnsent, message.get(), id);
    message.release();
    ++iNextLocalId;
    return id;
}

// Queues a read mark among the unsent messages. The content id holds the request number and the
// reserved field the id of the message that was read.
TUint32 CMemMsgBox::AddReadMarkL(TUint32 aReadId, TUint32 aRequestNumber)
{
    TLockHold hold(*this);
    const TUint32 id = iNextLocalId;
    std::unique_ptr<COffMsg> mark(COffMsg::NewL(id));
    mark->SetContentId(aRequestNumber);
    // This type is what tells a mark from a message in the unsent list; IsReadMark relies on it.
    mark->SetType(COffMsg::ETypeReceived);
    mark->SetReserved(aReadId);
    InsertById(iUnsent, mark.get(), id);
    mark.release();
    ++iNextLocalId;
    return id;
}

template <typename F>
void CMemMsgBox::MoveToReceivedL(TUint32 aLocalId, TUint32 aServerId, TUint32 aType,
                                 const TDesC8& aSendTime, TUint32 aSecurityState,
                                 TUint32 aSignStatus, F aEditMore)
{
    // Parsed before anything is moved, so a leave here changes neither list.
    const STimeData sent = ParseServerTimeL(aSendTime);
    TLockHold hold(*this);
    const TInt index = IndexOfIdL(iUnsent, aLocalId);
    COffMsg* message = iUnsent[index];
    // Into the received list first: a failed insertion leaves it unsent.
    InsertById(iReceived, message, aServerId);
    // Takes only the pointer out of the list; the message lives on in the received list.
    iUnsent.Remove(index);
    // Kept envelopes are filed under the local id, which the message is about to lose.
    iSentEnvelopes.erase(aLocalId);
    message->SetId(aServerId);
    message->SetSecurityState(aSecurityState);
    message->SetSendTime(sent);
    message->SetType(aType);
    message->SetSignStatus(aSignStatus);
    // The caller's extra changes run under the same lock, so no one holding it sees a half-edited
    // message.
    aEditMore(*message);
    ++iSentCount;
}

void CMemMsgBox::MarkSentL(TUint32 aLocalId, TUint32 aServerId, const TDesC8& aSendTime,
                           TUint32 aSecurityState, TUint32 aSignStatus,
                           const TDesC8& aExpirationTime)
{
    // Parsed ahead of the move, because a leave inside the edit would come after the message had
    // changed lists.
    const STimeData expires = ParseServerTimeL(aExpirationTime);
    MoveToReceivedL(aLocalId, aServerId, COffMsg::ETypeSentWithCert, aSendTime, aSecurityState,
                    aSignStatus, [&](COffMsg& aMessage) {
                        aMessage.SetExpirationTime(expires);
                        // Attachments whose upload was stopped are dropped from the message once
                        // it counts as sent.
                        aMessage.RemoveAttachmentsInState(EAttachmentUploadStopped);
                    });
}

void CMemMsgBox::MarkSentAsType6L(TUint32 aLocalId, TUint32 aServerId, const TDesC8& aSendTime,
                                  TUint32 aSecurityState, TUint32 aSignStatus)
{
    // With this type a later SetDeliveryTimeL has no effect on the message. There is nothing more
    // to edit, so the extra step is empty.
    MoveToReceivedL(aLocalId, aServerId, COffMsg::ETypeSentWithoutCert, aSendTime,
                    aSecurityState, aSignStatus, [](COffMsg&) {});
}

// The entry stays in the unsent list, where the searches for something to send pass over it, and
// its kept envelope is dropped.
void CMemMsgBox::MarkUnsentRefusedL(TUint32 aLocalId)
{
    TLockHold hold(*this);
    iUnsent[IndexOfIdL(iUnsent, aLocalId)]->SetType(COffMsg::ETypeRefused);
    iSentEnvelopes.erase(aLocalId);
}

void CMemMsgBox::KeepSentEnvelopeL(TUint32 aLocalId, const TDesC8& aEnvelope,
                                   TUint32 aSecurityKind)
{
    TLockHold hold(*this);
    // Called only for its check: an id without an unsent entry leaves here, so no envelope is kept
    // for it.
    IndexOfIdL(iUnsent, aLocalId);
    // A second envelope for the same id replaces the first.
    iSentEnvelopes[aLocalId] = {std::vector<TUint8>(aEnvelope.Ptr(),
                                                    aEnvelope.Ptr() + aEnvelope.Length()),
                                aSecurityKind};
}

// The caller owns the copy. When nothing is kept the result is null and aSecurityKind is not
// written.
HBufC8* CMemMsgBox::SentEnvelopeL(TUint32 aLocalId, TUint32& aSecurityKind)
{
    TLockHold hold(*this);
    const auto kept = iSentEnvelopes.find(aLocalId);
    if (kept == iSentEnvelopes.end())
        return nullptr;
    HBufC8* copy = HBufC8::NewL(TInt(kept->second.iBytes.size()));
    copy->Des().Copy(TPtrC8(kept->second.iBytes.data(), TInt(kept->second.iBytes.size())));
    aSecurityKind = kept->second.iSecurityKind;
    return copy;
}

void CMemMsgBox::RemoveUnsentL(TUint32 aLocalId)
{
    TLockHold hold(*this);
    const TInt index = IndexOfIdL(iUnsent, aLocalId);
    // Takes over the message before its pointer leaves the list. Being declared after the lock, it
    // is destroyed first, so the deletion still happens under the lock.
    std::unique_ptr<COffMsg> gone(iUnsent[index]);
    iUnsent.Remove(index);
    iSentEnvelopes.erase(aLocalId);
}

void CMemMsgBox::RemoveDeletedMsgL(TUint32 aId)
{
    TLockHold hold(*this);
    const TInt index = IndexOfIdL(iDeleted, aId);
    std::unique_ptr<COffMsg> gone(iDeleted[index]);
    iDeleted.Remove(index);
}

// Takes no lock itself. Callers must hold it while they use the reference, since the message could
// otherwise be removed.
COffMsg& CMemMsgBox::ReceivedL(TUint32 aId)
{
    return *iReceived[IndexOfIdL(iReceived, aId)];
}

void CMemMsgBox::SetDeliveryTimeL(TUint32 aId, const TDesC8& aTime)
{
    TLockHold hold(*this);
    COffMsg& message = ReceivedL(aId);
    // A message of another type is passed over without an error, and its time text is not even
    // parsed.
    if (message.GetType() == COffMsg::ETypeSentWithCert)
        message.SetDeliveryTime(ParseServerTimeL(aTime));
}

void CMemMsgBox::SetReadTimeL(TUint32 aId, const TDesC8& aTime)
{
    TLockHold hold(*this);
    COffMsg& message = ReceivedL(aId);
    const STimeData read = ParseServerTimeL(aTime);
    // A text that gives no time leaves the message unread: counting it as
    // read would count it out twice once it is deleted.
    if (message.IsReadTimeSet() || read.Compare(STimeData()) == 0)
        return;
    message.SetReadTime(read);
    // Only messages of this type are part of the unread count; for a sent one the time is noted
    // and the count stays.
    if (message.GetType() == COffMsg::ETypeReceived)
        --iUnreadCount;
}

void CMemMsgBox::SetSignStatusL(TUint32 aId, TUint32 aSignStatus)
{
    TLockHold hold(*this);
    COffMsg& message = ReceivedL(aId);
    // Sent messages keep the status they were given when they moved to the received list.
    if (message.GetType() == COffMsg::ETypeReceived)
        message.SetSignStatus(aSignStatus);
}

namespace {

// Meant for entries of the unsent list only, where AddReadMarkL gives this type to marks. In the
// received list the same type is an ordinary received message.
TBool IsReadMark(const COffMsg& aEntry) noexcept
{
    return aEntry.GetType() == COffMsg::ETypeReceived;
}

TBool IsRefused(const COffMsg& aEntry) noexcept
{
    return aEntry.GetType() == COffMsg::ETypeRefused;
}

} // namespace

// Searches from the front of the list. Read marks qualify without being asked whether they are
// ready, while messages must be. If nothing is found, aIndex is not written.
TInt CMemMsgBox::FindNextToSend(TInt& aIndex)
{
    TLockHold hold(*this);
    for (TInt i = 0; i < iUnsent.Count(); ++i) {
        const COffMsg& entry = *iUnsent[i];
        if (!IsRefused(entry) && (IsReadMark(entry) || entry.IsReadyToSend())) {
            aIndex = i;
            return 0;
        }
    }
    return KErrNotFound;
}

// Finds marks only, whatever messages stand before them in the list.
TInt CMemMsgBox::FindNextReadMark(TInt& aIndex)
{
    TLockHold hold(*this);
    for (TInt i = 0; i < iUnsent.Count(); ++i) {
        if (IsReadMark(*iUnsent[i])) {
            aIndex = i;
            return 0;
        }
    }
    return KErrNotFound;
}

TInt CMemMsgBox::FindOldestReadyToSend(TInt& aIndex)
{
    TLockHold hold(*this);
    // Goes backwards because the list has the highest ids in front, so the oldest entry is at the
    // end. Read marks are left out here, unlike in FindNextToSend.
    for (TInt i = iUnsent.Count() - 1; i >= 0; --i) {
        const COffMsg& entry = *iUnsent[i];
        if (!IsRefused(entry) && !IsReadMark(entry) && entry.IsReadyToSend()) {
            aIndex = i;
            return 0;
        }
    }
    return KErrNotFound;
}

COffMsg* CMemMsgBox::UnsentAt(TInt aIndex)
{
    TLockHold hold(*this);
    // The lock is released between finding an index and using it, so the list may have become
    // shorter; an index outside it gives null. The entry still belongs to the box.
    if (aIndex < 0 || aIndex >= iUnsent.Count())
        return nullptr;
    return iUnsent[aIndex];
}

// Read marks are searched as well, and their content id is a request number, so a mark can be the
// match.
COffMsg* CMemMsgBox::FindUnsentByContentId(TUint32 aContentId)
{
    TLockHold hold(*this);
    for (TInt i = 0; i < iUnsent.Count(); ++i) {
        if (iUnsent[i]->GetContentId() == aContentId)
            return iUnsent[i];
    }
    return nullptr;
}

TUint32 CMemMsgBox::GetLatestReceivedId()
{
    TLockHold hold(*this);
    // The received list is kept with the highest id first, so the front entry is the latest; an
    // empty list gives 0.
    return iReceived.Count() > 0 ? iReceived[0]->GetId() : 0;
}

// Kinds 1 and 2 are the same list. Another value gives null, and callers treat that as a list
// without matches. Callers hold the lock.
CMemMsgBox::RMsgList* CMemMsgBox::ListOfKind(TInt aListKind) noexcept
{
    switch (aListKind) {
    case 1:
    case 2:
        return &iReceived;
    case KUnsentList:
        return &iUnsent;
    default:
        return nullptr;
    }
}

TBool CMemMsgBox::HasContentId(TInt aListKind, TUint32 aContentId)
{
    TLockHold hold(*this);
    const RMsgList* list = ListOfKind(aListKind);
    if (list == nullptr)
        return false;
    for (TInt i = 0; i < list->Count(); ++i) {
        if ((*list)[i]->GetContentId() == aContentId)
            return true;
    }
    return false;
}

template <typename F>
TIdList* CMemMsgBox::IdsWhereL(TInt aListKind, F aMatches)
{
    // Owned here until the end, so a leave while appending frees it. The caller gets the list,
    // which is empty and not null for an unknown kind or when nothing matches.
    auto ids = std::make_unique<TIdList>(8);
    TLockHold hold(*this);
    if (const RMsgList* list = ListOfKind(aListKind)) {
        for (TInt i = 0; i < list->Count(); ++i) {
            const COffMsg& message = *(*list)[i];
            // An id that is already in the result is not added again, so each one appears once.
            if (aMatches(message) && ids->Find(message.GetId()) == KErrNotFound)
                ids->AppendL(message.GetId());
        }
    }
    return ids.release();
}

TIdList* CMemMsgBox::GetMsgIdsByContentIdL(TInt aListKind, TUint32 aContentId)
{
    return IdsWhereL(aListKind, [aContentId](const COffMsg& aMessage) {
        return aMessage.GetContentId() == aContentId;
    });
}

TIdList* CMemMsgBox::GetMsgIdsByAttachmentL(TInt aListKind, TUint32 aAttachmentId)
{
    return IdsWhereL(aListKind, [aAttachmentId](const COffMsg& aMessage) {
        return aMessage.GetAttachment(aAttachmentId) != nullptr;
    });
}

TIdList* CMemMsgBox::GetMsgIdsByAttachmentAndTypeL(TInt aListKind, TUint32 aAttachmentId,
                                                   TUint32 aType)
{
    return IdsWhereL(aListKind, [aAttachmentId, aType](const COffMsg& aMessage) {
        // The type is compared first, which spares the search through the attachments of messages
        // that cannot match.
        return aMessage.GetType() == aType && aMessage.GetAttachment(aAttachmentId) != nullptr;
    });
}
