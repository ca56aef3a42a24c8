// The object model's envelope handler 'OC00': it receives the manager's
// answers and events and turns each into one call of its observer, the root,
// and it carries the requests of the root and the sessions to the manager.
#pragma once

#include <vector>

#include "envoq/handler.h"
#include "kordel/missedevent.h"
#include "kordel/mpttmanager.h"
#include "kordel/moffmsg.h"
#include "kordel/recentlistitem.h"
#include "ombrex/contactlist.h"
#include "ombrex/observer.h"

class CSessionManager;
class CDornSession;
class IMOMSession;

// Implemented by COmbrex::XEngineObserver, which passes an event on to the client or applies it to
// the contact list or the session manager. The root frees none of the lists and arrays it gets
// here and copies what it keeps; only the attachment of UpdateAttachmentsInd changes hands.
class MDornGuiEngineObserver
{
public:
    // The root replaces its own contact list with a copy of aList, so aList stays with the caller.
    virtual void GetContactsServiceCnf(CContactBase& aList) = 0;
    // aTime may be null, in which case the root uses a default STimeData. For the own address only
    // aPresence is used and the rest is dropped.
    virtual void StatusChangedInd(const TDesC16& aAddress, TInt32 aConnection, TInt32 aPresence,
                                  TInt32 aClientType, TInt32 aLoginMethod,
                                  const STimeData* aTime) = 0;
    virtual MPttManager* GetPttManager() = 0;
    virtual CSessionManager& GetSessionMng() = 0;
    // Ends the wait in the root's destructor, which holds back the deletion of the manager until
    // the stop is confirmed.
    virtual void StopPttCnf() = 0;
    virtual void BootKordelRsp(MCryptoHost* aCryptoHost) = 0;
    // aList is not const because the root takes the own user out of it before the session sees it.
    // An invitation that gets no session is answered with a refusal through ServerInviteRspL.
    virtual void ServerInviteInd(const TContactItemBase& aInviter, const TGuid& aGuid,
                                 const TDesC16& aName, CContactBase& aList, TUint32 aKind) = 0;
    virtual void Unused(const TDesC16& aText, TUint32 aFirst, TUint32 aSecond) = 0;
    // aAddress also becomes the root's own address, against which StatusChangedInd compares.
    virtual void ConnectionStateChangedInd(TUint32 aState, TUint32 aValue,
                                           const TDesC16& aAddress, TUint16 aPort,
                                           const TDesC16& aText) = 0;
    virtual void PttCardStateInd(TUint32 aState) = 0;
    virtual void GetVolumeCnf(TUint32 aVolume) = 0;
    virtual void SetControlFlagsInd(TUint32 aKind, TUint8 aEnabled, const TDesC16& aText) = 0;
    virtual void ChangePasswordCnf(TUint32 aResult, TUint32 aCause) = 0;
    virtual void SessionStatusChangedInd(const TDesC16& aAddress, TUint32 aStatus) = 0;
    // aAddress is stored as the own address and is not part of what the client is told.
    virtual void LoginProtocolServiceCnf(const TDesC16& aText, const TDesC16& aAddress,
                                         TUint32 aResult, TUint32 aCause,
                                         const TDesC16& aSecondText) = 0;
    virtual void UserAcceptCertWithNamePasswInd(const TDesC8& aFirst, const TDesC8& aSecond,
                                                const TDesC8& aThird, const TDesC8& aCells,
                                                const TDesC16& aCellLabel,
                                                const TDesC16& aCellValue,
                                                MCryptoHost* aCryptoHost) = 0;
    // The client gets aValue alone; aAddress becomes the own address after the client's call
    // returns.
    virtual void UserAcceptCertWithPinInd(const TDesC16& aAddress, TUint32 aValue) = 0;
    virtual void ChangePinCnf(TUint32 aResult, TUint32 aCause) = 0;
    virtual void GetAddressCnf(TUint32 aResult, TUint32 aCause, const TDesC16& aAddress) = 0;
    virtual void SessionUpdateInd(const TGuid& aGuid, RPointerArray<TContactItem>& aItems) = 0;
    virtual void SendOffMsgCnf(TUint32 aOffMsgId, TUint32 aValue, TUint32 aResult,
                               TUint32 aCause) = 0;
    // A null aIds is reported to the client as an empty list.
    virtual void DeleteOffMsgCnf(const CArrayFixFlat<TUint32>* aIds, TUint32 aResult,
                                 TUint32 aCause) = 0;
    virtual void DeliverOffMsgInd(TUint32 aOffMsgId) = 0;
    virtual void StatusReportOffMsgStMInd(TUint32 aOffMsgId, TUint32 aStatus) = 0;
    virtual void GetOffMsgInd(TUint32 aOffMsgId, TUint32 aFirst, TUint32 aSecond, bool aFlag) = 0;
    virtual void OffMsgsTokenStateInd(TUint32 aKind, TUint32 aState) = 0;
    virtual void VerifyOffMsgSignatureCnf(TUint32 aOffMsgId, TUint32 aStatus) = 0;
    virtual void GetCertificateByMsgIdCnf(TUint32 aOffMsgId, const TDesC8& aFirst,
                                          const TDesC8& aSecond, const TDesC8& aThird) = 0;
    virtual void GetCertificateByRIDCnf(const TDesC8& aFirst, const TDesC8& aSecond,
                                        const TDesC8& aThird, TUint32 aCertificateId) = 0;
    virtual void NewAppVersionAvailableInd(const TDesC16& aText) = 0;
    virtual void UnsendAddMsgInd(TUint32 aOffMsgId) = 0;
    virtual void RemoveUnsendOffMsgInd(TUint32 aOffMsgId) = 0;
    // aAttachment is the client's copy: whoever takes it frees it.
    virtual void UpdateAttachmentsInd(const CArrayFixFlat<TUint32>* aIds, TUint32 aKind,
                                      TUint32 aAttachmentId, CBase* aAttachment) = 0;
    virtual void MissedEventsChangedInd(TUint32 aValue) = 0;
    // The root clones each usable event for the client, so the array and its events remain the
    // caller's.
    virtual void GetMissedEventsRsp(const RPointerArray<CMissedEventStM>& aEvents) = 0;
    virtual void MyPresenceStatusStMInd(TUint32 aPresence) = 0;
    virtual void SessionItemInd(const TContactItem& aItem, TUint32 aFirst, TUint32 aSecond) = 0;
    virtual void SessionValuesInd(TUint32 aFirst, TUint32 aSecond) = 0;
    virtual void BckgModeNtfInd(TUint32 aKind, TUint32 aMask) = 0;
    virtual void ServerSignalInd() = 0;
    virtual void UnusedValue(TUint32 aValue) = 0;
    virtual void AcquireWakelockInd(TUint32 aService) = 0;
    virtual void ReleaseWakelockInd(TUint32 aService) = 0;
    virtual void DeregisterByServerInd(TUint32 aValue, const TDesC16& aText) = 0;
    virtual void RegisterPushIdCnf(TUint32 aResult, TUint32 aCause) = 0;
    virtual void CallStateChangedInd(const TGuid& aGuid, TUint32 aState, TUint32 aFlags,
                                     TUint32 aCause) = 0;
    // Dropped by the root when aGuid is null, as it then names no session.
    virtual void ParticipansListChangedInd(const TGuid& aGuid, TUint32 aCode,
                                           CContactBase& aList) = 0;
    virtual void HangupInd(const TGuid& aGuid, const TContactItem& aItem) = 0;
    // The client receives pointers to the items themselves, not clones as with GetMissedEventsRsp,
    // so the items must outlive the call.
    virtual void GetRecentListInd(bool aFromServer,
                                  const RPointerArray<CRecentListItem>& aItems) = 0;
    virtual void DeleteRecentItemCnf(TUint32 aResult, TUint32 aCause) = 0;

protected:
    // Protected and not virtual, so an observer cannot be deleted through this interface; its
    // owner, the root, does that.
    ~MDornGuiEngineObserver() = default;
};

// Holds its observer by reference and does not own it, so the observer has to outlive the engine:
// the root creates XEngineObserver before the engine and deletes it after.
class CDornGuiEngine final : public CQelAsyncHandler
{
public:
    static constexpr TUint32 KComId = 0x4f433030; // 'OC00'

    static CDornGuiEngine* NewL(MDornGuiEngineObserver& aObserver, CQelUtility* aUtility);
    ~CDornGuiEngine() override;

    TInt ProcessMsgL(TQelEnvelope& aEnvelope) override;

    // Asks the manager to stop, once until the stop is confirmed.
    void StopL();
    // Read by the root right after StopL: if the stop is already confirmed there is nothing left
    // to wait for.
    TBool IsStopped() const noexcept { return iStopped; }

    // The manager, or null when there is none.
    MPttManager* Manager() const;
    MOffMsg* OffMsg() const;

    // Requests of the sessions.
    void ClientInviteL(const TGuid& aGuid, CContactBase& aList, TInt32 aKind,
                       const TDesC16& aText);
    void LeaveSessionL(const TGuid& aGuid);
    void MuteAudioL(TInt32 aValue, TBool aMute);
    // Called with aAccept false by the root as well, when an invitation ends up without a session.
    TInt ServerInviteRspL(const TGuid& aGuid, TBool aAccept);
    void DetachSessionL(const TGuid& aGuid);
    TInt CallHangUpC2SL(const TGuid& aGuid);
    void DeleteSessionAsyncL(IMOMSession* aSession);

private:
    CDornGuiEngine(MDornGuiEngineObserver& aObserver, CQelUtility* aUtility) noexcept;
    void HandleStopped();
    void DispatchL(TInt aId, CBase* aPayload);
    void SessionDataL(TInt aId, CBase& aPayload);
    void CertificatePromptL(CBase& aPayload);

    MDornGuiEngineObserver& iObserver;
    TBool iStopped = false;
    // Kept apart from iStopped so that a stop asked for but not yet confirmed can be told from a
    // finished one.
    TBool iStopRequested = false;
};
