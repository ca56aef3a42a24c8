// What the client application implements to hear the engine's events. The
// operations stand in the order the client's implementation must follow,
// including those that nothing calls.
#pragma once

#include <string>
#include <vector>

#include "kordel/contactitem.h"
#include "kordel/missedevent.h"
#include "kordel/recentlistitem.h"

// Declared by name only, since the observer passes these types as pointers and needs no definition
// of them.
class IMOMContactList;
class IMOMSession;
class MCryptoHost;

using TByteString = std::vector<unsigned char>;

// Every operation is pure, so the client must define them all before it can create an observer.
// Texts, byte strings and id lists come as const references; a client that needs them after the
// call returns has to copy them.
class IMOMKordelObserver
{
public:
    // The user's contact list, refilled with the received one.
    virtual void GetContactsServiceCnf(IMOMContactList* aList) = 0;
    // Holds a place in the order of virtual functions. Removing it would move every later
    // operation up by one for a client built against the present order.
    virtual void Unused1() = 0;
    virtual void BootKordelRsp(MCryptoHost* aCryptoHost) = 0;
    // Only for a session that did not exist yet.
    virtual void ServerInviteInd(IMOMSession* aSession, TUint32 aKind, IMOMContactItem* aInviter,
                                 const std::string& aName) = 0;
    // The parameters are part of what the client overrides, so they have to match although nothing
    // calls the operation.
    virtual void Unused2(const std::string& aText, TUint32 aFirst, TUint32 aSecond) = 0;
    virtual void ConnectionStateChangedInd(TUint32 aState, TUint32 aValue,
                                           const std::string& aAddress, TUint16 aPort,
                                           const std::string& aText) = 0;
    virtual void PttCardStateInd(TUint32 aState) = 0;
    virtual void Unused3() = 0;
    virtual void Unused4() = 0;
    virtual void GetVolumeCnf(TUint32 aVolume) = 0;
    virtual void SetControlFlagsInd(TUint32 aKind, bool aEnabled, const std::string& aText) = 0;
    virtual void ChangePasswordCnf(TUint32 aResult, TUint32 aCause) = 0;
    virtual void LoginProtocolServiceCnf(const std::string& aText, TUint32 aResult,
                                         TUint32 aCause, const std::string& aSecondText) = 0;
    // The byte strings carry their own length, so a zero byte inside one is data and not its end.
    // The first three have the same type, so the compiler does not notice when they are swapped.
    virtual void UserAcceptCertWithNamePasswInd(const TByteString& aFirst,
                                                const TByteString& aSecond,
                                                const TByteString& aThird,
                                                const TByteString& aCells,
                                                const std::string& aCellLabel,
                                                const std::string& aCellValue,
                                                MCryptoHost* aCryptoHost) = 0;
    virtual void UserAcceptCertWithPinInd(TUint32 aValue) = 0;
    virtual void ChangePinCnf(TUint32 aResult, TUint32 aCause) = 0;
    virtual void GetAddressCnf(TUint32 aResult, TUint32 aCause, const std::string& aAddress) = 0;
    // Names the message by id, so a client with several messages under way can tell which one the
    // result belongs to.
    virtual void SendOffMsgCnf(TUint32 aOffMsgId, TUint32 aValue, TUint32 aResult,
                               TUint32 aCause) = 0;
    // A single result and cause stand for the whole list of ids; there is no separate outcome for
    // each message.
    virtual void DeleteOffMsgCnf(const std::vector<TUint32>& aIds, TUint32 aResult,
                                 TUint32 aCause) = 0;
    virtual void DeliverOffMsgInd(TUint32 aOffMsgId) = 0;
    virtual void StatusReportOffMsgStMInd(TUint32 aOffMsgId, TUint32 aStatus) = 0;
    virtual void GetOffMsgInd(TUint32 aOffMsgId, TUint32 aFirst, TUint32 aSecond, bool aFlag) = 0;
    virtual void OffMsgsTokenStateInd(TUint32 aKind, TUint32 aState) = 0;
    virtual void VerifyOffMsgSignatureCnf(TUint32 aOffMsgId, TUint32 aStatus) = 0;
    // Has no result or cause parameter, so the client can judge the outcome only from the byte
    // strings it receives.
    virtual void GetCertificateByMsgIdCnf(TUint32 aOffMsgId, const TByteString& aFirst,
                                          const TByteString& aSecond,
                                          const TByteString& aThird) = 0;
    // The id comes last here but first in GetCertificateByMsgIdCnf, and it names a certificate,
    // not a message.
    virtual void GetCertificateByRIDCnf(const TByteString& aFirst, const TByteString& aSecond,
                                        const TByteString& aThird, TUint32 aCertificateId) = 0;
    virtual void NewAppVersionAvailableInd(const std::string& aText) = 0;
    virtual void UnsendAddMsgInd(TUint32 aOffMsgId) = 0;
    virtual void RemoveUnsendOffMsgInd(TUint32 aOffMsgId) = 0;
    // The attachment arrives as a plain IVoid, so the client has to obtain the concrete interface
    // before it can read anything from it.
    virtual void UpdateAttachmentsInd(const std::vector<TUint32>& aIds, TUint32 aKind,
                                      TUint32 aAttachmentId, IVoid* aAttachment) = 0;
    virtual void MissedEventsChangedInd(TUint32 aValue) = 0;
    // The client owns the copies and frees each with DeleteMissedEventStM.
    virtual void GetMissedEventsRsp(const std::vector<IMOMMissedEventStM*>& aEvents) = 0;
    virtual void MyPresenceStatusStMInd(TUint32 aPresence) = 0;
    virtual void BckgModeNtfInd(TUint32 aKind, TUint32 aMask) = 0;
    virtual void ServerSignalInd() = 0;
    virtual void DeregisterByServerInd(TUint32 aValue, const std::string& aText) = 0;
    virtual void RegisterPushIdCnf(TUint32 aResult, TUint32 aCause) = 0;
    virtual void AcquireWakelockInd(TUint32 aService) = 0;
    virtual void ReleaseWakelockInd(TUint32 aService) = 0;
    // The items are valid during the call only.
    virtual void GetRecentListInd(bool aFromServer,
                                  const std::vector<IMOMRecentListItem*>& aItems) = 0;
    // Carries no item ids, so the client has to remember which deletion it asked for.
    virtual void DeleteRecentItemCnf(TUint32 aResult, TUint32 aCause) = 0;

protected:
    // Keeps the engine from deleting the client's observer through this type. The client owns it
    // and must keep it alive as long as it is registered.
    ~IMOMKordelObserver() = default;
};
