// Payloads of the answers and events that the manager, its services and its
// agents post to the client's observer handler.
#pragma once

#include "kordel/clientrequests.h"
#include "kordel/contactitem.h"
#include "kordel/itemlist.h"
#include "kordel/missedevent.h"
#include "kordel/payloadbase.h"
#include "kvcommon/cryptohost.h"

class IVoid;

// ---- Without data ----

class CAppExStopPttCnf final : public CBase
{
public:
    static CAppExStopPttCnf* NewL() { return new CAppExStopPttCnf; }
};

class CAppExDownloadAttachmentCnf final : public CBase
{
public:
    static CAppExDownloadAttachmentCnf* NewL() { return new CAppExDownloadAttachmentCnf; }
};

// ---- One value ----

class CAppExCheckConnectionCnf final : public CBase
{
public:
    static CAppExCheckConnectionCnf* NewL(bool aOk);
    bool iOk = false;
};

class CAppExDeliverOffMsgInd final : public CBase
{
public:
    static CAppExDeliverOffMsgInd* NewL(TUint32 aOffMsgId);
    TUint32 iOffMsgId = 0;
};

class CAppExGetKordelStatusCnf final : public CBase
{
public:
    static CAppExGetKordelStatusCnf* NewL(TUint32 aUserState);
    TUint32 iUserState = 0;
};

class CAppExMissedEventsChangedInd final : public CBase
{
public:
    static CAppExMissedEventsChangedInd* NewL(TUint32 aValue);
    TUint32 iValue = 0;
};

class CAppExMyPresenceStatusStMInd final : public CBase
{
public:
    static CAppExMyPresenceStatusStMInd* NewL(TUint32 aPresence);
    TUint32 iPresence = 0;
};

class CAppExNewAppVersionAvailableInd final : public CBase
{
public:
    static CAppExNewAppVersionAvailableInd* NewL(const TDesC16& aText);
    TOwnedText iText;
};

class CAppExPttCardStateInd final : public CBase
{
public:
    static CAppExPttCardStateInd* NewL(TUint32 aCardState);
    TUint32 iCardState = 0;
};

class CAppExRemoveUnsendOffMsgInd final : public CBase
{
public:
    static CAppExRemoveUnsendOffMsgInd* NewL(TUint32 aOffMsgId);
    TUint32 iOffMsgId = 0;
};

class CAppExUnsendAddMsgInd final : public CBase
{
public:
    static CAppExUnsendAddMsgInd* NewL(TUint32 aOffMsgId);
    TUint32 iOffMsgId = 0;
};

// ---- (result, cause) and (ok, cause) answers ----

class CAppExChangePasswordCnf final : public CResultCausePayload
{
public:
    static CAppExChangePasswordCnf* NewL(TUint32 aResult, TUint32 aCause)
    {
        return NewResultL<CAppExChangePasswordCnf>(aResult, aCause);
    }
};

class CAppExChangePinCnf final : public CResultCausePayload
{
public:
    static CAppExChangePinCnf* NewL(TUint32 aResult, TUint32 aCause)
    {
        return NewResultL<CAppExChangePinCnf>(aResult, aCause);
    }
};

class CAppExDeleteRecentItemCnf final : public CResultCausePayload
{
public:
    static CAppExDeleteRecentItemCnf* NewL(TUint32 aResult, TUint32 aCause)
    {
        return NewResultL<CAppExDeleteRecentItemCnf>(aResult, aCause);
    }
};

class CAppExDeleteTokenRsp final : public COkCausePayload
{
public:
    static CAppExDeleteTokenRsp* NewL(bool aOk, TUint32 aCause)
    {
        return NewOkL<CAppExDeleteTokenRsp>(aOk, aCause);
    }
};

class CAppExExportTokenRsp final : public COkCausePayload
{
public:
    static CAppExExportTokenRsp* NewL(bool aOk, TUint32 aCause)
    {
        return NewOkL<CAppExExportTokenRsp>(aOk, aCause);
    }
};

class CAppExImportTokenRsp final : public COkCausePayload
{
public:
    static CAppExImportTokenRsp* NewL(bool aOk, TUint32 aCause)
    {
        return NewOkL<CAppExImportTokenRsp>(aOk, aCause);
    }
};

// ---- Several values ----

class CAppExAcquireWakelockInd final : public CBase
{
public:
    static CAppExAcquireWakelockInd* NewL(TUint32 aServiceNumber, TUint32 aCount,
                                          TUint32 aSequence);
    // The two digits of the 'PTnn' id that took or released the lock.
    TUint32 iServiceNumber = 0;
    // 1 when taken (2185), 0 when released (2186).
    TUint32 iCount = 0;
    TUint32 iSequence = 0;
};

class CAppExBckgModeNtfInd final : public CBase
{
public:
    static CAppExBckgModeNtfInd* NewL(TUint32 aKind, TUint32 aMask);
    // (1, 0) idle; (2, busy mask of bits 1, 2, 4 and 8) busy.
    TUint32 iKind = 0;
    TUint32 iMask = 0;
};

class CAppExCallStateChangedInd final : public CBase
{
public:
    // Note the order: the session is the first argument but the third field.
    static CAppExCallStateChangedInd* NewL(const TGuid& aSession, TUint32 aValueA,
                                           TUint32 aValueB, TUint32 aValueC);
    TUint32 iValueA = 0;
    TUint32 iValueB = 0;
    TGuid iSession;
    TUint32 iValueC = 0;
};

class CAppExClientInviteCnf final : public CBase
{
public:
    // A null aItems gives an empty list.
    static CAppExClientInviteCnf* NewL(TUint32 aResult, TUint32 aCause, const TGuid& aSession,
                                       const TDesC16& aTextA, TUint32 aValueA,
                                       const TDesC16& aTextB, TUint32 aValueB,
                                       const TDesC16& aTextC, TUint32 aValueC,
                                       const CPttItemList* aItems);
    TUint32 iResult = 0;
    TUint32 iCause = 0;
    TGuid iSession;
    TOwnedText iTextA;
    TUint32 iValueA = 0;
    TOwnedText iTextB;
    TUint32 iValueB = 0;
    TOwnedText iTextC;
    TUint32 iValueC = 0;
    std::unique_ptr<CPttItemList> iItems;
};

class CAppExConnectionStateChangedInd final : public CBase
{
public:
    static CAppExConnectionStateChangedInd* NewL(TUint32 aState, TUint32 aValue,
                                                 const TDesC16& aText, TUint16 aPort,
                                                 const TDesC16& aSecondText);
    // The posters use 1 to 6.
    TUint32 iState = 0;
    TUint32 iValue = 0;
    TOwnedText iText;
    TUint16 iPort = 0;
    TOwnedText iSecondText;
};

class CAppExDeleteOffMsgCnf final : public CBase
{
public:
    static CAppExDeleteOffMsgCnf* NewL(const TIdList& aOffMsgIds, TUint32 aResult,
                                       TUint32 aCause);
    std::unique_ptr<TIdList> iOffMsgIds;
    TUint32 iResult = 0;
    TUint32 iCause = 0;
};

class CAppExDeregisterByServerInd final : public CBase
{
public:
    static CAppExDeregisterByServerInd* NewL(TUint32 aValue, const TDesC16& aText);
    TUint32 iValue = 0;
    TOwnedText iText;
};

class CAppExGetAddressCnf final : public CBase
{
public:
    // Note the order: the address is the last argument but the first field.
    static CAppExGetAddressCnf* NewL(TUint32 aResult, TUint32 aCause, const TDesC16& aAddress);
    TOwnedText iAddress;
    TUint32 iResult = 0;
    TUint32 iCause = 0;
};

// The three byte buffers of a certificate answer.
class CCertificatePartsPayload : public CBase
{
public:
    TOwnedBytes iBytesA;
    TOwnedBytes iBytesB;
    TOwnedBytes iBytesC;
    TUint32 iValue = 0;

    // Replaces the three buffers and the value.
    void ConstructL(const TDesC8& aBytesA, const TDesC8& aBytesB, const TDesC8& aBytesC,
                    TUint32 aValue);
};

class CAppExGetCertificateByMsgIdCnf final : public CCertificatePartsPayload
{
public:
    // Note the order: the value is the first argument but the last field.
    static CAppExGetCertificateByMsgIdCnf* NewL(TUint32 aValue, const TDesC8& aBytesA,
                                                const TDesC8& aBytesB, const TDesC8& aBytesC);
};

class CAppExGetCertificateByRIDCnf final : public CCertificatePartsPayload
{
public:
    static CAppExGetCertificateByRIDCnf* NewL(const TDesC8& aBytesA, const TDesC8& aBytesB,
                                              const TDesC8& aBytesC, TUint32 aValue);
};

class CAppExGetContactsServiceCnf final : public CBase
{
public:
    // Empty text, no contacts.
    static CAppExGetContactsServiceCnf* NewL(TUint32 aValueA, TUint32 aValueB);
    static CAppExGetContactsServiceCnf* NewL(TUint32 aValueA, TUint32 aValueB,
                                             const TDesC16& aText,
                                             const RPointerArray<TContactItem>& aContacts);
    TUint32 iValueA = 0;
    TUint32 iValueB = 0;
    TOwnedText iText;
    ROwnedArray<TContactItem> iContacts;
};

class CAppExGetMissedEventsRsp final : public CBase
{
public:
    static CAppExGetMissedEventsRsp* NewL(const RPointerArray<CMissedEventStM>& aEvents);
    ROwnedArray<CMissedEventStM> iEvents;
};

class CAppExGetOffMsgInd final : public COffMsgFetchPayload
{
public:
    static CAppExGetOffMsgInd* NewL(TUint32 aValueA, TUint32 aValueB, TUint32 aValueC, bool aFlag)
    {
        return NewFetchL<CAppExGetOffMsgInd>(aValueA, aValueB, aValueC, aFlag);
    }
};

class CAppExGetVolumeCnf final : public CBase
{
public:
    static CAppExGetVolumeCnf* NewL(TUint32 aVolume, bool aFlag);
    TUint32 iVolume = 0;
    bool iFlag = false;
};

// Server hang-up (2201) and the participant updates of the ringing (2202),
// securing (2203) and in-call (2204) services.
class CAppExHangupS2CInd final : public CBase
{
public:
    static CAppExHangupS2CInd* NewL(const TGuid& aSession, const TContactItem& aContact);
    TGuid iSession;
    TContactItem iContact;
};

class CAppExLoginProtocolServiceCnf final : public CBase
{
public:
    // The third text empty.
    static CAppExLoginProtocolServiceCnf* NewL(TUint32 aResult, TUint32 aCause,
                                               const TDesC16& aTextA, const TDesC16& aTextB);
    // The first two texts empty.
    static CAppExLoginProtocolServiceCnf* NewL(TUint32 aResult, TUint32 aCause,
                                               const TDesC16& aTextC);
    TUint32 iResult = 0;
    TUint32 iCause = 0;
    TOwnedText iTextA;
    TOwnedText iTextB;
    TOwnedText iTextC;
};

class CAppExOffMsgsTokenStateInd final : public CBase
{
public:
    // Note the order: the arguments are stored in reverse.
    static CAppExOffMsgsTokenStateInd* NewL(TUint32 aKind, TUint32 aState);
    TUint32 iState = 0;
    TUint32 iKind = 0;
};

class CAppExParticipansListChangedInd final : public CBase
{
public:
    static CAppExParticipansListChangedInd* NewL(const TGuid& aSession, TUint32 aValue,
                                                 const CPttItemList& aItems);
    // Replaces the list held with a copy of aItems.
    void ConstructL(const TGuid& aSession, TUint32 aValue, const CPttItemList& aItems);
    TGuid iSession;
    // The manager posts 4.
    TUint32 iValue = 0;
    std::unique_ptr<CPttItemList> iItems;
};

// Server data for the client (2030, 2193), deciphered; the layout of the
// client's data for the server.
class CAppExSendDataStMInd final : public CSendDataPayload
{
public:
    static CAppExSendDataStMInd* NewL(const TGuid& aSession, const TDesC16& aSender,
                                      const RPointerArray<HBufC16>& aRecipients,
                                      const TDesC16& aContentType, TUint32 aValueA,
                                      const TDesC16& aText, TUint32 aValueB,
                                      const TDesC16& aSecondText, const TDesC8& aData);
};

class CAppExSendOffMsgCnf final : public CBase
{
public:
    static CAppExSendOffMsgCnf* NewL(TUint32 aResult, TUint32 aCause, TUint32 aOffMsgId,
                                     TUint32 aValue, const TDesC8& aBytes);
    TUint32 iResult = 0;
    TUint32 iCause = 0;
    TUint32 iOffMsgId = 0;
    TUint32 iValue = 0;
    TOwnedBytes iBytes;
};

// An incoming invitation: the SIP stack's record and the client's event
// share these fields. Note the order: the item list is the sixth argument
// but the last of these fields.
class CServerInvitePayload : public CBase
{
public:
    TContactItemBase iContact;
    TGuid iSession;
    TOwnedText iTextA;
    TOwnedText iTextB;
    TUint32 iValueC = 0;
    TUint32 iValueD = 0;
    std::unique_ptr<CPttItemList> iItems;

protected:
    void ConstructL(const TContactItemBase& aContact, const TGuid& aSession,
                    const TDesC16& aTextA, const TDesC16& aTextB, TUint32 aValueC,
                    const CPttItemList& aItems, TUint32 aValueD);
};

class CAppExServerInviteInd final : public CServerInvitePayload
{
public:
    static CAppExServerInviteInd* NewL(const TContactItemBase& aContact, const TGuid& aSession,
                                       const TDesC16& aTextA, const TDesC16& aTextB,
                                       TUint32 aValueC, const CPttItemList& aItems,
                                       TUint32 aValueD);
};

class CAppExSessionStatusChangedInd final : public CBase
{
public:
    static CAppExSessionStatusChangedInd* NewL(const TDesC16& aText, TUint32 aStatus);
    TOwnedText iText;
    TUint32 iStatus = 0;
};

class CAppExSetControlFlagsInd final : public CBase
{
public:
    static CAppExSetControlFlagsInd* NewL(TUint32 aKind, bool aEnabled,
                                          const TDesC16& aParameter);
    // Replaces the parameter text.
    void SetParameterL(const TDesC16& aParameter);
    TUint32 iKind = 0;
    bool iEnabled = false;
    TOwnedText iParameter;
};

class CAppExSetOffMsgReadCnf final : public CBase
{
public:
    static CAppExSetOffMsgReadCnf* NewL(TUint32 aOffMsgId, TUint32 aResult, TUint32 aCause);
    TUint32 iOffMsgId = 0;
    TUint32 iResult = 0;
    TUint32 iCause = 0;
};

class CAppExStatusChangedInd final : public CBase
{
public:
    // The status time is stored capped.
    static CAppExStatusChangedInd* NewL(const TDesC16& aAddress, TUint32 aConnectionStatus,
                                        TUint32 aPresenceStatus, TUint32 aClientType,
                                        TUint32 aLoginMethod, const STimeData& aStatusTime);
    TOwnedText iAddress;
    TUint32 iConnectionStatus = 0;
    TUint32 iPresenceStatus = 0;
    TUint32 iClientType = 0;
    TUint32 iLoginMethod = 0;
    STimeData iStatusTime;
};

class CAppExStatusReportOffMsgStMInd final : public CBase
{
public:
    static CAppExStatusReportOffMsgStMInd* NewL(TUint32 aValueA, TUint32 aValueB);
    TUint32 iValueA = 0;
    TUint32 iValueB = 0;
};

class CAppExUpdateAttachmentsInd final : public CBase
{
public:
    // Holds the object behind aAttachment (its GetBase), not owned; a null
    // interface gives none.
    static CAppExUpdateAttachmentsInd* NewL(const TIdList& aIds, TUint32 aKind,
                                            TUint32 aAttachmentId, IVoid* aAttachment);
    std::unique_ptr<TIdList> iIds;
    // 1, 2, 6 or 4096.
    TUint32 iKind = 0;
    TUint32 iAttachmentId = 0;
    CBase* iAttachment = nullptr;
};

class CAppExUserAcceptCertWithNamePasswInd final : public CBase
{
public:
    static CAppExUserAcceptCertWithNamePasswInd* NewL(const TDesC8& aBytesA,
                                                      const TDesC8& aBytesB,
                                                      const TDesC8& aBytesC,
                                                      const TDesC8& aBytesD,
                                                      MCryptoHost* aCryptoHost);
    TOwnedBytes iBytesA;
    TOwnedBytes iBytesB;
    TOwnedBytes iBytesC;
    TOwnedBytes iBytesD;
    // The manager's crypto framework, not owned.
    MCryptoHost* iCryptoHost = nullptr;
};

class CAppExUserAcceptCertWithPinInd final : public CBase
{
public:
    static CAppExUserAcceptCertWithPinInd* NewL(const TDesC8& aBytes, const TDesC16& aText,
                                                TUint32 aValue);
    TOwnedBytes iBytes;
    TOwnedText iText;
    TUint32 iValue = 0;
};

class CAppExUserJoinedInd final : public CBase
{
public:
    static CAppExUserJoinedInd* NewL(const TContactItemBase& aContact, const TGuid& aSession);
    TContactItemBase iContact;
    TGuid iSession;
};

class CAppExUserLeavedInd final : public CBase
{
public:
    static CAppExUserLeavedInd* NewL(const TDesC16& aAddress, const TGuid& aSession,
                                     TUint32 aValue, bool aFlag);
    TOwnedText iAddress;
    TGuid iSession;
    TUint32 iValue = 0;
    bool iFlag = false;
};

class CAppExVerifyOffMsgSignatureCnf final : public CBase
{
public:
    static CAppExVerifyOffMsgSignatureCnf* NewL(TUint32 aValueA, TUint32 aValueB);
    TUint32 iValueA = 0;
    TUint32 iValueB = 0;
};

class CBootKordelRsp final : public CBase
{
public:
    static CBootKordelRsp* NewL(bool aOk, MCryptoHost* aCryptoHost);
    // 1 when the manager started.
    bool iOk = false;
    // The manager's crypto framework, in both cases; not owned.
    MCryptoHost* iCryptoHost = nullptr;
};

class CSetAnsweringTimeoutCnf final : public CBase
{
public:
    static CSetAnsweringTimeoutCnf* NewL(TUint32 aOldTimeout, TUint32 aNewTimeout);
    TUint32 iOldTimeout = 0;
    TUint32 iNewTimeout = 0;
};
