// The root's handling of the engine's events.
#include <memory>
#include <mutex>

#include "kordel/attachment.h"
#include "ombrexparts.h"
#include "tardel/scheduler.h"
#include "textutil.h"

namespace {

using NOmText::Utf8;

// Copies by length rather than up to a terminator, so zero bytes survive: 30 00 01 gives a string
// of three bytes.
TByteString ByteString(const TDesC8& aBytes)
{
    return TByteString(aBytes.Ptr(), aBytes.Ptr() + aBytes.Length());
}

IMOMContactItem* InterfaceOf(TContactItem& aItem)
{
    void* out = nullptr;
    aItem.QueryInterface(KContactItemInterfaceId, &out);
    return static_cast<IMOMContactItem*>(out);
}

} // namespace

// The old list is emptied first, so contacts absent from aList disappear. The client gets the
// interface of the root's list, not of aList.
void COmbrex::XEngineObserver::GetContactsServiceCnf(CContactBase& aList)
{
    iRoot.iContactList->ClearList();
    iRoot.iContactList->Copy(aList);
    if (iRoot.iObserver)
        iRoot.iObserver->GetContactsServiceCnf(&iRoot.iContactList->Interface());
}

// Splits by address: another user's status goes into the contact list, while the own user's goes
// straight to the list's observer without touching the list.
void COmbrex::XEngineObserver::StatusChangedInd(const TDesC16& aAddress, TInt32 aConnection,
                                                TInt32 aPresence, TInt32 aClientType,
                                                TInt32 aLoginMethod, const STimeData* aTime)
{
    // The own address comes from the connection, login and PIN events below; while it is empty,
    // every non-empty address counts as another user's.
    if (iRoot.iOwnAddress.Compare(aAddress) != 0) {
        iRoot.iContactList->ProcessStatusChanged(aAddress, aConnection, aPresence, aClientType,
                                                 aLoginMethod, aTime ? *aTime : STimeData());
        return;
    }
    IMOMContactListObserver* observer = iRoot.iContactList->GetObserver();
    if (!observer)
        return;
    // A temporary item carrying just address and presence; it dies when this method returns, so
    // the observer must not keep the pointer.
    TContactItem own(aAddress);
    own.SetPresenceStatus(aPresence);
    observer->ContactChanged(InterfaceOf(own));
}

// Lets the wait in the root's destructor return. iWait is null once that wait is over, so a
// confirmation arriving later is ignored.
void COmbrex::XEngineObserver::StopPttCnf()
{
    if (iRoot.iWait)
        iRoot.iWait->AsyncStop();
}

void COmbrex::XEngineObserver::BootKordelRsp(MCryptoHost* aCryptoHost)
{
    if (iRoot.iObserver)
        iRoot.iObserver->BootKordelRsp(aCryptoHost);
}

// Finds or creates the session under the lock, declines the invitation if there is none, and
// otherwise announces a new session to the client before its participants. An invitation to a
// session already known is not announced again, but its participants are still passed on.
void COmbrex::XEngineObserver::ServerInviteInd(const TContactItemBase& aInviter,
                                               const TGuid& aGuid, const TDesC16& aName,
                                               CContactBase& aList, TUint32 aKind)
{
    // Done first, so that neither the session nor the participants' notice below lists the own
    // user.
    aList.DeleteItem(iRoot.iOwnAddress);
    IMOMKordelObserver* observer = iRoot.iObserver;
    CSessionManager& sessions = *iRoot.iSessionManager;
    TBool isNew = false;
    CDornSession* session = nullptr;
    {
        // Held across both calls, so that no other thread taking this lock can add or remove the
        // session between the query and the invite.
        std::lock_guard guard(sessions.Lock());
        // A new offer the client is not told of could be answered by nobody
        // and its session would be nobody's: it is declined instead.
        if (observer || sessions.QuerySession(aGuid))
            session = sessions.IncomingInvite(aInviter, aGuid, aName, aList, TInt32(aKind), isNew);
    }
    // The lock is already released here, so the calls to the engine and the client below run
    // without it.
    if (!session) {
        // Without an engine no refusal can be sent and the invitation is just dropped.
        if (CDornGuiEngine* engine = sessions.Engine())
            engine->ServerInviteRspL(aGuid, false);
        return;
    }
    if (isNew && observer) {
        // A known contact is shown with its entry from the list; the local inviter stands in for
        // strangers and lives only until this method returns.
        TContactItem* contact = iRoot.iContactList->FindByAddress(aInviter.Address());
        // An inviter without a name is shown by address: an empty name and the address anna give
        // the name anna.
        const TPtrC16 name = aInviter.Name().Length() ? aInviter.Name() : aInviter.Address();
        TContactItem inviter(aInviter.Address(), name, 0, 0, 0, 1, 0, 0, STimeData(), 0, 0);
        observer->ServerInviteInd(&session->Interface(), aKind,
                                  InterfaceOf(contact ? *contact : inviter), Utf8(aName));
    }
    // Also runs for a known session and without a client observer. It comes after ServerInviteInd
    // so that the client has the session before hearing of its participants.
    session->NotifyParticipants(1, aList);
}

void COmbrex::XEngineObserver::Unused(const TDesC16& aText, TUint32 aFirst, TUint32 aSecond)
{
    if (iRoot.iObserver)
        iRoot.iObserver->Unused2(Utf8(aText), aFirst, aSecond);
}

void COmbrex::XEngineObserver::ConnectionStateChangedInd(TUint32 aState, TUint32 aValue,
                                                         const TDesC16& aAddress, TUint16 aPort,
                                                         const TDesC16& aText)
{
    // Stored before the client is told, and even without a client, so that StatusChangedInd
    // recognises the own user from now on. An empty aAddress clears the own address.
    iRoot.SetOwnAddress(aAddress);
    if (iRoot.iObserver)
        iRoot.iObserver->ConnectionStateChangedInd(aState, aValue, Utf8(aAddress), aPort,
                                                   Utf8(aText));
}

void COmbrex::XEngineObserver::PttCardStateInd(TUint32 aState)
{
    if (iRoot.iObserver)
        iRoot.iObserver->PttCardStateInd(aState);
}

void COmbrex::XEngineObserver::GetVolumeCnf(TUint32 aVolume)
{
    if (iRoot.iObserver)
        iRoot.iObserver->GetVolumeCnf(aVolume);
}

void COmbrex::XEngineObserver::SetControlFlagsInd(TUint32 aKind, TUint8 aEnabled,
                                                  const TDesC16& aText)
{
    // The flag arrives as a byte: 0 is off and any other value, such as 2, is on.
    if (iRoot.iObserver)
        iRoot.iObserver->SetControlFlagsInd(aKind, aEnabled != 0, Utf8(aText));
}

void COmbrex::XEngineObserver::ChangePasswordCnf(TUint32 aResult, TUint32 aCause)
{
    if (iRoot.iObserver)
        iRoot.iObserver->ChangePasswordCnf(aResult, aCause);
}

// Ends in the contact list; the client's root observer gets no call from here.
void COmbrex::XEngineObserver::SessionStatusChangedInd(const TDesC16& aAddress, TUint32 aStatus)
{
    iRoot.iContactList->ProcessSessionStatusChangedEx(aAddress, TInt32(aStatus));
}

void COmbrex::XEngineObserver::LoginProtocolServiceCnf(const TDesC16& aText,
                                                       const TDesC16& aAddress, TUint32 aResult,
                                                       TUint32 aCause,
                                                       const TDesC16& aSecondText)
{
    // The client's callback does not carry the address, so storing it is its only use.
    iRoot.SetOwnAddress(aAddress);
    if (iRoot.iObserver)
        iRoot.iObserver->LoginProtocolServiceCnf(Utf8(aText), aResult, aCause, Utf8(aSecondText));
}

void COmbrex::XEngineObserver::UserAcceptCertWithNamePasswInd(
    const TDesC8& aFirst, const TDesC8& aSecond, const TDesC8& aThird, const TDesC8& aCells,
    const TDesC16& aCellLabel, const TDesC16& aCellValue, MCryptoHost* aCryptoHost)
{
    if (iRoot.iObserver)
        iRoot.iObserver->UserAcceptCertWithNamePasswInd(
            ByteString(aFirst), ByteString(aSecond), ByteString(aThird), ByteString(aCells),
            Utf8(aCellLabel), Utf8(aCellValue), aCryptoHost);
}

// Unlike at login, the address is stored after the client's call, so during that call the earlier
// own address still holds; without a client it is not changed at all.
void COmbrex::XEngineObserver::UserAcceptCertWithPinInd(const TDesC16& aAddress, TUint32 aValue)
{
    if (!iRoot.iObserver)
        return;
    iRoot.iObserver->UserAcceptCertWithPinInd(aValue);
    iRoot.iOwnAddress.Zero();
    iRoot.SetOwnAddress(aAddress);
}

void COmbrex::XEngineObserver::ChangePinCnf(TUint32 aResult, TUint32 aCause)
{
    if (iRoot.iObserver)
        iRoot.iObserver->ChangePinCnf(aResult, aCause);
}

void COmbrex::XEngineObserver::GetAddressCnf(TUint32 aResult, TUint32 aCause,
                                             const TDesC16& aAddress)
{
    if (iRoot.iObserver)
        iRoot.iObserver->GetAddressCnf(aResult, aCause, Utf8(aAddress));
}

// The array goes to the session manager as it is, without a copy.
void COmbrex::XEngineObserver::SessionUpdateInd(const TGuid& aGuid,
                                                RPointerArray<TContactItem>& aItems)
{
    iRoot.iSessionManager->ReplaceParticipants(aGuid, aItems);
}

void COmbrex::XEngineObserver::SendOffMsgCnf(TUint32 aOffMsgId, TUint32 aValue, TUint32 aResult,
                                             TUint32 aCause)
{
    if (iRoot.iObserver)
        iRoot.iObserver->SendOffMsgCnf(aOffMsgId, aValue, aResult, aCause);
}

void COmbrex::XEngineObserver::DeleteOffMsgCnf(const CArrayFixFlat<TUint32>* aIds,
                                               TUint32 aResult, TUint32 aCause)
{
    if (!iRoot.iObserver)
        return;
    std::vector<TUint32> ids;
    // The test of aIds in the loop condition turns a null array into an empty list, so the client
    // still hears the result.
    for (TInt i = 0; aIds && i < aIds->Count(); ++i)
        ids.push_back(aIds->At(i));
    iRoot.iObserver->DeleteOffMsgCnf(ids, aResult, aCause);
}

void COmbrex::XEngineObserver::DeliverOffMsgInd(TUint32 aOffMsgId)
{
    if (iRoot.iObserver)
        iRoot.iObserver->DeliverOffMsgInd(aOffMsgId);
}

void COmbrex::XEngineObserver::StatusReportOffMsgStMInd(TUint32 aOffMsgId, TUint32 aStatus)
{
    if (iRoot.iObserver)
        iRoot.iObserver->StatusReportOffMsgStMInd(aOffMsgId, aStatus);
}

void COmbrex::XEngineObserver::GetOffMsgInd(TUint32 aOffMsgId, TUint32 aFirst, TUint32 aSecond,
                                            bool aFlag)
{
    if (iRoot.iObserver)
        iRoot.iObserver->GetOffMsgInd(aOffMsgId, aFirst, aSecond, aFlag);
}

void COmbrex::XEngineObserver::OffMsgsTokenStateInd(TUint32 aKind, TUint32 aState)
{
    if (iRoot.iObserver)
        iRoot.iObserver->OffMsgsTokenStateInd(aKind, aState);
}

void COmbrex::XEngineObserver::VerifyOffMsgSignatureCnf(TUint32 aOffMsgId, TUint32 aStatus)
{
    if (iRoot.iObserver)
        iRoot.iObserver->VerifyOffMsgSignatureCnf(aOffMsgId, aStatus);
}

void COmbrex::XEngineObserver::GetCertificateByMsgIdCnf(TUint32 aOffMsgId, const TDesC8& aFirst,
                                                        const TDesC8& aSecond,
                                                        const TDesC8& aThird)
{
    if (iRoot.iObserver)
        iRoot.iObserver->GetCertificateByMsgIdCnf(aOffMsgId, ByteString(aFirst),
                                                  ByteString(aSecond), ByteString(aThird));
}

void COmbrex::XEngineObserver::GetCertificateByRIDCnf(const TDesC8& aFirst,
                                                      const TDesC8& aSecond,
                                                      const TDesC8& aThird,
                                                      TUint32 aCertificateId)
{
    if (iRoot.iObserver)
        iRoot.iObserver->GetCertificateByRIDCnf(ByteString(aFirst), ByteString(aSecond),
                                                ByteString(aThird), aCertificateId);
}

void COmbrex::XEngineObserver::NewAppVersionAvailableInd(const TDesC16& aText)
{
    if (iRoot.iObserver)
        iRoot.iObserver->NewAppVersionAvailableInd(Utf8(aText));
}

void COmbrex::XEngineObserver::UnsendAddMsgInd(TUint32 aOffMsgId)
{
    if (iRoot.iObserver)
        iRoot.iObserver->UnsendAddMsgInd(aOffMsgId);
}

void COmbrex::XEngineObserver::UpdateAttachmentsInd(const CArrayFixFlat<TUint32>* aIds,
                                                    TUint32 aKind, TUint32 aAttachmentId,
                                                    CBase* aAttachment)
{
    // The copy goes to the client, which frees it with DeleteAttachment;
    // unless the client takes it, it is freed here.
    std::unique_ptr<CBase> copy(aAttachment);
    // A null aAttachment, or one that is not a CAttachment, gives null here and ends in the early
    // return below.
    auto* attachment = dynamic_cast<CAttachment*>(aAttachment);
    void* interface = nullptr;
    if (!iRoot.iObserver || !aIds || !attachment ||
        attachment->QueryInterface(IMOMAttachment::KInterfaceId, &interface) != KErrNone)
        return;
    // Collected while copy still owns the attachment, so an allocation failure here frees it.
    std::vector<TUint32> ids;
    for (TInt i = 0; i < aIds->Count(); ++i)
        ids.push_back(aIds->At(i));
    // Let go before the call, since the client may free the attachment inside it and a second
    // delete would follow.
    copy.release();
    // The void pointer is first cast to the type QueryInterface stored and then to its base, so
    // the client gets the proper IVoid address.
    iRoot.iObserver->UpdateAttachmentsInd(ids, aKind, aAttachmentId,
                                          static_cast<IVoid*>(static_cast<IMOMAttachment*>(interface)));
}

void COmbrex::XEngineObserver::RemoveUnsendOffMsgInd(TUint32 aOffMsgId)
{
    if (iRoot.iObserver)
        iRoot.iObserver->RemoveUnsendOffMsgInd(aOffMsgId);
}

void COmbrex::XEngineObserver::MissedEventsChangedInd(TUint32 aValue)
{
    if (iRoot.iObserver)
        iRoot.iObserver->MissedEventsChangedInd(aValue);
}

// Without a client nothing is cloned. Entries that are null or lack the interface are skipped, so
// the client may get fewer events than the array holds, or an empty list.
void COmbrex::XEngineObserver::GetMissedEventsRsp(const RPointerArray<CMissedEventStM>& aEvents)
{
    if (!iRoot.iObserver)
        return;
    // Copies the client owns; on a failure the ones made so far go again.
    std::vector<IMOMMissedEventStM*> copies;
    try {
        for (TInt i = 0; i < aEvents.Count(); ++i) {
            void* out = nullptr;
            if (!aEvents[i] || aEvents[i]->QueryInterface(KMissedEventInterfaceId, &out) != KErrNone)
                continue;
            // Room is made before Clone, so push_back cannot fail once the clone exists and lose
            // it.
            copies.reserve(copies.size() + 1);
            copies.push_back(static_cast<IMOMMissedEventStM*>(out)->Clone());
        }
    } catch (...) {
        // Reached when reserve or Clone fails; copies then holds just the finished clones.
        for (IMOMMissedEventStM* copy : copies)
            DeleteMissedEventStM(copy);
        throw;
    }
    // Outside the try block: from this call on the clones are the client's and must not be freed
    // here.
    iRoot.iObserver->GetMissedEventsRsp(copies);
}

void COmbrex::XEngineObserver::MyPresenceStatusStMInd(TUint32 aPresence)
{
    if (iRoot.iObserver)
        iRoot.iObserver->MyPresenceStatusStMInd(aPresence);
}

void COmbrex::XEngineObserver::SessionItemInd(const TContactItem& aItem, TUint32 aFirst,
                                              TUint32 aSecond)
{
    iRoot.iSessionManager->SessionItemInd(aItem, TInt32(aFirst), TInt32(aSecond));
}

void COmbrex::XEngineObserver::SessionValuesInd(TUint32 aFirst, TUint32 aSecond)
{
    iRoot.iSessionManager->SessionValuesInd(TInt32(aFirst), TInt32(aSecond));
}

void COmbrex::XEngineObserver::BckgModeNtfInd(TUint32 aKind, TUint32 aMask)
{
    if (iRoot.iObserver)
        iRoot.iObserver->BckgModeNtfInd(aKind, aMask);
}

void COmbrex::XEngineObserver::ServerSignalInd()
{
    if (iRoot.iObserver)
        iRoot.iObserver->ServerSignalInd();
}

void COmbrex::XEngineObserver::AcquireWakelockInd(TUint32 aService)
{
    if (iRoot.iObserver)
        iRoot.iObserver->AcquireWakelockInd(aService);
}

void COmbrex::XEngineObserver::ReleaseWakelockInd(TUint32 aService)
{
    if (iRoot.iObserver)
        iRoot.iObserver->ReleaseWakelockInd(aService);
}

void COmbrex::XEngineObserver::DeregisterByServerInd(TUint32 aValue, const TDesC16& aText)
{
    if (iRoot.iObserver)
        iRoot.iObserver->DeregisterByServerInd(aValue, Utf8(aText));
}

void COmbrex::XEngineObserver::RegisterPushIdCnf(TUint32 aResult, TUint32 aCause)
{
    if (iRoot.iObserver)
        iRoot.iObserver->RegisterPushIdCnf(aResult, aCause);
}

// Goes to the session manager alone; the client's root observer is not called from here.
void COmbrex::XEngineObserver::CallStateChangedInd(const TGuid& aGuid, TUint32 aState,
                                                   TUint32 aFlags, TUint32 aCause)
{
    iRoot.iSessionManager->CallStateChanged(aGuid, TInt32(aState), TInt32(aFlags),
                                            TInt32(aCause));
}

void COmbrex::XEngineObserver::ParticipansListChangedInd(const TGuid& aGuid, TUint32 aCode,
                                                         CContactBase& aList)
{
    // An event with a null identifier belongs to no session.
    if (aGuid.IsNull(0))
        return;
    iRoot.iSessionManager->ParticipantsListChanged(aGuid, TInt32(aCode), aList);
}

// Despite its name, this is handled as an update of one participant; the session itself is not
// closed here.
void COmbrex::XEngineObserver::HangupInd(const TGuid& aGuid, const TContactItem& aItem)
{
    iRoot.iSessionManager->ParticipantUpdated(aGuid, aItem);
}

// Hands out the caller's own items, not clones as in GetMissedEventsRsp, so the client does not
// own them and must not free them.
void COmbrex::XEngineObserver::GetRecentListInd(bool aFromServer,
                                                const RPointerArray<CRecentListItem>& aItems)
{
    if (!iRoot.iObserver)
        return;
    std::vector<IMOMRecentListItem*> items;
    for (TInt i = 0; i < aItems.Count(); ++i) {
        void* out = nullptr;
        // The null test comes first, as the array may have empty slots; a skipped item leaves no
        // gap in the list.
        if (aItems[i] && aItems[i]->QueryInterface(KRecentListItemInterfaceId, &out) == KErrNone)
            items.push_back(static_cast<IMOMRecentListItem*>(out));
    }
    iRoot.iObserver->GetRecentListInd(aFromServer, items);
}

void COmbrex::XEngineObserver::DeleteRecentItemCnf(TUint32 aResult, TUint32 aCause)
{
    if (iRoot.iObserver)
        iRoot.iObserver->DeleteRecentItemCnf(aResult, aCause);
}
