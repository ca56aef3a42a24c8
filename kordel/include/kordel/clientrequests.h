// Payloads of the client's requests, which the manager interface builds and
// posts to the manager.
#pragma once

#include "kordel/payloadbase.h"

// ---- Requests without data ----

class CAppExCheckConnectionReq final : public CBase
{
public:
    // The class adds no data to CBase, so the factory is a bare new with no second construction
    // step. The caller receives a raw pointer and owns the object until it hands it over with an
    // envelope.
    static CAppExCheckConnectionReq* NewL() { return new CAppExCheckConnectionReq; }
};

class CAppExClearMissedEventsInd final : public CBase
{
public:
    static CAppExClearMissedEventsInd* NewL() { return new CAppExClearMissedEventsInd; }
};

class CAppExDeleteTokenInd final : public CBase
{
public:
    static CAppExDeleteTokenInd* NewL() { return new CAppExDeleteTokenInd; }
};

class CAppExDeregisterReq final : public CBase
{
public:
    static CAppExDeregisterReq* NewL() { return new CAppExDeregisterReq; }
};

class CAppExGenerateNewTokenInd final : public CBase
{
public:
    static CAppExGenerateNewTokenInd* NewL() { return new CAppExGenerateNewTokenInd; }
};

class CAppExGetAddressReq final : public CBase
{
public:
    static CAppExGetAddressReq* NewL() { return new CAppExGetAddressReq; }
};

class CAppExGetKordelStatusReq final : public CBase
{
public:
    static CAppExGetKordelStatusReq* NewL() { return new CAppExGetKordelStatusReq; }
};

class CAppExGetRecentListInd final : public CBase
{
public:
    static CAppExGetRecentListInd* NewL() { return new CAppExGetRecentListInd; }
};

class CAppExGetVolumeReq final : public CBase
{
public:
    static CAppExGetVolumeReq* NewL() { return new CAppExGetVolumeReq; }
};

class CAppExSendPingToServerInd final : public CBase
{
public:
    static CAppExSendPingToServerInd* NewL() { return new CAppExSendPingToServerInd; }
};

// Fetch the missed events (2170) or mark them read (2172).
class CAppExSetReadMissedEventsInd final : public CBase
{
public:
    // One type serves both ids, and the object has no field to tell them apart. A receiver
    // therefore has to decide between fetching and marking from the envelope id alone.
    static CAppExSetReadMissedEventsInd* NewL() { return new CAppExSetReadMissedEventsInd; }
};

class CPttCancelServiceInd final : public CBase
{
public:
    static CPttCancelServiceInd* NewL() { return new CPttCancelServiceInd; }
};

// ---- Requests with one value ----

class CAppExDeleteAttachmentReq final : public CBase
{
public:
    // By the Symbian convention the trailing L means that the factory may leave; the caller then
    // gets no object and has nothing to delete or post.
    static CAppExDeleteAttachmentReq* NewL(TUint32 aAttachmentId);
    TUint32 iAttachmentId = 0;
};

class CAppExDetachSessionInd final : public CBase
{
public:
    static CAppExDetachSessionInd* NewL(const TGuid& aSession);
    // Held by value and zero-filled by TGuid's own initialiser, so until a session is assigned
    // iSession.IsNull(0) is true.
    TGuid iSession;
};

class CAppExExportTokenInd final : public CBase
{
public:
    static CAppExExportTokenInd* NewL(const TDesC16& aTarget);
    TOwnedText iTarget;
};

class CAppExGetContactsServiceReq final : public CBase
{
public:
    // The operation lower-cases the own address before.
    static CAppExGetContactsServiceReq* NewL(const TDesC16& aOwnAddress);
    // The factory is handed an address that is already in lower case. Code that builds this
    // request without going through the operation has to lower-case the address itself to keep the
    // same form.
    TOwnedText iOwnAddress;
};

class CAppExGotBckgModeInd final : public CBase
{
public:
    static CAppExGotBckgModeInd* NewL(TInt32 aMode);
    // Signed, unlike most of the one-value requests here, so a negative mode keeps its sign on the
    // way to the receiver.
    TInt32 iMode = 0;
};

class CAppExImportTokenInd final : public CBase
{
public:
    static CAppExImportTokenInd* NewL(const TDesC16& aSource);
    TOwnedText iSource;
};

class CAppExMakeGsmCallReq final : public CBase
{
public:
    static CAppExMakeGsmCallReq* NewL(const TDesC16& aNumber);
    TOwnedText iNumber;
};

class CAppExMuteAudioInd final : public CBase
{
public:
    static CAppExMuteAudioInd* NewL(bool aMute);
    bool iMute = false;
};

class CAppExNewAppVersionAvailableRsp final : public CBase
{
public:
    static CAppExNewAppVersionAvailableRsp* NewL(bool aContinueLogin);
    bool iContinueLogin = false;
};

class CAppExRegisterPushIdReq final : public CBase
{
public:
    static CAppExRegisterPushIdReq* NewL(const TDesC16& aPushIds);
    TOwnedText iPushIds;
};

class CAppExSetAudioDirectionInd final : public CBase
{
public:
    static CAppExSetAudioDirectionInd* NewL(TUint32 aDirection);
    TUint32 iDirection = 0;
};

class CAppExSetCardPinInd final : public CBase
{
public:
    static CAppExSetCardPinInd* NewL(const TDesC16& aPin);
    // PINs and passwords in these payloads use TSecretText, where ordinary texts use TOwnedText. A
    // new field for such a value belongs to the same type.
    TSecretText iPin;
};

class CAppExSetOffMsgReadReq final : public CBase
{
public:
    static CAppExSetOffMsgReadReq* NewL(TUint32 aOffMsgId);
    TUint32 iOffMsgId = 0;
};

class CAppExSetTokenPwdInd final : public CBase
{
public:
    static CAppExSetTokenPwdInd* NewL(const TDesC16& aPassword);
    TSecretText iPassword;
};

class CAppExStopPttReq final : public CBase
{
public:
    // The manager interface posts 0xFFFFFFFF.
    static CAppExStopPttReq* NewL(TUint32 aValue);
    // The initial 0 differs from the value that is posted, which has all 32 bits set, so the
    // argument has to reach this field. Read as a signed 32-bit number the posted value would be
    // -1.
    TUint32 iValue = 0;
};

// Unlike the name-and-password answer further down, this one has no accept flag, so a receiver
// finds nothing but the PIN in it.
class CAppExUserAcceptCertWithPinRsp final : public CBase
{
public:
    static CAppExUserAcceptCertWithPinRsp* NewL(const TDesC16& aPin);
    TSecretText iPin;
};

class CAppExVerifyOffMsgSignatureReq final : public CBase
{
public:
    static CAppExVerifyOffMsgSignatureReq* NewL(TUint32 aOffMsgId);
    TUint32 iOffMsgId = 0;
};

class CPttGetSessionsReq final : public CBase
{
public:
    static CPttGetSessionsReq* NewL(bool aReconnect);
    bool iReconnect = false;
};

class CSetAnsweringTimeoutReq final : public CBase
{
public:
    static CSetAnsweringTimeoutReq* NewL(TUint32 aTimeout);
    TUint32 iTimeout = 0;
};

// Answer of the set-answer-flag operation, posted to its caller: whether the
// settings handler was there and took the flag.
class CSetAnswerFlagCnf final : public CBase
{
public:
    static CSetAnswerFlagCnf* NewL(bool aStored);
    // False covers two cases that the caller cannot tell apart from this payload: there was no
    // settings handler, or the handler did not take the flag.
    bool iStored = false;
};

// ---- Requests with several values ----

class CAppExCallHangUpC2SReq final : public CBase
{
public:
    static CAppExCallHangUpC2SReq* NewL(const TGuid& aSession, TUint32 aValue);
    TGuid iSession;
    TUint32 iValue = 0;
};

class CAppExChangePasswordReq final : public CBase
{
public:
    // Both arguments have the same type, so the compiler does not notice when they are swapped;
    // the old password comes first. ConstructL is public here, which lets a caller refill an
    // existing object as well.
    static CAppExChangePasswordReq* NewL(const TDesC16& aOldPassword, const TDesC16& aNewPassword);
    // Replaces both texts.
    void ConstructL(const TDesC16& aOldPassword, const TDesC16& aNewPassword);
    TSecretText iOldPassword;
    TSecretText iNewPassword;
};

class CAppExChangePinReq final : public CBase
{
public:
    static CAppExChangePinReq* NewL(const TDesC16& aOldPin, const TDesC16& aNewPin, bool aFlag);
    TSecretText iOldPin;
    TSecretText iNewPin;
    bool iFlag = false;
};

class CAppExClientInviteReq final : public CBase
{
public:
    // The numbers start at 2, so the initial 0 of iInviteKind matches none of the kinds. The
    // factory takes a plain TUint32: ENewCall converts to 2 without a cast, but a number outside
    // the enum compiles just as well.
    enum TInviteKind : TUint32
    {
        ENewCall = 2,
        EJoinCall = 3,
        EInviteToCall = 4,
    };
    static CAppExClientInviteReq* NewL(const TGuid& aSession,
                                       const RPointerArray<HBufC16>& aAddresses,
                                       const TDesC16& aText, TUint32 aInviteKind);
    TGuid iSession;
    RTextList iAddresses;
    TOwnedText iText;
    TUint32 iInviteKind = 0;
};

class CAppExDeleteOffMsgReq final : public CBase
{
public:
    // The manager interface posts 0xFFFFFFFF as the first value.
    static CAppExDeleteOffMsgReq* NewL(TUint32 aValue, const TIdList& aOffMsgIds, bool aFlag);
    TUint32 iValue = 0;
    // Null until a list is assigned, which is a different state from an empty list. The unique_ptr
    // also removes the implicit copy constructor, so the request is passed on by pointer and not
    // duplicated by value.
    std::unique_ptr<TIdList> iOffMsgIds;
    bool iFlag = false;
};

class CAppExDeleteRecentItemReq final : public CBase
{
public:
    static CAppExDeleteRecentItemReq* NewL(const TIdList64& aItemIds);
    // Recent-list items have 64-bit ids, as in CAppExRecentListReadInd, while offline messages use
    // 32-bit ones. The two list types must not be mixed: cut to 32 bits, item 0x100000001 would
    // become 1 and name another entry.
    std::unique_ptr<TIdList64> iItemIds;
};

class CAppExDeleteUnsendOffMsgReq final : public CBase
{
public:
    static CAppExDeleteUnsendOffMsgReq* NewL(const TIdList& aOffMsgIds);
    std::unique_ptr<TIdList> iOffMsgIds;
};

class CAppExDownloadAttachmentReq final : public CBase
{
public:
    static CAppExDownloadAttachmentReq* NewL(TUint32 aAttachmentId, const TDesC16& aTargetPath);
    TUint32 iAttachmentId = 0;
    TOwnedText iTargetPath;
};

// A certificate by offline-message id (kind 0) or by reserved certificate id
// (kind 1); the id that the kind does not name is not set.
class CAppExGetCertificateReq final : public CBase
{
public:
    enum TKind : TUint32
    {
        EByMsgId = 0,
        EByCertificateId = 1,
    };
    // Two named factories are needed because both take a TUint32 and a bool; overloads of one NewL
    // could not be told apart. For example, NewByCertificateIdL(7, true) stands for certificate id
    // 7, kind 1 and a set flag, with the message id left at 0.
    static CAppExGetCertificateReq* NewByMsgIdL(TUint32 aOffMsgId, bool aFlag);
    static CAppExGetCertificateReq* NewByCertificateIdL(TUint32 aCertificateId, bool aFlag);
    TUint32 iOffMsgId = 0;
    TUint32 iCertificateId = 0;
    // Read this before either id. The initial 0 equals EByMsgId, so an object that no factory has
    // filled looks like a request for message 0.
    TUint32 iKind = 0;
    bool iFlag = false;
};

class CAppExInitializePttInd final : public CBase
{
public:
    // The fourth text is lower-cased after the copy.
    static CAppExInitializePttInd* NewL(TUint32 aValue1, TUint32 aValue2, TUint32 aValue3,
                                        const TDesC16& aText1, const TDesC16& aText2,
                                        const TDesC16& aText3, const TDesC16& aText4,
                                        const TDesC16& aText5, const TDesC16& aText6);
    TUint32 iValue1 = 0;
    TUint32 iValue2 = 0;
    TUint32 iValue3 = 0;
    TOwnedText iText1;
    TOwnedText iText2;
    TOwnedText iText3;
    // Holds the lower-case form, while the caller's own text keeps its case. Compare it with
    // lower-case text, or equal values may seem to differ.
    TOwnedText iText4;
    TOwnedText iText5;
    TOwnedText iText6;
};

class CAppExLoginProtocolServiceReq final : public CBase
{
public:
    // The operation lower-cases the login address before.
    static CAppExLoginProtocolServiceReq* NewL(const TDesC16& aLoginAddress, bool aFlag,
                                               const TDesC16& aPushIds);
    // Arrives in lower case from the operation, in contrast to the fourth text of
    // CAppExInitializePttInd, which is converted after it has been copied.
    TOwnedText iLoginAddress;
    bool iFlag = false;
    TOwnedText iPushIds;
};

class CAppExRecentListReadInd final : public CBase
{
public:
    static CAppExRecentListReadInd* NewL(TUint64 aItemId);
    TUint64 iItemId = 0;
};

// The layout of session data in both directions: the client's data for the
// server and, with the same fields, the server's data for the client. Note
// that the recipient list is the third argument but the last field.
class CSendDataPayload : public CBase
{
public:
    TGuid iSession;
    TOwnedText iSender;
    TOwnedText iContentType;
    TUint32 iValueA = 0;
    TOwnedText iText;
    TUint32 iValueB = 0;
    TOwnedText iSecondText;
    TOwnedBytes iData;
    RTextList iRecipients;

protected:
    // Protected, so that outside code cannot refill a payload and a derived class's factory does
    // the filling. A new field has to be added here and in the parameter list of such a factory,
    // which repeats these nine arguments in the same order.
    void ConstructL(const TGuid& aSession, const TDesC16& aSender,
                    const RPointerArray<HBufC16>& aRecipients, const TDesC16& aContentType,
                    TUint32 aValueA, const TDesC16& aText, TUint32 aValueB,
                    const TDesC16& aSecondText, const TDesC8& aData);
};

// Adds no fields to the base; the separate type is what marks the data as going from the client
// towards the server.
class CAppExSendDataMtSInd final : public CSendDataPayload
{
public:
    static CAppExSendDataMtSInd* NewL(const TGuid& aSession, const TDesC16& aSender,
                                      const RPointerArray<HBufC16>& aRecipients,
                                      const TDesC16& aContentType, TUint32 aValueA,
                                      const TDesC16& aText, TUint32 aValueB,
                                      const TDesC16& aSecondText, const TDesC8& aData);
};

class CAppExSendOffMsgReq final : public CBase
{
public:
    // The send time is stored capped.
    static CAppExSendOffMsgReq* NewL(const RPointerArray<HBufC16>& aRecipients,
                                     const TDesC16& aBody, TUint32 aStatus,
                                     const RPointerArray<HBufC16>& aSecondList,
                                     const TIdList& aIds, const STimeData& aSendTime);
    RTextList iRecipients;
    TOwnedText iBody;
    TUint32 iStatus = 0;
    RTextList iSecondList;
    std::unique_ptr<TIdList> iIds;
    // May differ from the time that was passed in, since it is capped on the way; do not expect to
    // read back the exact argument.
    STimeData iSendTime;
};

class CAppExSendTextMsgInd final : public CBase
{
public:
    static CAppExSendTextMsgInd* NewL(const TDesC8& aUtf8Text, const TGuid& aSession,
                                      const RPointerArray<HBufC16>& aAddresses);
    // Bytes and not UTF-16 units, so its length is no character count: "é" is one unit in a 16-bit
    // text but takes two bytes here.
    TOwnedBytes iUtf8Text;
    TGuid iSession;
    RTextList iAddresses;
};

class CAppExServerInviteRsp final : public CBase
{
public:
    // Note the order: the session comes first here, the flag first among
    // the fields.
    static CAppExServerInviteRsp* NewL(const TGuid& aSession, bool aAccept, TUint32 aValue);
    // Starts as a refusal. In the factory call, swapping the flag and the value still compiles,
    // because bool and TUint32 convert into each other: a value of 5 would arrive as true, and
    // true as 1.
    bool iAccept = false;
    TGuid iSession;
    TUint32 iValue = 0;
};

class CAppExSetPresenceStatusInd final : public CBase
{
public:
    // The operation lower-cases the own address before.
    static CAppExSetPresenceStatusInd* NewL(const TDesC16& aOwnAddress, TUint32 aPresence);
    TOwnedText iOwnAddress;
    TUint32 iPresence = 0;
};

class CAppExSetVolumeInd final : public CBase
{
public:
    static CAppExSetVolumeInd* NewL(TInt32 aVolume, bool aStore);
    TInt32 iVolume = 0;
    bool iStore = false;
};

class CAppExSubscribeToNotificationsInd final : public CBase
{
public:
    static CAppExSubscribeToNotificationsInd* NewL(TUint32 aType, bool aFlag);
    TUint32 iType = 0;
    bool iFlag = false;
};

class CAppExUploadAttachmentReq final : public CBase
{
public:
    static CAppExUploadAttachmentReq* NewL(const TDesC16& aFilePath, TUint32 aValue,
                                           TUint64 aValue64);
    TOwnedText iFilePath;
    TUint32 iValue = 0;
    // Wider than the value before it. Exchanging the two arguments would narrow this one without
    // an error, and 0x100000000 would become 0.
    TUint64 iValue64 = 0;
};

class CAppExUserAcceptCertWithNamePasswRsp final : public CBase
{
public:
    static CAppExUserAcceptCertWithNamePasswRsp* NewL(const TDesC16& aPassword, bool aAccept);
    TSecretText iPassword;
    // Initially false, so acceptance has to be stated; a password in the object does not by itself
    // mean that the certificate is accepted.
    bool iAccept = false;
};

class CAppExUserLeftSessionReq final : public CBase
{
public:
    static CAppExUserLeftSessionReq* NewL(const TGuid& aSession, bool aFlag, TUint32 aValue);
    TGuid iSession;
    bool iFlag = false;
    TUint32 iValue = 0;
};

class CAppExUserPreferencesMtSReq final : public CBase
{
public:
    static CAppExUserPreferencesMtSReq* NewL(TUint32 aKind, const TDesC16& aText1,
                                             const TDesC16& aText2);
    // Makes a new request from an existing one, which it takes by const reference and does not
    // consume. The source stays with its owner, who remains responsible for deleting it.
    static CAppExUserPreferencesMtSReq* NewL(const CAppExUserPreferencesMtSReq& aOther);
    TUint32 iKind = 0;
    TOwnedText iText1;
    TOwnedText iText2;
};
