// The root's nested interface objects; each forwards to the root.
#pragma once

#include "engine.h"
#include "ombrex/ombrex.h"

// Gives clients a set of interfaces onto one COmbrex root and takes in the engine's events for
// that root. A client call enters through an interface object and goes straight to the root when
// its arguments already fit. Where UTF-8 strings or vectors must first become descriptors or
// arrays, an out-of-line method converts them. Results come back the other way, as engine
// callbacks on XEngineObserver. The objects keep no state but a reference to the shared root, so
// the root must outlive them.
class COmbrex::XOmbrex final : public IMOmbrex
{
public:
    explicit XOmbrex(COmbrex& aRoot) noexcept : iRoot(aRoot) {}
    // The root answers here, so a client can move from one interface to another whichever object
    // it holds. XOMOffMsgAction is the exception, as it handles one id itself before asking the
    // root.
    TInt QueryInterface(TInt aId, void** aOut) override { return iRoot.QueryInterface(aId, aOut); }
    // Yields the root and not this wrapper, so the result must not be cast back to XOmbrex, and
    // deleting through it would destroy the root.
    CBase* GetBase() override { return &iRoot; }
    // Packs both ids into one text and continues through Login below, so the root sees an ordinary
    // login with extra text.
    void LoginWithPushIds(const std::string& aName, bool aFlag, const std::string& aPushId,
                          const std::string& aVoipPushId) override;
    void Login(const std::string& aName, bool aFlag, const std::string& aExtra) override;
    void LoginWithPassword(bool aAccept, const std::string& aText) override;
    void LoginWithPin(const std::string& aPin) override;
    void SendPresenceStatus(TUint32 aPresence) override { iRoot.SendPresenceStatus(aPresence); }
    // Goes beyond a request: the root also empties its contact list and detaches its sessions,
    // even when no engine is available.
    void Logout() override { iRoot.Logout(); }
    void ResetOM() override { iRoot.ResetOM(); }
    // Passes the observer along while fetching the list. The result is the address of an object
    // obtained by reference, not a new allocation, so the caller has nothing to free.
    IMOMContactList* GetContactList(IMOMContactListObserver* aObserver) override
    {
        return &iRoot.GetContactList(aObserver).Interface();
    }
    // Same list without naming an observer, for callers that just want to read it.
    IMOMContactList* GetContactList() override { return &iRoot.GetContactList().Interface(); }
    void GetContactsServiceReq() override { iRoot.GetContactsServiceReq(); }
    void InitializeServices(TInt32 aVolume, TInt32 aAnswerFlag, TUint32 aTimeout,
                            const std::string& aText1, const std::string& aText2,
                            const std::string& aText3, const std::string& aText4,
                            const std::string& aText5, const std::string& aText6) override;
    // Returns a fresh UTF-8 copy, so a text fetched earlier doesn't follow later changes in the
    // root.
    std::string GetMyPttAddr() override;
    std::string GetMyNick() override;
    // Ends in the manager's GetSessionsL, with the flag passed on as it is; no connection is
    // opened at this level.
    void StartReconnect(bool aReconnect) override { iRoot.StartReconnect(aReconnect); }
    void CancelLogin() override { iRoot.CancelLogin(); }
    void SetRtpVolume(TInt32 aVolume) override { iRoot.SetRtpVolume(aVolume); }
    void SetRtpAudioDirection(TInt32 aDirection) override
    {
        iRoot.SetRtpAudioDirection(aDirection);
    }
    bool IsEngineRunning() override { return iRoot.IsEngineRunning(); }
    // The argument has no name because nothing reads it; a call has no effect.
    void Reserved(TInt32) override {}
    // Both passwords are converted with TSecretWide, the type kept for passwords and pins, while
    // other texts use TWide.
    void ChangePasswordL(const std::string& aOld, const std::string& aNew) override;
    void SetIAP(TUint32 aAccessPoint) override { iRoot.SetIAP(aAccessPoint); }
    void ChangePinReqL(const std::string& aOld, const std::string& aNew, bool aFlag) override;
    void GetAddressFromCard() override { iRoot.GetAddressFromCard(); }
    void DownloadAttachment(TUint32 aAttachmentId, const std::string& aPath) override;
    void DeleteAttachment(TUint32 aAttachmentId) override { iRoot.DeleteAttachment(aAttachmentId); }
    void GetCertificateByMsgId(TUint32 aOffMsgId, bool aFlag) override
    {
        iRoot.GetCertificateByMsgId(aOffMsgId, aFlag);
    }
    void GetCertificateByRID(TUint32 aCertificateId, bool aFlag) override
    {
        iRoot.GetCertificateByRID(aCertificateId, aFlag);
    }
    void NewAppVersionContinueLogin(bool aContinue) override
    {
        iRoot.NewAppVersionContinueLogin(aContinue);
    }
    void SendPingToServerL() override { iRoot.SendPingToServerL(); }
    // The pointer is handed down untouched: neither this object nor the root reads or writes
    // through it.
    void SubscribeToNotificationsL(TUint32 aType, TUint32* aCausality) override
    {
        iRoot.SubscribeToNotificationsL(aType, aCausality);
    }
    void GotBckgMode(TInt32 aMode) override { iRoot.GotBckgMode(aMode); }
    void AppExSetUserPreferencesMtSReq(const std::string& aFirst,
                                       const std::string& aSecond) override;
    // The results come back through the arguments before the call returns, with no later event. A
    // null aPort is allowed and means the caller doesn't want the port.
    bool CheckAddressL(const std::string& aAddress, std::string& aUser, std::string& aHost,
                       TUint16* aPort) override;
    // Reads the root's member directly, so the version is available without an engine or manager.
    std::string GetVersion() override { return iRoot.iVersion; }
    void GetRecentList() override { iRoot.GetRecentList(); }
    void RecentListRead(TUint64 aItemId) override { iRoot.RecentListRead(aItemId); }
    // The vector is taken by non-const reference, but the root just copies the ids out of it and
    // leaves the caller's contents as they were.
    void DeleteRecentItem(std::vector<TUint64>& aItemIds) override
    {
        iRoot.DeleteRecentItem(aItemIds);
    }
    // Sets the observer for the contact list alone; general client events use the separate
    // observer type taken by RegisterObserver.
    void SetContactListObserver(IMOMContactListObserver* aObserver) override
    {
        iRoot.SetContactListObserver(aObserver);
    }
    void RegisterObserver(IMOMKordelObserver* aObserver) override
    {
        iRoot.RegisterObserver(aObserver);
    }
    IMOMSessionManager* GetSessionManager() override
    {
        return &iRoot.GetSessionMng().Interface();
    }

private:
    // A reference member rules out assignment, so an object stays with the root it was built for.
    COmbrex& iRoot;
};

// Token operations. The root sends them to the manager's GetOffMsg() part, except for the cancel,
// which is a call on the manager itself.
class COmbrex::XOMToken final : public IMOMToken
{
public:
    explicit XOMToken(COmbrex& aRoot) noexcept : iRoot(aRoot) {}
    TInt QueryInterface(TInt aId, void** aOut) override { return iRoot.QueryInterface(aId, aOut); }
    CBase* GetBase() override { return &iRoot; }
    void SetTokenPasswordL(const std::string& aPassword) override;
    void SetTokenPinL(const std::string& aPin) override;
    void FindHwTokenL() override { iRoot.FindHwTokenL(); }
    void GenerateTokenL() override { iRoot.GenerateTokenL(); }
    void ImportTokenL(const std::string& aPath) override;
    // Shares its path with CancelLogin: the same manager call is made, and nothing in it says that
    // a token operation is meant.
    void CancelTokenInitL() override { iRoot.CancelTokenInitL(); }
    void ExportTokenL(const std::string& aPath) override;
    void DeleteTokenL() override { iRoot.DeleteTokenL(); }

private:
    COmbrex& iRoot;
};

class COmbrex::XOMOffMsgAction final : public IMOMOffMsgAction
{
public:
    explicit XOMOffMsgAction(COmbrex& aRoot) noexcept : iRoot(aRoot) {}
    // Out of line because one id, KOMMsgBoxInterfaceId, is answered here with the message box
    // before the root is asked.
    TInt QueryInterface(TInt aId, void** aOut) override;
    CBase* GetBase() override { return &iRoot; }
    // KErrNone comes back whenever the call returns and says nothing about delivery. The outcome
    // belongs to SendOffMsgCnf, which carries the message id, a result and a cause.
    TInt SendOffMsgL(const std::vector<std::string>& aRecipients, const STimeData& aTime,
                     const std::string& aText, const std::vector<std::string>& aPaths,
                     const std::vector<TUint32>& aIds, TUint32 aStatus) override;
    // An empty vector is accepted and leads to no request, so no confirmation should be awaited
    // for it.
    TInt DeleteOffMsgL(const std::vector<TUint32>& aIds) override;
    void SetOffMsgReadL(TUint32 aOffMsgId) override { iRoot.SetOffMsgReadL(aOffMsgId); }
    TInt DeleteUnsendOffMsgL(const std::vector<TUint32>& aContentIds) override;
    void VerifyOffMsgSignature(TUint32 aOffMsgId) override
    {
        iRoot.VerifyOffMsgSignature(aOffMsgId);
    }
    // Null when the root has no manager, so test the result before use.
    IVoid* GetMemMsgBox() override;

private:
    COmbrex& iRoot;
};

class COmbrex::XOMMissedEvents final : public IMOMMissedEvents
{
public:
    explicit XOMMissedEvents(COmbrex& aRoot) noexcept : iRoot(aRoot) {}
    TInt QueryInterface(TInt aId, void** aOut) override { return iRoot.QueryInterface(aId, aOut); }
    CBase* GetBase() override { return &iRoot; }
    // Takes no ids, like the two methods below, so these requests can't be limited to single
    // events.
    void GetMissedEvents() override { iRoot.GetMissedEvents(); }
    void SetReadMissedEvents() override { iRoot.SetReadMissedEvents(); }
    void ClearMissedEvents() override { iRoot.ClearMissedEvents(); }

private:
    COmbrex& iRoot;
};

// Does no work of its own: Test ignores its nine numbers and reports success, and the root serves
// just the two identity methods.
class COmbrex::XOMTest final : public IMOMTest
{
public:
    explicit XOMTest(COmbrex& aRoot) noexcept : iRoot(aRoot) {}
    TInt QueryInterface(TInt aId, void** aOut) override { return iRoot.QueryInterface(aId, aOut); }
    CBase* GetBase() override { return &iRoot; }
    TInt Test(TInt32, TInt32, TInt32, TInt32, TInt32, TInt32, TInt32, TInt32, TInt32) override
    {
        return KErrNone;
    }

private:
    COmbrex& iRoot;
};

// The root's side of the engine: events go on to the client, the contact
// list and the session manager.
class COmbrex::XEngineObserver final : public MDornGuiEngineObserver
{
public:
    explicit XEngineObserver(COmbrex& aRoot) noexcept : iRoot(aRoot) {}
    void GetContactsServiceCnf(CContactBase& aList) override;
    // The time is a pointer while the address is a reference, so an implementation has to allow
    // for a null time.
    void StatusChangedInd(const TDesC16& aAddress, TInt32 aConnection, TInt32 aPresence,
                          TInt32 aClientType, TInt32 aLoginMethod,
                          const STimeData* aTime) override;
    // Can be null, since the root's own code tests iManager before using it in some places.
    MPttManager* GetPttManager() override { return iRoot.iManager; }
    // Dereferenced without a test, so the root's session manager must exist before the engine can
    // ask for it.
    CSessionManager& GetSessionMng() override { return *iRoot.iSessionManager; }
    void StopPttCnf() override;
    void BootKordelRsp(MCryptoHost* aCryptoHost) override;
    void ServerInviteInd(const TContactItemBase& aInviter, const TGuid& aGuid,
                         const TDesC16& aName, CContactBase& aList, TUint32 aKind) override;
    void Unused(const TDesC16& aText, TUint32 aFirst, TUint32 aSecond) override;
    void ConnectionStateChangedInd(TUint32 aState, TUint32 aValue, const TDesC16& aAddress,
                                   TUint16 aPort, const TDesC16& aText) override;
    void PttCardStateInd(TUint32 aState) override;
    void GetVolumeCnf(TUint32 aVolume) override;
    void SetControlFlagsInd(TUint32 aKind, TUint8 aEnabled, const TDesC16& aText) override;
    // A result and a cause arrive together here, as in several other confirmations below; keep
    // their order, because both are TUint32 and a swap would compile.
    void ChangePasswordCnf(TUint32 aResult, TUint32 aCause) override;
    void SessionStatusChangedInd(const TDesC16& aAddress, TUint32 aStatus) override;
    void LoginProtocolServiceCnf(const TDesC16& aText, const TDesC16& aAddress, TUint32 aResult,
                                 TUint32 aCause, const TDesC16& aSecondText) override;
    // The client's decision returns through LoginWithPassword, which calls the manager's
    // UserAcceptCertWithNamePasswL with the accept flag and text.
    void UserAcceptCertWithNamePasswInd(const TDesC8& aFirst, const TDesC8& aSecond,
                                        const TDesC8& aThird, const TDesC8& aCells,
                                        const TDesC16& aCellLabel, const TDesC16& aCellValue,
                                        MCryptoHost* aCryptoHost) override;
    // The pin counterpart of the event above, answered through LoginWithPin. That call has no
    // accept flag.
    void UserAcceptCertWithPinInd(const TDesC16& aAddress, TUint32 aValue) override;
    void ChangePinCnf(TUint32 aResult, TUint32 aCause) override;
    void GetAddressCnf(TUint32 aResult, TUint32 aCause, const TDesC16& aAddress) override;
    void SessionUpdateInd(const TGuid& aGuid, RPointerArray<TContactItem>& aItems) override;
    void SendOffMsgCnf(TUint32 aOffMsgId, TUint32 aValue, TUint32 aResult,
                       TUint32 aCause) override;
    // The ids come by pointer, so check for null before counting them.
    void DeleteOffMsgCnf(const CArrayFixFlat<TUint32>* aIds, TUint32 aResult,
                         TUint32 aCause) override;
    void DeliverOffMsgInd(TUint32 aOffMsgId) override;
    void StatusReportOffMsgStMInd(TUint32 aOffMsgId, TUint32 aStatus) override;
    void GetOffMsgInd(TUint32 aOffMsgId, TUint32 aFirst, TUint32 aSecond, bool aFlag) override;
    void OffMsgsTokenStateInd(TUint32 aKind, TUint32 aState) override;
    void VerifyOffMsgSignatureCnf(TUint32 aOffMsgId, TUint32 aStatus) override;
    // The three certificate texts are 8-bit descriptors, unlike the 16-bit ones used for addresses
    // and names, so the two kinds can't share a conversion.
    void GetCertificateByMsgIdCnf(TUint32 aOffMsgId, const TDesC8& aFirst, const TDesC8& aSecond,
                                  const TDesC8& aThird) override;
    void GetCertificateByRIDCnf(const TDesC8& aFirst, const TDesC8& aSecond,
                                const TDesC8& aThird, TUint32 aCertificateId) override;
    // The client's choice goes back through NewAppVersionContinueLogin.
    void NewAppVersionAvailableInd(const TDesC16& aText) override;
    void UnsendAddMsgInd(TUint32 aOffMsgId) override;
    void RemoveUnsendOffMsgInd(TUint32 aOffMsgId) override;
    void UpdateAttachmentsInd(const CArrayFixFlat<TUint32>* aIds, TUint32 aKind,
                              TUint32 aAttachmentId, CBase* aAttachment) override;
    void MissedEventsChangedInd(TUint32 aValue) override;
    void GetMissedEventsRsp(const RPointerArray<CMissedEventStM>& aEvents) override;
    void MyPresenceStatusStMInd(TUint32 aPresence) override;
    void SessionItemInd(const TContactItem& aItem, TUint32 aFirst, TUint32 aSecond) override;
    void SessionValuesInd(TUint32 aFirst, TUint32 aSecond) override;
    void BckgModeNtfInd(TUint32 aKind, TUint32 aMask) override;
    void ServerSignalInd() override;
    // Ignored on purpose: the body is empty and the parameter unnamed, so the event goes no
    // further.
    void UnusedValue(TUint32) override {}
    // Takes a service value, as the release below does, so that the two can be matched by service.
    void AcquireWakelockInd(TUint32 aService) override;
    void ReleaseWakelockInd(TUint32 aService) override;
    void DeregisterByServerInd(TUint32 aValue, const TDesC16& aText) override;
    void RegisterPushIdCnf(TUint32 aResult, TUint32 aCause) override;
    void CallStateChangedInd(const TGuid& aGuid, TUint32 aState, TUint32 aFlags,
                             TUint32 aCause) override;
    void ParticipansListChangedInd(const TGuid& aGuid, TUint32 aCode,
                                   CContactBase& aList) override;
    void HangupInd(const TGuid& aGuid, const TContactItem& aItem) override;
    // The list is const, so the receiver reads the items and can't take them out of the array.
    void GetRecentListInd(bool aFromServer, const RPointerArray<CRecentListItem>& aItems) override;
    void DeleteRecentItemCnf(TUint32 aResult, TUint32 aCause) override;

private:
    COmbrex& iRoot;
};
