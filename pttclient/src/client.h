// The client application's side of the engine: it hears every event of the
// object model, answers the login's questions, keeps what the commands wait
// for and prints what happens.
#pragma once

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "ombrex/ombrex.h"
#include "ombrex/session.h"

struct TOptions;

class CClient final : public IMOMKordelObserver, public IMOMSessionObserver
{
public:
    explicit CClient(const TOptions& aOptions);

    // What the commands wait for.
    bool iBooted = false;
    bool iLoginAnswered = false;
    TUint32 iLoginResult = 0;
    TUint32 iLoginCause = 0;
    bool iContactsAnswered = false;
    // Whether the next contact list is printed (the engine also refreshes
    // it on its own).
    bool iShowContacts = false;
    bool iDeregistered = false;
    TUint32 iConnectionState = 0;
    // The services that gave the engine's wakelock back, in order: the end
    // of a request that has no answer of its own, such as the logout. Each
    // is kept, since several may come between two looks.
    std::vector<TUint32> iReleased;
    IMOMSession* iIncoming = nullptr;
    IMOMSession* iCall = nullptr;
    TInt32 iCallState = -1;
    TInt32 iCallCause = 0;
    bool iInviteAnswered = false;
    TInt32 iInviteResult = 0;
    TInt32 iInviteCause = 0;
    // Offline messages: the answers to sending and what arrived.
    std::vector<TUint32> iSent;
    std::vector<TUint32> iSendFailures;
    std::vector<TUint32> iArrived;
    std::vector<TUint32> iReports;
    std::vector<TUint32> iVerified;
    std::vector<TUint32> iDownloaded;
    std::vector<TUint32> iTransferFailures;
    // The offline-message token's last state (0 before the engine said).
    TUint32 iTokenState = 0;
    // Each attachment's transfer as last reported, by the id reported.
    struct TTransfer
    {
        TUint32 iState = 0;
        TUint32 iProgress = 0;
        TUint32 iCause = 0;
    };
    std::map<TUint32, TTransfer> iTransfers;
    bool iMissedAnswered = false;
    bool iRecentAnswered = false;
    bool iDeleteAnswered = false;

    void SetRoot(IMOmbrex* aRoot) noexcept { iRoot = aRoot; }
    // Prints a line on standard output (events, results) or on standard
    // error (failures).
    void Say(const std::string& aLine) const;
    void Fail(const std::string& aLine) const;

    // IMOMKordelObserver
    void GetContactsServiceCnf(IMOMContactList* aList) override;
    void Unused1() override {}
    void BootKordelRsp(MCryptoHost* aCryptoHost) override;
    void ServerInviteInd(IMOMSession* aSession, TUint32 aKind, IMOMContactItem* aInviter,
                         const std::string& aName) override;
    void Unused2(const std::string&, TUint32, TUint32) override {}
    void ConnectionStateChangedInd(TUint32 aState, TUint32 aValue, const std::string& aAddress,
                                   TUint16 aPort, const std::string& aText) override;
    void PttCardStateInd(TUint32 aState) override;
    void Unused3() override {}
    void Unused4() override {}
    void GetVolumeCnf(TUint32) override {}
    void SetControlFlagsInd(TUint32, bool, const std::string&) override {}
    void ChangePasswordCnf(TUint32 aResult, TUint32 aCause) override;
    void LoginProtocolServiceCnf(const std::string& aText, TUint32 aResult, TUint32 aCause,
                                 const std::string& aSecondText) override;
    void UserAcceptCertWithNamePasswInd(const TByteString&, const TByteString&,
                                        const TByteString&, const TByteString&,
                                        const std::string&, const std::string&,
                                        MCryptoHost*) override;
    void UserAcceptCertWithPinInd(TUint32 aValue) override;
    void ChangePinCnf(TUint32 aResult, TUint32 aCause) override;
    void GetAddressCnf(TUint32, TUint32, const std::string&) override {}
    void SendOffMsgCnf(TUint32 aOffMsgId, TUint32 aValue, TUint32 aResult,
                       TUint32 aCause) override;
    void DeleteOffMsgCnf(const std::vector<TUint32>& aIds, TUint32 aResult,
                         TUint32 aCause) override;
    void DeliverOffMsgInd(TUint32 aOffMsgId) override;
    void StatusReportOffMsgStMInd(TUint32 aOffMsgId, TUint32 aStatus) override;
    void GetOffMsgInd(TUint32 aOffMsgId, TUint32 aFirst, TUint32 aSecond, bool aFlag) override;
    void OffMsgsTokenStateInd(TUint32 aKind, TUint32 aState) override;
    void VerifyOffMsgSignatureCnf(TUint32 aOffMsgId, TUint32 aStatus) override;
    void GetCertificateByMsgIdCnf(TUint32, const TByteString&, const TByteString&,
                                  const TByteString&) override {}
    void GetCertificateByRIDCnf(const TByteString&, const TByteString&, const TByteString&,
                                TUint32) override {}
    void NewAppVersionAvailableInd(const std::string& aText) override;
    void UnsendAddMsgInd(TUint32) override {}
    void RemoveUnsendOffMsgInd(TUint32) override {}
    void UpdateAttachmentsInd(const std::vector<TUint32>& aIds, TUint32 aKind,
                              TUint32 aAttachmentId, IVoid* aAttachment) override;
    void MissedEventsChangedInd(TUint32 aValue) override;
    void GetMissedEventsRsp(const std::vector<IMOMMissedEventStM*>& aEvents) override;
    void MyPresenceStatusStMInd(TUint32 aPresence) override;
    void BckgModeNtfInd(TUint32, TUint32) override {}
    void ServerSignalInd() override {}
    void DeregisterByServerInd(TUint32 aValue, const std::string& aText) override;
    void RegisterPushIdCnf(TUint32, TUint32) override {}
    void AcquireWakelockInd(TUint32) override {}
    void ReleaseWakelockInd(TUint32 aService) override { iReleased.push_back(aService); }
    void GetRecentListInd(bool aFromServer,
                          const std::vector<IMOMRecentListItem*>& aItems) override;
    void DeleteRecentItemCnf(TUint32 aResult, TUint32 aCause) override;

    // IMOMSessionObserver
    void InviteConfirmed(TInt32 aResult, TInt32 aCause, TInt32 aNumber,
                         const std::string& aText) override;
    void StateChanged(TInt32 aState, TInt32 aFlags, TInt32 aCause) override;
    void ParticipantsChanged(TInt32 aCode, std::vector<IMOMContactItem*> aItems) override;

private:
    const TOptions& iOptions;
    IMOmbrex* iRoot = nullptr;
    int iPinAsked = 0;
};

// The login answer's cause in words.
std::string LoginFailure(TUint32 aCause);
// A state of the offline-message token in words.
std::string TokenState(TUint32 aState);
// Whether the token state ends its set-up for good (ready or failed).
bool TokenSetUpEnded(TUint32 aState);
// An attachment's transfer state in words.
std::string TransferState(TUint32 aState, TUint32 aCause);
// A call's refusal in words.
std::string CallFailure(TInt32 aResult, TInt32 aCause);
