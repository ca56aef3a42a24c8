// The manager: the one object of the manager library. It is the envelope
// handler 'PT00' in the scheduler of the utility that the object model hands
// to StartPttL, and owns the service queue, the agents and the companions.
#pragma once

#include "envoq/handler.h"
#include "kordel/atm.h"
#include "kordel/ivoid.h"
#include "kordel/kvcalculatesite.h"
#include "kordel/managerutility.h"
#include "kordel/moffmsg.h"
#include "kordel/mpttmanager.h"
#include "kordel/payloadbase.h"
#include "tardel/arrays.h"
#include "tardel/base.h"
#include "tardel/des.h"

class MHorlo;
class CQuellin;
class MQuellin;
class MCryptoHost;
class CMngService;
class CSMService;
class CMngTimers;
class CPttItemList;
class CPttSessionManager;
class CSessionCtrlObject;
class CZebUser;
class CPermissions;
class CRecentListItem;
class CIniData;
class CAppExSendDataStMInd;
class CZebMemMsgBox;
class CSDInOutSignaler;
class CMissedEventsMemBox;
class MMissedEventsMemBox;
class MSessionCrypto;
class CManagerTransferHost;
class CAppExClientInviteReq;
class CAppExCallHangUpC2SReq;
class CAppExUserLeftSessionReq;
class CSipUserLeavedInd;
class CPttServerInviteReq;

constexpr TInt KPttManagerInterfaceId = 0x3000;
constexpr TInt KOffMsgInterfaceId = 0x3001;
constexpr TInt KAttachmentTransferInterfaceId = 0x3002;
constexpr TInt KKordelGpsInterfaceId = 0x3003;
constexpr TInt KMissedEventsInterfaceId = 0x3004;

// States of the dispatch.
enum TDispatchState : TInt
{
    EDispatchFree = 1,
    EDispatchWaiting = 2,
    EDispatchDone = 3,
    EDispatchStopped = 4,
};

// Holds the manager's own utility ahead of the handler base, so that the
// utility is made before the handler registers with it and deleted after the
// handler base has deregistered.
struct TOwnUtilityHolder
{
    explicit TOwnUtilityHolder(CQelUtility* aParent);
    ~TOwnUtilityHolder();
    TOwnUtilityHolder(const TOwnUtilityHolder&) = delete;
    TOwnUtilityHolder& operator=(const TOwnUtilityHolder&) = delete;

    CPttManagerUtility* iOwnUtility;
};

class CPttManager final : private TOwnUtilityHolder,
                          public CQelAsyncHandler,
                          public MUtilityPttManager,
                          public MActivityObserver,
                          public MKVCalculateSite
{
public:
    static constexpr TInt KServiceIdCount = 81;

    static CPttManager* NewL(MEnvelopeHandler* aObserver, CQelUtility* aUtility);
    // Hands aSettings to the crypto framework before the boot loads the
    // built-in document.
    static CPttManager* NewL(MEnvelopeHandler* aObserver, CQelUtility* aUtility,
                             const TUint8* aSettings, TInt aLength);
    ~CPttManager() override;

    // The interface that StartPttL hands out (0x3000).
    MPttManager& PttManagerInterface() noexcept { return iPttManager; }
    MOffMsg& OffMsgInterface() noexcept { return iOffMsg; }

    TInt ProcessMsgL(TQelEnvelope& aEnvelope) override;

    // MUtilityPttManager
    CZebUser& GetUser() override { return *iUser; }
    void ResetAllL() override;
    void ResetConnectionL() override;
    TInt StopVoiceLegAsync() override;

    // MActivityObserver: passed on to the attachment transfers.
    TInt HandleActivityL(TBool aFlag, TUint32 aValue) override;
    TInt HandleInactivityL(TBool aFlag, TUint32 aValue) override;

    // The queue: element 0 is the active service.
    // Queues aService, or ends and deletes it (aService becomes null) when it
    // may not run. Takes the service over in either case.
    void AddServiceL(CMngService*& aService);
    void AddAgentL(CMngService* aAgent);
    // Adds the agent and starts it with aEnvelope at once; a finished one is
    // gone again.
    void AddAndStartAgentL(CMngService* aAgent, TQelEnvelope& aEnvelope);
    CMngService* ActiveService() const noexcept;
    void RemoveActiveService() noexcept;
    void RemoveServiceAt(TInt aIndex) noexcept;
    void DeleteAllServices() noexcept;
    void DeleteAllAgents() noexcept;
    TBool IsServiceQueued(TUint32 aId) const noexcept;
    TBool IsAgentRunning(TUint32 aId) const noexcept;
    TInt QueuedCount() const noexcept { return iServices.Count(); }
    // Hands aEnvelope to every agent at once, as the dispatch would.
    void HandToAgentsL(TQelEnvelope& aEnvelope) { RunAgentsL(aEnvelope, iDispatchState); }
    TInt AgentCount() const noexcept { return iAgents.Count(); }
    TInt DispatchState() const noexcept { return iDispatchState; }
    // Starts the agents added but not started yet with aEnvelope; agents
    // already running do not see it a second time.
    void StartNewAgentsL(TQelEnvelope& aEnvelope);
    // The connection mode: 1 while a device call runs, 2 otherwise (4041).
    static constexpr TInt KConnectionModePhoneCall = 1;
    static constexpr TInt KConnectionModeNormal = 2;
    TInt DeviceCallState() const noexcept { return iDeviceCallState; }

    // Timers; nothing happens before the timer task exists.
    void StartServiceTimer(TInt aMilliseconds);
    void CancelServiceTimer() noexcept;
    void CancelIdleTimer() noexcept;
    // Registers the service and idle timers with the timer task.
    void StartTimers();

    // Wakelock references of services; the client hears when the count
    // leaves 0 (2185) and returns to it (2186). Any thread.
    void AcquireWakelockL(TUint32 aServiceId);
    void ReleaseWakelockL(TUint32 aServiceId);
    // Drops every reference; the client hears of it when any was held.
    void ResetWakelock();
    TInt WakelockCount() const;
    // The running request number: the next one, and the last one given.
    TUint32 NextSequenceNumber();
    TUint32 SequenceNumber() const;

    TUint32 GetBusyMask() const noexcept;
    void NotifyIdleL();
    void OnIdleTimerL();

    void PostResetIndL(TUint32 aKind, TBool aRestartKeeper);
    void PostInitOffMsgSecurityIndL(TUint32 aValueA, TUint32 aValueB, const TDesC16& aText);

    // The service-id table 'PT00' to 'PT80'.
    void DisableServiceId(TInt aNumber) noexcept;
    void EnableServiceId(TInt aNumber) noexcept;
    // aChoice 0 disables, 1 enables; others do nothing.
    void SetServiceIdState(TInt aChoice, TInt aNumber) noexcept;
    TBool IsServiceIdDisabled(TUint32 aId) const noexcept;
    void InitServiceIds() noexcept;

    void SetPendingObject(CBase* aObject) noexcept;
    CBase* PendingObject() const noexcept { return iPendingObject; }
    // Takes aList over as the contact list; the one held before is deleted.
    void SetItemList(CPttItemList* aList) noexcept;

    // The outside components, made by the device start-up service and owned
    // by the manager. The timer task answers its start with 7002.
    void StartTimerTaskL();
    MHorlo* TimerTask() const noexcept;
    // Takes aStack over; a stack held before is deleted.
    void SetSipStackL(CQuellin* aStack);
    MQuellin* SipStack() const noexcept { return iSip; }

    // The companions. Each setter takes its object over; one held before
    // is deleted.
    CZebMemMsgBox* MemMsgBox() const noexcept { return iMemMsgBox; }
    void SetMemMsgBox(CZebMemMsgBox* aHolder) noexcept;
    void DeleteMemMsgBox() noexcept { SetMemMsgBox(nullptr); }
    CSDInOutSignaler* SdSignaler() const noexcept { return iSdSignaler; }
    void DeleteSdSignaler() noexcept;
    MAttachmentTransfers* AttachmentTransfers() const noexcept { return iAttachmentTransfers; }
    void SetAttachmentTransfers(MAttachmentTransfers* aTransfers) noexcept;
    CMissedEventsMemBox* MissedEventsBox() const noexcept { return iMissedEventsBox; }
    MMissedEventsMemBox& CreateMissedEventsMemBoxL();
    // The message-box holder with its box and crypto worker (one held
    // before goes first), and the transfer manager over the manager's
    // transfer host.
    void CreateMemMsgBoxL();
    void CreateAttachmentTransfersL();
    CManagerTransferHost* TransferHost() const noexcept { return iTransferHost; }
    // MKVCalculateSite: what the crypto worker reaches from its thread.
    MCryptoHost* CryptoHost() override { return iCryptoFramework; }
    MOffMsgCryptoHolder* Holder() override;
    // The box's client interface (0x2002), null without a box.
    IVoid* MemMsgBoxInterface() const noexcept;
    // Drops the received offline messages, when there is a box.
    void ResetReceivedOffMsgs() noexcept;
    // Has the next unsent offline message sent (2181 for a read report,
    // else 2090), unless the box is suspended or has nothing to send.
    void SendNextUnsentOffMsgL();
    // Once the security is ready: the pending transfers go on, and a
    // suspended box sends again.
    void StartSecurityL();
    // The recent list: replaced by copies of aItems (on a leave the old list
    // stays), and the changes of a session's items; a change sends the list
    // to the client again.
    void ReplaceRecentListL(const TGuid& aKey, const RPointerArray<CRecentListItem>& aItems);
    const RPointerArray<CRecentListItem>& RecentList() const noexcept { return iRecentList; }
    const TGuid& RecentListKey() const noexcept { return iRecentListKey; }
    void SetRecentValueCL(const TGuid& aSession, TUint32 aValue);
    // Only with bit 0x10 in aMask: the items' flag B is cleared.
    void ClearRecentFlagBL(const TGuid& aSession, TUint32 aMask);
    // Posts 2080 to the manager, which queues the fetch service.
    void PostGetOffMsgReqL(TUint32 aKind, TUint32 aValue, TUint32 aParameter, TBool aFlag);

    MEnvelopeHandler& Observer() const noexcept { return *iObserver; }
    MCryptoHost* CryptoFramework() const noexcept { return iCryptoFramework; }
    CPttManagerUtility& OwnUtility() const noexcept { return *iOwnUtility; }
    CPttItemList& ItemList() const noexcept { return *iItemList; }
    CPttSessionManager& SessionManager() const noexcept { return *iSessionManager; }
    // The first session that is neither created nor ended.
    CSessionCtrlObject* FindActiveSession() const noexcept;

    // A session crypto object for a session in aSlot (one held before is
    // released): given aPeerAddress, or aOwnAddress and every address of
    // aAddresses (both lower-cased, the list's own texts too). The slot stays
    // null when the framework offers none or the object refuses the address.
    static void CreateRtpTokenL(MCryptoHost* aFramework, const TDesC16& aPeerAddress,
                                MSessionCrypto*& aSlot);
    static void CreateRtpTokenForListL(MCryptoHost* aFramework, const TDesC16& aOwnAddress,
                                       RPointerArray<HBufC16>& aAddresses,
                                       MSessionCrypto*& aSlot);

    // The server's permission list. SetPermissionsL answers -1 and changes
    // nothing when either text is empty, else 0.
    TInt SetPermissionsL(const TDesC16& aPermissions, const TDesC16& aSeparator);
    const CPermissions* Permissions() const noexcept { return iPermissions; }
    // Index of the entry for aName, or -1.
    TInt FindInPermissionsL(const TDesC16& aName) const;
    // The text after the first ':' of aName's entry; new and the caller's,
    // empty without an entry or a ':'.
    HBufC16* GetPermissionValueL(const TDesC16& aName) const;
    // The comma-separated numbers after the first ':' of aName's entry; new
    // and the caller's. Any other character, or a number beyond 32 bits,
    // gives aError -2 and no numbers.
    CArrayFixFlat<TInt>* FindPermissionL(const TDesC16& aName, TInt& aError) const;
    // Enables and disables the services the list allows, and tells the
    // client of its nine features (2032).
    void ProcessPermissionsL(const CPermissions& aPermissions);

    // The description of the client that the login sends: at most 1024
    // characters (KErrOverflow beyond).
    static HBufC16* BuildClientDescriptionL(const TDesC16& aProtocol, const TDesC16& aVersion,
                                            const TDesC16& aPlatform,
                                            const CArrayFixFlat<TInt>& aPayloadTypes,
                                            const TDesC16& aDeviceModel,
                                            const TDesC16& aDeviceSystem);

private:
    // The nested interface objects: one shared look-up, each its own id.
    class XPttManager final : public MPttManager
    {
    public:
        explicit XPttManager(CPttManager& aManager) noexcept : iManager(aManager) {}
        TInt QueryInterface(TInt aId, void** aOut) override;
        CBase* GetBase() override { return &iManager; }

        void StopPttL(MEnvelopeHandler* aCaller) override;
        void GetContactsL(MEnvelopeHandler* aCaller, const TDesC16& aOwnAddress) override;
        void DeregisterL(MEnvelopeHandler* aCaller) override;
        void ClientInviteL(MEnvelopeHandler* aCaller, const TGuid* aSession, RAddressList& aInvited,
                           const TDesC16& aText, TUint32 aInviteKind) override;
        void UserLeftSessionL(MEnvelopeHandler* aCaller, const TGuid* aSession, TBool aFlag,
                              TUint32 aValue) override;
        void SendDataMtSL(MEnvelopeHandler* aCaller, const TGuid* aSession, const TDesC16& aSender,
                          RAddressList& aRecipients, const TDesC16& aContentType,
                          TUint32 aValueA, TUint32 aUnused, const TDesC16& aText,
                          TUint32 aValueB, const TDesC16& aSecondText,
                          const TDesC8& aData) override;
        void SendTextMsgL(MEnvelopeHandler* aCaller, const TDesC16& aMessage,
                          const TGuid* aSession, RAddressList& aAddresses) override;
        void GetSessionsL(MEnvelopeHandler* aCaller, TBool aReconnect) override;
        void SetVolumeL(MEnvelopeHandler* aCaller, TInt32 aVolume, TBool aStore) override;
        void GetVolumeL(MEnvelopeHandler* aCaller) override;
        void MuteAudioL(MEnvelopeHandler* aCaller, TBool aMute) override;
        void InitializePttL(MEnvelopeHandler* aCaller, TInt32 aVolume, TInt32 aAnswerFlag,
                            TUint32 aAnsweringTimeout, const TDesC16& aText1,
                            const TDesC16& aText2, const TDesC16& aText3, const TDesC16& aText4,
                            const TDesC16& aText5, const TDesC16& aText6) override;
        void CancelServiceL(MEnvelopeHandler* aCaller) override;
        void SetAnswerFlagL(MEnvelopeHandler* aCaller, TUint32 aValue) override;
        void ServerInviteRspL(MEnvelopeHandler* aCaller, const TGuid* aSession, TBool aAccept,
                              TUint32 aValue) override;
        void SetAnsweringTimeoutL(MEnvelopeHandler* aCaller, TUint32 aTimeout) override;
        void ChangePasswordL(MEnvelopeHandler* aCaller, const TDesC16& aOld,
                             const TDesC16& aNew) override;
        void ResetL(MEnvelopeHandler* aCaller) override;
        void SetAudioDirectionL(MEnvelopeHandler* aCaller, TInt32 aDirection) override;
        void SetGsmCallStateL(MEnvelopeHandler* aCaller, TInt32 aState) override;
        void SetIapL(MEnvelopeHandler* aCaller, TUint32 aAccessPoint) override;
        void SetPresenceStatusL(MEnvelopeHandler* aCaller, const TDesC16& aOwnAddress,
                                TUint32 aStatus) override;
        void MakeGsmCallL(MEnvelopeHandler* aCaller, const TDesC16& aNumber) override;
        void DetachSessionL(MEnvelopeHandler* aCaller, const TGuid* aSession) override;
        void LoginProtocolServiceL(MEnvelopeHandler* aCaller, const TDesC16& aLoginAddress,
                                   TBool aFlag, const TDesC16& aPushIds) override;
        void UserAcceptCertWithNamePasswL(MEnvelopeHandler* aCaller, const TDesC16& aPassword,
                                          TBool aAccept) override;
        void UserAcceptCertWithPinL(MEnvelopeHandler* aCaller, const TDesC16& aPin) override;
        void ChangePinL(MEnvelopeHandler* aCaller, const TDesC16& aOld, const TDesC16& aNew,
                        TBool aFlag) override;
        void GetAddressL(MEnvelopeHandler* aCaller) override;
        MHorlo* GetHorlo() override;
        void NewAppVersionAvailableRspL(MEnvelopeHandler* aCaller, TBool aContinue) override;
        void SendPingToServerL(MEnvelopeHandler* aCaller) override;
        void SubscribeToNotificationsL(MEnvelopeHandler* aCaller, TUint32 aType,
                                       TUint32* aCausality, TBool aFlag) override;
        void GotBckgModeL(MEnvelopeHandler* aCaller, TInt32 aMode) override;
        void CheckConnectionL(MEnvelopeHandler* aCaller) override;
        void ReservedRequestL(MEnvelopeHandler* aCaller, TUint32 aValue) override;
        void UserPreferencesMtSL(MEnvelopeHandler* aCaller, TUint32 aKind, const TDesC16& aText1,
                                 const TDesC16& aText2) override;
        TBool CheckAddressL(const TDesC16& aAddress, HBufC16** aUser, HBufC16** aHost,
                            TUint16& aPort) override;
        void RegisterPushIdL(MEnvelopeHandler* aCaller, const TDesC16& aPushIds) override;
        void CallHangUpC2SL(MEnvelopeHandler* aCaller, const TGuid* aSession,
                            TUint32 aValue) override;
        void GetKordelStatusL(MEnvelopeHandler* aCaller) override;
        void GetRecentListL(MEnvelopeHandler* aCaller) override;
        void RecentListReadL(MEnvelopeHandler* aCaller, TUint64 aItemId) override;
        void DeleteRecentItemL(MEnvelopeHandler* aCaller,
                               const CArrayFixFlat<TUint64>& aItemIds) override;
        MOffMsg* GetOffMsg() override { return &iManager.iOffMsg; }
        IVoid* GetMemMsgBox() override;
        MAttachmentTransfer* GetAttachmentTransfer() override
        {
            return &iManager.iAttachmentTransfer;
        }
        MKordelGps* GetKordelGps() override { return &iManager.iKordelGps; }
        MMissedEvents* GetMissedEvents() override { return &iManager.iMissedEvents; }

    private:
        // Posts aPayload to the manager, sender aCaller.
        void PostL(TInt aId, MEnvelopeHandler* aCaller, CBase* aPayload);

        CPttManager& iManager;
    };

    class XOffMsg final : public MOffMsg
    {
    public:
        explicit XOffMsg(CPttManager& aManager) noexcept : iManager(aManager) {}
        TInt QueryInterface(TInt aId, void** aOut) override;
        CBase* GetBase() override { return &iManager; }

        MOffMsgBox* GetOffMsgBox(MEnvelopeHandler* aCaller) override;
        void SendOffMsgL(MEnvelopeHandler* aCaller, const RAddressList& aRecipients,
                         const STimeData& aSendTime, const TDesC16& aBody,
                         const RAddressList& aSecondList, const TOffMsgIdList& aIds,
                         TUint32 aStatus) override;
        void DeleteOffMsgL(MEnvelopeHandler* aCaller, const TOffMsgIdList& aIds,
                           TBool aQuiet) override;
        void SetOffMsgReadL(MEnvelopeHandler* aCaller, TUint32 aOffMsgId) override;
        void SetTokenPasswordL(MEnvelopeHandler* aCaller, const TDesC16& aPassword) override;
        void GenerateTokenL(MEnvelopeHandler* aCaller) override;
        void ImportTokenL(MEnvelopeHandler* aCaller, const TDesC16& aPath) override;
        void ExportTokenL(MEnvelopeHandler* aCaller, const TDesC16& aPath) override;
        void DeleteTokenL(MEnvelopeHandler* aCaller) override;
        void SetTokenPinL(MEnvelopeHandler* aCaller, const TDesC16& aPin) override;
        void FindHwTokenL(MEnvelopeHandler* aCaller) override;
        void VerifyOffMsgSignatureL(MEnvelopeHandler* aCaller, TUint32 aOffMsgId) override;
        void GetCertificateByRIDL(MEnvelopeHandler* aCaller, TUint32 aCertificateId,
                                  TBool aFlag) override;
        void GetCertificateByMsgIdL(MEnvelopeHandler* aCaller, TUint32 aOffMsgId,
                                    TBool aFlag) override;
        void DeleteUnsendOffMsgL(MEnvelopeHandler* aCaller, const TOffMsgIdList& aIds) override;
        void InitOffMsgSecurityL(MEnvelopeHandler* aCaller, const TDesC16& aText) override;
        TInt ReservedQuery(MEnvelopeHandler* /*aCaller*/) override { return 0; }

    private:
        void PostL(TInt aId, MEnvelopeHandler* aCaller, CBase* aPayload);

        CPttManager& iManager;
    };

    class XPttAttachmentTransfer final : public MAttachmentTransfer
    {
    public:
        explicit XPttAttachmentTransfer(CPttManager& aManager) noexcept : iManager(aManager) {}
        TInt QueryInterface(TInt aId, void** aOut) override;
        CBase* GetBase() override { return &iManager; }

        void UploadAttachmentL(MEnvelopeHandler* aCaller, const TDesC16& aPath, TUint32 aValue,
                               TUint64 aValue64) override;
        void DownloadAttachmentL(MEnvelopeHandler* aCaller, TUint32 aAttachmentId,
                                 const TDesC16& aTargetPath) override;
        void DeleteAttachmentL(MEnvelopeHandler* aCaller, TUint32 aAttachmentId) override;

    private:
        CPttManager& iManager;
    };

    class XKordelGps final : public MKordelGps
    {
    public:
        explicit XKordelGps(CPttManager& aManager) noexcept : iManager(aManager) {}
        TInt QueryInterface(TInt aId, void** aOut) override;
        CBase* GetBase() override { return &iManager; }

        void GpsDataL(MEnvelopeHandler* /*aCaller*/, TInt32 /*aValue*/) override {}

    private:
        CPttManager& iManager;
    };

    class XMissedEvents final : public MMissedEvents
    {
    public:
        explicit XMissedEvents(CPttManager& aManager) noexcept : iManager(aManager) {}
        TInt QueryInterface(TInt aId, void** aOut) override;
        CBase* GetBase() override { return &iManager; }

        void GetMissedEventsL(MEnvelopeHandler* aCaller) override;
        void SetReadMissedEventsL(MEnvelopeHandler* aCaller) override;
        void ClearMissedEventsL(MEnvelopeHandler* aCaller) override;

    private:
        CPttManager& iManager;
    };

    struct TServiceIdEntry
    {
        TUint32 iId;
        TBool iDisabled;
    };

    CPttManager(MEnvelopeHandler* aObserver, CQelUtility* aUtility);
    void ConstructL();
    void SetSettingsL(const TUint8* aSettings, TInt aLength);

    // Dispatch.
    void RunServiceQueueL(TQelEnvelope& aEnvelope);
    TInt DispatchEnvelopeL(TQelEnvelope& aEnvelope, TInt aState);
    TInt RunAgentsL(TQelEnvelope& aEnvelope, TInt aState);
    // Ends, removes and deletes the active service; answers EDispatchFree.
    TInt FinishActiveL(TQelEnvelope& aEnvelope, TInt aState);
    TInt OnBootL(TInt aState);
    TInt OnResetL(const TQelEnvelope& aEnvelope, TInt aState);
    // The handlers that act without a service.
    TInt OnTimerExpiredL(TQelEnvelope& aEnvelope, TInt aState);
    TInt OnCancelServiceL(TQelEnvelope& aEnvelope, TInt aState);
    // The dispatch state after the active service answered aDisposition to
    // a cancel or a time-out.
    TInt EndedOrStateL(TQelEnvelope& aEnvelope, TInt aDisposition);
    TInt OnBackgroundModeL(const TQelEnvelope& aEnvelope, TInt aState);
    void OnSetVolumeL(const TQelEnvelope& aEnvelope);
    void OnGetVolumeL();
    void OnMuteAudioL(const TQelEnvelope& aEnvelope);
    void OnSetAudioDirectionL(const TQelEnvelope& aEnvelope);
    void OnMakeGsmCallL(const TQelEnvelope& aEnvelope);
    void OnInitializePttL(const TQelEnvelope& aEnvelope);
    void OnSetAnsweringTimeoutL(const TQelEnvelope& aEnvelope);
    void OnCardStateL(const TQelEnvelope& aEnvelope);
    void OnOffMsgsNextL(const TQelEnvelope& aEnvelope);
    void OnEnvelopeCreatedL(const TQelEnvelope& aEnvelope);
    // The attachment services' requests and the transfers' SIP answers.
    void OnAttachmentRowL(TQelEnvelope& aEnvelope);
    void OnCipherStreamL(const TQelEnvelope& aEnvelope);
    // The offline-message security set-up and the token requests.
    void OnInitOffMsgSecurityIndL(const TQelEnvelope& aEnvelope);
    void OnImportTokenL(const TQelEnvelope& aEnvelope);
    void OnExportTokenL(const TQelEnvelope& aEnvelope);
    void OnDeleteTokenL();
    // Session data.
    void OnSendTextMsgL(const TQelEnvelope& aEnvelope);
    void OnSessionDataL(const TQelEnvelope& aEnvelope);
    void OnSessionDataSecondRouteL(const TQelEnvelope& aEnvelope);
    // The session of server data, while logged in; null otherwise.
    CSessionCtrlObject* SessionOfData(const CAppExSendDataStMInd& aData) const;
    void ConfirmDataL(const TGuid& aSession, const TDesC16& aContentType);
    void PostDataToClientL(TInt aId, const CAppExSendDataStMInd& aData, const TDesC16& aText,
                           const TDesC8& aBytes);
    void PostDecipheredTextL(TInt aId, const CSessionCtrlObject& aSession,
                             const CAppExSendDataStMInd& aData);
    void OnPositionReportL(const TQelEnvelope& aEnvelope);
    // Keeping connected and the periphery: the rows that queue the keep-alive,
    // presence, recent-list, preference, missed-event and secret services,
    // the connection state and the pings.
    TInt OnConnectionRowL(TQelEnvelope& aEnvelope, TInt aState);
    TInt OnConnectionStateL(const TQelEnvelope& aEnvelope, TInt aState);
    // The device's phone call (4041) and the stack's keep-alive suspension
    // (4043): no keep-alive while a phone call holds the network.
    void OnPhoneCallStateL(TInt aValue);
    void OnKeeperOff(TInt aValue) noexcept;
    void OnSendPingL();
    void OnPingAnswerL();
    void OnChangeSharedKeyL(const TQelEnvelope& aEnvelope);
    void OnRecentListL(const TQelEnvelope& aEnvelope);
    void OnMissedEventsL(const TQelEnvelope& aEnvelope);
    // Stops the attachment transfers and marks the message box suspended.
    void SuspendTransfers() noexcept;
    CIniData* Settings() const noexcept;
    // Session and call signalling (services/calls).
    TInt OnCallSignallingL(TQelEnvelope& aEnvelope, TInt aState);
    void OnClientInviteL(const CAppExClientInviteReq& aRequest);
    void OnClientHangUpL(const CAppExCallHangUpC2SReq& aRequest);
    TInt OnOwnLeaveL(const CAppExUserLeftSessionReq& aRequest, TInt aState);
    TInt OnUserLeftL(const CSipUserLeavedInd& aLeft, TInt aState);
    void OnServerInviteL(const CPttServerInviteReq& aInvite);
    // The offline-message security set-up is the active service or an agent.
    TBool IsSecuritySetUpRunning() const noexcept;
    // The voice leg's reports.
    TInt OnVoiceReportL(const TQelEnvelope& aEnvelope, TInt aState);
    TInt OnPttInStreamIndL(const TQelEnvelope& aEnvelope, TInt aState);
    void PostWakelockL(TInt aId, TUint32 aServiceNumber, TUint32 aCount, TUint32 aSequence);
    TServiceIdEntry* FindServiceId(TInt aNumber) noexcept;
    // The one look-up of the nested interfaces.
    TInt QueryNestedInterface(TInt aId, void** aOut) noexcept;
    void PostControlFlagL(const CPermissions& aPermissions, TUint32 aKind, TBool aEnabled,
                          const TDesC16& aName);

    XPttManager iPttManager{*this};
    XOffMsg iOffMsg{*this};
    XPttAttachmentTransfer iAttachmentTransfer{*this};
    XKordelGps iKordelGps{*this};
    XMissedEvents iMissedEvents{*this};

    MCryptoHost* iCryptoFramework = nullptr;
    RPointerArray<CMngService> iServices;
    TInt iDispatchState = EDispatchFree;
    TServiceIdEntry iServiceIds[KServiceIdCount];
    RPointerArray<CSMService> iAgents;
    CZebUser* iUser = nullptr;
    CPttItemList* iItemList = nullptr;
    CPttSessionManager* iSessionManager = nullptr;
    CMngTimers* iTimers = nullptr;
    MEnvelopeHandler* iObserver;
    CQuellin* iSipStack = nullptr;
    MQuellin* iSip = nullptr;
    // Guarded by the handler lock.
    TUint32 iSequenceNumber = 0;
    TInt iWakelockCount = 0;
    CBase* iPendingObject = nullptr;
    // Pings the manager sent itself and whose answer is still due.
    TInt iPendingPings = 0;
    TInt iDeviceCallState = KConnectionModeNormal;
    CPermissions* iPermissions = nullptr;
    CZebMemMsgBox* iMemMsgBox = nullptr;
    CSDInOutSignaler* iSdSignaler = nullptr;
    MAttachmentTransfers* iAttachmentTransfers = nullptr;
    CManagerTransferHost* iTransferHost = nullptr;
    CMissedEventsMemBox* iMissedEventsBox = nullptr;
    // The recent list and its key.
    TGuid iRecentListKey;
    ROwnedArray<CRecentListItem> iRecentList;
};
