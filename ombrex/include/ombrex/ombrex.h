// The client object model's root: the client starts the engine with StartOM,
// drives it through IMOmbrex and the interfaces reached from it, and ends it
// with DeleteOM.
#pragma once

#include <string>
#include <vector>

#include "envoq/utility.h"
#include "kordel/mpttmanager.h"
#include "kordel/moffmsg.h"
#include "kordel/offmsg.h"
#include "ombrex/contactlist.h"
#include "ombrex/observer.h"
#include "ombrex/sessionmanager.h"

class CActiveSchedulerWait;
class CDornGuiEngine;
class MDornGuiEngineObserver;

// The std::string face of the root. COmbrex has a descriptor version of most operations here, so a
// change to one signature usually calls for a change to the other.
class IMOmbrex : public IVoid
{
public:
    virtual void LoginWithPushIds(const std::string& aName, bool aFlag, const std::string& aPushId,
                                  const std::string& aVoipPushId) = 0;
    virtual void Login(const std::string& aName, bool aFlag, const std::string& aExtra) = 0;
    virtual void LoginWithPassword(bool aAccept, const std::string& aText) = 0;
    virtual void LoginWithPin(const std::string& aPin) = 0;
    virtual void SendPresenceStatus(TUint32 aPresence) = 0;
    virtual void Logout() = 0;
    virtual void ResetOM() = 0;
    // The observer given here is for the contact list only; the observer for the engine's events
    // is set by RegisterObserver.
    virtual IMOMContactList* GetContactList(IMOMContactListObserver* aObserver) = 0;
    virtual IMOMContactList* GetContactList() = 0;
    virtual void GetContactsServiceReq() = 0;
    virtual void InitializeServices(TInt32 aVolume, TInt32 aAnswerFlag, TUint32 aTimeout,
                                    const std::string& aText1, const std::string& aText2,
                                    const std::string& aText3, const std::string& aText4,
                                    const std::string& aText5, const std::string& aText6) = 0;
    // Returns a copy, which stays as it is when the user changes later, unlike the reference that
    // COmbrex::GetMyPttAddr returns.
    virtual std::string GetMyPttAddr() = 0;
    virtual std::string GetMyNick() = 0;
    virtual void StartReconnect(bool aReconnect) = 0;
    virtual void CancelLogin() = 0;
    virtual void SetRtpVolume(TInt32 aVolume) = 0;
    virtual void SetRtpAudioDirection(TInt32 aDirection) = 0;
    virtual bool IsEngineRunning() = 0;
    virtual void Reserved(TInt32 aValue) = 0;
    virtual void ChangePasswordL(const std::string& aOld, const std::string& aNew) = 0;
    virtual void SetIAP(TUint32 aAccessPoint) = 0;
    virtual void ChangePinReqL(const std::string& aOld, const std::string& aNew, bool aFlag) = 0;
    virtual void GetAddressFromCard() = 0;
    virtual void DownloadAttachment(TUint32 aAttachmentId, const std::string& aPath) = 0;
    virtual void DeleteAttachment(TUint32 aAttachmentId) = 0;
    virtual void GetCertificateByMsgId(TUint32 aOffMsgId, bool aFlag) = 0;
    virtual void GetCertificateByRID(TUint32 aCertificateId, bool aFlag) = 0;
    virtual void NewAppVersionContinueLogin(bool aContinue) = 0;
    virtual void SendPingToServerL() = 0;
    virtual void SubscribeToNotificationsL(TUint32 aType, TUint32* aCausality) = 0;
    virtual void GotBckgMode(TInt32 aMode) = 0;
    virtual void AppExSetUserPreferencesMtSReq(const std::string& aFirst,
                                               const std::string& aSecond) = 0;
    // The strings own their text here, while COmbrex::CheckAddressL hands out new HBufC16 texts
    // that its caller must free, so the step between the two has to copy and then free them.
    virtual bool CheckAddressL(const std::string& aAddress, std::string& aUser,
                               std::string& aHost, TUint16* aPort) = 0;
    virtual std::string GetVersion() = 0;
    virtual void GetRecentList() = 0;
    virtual void RecentListRead(TUint64 aItemId) = 0;
    // The vector is not const, so the call may change it; do not count on its contents afterwards.
    virtual void DeleteRecentItem(std::vector<TUint64>& aItemIds) = 0;
    virtual void SetContactListObserver(IMOMContactListObserver* aObserver) = 0;
    virtual void RegisterObserver(IMOMKordelObserver* aObserver) = 0;
    virtual IMOMSessionManager* GetSessionManager() = 0;

protected:
    // The root is ended through DeleteOM, which waits for the manager's stop; a plain delete
    // through this type does not compile.
    ~IMOmbrex() = default;
};

// Reached from the root by its own query id. The operations return nothing, so a caller gets no
// direct result from them.
class IMOMToken : public IVoid
{
public:
    virtual void SetTokenPasswordL(const std::string& aPassword) = 0;
    virtual void SetTokenPinL(const std::string& aPin) = 0;
    virtual void FindHwTokenL() = 0;
    virtual void GenerateTokenL() = 0;
    virtual void ImportTokenL(const std::string& aPath) = 0;
    virtual void CancelTokenInitL() = 0;
    virtual void ExportTokenL(const std::string& aPath) = 0;
    virtual void DeleteTokenL() = 0;

protected:
    ~IMOMToken() = default;
};

// Actions on offline messages, kept apart from the root interface under a query id of their own.
class IMOMOffMsgAction : public IVoid
{
public:
    // Returns a number although COmbrex::SendOffMsgL returns nothing, so the value has to be
    // produced on the way between the two.
    virtual TInt SendOffMsgL(const std::vector<std::string>& aRecipients, const STimeData& aTime,
                             const std::string& aText, const std::vector<std::string>& aPaths,
                             const std::vector<TUint32>& aIds, TUint32 aStatus) = 0;
    virtual TInt DeleteOffMsgL(const std::vector<TUint32>& aIds) = 0;
    virtual void SetOffMsgReadL(TUint32 aOffMsgId) = 0;
    // Takes content ids, whereas DeleteOffMsgL takes message ids. Both are vectors of TUint32, so
    // the compiler does not catch a mix-up.
    virtual TInt DeleteUnsendOffMsgL(const std::vector<TUint32>& aContentIds) = 0;
    virtual void VerifyOffMsgSignature(TUint32 aOffMsgId) = 0;
    // The manager's in-memory message box, or null.
    virtual IVoid* GetMemMsgBox() = 0;

protected:
    ~IMOMOffMsgAction() = default;
};

// GetMissedEvents returns nothing itself; the events come to the observer through
// GetMissedEventsRsp, as copies that the client must free.
class IMOMMissedEvents : public IVoid
{
public:
    virtual void GetMissedEvents() = 0;
    virtual void SetReadMissedEvents() = 0;
    virtual void ClearMissedEvents() = 0;

protected:
    ~IMOMMissedEvents() = default;
};

class IMOMTest : public IVoid
{
public:
    virtual TInt Test(TInt32 a1, TInt32 a2, TInt32 a3, TInt32 a4, TInt32 a5, TInt32 a6, TInt32 a7,
                      TInt32 a8, TInt32 a9) = 0;

protected:
    ~IMOMTest() = default;
};

// The object model's utility: failures of the manager reach the manager
// back; everything else counts as handled.
class OMBREX_EXPORT CGuiUtility : public CQelUtility
{
public:
    // The base gets a null pointer, so this utility's behaviour on errors rests on the two
    // overrides below.
    CGuiUtility() noexcept : CQelUtility(nullptr) {}
    TInt HandleError(TUint32 aComId, TInt aCode, TInt aValue);

protected:
    TInt OnError(TUint32 aComId, TInt aCode, TInt aDetail) override;
    TInt OnUnhandledError(TUint32 aComId, TInt aCode, TInt aDetail) override;
};

// How the root starts and deletes the manager; a test may give its own.
struct TManagerEntry
{
    // The two functions belong together: the manager that iStartL returns is later given to
    // iDeleteL, so a test has to replace both as a pair.
    IVoid* (*iStartL)(MEnvelopeHandler* aObserver, CQelUtility* aUtility);
    void (*iDeleteL)(IVoid* aManager);
};

// The object behind IMOmbrex and the other interfaces. It owns the state they share, such as the
// contact list, the session manager, the engine and the user's own address, and passes requests on
// to the manager, while local operations are answered from that state.
class OMBREX_EXPORT COmbrex : public CBase
{
public:
    // Counts 16-bit units, not bytes, and sizes the buffers for both the own address and the own
    // nick.
    static constexpr TInt KTextMax = 128;

    // The only way to build a root, since the constructor is private: the steps that can leave
    // belong in ConstructL, which runs after the constructor.
    static COmbrex* NewL(IMOMKordelObserver* aObserver, const TManagerEntry& aManager);
    // Stops the manager and waits in a nested scheduler loop for its stop
    // confirmation, then deletes it.
    ~COmbrex() override;

    // Has no body here because XOmbrex is only declared in this header, so the compiler does not
    // yet know that it is an IMOmbrex.
    IMOmbrex& Interface() noexcept;
    // Null until the engine has been created, so a caller that may run early has to test it.
    CDornGuiEngine* Engine() const noexcept { return iEngine; }
    MPttManager* PttManager() const noexcept { return iManager; }

    // Local operations.
    bool IsEngineRunning() const noexcept;
    // Refers to the live member, so a later change of the own address shows through it; copy the
    // text to keep it.
    const TDesC16& GetMyPttAddr() const noexcept { return iOwnAddress; }
    // Gives write access: a caller that changes the descriptor changes the stored nick, within
    // KTextMax units.
    TDes16& GetMyNick() noexcept { return iOwnNick; }
    CContactList& GetContactList(IMOMContactListObserver* aObserver);
    // Dereferences the pointer without a test, so it may be called only once construction has
    // created the list. The same holds for GetSessionMng.
    CContactList& GetContactList() const noexcept { return *iContactList; }
    CSessionManager& GetSessionMng() const noexcept { return *iSessionManager; }
    // Stores the pointer and does not take ownership. It leaves the contact list's observer alone,
    // which SetContactListObserver sets.
    void RegisterObserver(IMOMKordelObserver* aObserver) noexcept { iObserver = aObserver; }
    IMOMKordelObserver* Observer() const noexcept { return iObserver; }
    void SetContactListObserver(IMOMContactListObserver* aObserver);
    void ResetOM();

    // Requests to the manager.
    void Login(const TDesC16& aName, bool aFlag, const TDesC16& aExtra);
    void LoginWithPassword(bool aAccept, const TDesC16& aText);
    void LoginWithPin(const TDesC16& aPin);
    void NewAppVersionContinueLogin(bool aContinue);
    void CancelLogin();
    void Logout();
    void InitializeServices(TInt32 aVolume, TInt32 aAnswerFlag, TUint32 aTimeout,
                            const TDesC16& aText1, const TDesC16& aText2, const TDesC16& aText3,
                            const TDesC16& aText4, const TDesC16& aText5, const TDesC16& aText6);
    void StartReconnect(bool aReconnect);
    void SendPresenceStatus(TUint32 aPresence);
    void GetContactsServiceReq();
    void SetRtpVolume(TInt32 aVolume);
    void SetRtpAudioDirection(TInt32 aDirection);
    void SetIAP(TUint32 aAccessPoint);
    // This and MakeGsmCallL have no counterpart in IMOmbrex, so only code that holds the COmbrex
    // itself can call them.
    void SetGsmCallStateInd(TInt32 aState);
    void MakeGsmCallL(const TDesC16& aNumber);
    void ChangePasswordL(const TDesC16& aOld, const TDesC16& aNew);
    void ChangePinReqL(const TDesC16& aOld, const TDesC16& aNew, bool aFlag);
    void GetAddressFromCard();
    void DownloadAttachment(TUint32 aAttachmentId, const TDesC16& aPath);
    void DeleteAttachment(TUint32 aAttachmentId);
    void GetCertificateByMsgId(TUint32 aOffMsgId, bool aFlag);
    void GetCertificateByRID(TUint32 aCertificateId, bool aFlag);
    void SendPingToServerL();
    void SubscribeToNotificationsL(TUint32 aType, TUint32* aCausality);
    void GotBckgMode(TInt32 aMode);
    void AppExSetUserPreferencesMtSReq(const TDesC16& aFirst, const TDesC16& aSecond);
    // Not offered by IMOmbrex either, where push ids are given as two separate strings to
    // LoginWithPushIds.
    void RegisterPushIdReq(const TDesC16& aPushIds);
    void GetKordelStatusReq();
    // Answered at once by the manager; the texts are new and the caller's.
    bool CheckAddressL(const TDesC16& aAddress, HBufC16** aUser, HBufC16** aHost,
                       TUint16& aPort);

    // The token.
    void SetTokenPasswordL(const TDesC16& aPassword);
    // The token operations match those of IMOMToken one for one, with descriptors in place of
    // std::string.
    void SetTokenPinL(const TDesC16& aPin);
    void FindHwTokenL();
    void GenerateTokenL();
    void ImportTokenL(const TDesC16& aPath);
    void CancelTokenInitL();
    void ExportTokenL(const TDesC16& aPath);
    void DeleteTokenL();

    // Offline messages.
    void SendOffMsgL(RPointerArray<HBufC16>& aRecipients, const STimeData& aTime,
                     const TDesC16& aText, RPointerArray<HBufC16>& aAttachments,
                     CArrayFixFlat<TUint32>& aIds, TUint32 aStatus);
    // The array holds message ids, while the one for DeleteUnsendOffMsgL holds content ids.
    void DeleteOffMsgL(CArrayFixFlat<TUint32>& aIds);
    void SetOffMsgReadL(TUint32 aOffMsgId);
    void DeleteUnsendOffMsgL(CArrayFixFlat<TUint32>& aContentIds);
    void VerifyOffMsgSignature(TUint32 aOffMsgId);
    // May be null, so test the result before using the box.
    MOffMsgBox* GetOffMsgBox();

    // Missed events and the recent list.
    void GetMissedEvents();
    void SetReadMissedEvents();
    void ClearMissedEvents();
    void GetRecentList();
    void RecentListRead(TUint64 aItemId);
    void DeleteRecentItem(std::vector<TUint64>& aItemIds);

private:
    // Only declared here, so the interface objects can change without touching this header. That
    // is also why the members below hold them by pointer.
    class XOmbrex;
    class XOMToken;
    class XOMOffMsgAction;
    class XOMMissedEvents;
    class XOMTest;
    class XEngineObserver;
    friend class XEngineObserver;

    COmbrex(IMOMKordelObserver* aObserver, const TManagerEntry& aManager);
    // Second phase of construction. If it leaves, the destructor meets a partly built root, so it
    // has to cope with members that are still null.
    void ConstructL();
    // COmbrex itself is no IVoid; the interface objects are separate, and this finds the one for a
    // given id.
    TInt QueryInterface(TInt aId, void** aOut);
    // The engine when a request may go to the manager now, else null.
    CDornGuiEngine* Requester() const noexcept;
    // This and SetOwnAddress work on fixed buffers inside the object, so they need no allocation
    // and can be noexcept.
    void ClearOwnUser() noexcept;
    void SetOwnAddress(const TDesC16& aAddress) noexcept;

    // The null defaults from here on let cleanup tell which parts were created before a failure.
    XOmbrex* iOmbrex = nullptr;
    XOMToken* iToken = nullptr;
    XOMOffMsgAction* iOffMsgAction = nullptr;
    XOMMissedEvents* iMissedEvents = nullptr;
    XOMTest* iTest = nullptr;
    XEngineObserver* iEngineObserver = nullptr;
    CContactList* iContactList = nullptr;
    CSessionManager* iSessionManager = nullptr;
    CDornGuiEngine* iEngine = nullptr;
    // Not owned, and set by the constructor, so it has no default here.
    IMOMKordelObserver* iObserver;
    CGuiUtility* iUtility = nullptr;
    MPttManager* iManager = nullptr;
    // The IVoid from iStartL, kept beside iManager because iDeleteL takes this type and not an
    // MPttManager.
    IVoid* iManagerRoot = nullptr;
    // A copy and not a reference, because iDeleteL is still needed at destruction, when the entry
    // passed to NewL may be gone.
    TManagerEntry iManagerEntry;
    // The storage behind iOwnAddress. It is not initialised here, so only the descriptor's length
    // tells which units are valid.
    TText16 iOwnAddressText[KTextMax];
    TPtr16 iOwnAddress;
    TText16 iOwnNickText[KTextMax];
    // Points into iOwnNickText of this same object, so a memberwise copy of the root would write
    // into the original's buffer.
    TPtr16 iOwnNick;
    // Serves the nested scheduler loop in which the destructor waits for the manager's stop
    // confirmation.
    CActiveSchedulerWait* iWait = nullptr;
    std::string iVersion;
};

// The client's entry: a new root with the real manager, as its IMOmbrex.
OMBREX_EXPORT IVoid* StartOM(IMOMKordelObserver* aObserver);
// Waits in a nested scheduler loop for the manager's stop. Call it in the
// thread that called StartOM and not from inside an observer call: the
// engine cannot take the confirmation while it is still dispatching.
OMBREX_EXPORT void DeleteOM(IVoid* aInterface);

// Texts are std::u16string here, not std::string as in the interfaces. Six TInt32 values stand in
// a row before aTime, so the compiler accepts them in a wrong order; check each against its name.
OMBREX_EXPORT IVoid* CreateContactItem(const std::u16string& aAddress, const std::u16string& aName,
                                       TInt32 aConnection, TInt32 aPresence,
                                       TInt32 aUserSessionStatus, TInt32 aContactType,
                                       TInt32 aClientType, TInt32 aLoginMethod,
                                       const STimeData& aTime, TInt32 aInviteType);
OMBREX_EXPORT IVoid* CreateContactItem(const std::u16string& aAddress);
OMBREX_EXPORT IVoid* CreateContactItem(IMOMContactItem* aItem);
OMBREX_EXPORT IVoid* CreateContactItem();
// Takes the item interface, while the CreateContactItem functions return an IVoid, so the client
// needs the IMOMContactItem to free what it created.
OMBREX_EXPORT void DeleteContactItem(IMOMContactItem* aItem);
// Frees a message copy that the client got from the message box.
OMBREX_EXPORT void DestroyOffMsgOM(IMOMOffMsg* aMessage);
// Takes an attachment object, whereas COmbrex::DeleteAttachment takes an id and sends a request to
// the manager.
OMBREX_EXPORT void DeleteAttachment(IVoid* aAttachment);
// Has to be called for each event of GetMissedEventsRsp, since destroying the vector does not free
// what it points to.
OMBREX_EXPORT void DeleteMissedEventStM(IVoid* aEvent);
// Not for the items passed to GetRecentListInd, which are lent to the client for that call only.
OMBREX_EXPORT void DeleteRecentListItem(IMOMRecentListItem* aItem);
