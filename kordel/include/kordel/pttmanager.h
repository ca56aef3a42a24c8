// The manager: the one object of the manager library. It is the envelope
// handler 'PT00' in the scheduler of the utility that the object model hands
// to StartPttL, and owns the service queue, the agents and the companions.
#pragma once

#include "envoq/handler.h"
#include "kordel/ivoid.h"
#include "kordel/managerutility.h"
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
class MSessionCrypto;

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
                          public MUtilityPttManager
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
    IVoid& PttManagerInterface() noexcept { return iPttManager; }

    TInt ProcessMsgL(TQelEnvelope& aEnvelope) override;

    // MUtilityPttManager
    CZebUser& GetUser() override { return *iUser; }
    void ResetAllL() override;
    void ResetConnectionL() override;
    TInt StopVoiceLegAsync() override;

    // The queue: element 0 is the active service.
    // Queues aService, or ends and deletes it (aService becomes null) when it
    // may not run. Takes the service over in either case.
    void AddServiceL(CMngService*& aService);
    void AddAgentL(CMngService* aAgent);
    CMngService* ActiveService() const noexcept;
    void RemoveActiveService() noexcept;
    void RemoveServiceAt(TInt aIndex) noexcept;
    void DeleteAllServices() noexcept;
    void DeleteAllAgents() noexcept;
    TBool IsServiceQueued(TUint32 aId) const noexcept;
    TBool IsAgentRunning(TUint32 aId) const noexcept;
    TInt QueuedCount() const noexcept { return iServices.Count(); }
    TInt AgentCount() const noexcept { return iAgents.Count(); }
    TInt DispatchState() const noexcept { return iDispatchState; }

    // Timers; nothing happens before the timer task exists.
    void StartServiceTimer(TInt aMilliseconds);
    void CancelServiceTimer() noexcept;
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

    // The outside components, made by the device start-up service and owned
    // by the manager. The timer task answers its start with 7002.
    void StartTimerTaskL();
    MHorlo* TimerTask() const noexcept;
    // Takes aStack over; a stack held before is deleted.
    void SetSipStackL(CQuellin* aStack);
    MQuellin* SipStack() const noexcept { return iSip; }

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

    // The description of the client that the login sends: at most 1024
    // characters (KErrOverflow beyond).
    static HBufC16* BuildClientDescriptionL(const TDesC16& aProtocol, const TDesC16& aVersion,
                                            const TDesC16& aPlatform,
                                            const CArrayFixFlat<TInt>& aPayloadTypes,
                                            const TDesC16& aDeviceModel,
                                            const TDesC16& aDeviceSystem);

private:
    // The nested interface objects: one shared look-up, each its own id.
    class XInterface : public IVoid
    {
    public:
        XInterface(CPttManager& aManager) noexcept : iManager(aManager) {}
        TInt QueryInterface(TInt aId, void** aOut) override;
        CBase* GetBase() override { return &iManager; }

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
    TInt OnTimerExpiredL(TQelEnvelope& aEnvelope, TInt aState);
    TInt OnCancelServiceL(TQelEnvelope& aEnvelope, TInt aState);
    TInt OnBackgroundModeL(const TQelEnvelope& aEnvelope, TInt aState);
    // The voice leg's reports.
    TInt OnVoiceReportL(const TQelEnvelope& aEnvelope, TInt aState);
    TInt OnPttInStreamIndL(const TQelEnvelope& aEnvelope, TInt aState);
    void PostWakelockL(TInt aId, TUint32 aServiceNumber, TUint32 aCount, TUint32 aSequence);
    TServiceIdEntry* FindServiceId(TInt aNumber) noexcept;

    XInterface iPttManager{*this};
    XInterface iOffMsg{*this};
    XInterface iAttachmentTransfer{*this};
    XInterface iKordelGps{*this};
    XInterface iMissedEvents{*this};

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
};
