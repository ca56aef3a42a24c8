// The manager interface (query id 0x3000): everything the object model asks
// of the manager. Most operations build the payload of one envelope and post
// it to the manager, with the caller's handler as sender; the work happens
// later in the manager's dispatch. Operations run in the caller's thread,
// which also runs the manager's scheduler.
#pragma once

#include "kordel/guid.h"
#include "kordel/ivoid.h"
#include "kvcommon/des.h"
#include "tardel/arrays.h"

class MEnvelopeHandler;
class MHorlo;
class MOffMsg;
class MAttachmentTransfer;
class MKordelGps;
class MMissedEvents;

using RAddressList = RPointerArray<HBufC16>;

class MPttManager : public IVoid
{
public:
    virtual void StopPttL(MEnvelopeHandler* aCaller) = 0;
    virtual void GetContactsL(MEnvelopeHandler* aCaller, const TDesC16& aOwnAddress) = 0;
    virtual void DeregisterL(MEnvelopeHandler* aCaller) = 0;
    // Lower-cases the caller's addresses in place.
    virtual void ClientInviteL(MEnvelopeHandler* aCaller, const TGuid* aSession,
                               RAddressList& aInvited, const TDesC16& aText,
                               TUint32 aInviteKind) = 0;
    virtual void UserLeftSessionL(MEnvelopeHandler* aCaller, const TGuid* aSession, TBool aFlag,
                                  TUint32 aValue) = 0;
    // Lower-cases the caller's recipients in place; aUnused is not carried.
    virtual void SendDataMtSL(MEnvelopeHandler* aCaller, const TGuid* aSession,
                              const TDesC16& aSender, RAddressList& aRecipients,
                              const TDesC16& aContentType, TUint32 aValueA, TUint32 aUnused,
                              const TDesC16& aText, TUint32 aValueB, const TDesC16& aSecondText,
                              const TDesC8& aData) = 0;
    // Lower-cases the caller's addresses in place.
    virtual void SendTextMsgL(MEnvelopeHandler* aCaller, const TDesC16& aMessage,
                              const TGuid* aSession, RAddressList& aAddresses) = 0;
    // The reconnect request (true) works only while the user is online.
    virtual void GetSessionsL(MEnvelopeHandler* aCaller, TBool aReconnect) = 0;
    virtual void SetVolumeL(MEnvelopeHandler* aCaller, TInt32 aVolume, TBool aStore) = 0;
    virtual void GetVolumeL(MEnvelopeHandler* aCaller) = 0;
    virtual void MuteAudioL(MEnvelopeHandler* aCaller, TBool aMute) = 0;
    virtual void InitializePttL(MEnvelopeHandler* aCaller, TInt32 aVolume, TInt32 aAnswerFlag,
                                TUint32 aAnsweringTimeout, const TDesC16& aText1,
                                const TDesC16& aText2, const TDesC16& aText3,
                                const TDesC16& aText4, const TDesC16& aText5,
                                const TDesC16& aText6) = 0;
    virtual void CancelServiceL(MEnvelopeHandler* aCaller) = 0;
    // Stores the flag in the settings and answers 2047 to the caller at once.
    virtual void SetAnswerFlagL(MEnvelopeHandler* aCaller, TUint32 aValue) = 0;
    virtual void ServerInviteRspL(MEnvelopeHandler* aCaller, const TGuid* aSession,
                                  TBool aAccept, TUint32 aValue) = 0;
    virtual void SetAnsweringTimeoutL(MEnvelopeHandler* aCaller, TUint32 aTimeout) = 0;
    virtual void ChangePasswordL(MEnvelopeHandler* aCaller, const TDesC16& aOld,
                                 const TDesC16& aNew) = 0;
    // A full reset, in the manager's own name.
    virtual void ResetL(MEnvelopeHandler* aCaller) = 0;
    virtual void SetAudioDirectionL(MEnvelopeHandler* aCaller, TInt32 aDirection) = 0;
    virtual void SetGsmCallStateL(MEnvelopeHandler* aCaller, TInt32 aState) = 0;
    virtual void SetIapL(MEnvelopeHandler* aCaller, TUint32 aAccessPoint) = 0;
    virtual void SetPresenceStatusL(MEnvelopeHandler* aCaller, const TDesC16& aOwnAddress,
                                    TUint32 aStatus) = 0;
    virtual void MakeGsmCallL(MEnvelopeHandler* aCaller, const TDesC16& aNumber) = 0;
    virtual void DetachSessionL(MEnvelopeHandler* aCaller, const TGuid* aSession) = 0;
    virtual void LoginProtocolServiceL(MEnvelopeHandler* aCaller, const TDesC16& aLoginAddress,
                                       TBool aFlag, const TDesC16& aPushIds) = 0;
    virtual void UserAcceptCertWithNamePasswL(MEnvelopeHandler* aCaller,
                                              const TDesC16& aPassword, TBool aAccept) = 0;
    virtual void UserAcceptCertWithPinL(MEnvelopeHandler* aCaller, const TDesC16& aPin) = 0;
    virtual void ChangePinL(MEnvelopeHandler* aCaller, const TDesC16& aOld, const TDesC16& aNew,
                            TBool aFlag) = 0;
    virtual void GetAddressL(MEnvelopeHandler* aCaller) = 0;
    // Null before the device start-up made the timer task.
    virtual MHorlo* GetHorlo() = 0;
    virtual void NewAppVersionAvailableRspL(MEnvelopeHandler* aCaller, TBool aContinue) = 0;
    virtual void SendPingToServerL(MEnvelopeHandler* aCaller) = 0;
    // Writes the busy mask through aCausality when it is not null.
    virtual void SubscribeToNotificationsL(MEnvelopeHandler* aCaller, TUint32 aType,
                                           TUint32* aCausality, TBool aFlag) = 0;
    virtual void GotBckgModeL(MEnvelopeHandler* aCaller, TInt32 aMode) = 0;
    virtual void CheckConnectionL(MEnvelopeHandler* aCaller) = 0;
    // Does nothing.
    virtual void ReservedRequestL(MEnvelopeHandler* aCaller, TUint32 aValue) = 0;
    virtual void UserPreferencesMtSL(MEnvelopeHandler* aCaller, TUint32 aKind,
                                     const TDesC16& aText1, const TDesC16& aText2) = 0;
    // Splits a login address at once; the texts are new and the caller's.
    virtual TBool CheckAddressL(const TDesC16& aAddress, HBufC16** aUser, HBufC16** aHost,
                                TUint16& aPort) = 0;
    virtual void RegisterPushIdL(MEnvelopeHandler* aCaller, const TDesC16& aPushIds) = 0;
    virtual void CallHangUpC2SL(MEnvelopeHandler* aCaller, const TGuid* aSession,
                                TUint32 aValue) = 0;
    virtual void GetKordelStatusL(MEnvelopeHandler* aCaller) = 0;
    virtual void GetRecentListL(MEnvelopeHandler* aCaller) = 0;
    virtual void RecentListReadL(MEnvelopeHandler* aCaller, TUint64 aItemId) = 0;
    virtual void DeleteRecentItemL(MEnvelopeHandler* aCaller,
                                   const CArrayFixFlat<TUint64>& aItemIds) = 0;
    // The sub-interfaces; never null.
    virtual MOffMsg* GetOffMsg() = 0;
    // The offline-message box's client interface, null without a box.
    virtual IVoid* GetMemMsgBox() = 0;
    virtual MAttachmentTransfer* GetAttachmentTransfer() = 0;
    virtual MKordelGps* GetKordelGps() = 0;
    virtual MMissedEvents* GetMissedEvents() = 0;

protected:
    ~MPttManager() = default;
};
