/*
 * Builds heap objects that carry results, state changes and events to whoever receives them. A
 * factory normally creates the object with New, fills the fields through self and gives it up with
 * release() as the last step, so the caller gets a raw pointer and owns the object. Texts, byte
 * strings and lists go through helpers that may leave, while numbers, flags and session ids are
 * plain assignments. Where a set of fields has its own ConstructL, the factory hands its arguments
 * on to that. The factories share no state and may be called in any order.
 */
#include "kordel/clientanswers.h"

#include "kordel/ivoid.h"

using NPayload::BytesL;
using NPayload::New;
using NPayload::TextL;

namespace {

// Turns an optional item list into one the envelope can own: null gives a new list from NewL,
// anything else gives the result of CloneL. A null argument therefore does not become a null
// iItems.
std::unique_ptr<CPttItemList> ItemListL(const CPttItemList* aItems)
{
    // Both branches yield a raw pointer that somebody has to take over, so it is wrapped at once,
    // before any other step can fail.
    return std::unique_ptr<CPttItemList>(aItems ? CPttItemList::CloneL(*aItems)
                                                : CPttItemList::NewL());
}

} // namespace

// ---- One value ----

CAppExCheckConnectionCnf* CAppExCheckConnectionCnf::NewL(bool aOk)
{
    // Nothing between New and release() can leave here, but keeping the same shape lets a field
    // that needs an L helper be added later without a leak.
    auto self = New<CAppExCheckConnectionCnf>();
    self->iOk = aOk;
    // From here the caller is the owner. release() has to stay the last step, because self no
    // longer refers to the object afterwards.
    return self.release();
}

// Carries the id alone and none of the message's content.
CAppExDeliverOffMsgInd* CAppExDeliverOffMsgInd::NewL(TUint32 aOffMsgId)
{
    auto self = New<CAppExDeliverOffMsgInd>();
    self->iOffMsgId = aOffMsgId;
    return self.release();
}

// The state is stored without a range check, like the other plain numbers in these factories, so a
// reader has to cope with any 32-bit value.
CAppExGetKordelStatusCnf* CAppExGetKordelStatusCnf::NewL(TUint32 aUserState)
{
    auto self = New<CAppExGetKordelStatusCnf>();
    self->iUserState = aUserState;
    return self.release();
}

CAppExMissedEventsChangedInd* CAppExMissedEventsChangedInd::NewL(TUint32 aValue)
{
    auto self = New<CAppExMissedEventsChangedInd>();
    self->iValue = aValue;
    return self.release();
}

CAppExMyPresenceStatusStMInd* CAppExMyPresenceStatusStMInd::NewL(TUint32 aPresence)
{
    auto self = New<CAppExMyPresenceStatusStMInd>();
    self->iPresence = aPresence;
    return self.release();
}

CAppExNewAppVersionAvailableInd* CAppExNewAppVersionAvailableInd::NewL(const TDesC16& aText)
{
    auto self = New<CAppExNewAppVersionAvailableInd>();
    // This step may leave. It runs while self still holds the object, so a failure here does not
    // strand a half-filled envelope.
    self->iText = TextL(aText);
    return self.release();
}

CAppExPttCardStateInd* CAppExPttCardStateInd::NewL(TUint32 aCardState)
{
    auto self = New<CAppExPttCardStateInd>();
    self->iCardState = aCardState;
    return self.release();
}

CAppExRemoveUnsendOffMsgInd* CAppExRemoveUnsendOffMsgInd::NewL(TUint32 aOffMsgId)
{
    auto self = New<CAppExRemoveUnsendOffMsgInd>();
    self->iOffMsgId = aOffMsgId;
    return self.release();
}

CAppExUnsendAddMsgInd* CAppExUnsendAddMsgInd::NewL(TUint32 aOffMsgId)
{
    auto self = New<CAppExUnsendAddMsgInd>();
    self->iOffMsgId = aOffMsgId;
    return self.release();
}

// ---- Several values ----

CAppExAcquireWakelockInd* CAppExAcquireWakelockInd::NewL(TUint32 aServiceNumber, TUint32 aCount,
                                                         TUint32 aSequence)
{
    // All three parameters are TUint32, so the compiler accepts them in any order. NewL(7, 2, 31)
    // gives iServiceNumber 7, iCount 2 and iSequence 31.
    auto self = New<CAppExAcquireWakelockInd>();
    self->iServiceNumber = aServiceNumber;
    self->iCount = aCount;
    self->iSequence = aSequence;
    return self.release();
}

CAppExBckgModeNtfInd* CAppExBckgModeNtfInd::NewL(TUint32 aKind, TUint32 aMask)
{
    auto self = New<CAppExBckgModeNtfInd>();
    self->iKind = aKind;
    self->iMask = aMask;
    return self.release();
}

// The session comes first in the signature but is assigned third. The assignments do not depend on
// each other, so only the parameter order matters to callers.
CAppExCallStateChangedInd* CAppExCallStateChangedInd::NewL(const TGuid& aSession,
                                                           TUint32 aValueA, TUint32 aValueB,
                                                           TUint32 aValueC)
{
    auto self = New<CAppExCallStateChangedInd>();
    self->iValueA = aValueA;
    self->iValueB = aValueB;
    self->iSession = aSession;
    self->iValueC = aValueC;
    return self.release();
}

// The texts and numbers alternate as A, B and C pairs, and a swap within one type still compiles.
// aItems is the one optional argument, which is why it is a pointer and not a reference.
CAppExClientInviteCnf* CAppExClientInviteCnf::NewL(TUint32 aResult, TUint32 aCause,
                                                   const TGuid& aSession, const TDesC16& aTextA,
                                                   TUint32 aValueA, const TDesC16& aTextB,
                                                   TUint32 aValueB, const TDesC16& aTextC,
                                                   TUint32 aValueC, const CPttItemList* aItems)
{
    auto self = New<CAppExClientInviteCnf>();
    self->iResult = aResult;
    self->iCause = aCause;
    self->iSession = aSession;
    self->iTextA = TextL(aTextA);
    self->iValueA = aValueA;
    self->iTextB = TextL(aTextB);
    self->iValueB = aValueB;
    self->iTextC = TextL(aTextC);
    self->iValueC = aValueC;
    // The null branch of ItemListL matters only for this call. The other two callers start from a
    // reference and pass its address.
    self->iItems = ItemListL(aItems);
    return self.release();
}

// The port is 16 bits wide, so 65535 is the largest value that arrives intact; 65536 would already
// be narrowed to 0 at the call. The two texts on either side of it have the same type and can be
// swapped unnoticed.
CAppExConnectionStateChangedInd*
CAppExConnectionStateChangedInd::NewL(TUint32 aState, TUint32 aValue, const TDesC16& aText,
                                      TUint16 aPort, const TDesC16& aSecondText)
{
    auto self = New<CAppExConnectionStateChangedInd>();
    self->iState = aState;
    self->iValue = aValue;
    self->iText = TextL(aText);
    self->iPort = aPort;
    self->iSecondText = TextL(aSecondText);
    return self.release();
}

// One result and one cause cover the whole id list, so a receiver cannot tell from this envelope
// which single message failed. CAppExSetOffMsgReadCnf, by contrast, reports on one id.
CAppExDeleteOffMsgCnf* CAppExDeleteOffMsgCnf::NewL(const TIdList& aOffMsgIds, TUint32 aResult,
                                                   TUint32 aCause)
{
    auto self = New<CAppExDeleteOffMsgCnf>();
    self->iOffMsgIds = NPayload::IdListL(aOffMsgIds);
    self->iResult = aResult;
    self->iCause = aCause;
    return self.release();
}

CAppExDeregisterByServerInd* CAppExDeregisterByServerInd::NewL(TUint32 aValue,
                                                               const TDesC16& aText)
{
    auto self = New<CAppExDeregisterByServerInd>();
    self->iValue = aValue;
    self->iText = TextL(aText);
    return self.release();
}

// The address is stored whatever aResult says. A caller reporting a failure still has to pass a
// descriptor, which can be a zero-length one.
CAppExGetAddressCnf* CAppExGetAddressCnf::NewL(TUint32 aResult, TUint32 aCause,
                                               const TDesC16& aAddress)
{
    auto self = New<CAppExGetAddressCnf>();
    self->iAddress = TextL(aAddress);
    self->iResult = aResult;
    self->iCause = aCause;
    return self.release();
}

// Common filler for both certificate answers. If one of the BytesL calls leaves, the later fields
// stay unset, but the object is still held by self in the factory and never reaches a caller.
void CCertificatePartsPayload::ConstructL(const TDesC8& aBytesA, const TDesC8& aBytesB,
                                          const TDesC8& aBytesC, TUint32 aValue)
{
    iBytesA = BytesL(aBytesA);
    iBytesB = BytesL(aBytesB);
    iBytesC = BytesL(aBytesC);
    iValue = aValue;
}

CAppExGetCertificateByMsgIdCnf* CAppExGetCertificateByMsgIdCnf::NewL(TUint32 aValue,
                                                                     const TDesC8& aBytesA,
                                                                     const TDesC8& aBytesB,
                                                                     const TDesC8& aBytesC)
{
    auto self = New<CAppExGetCertificateByMsgIdCnf>();
    // The value is the first argument of this factory but the last one of ConstructL, so it moves
    // to the end here. The three byte strings keep their order.
    self->ConstructL(aBytesA, aBytesB, aBytesC, aValue);
    return self.release();
}

// Holds the same fields as CAppExGetCertificateByMsgIdCnf but takes the value last, so an argument
// list cannot be carried over from one factory to the other unchanged.
CAppExGetCertificateByRIDCnf* CAppExGetCertificateByRIDCnf::NewL(const TDesC8& aBytesA,
                                                                 const TDesC8& aBytesB,
                                                                 const TDesC8& aBytesC,
                                                                 TUint32 aValue)
{
    auto self = New<CAppExGetCertificateByRIDCnf>();
    self->ConstructL(aBytesA, aBytesB, aBytesC, aValue);
    return self.release();
}

// Short form for an answer without text or contacts. It delegates to the full form, so a field
// added there is set on both paths.
CAppExGetContactsServiceCnf* CAppExGetContactsServiceCnf::NewL(TUint32 aValueA, TUint32 aValueB)
{
    // Both temporaries live until the inner NewL has returned, which is long enough because they
    // are used only while that call runs.
    return NewL(aValueA, aValueB, TPtrC16(), RPointerArray<TContactItem>());
}

CAppExGetContactsServiceCnf*
CAppExGetContactsServiceCnf::NewL(TUint32 aValueA, TUint32 aValueB, const TDesC16& aText,
                                  const RPointerArray<TContactItem>& aContacts)
{
    auto self = New<CAppExGetContactsServiceCnf>();
    self->iValueA = aValueA;
    self->iValueB = aValueB;
    self->iText = TextL(aText);
    // The lambda makes a new TContactItem for the element it is given. Passing on the pointers
    // themselves would leave two arrays referring to the same contacts, with no clear owner.
    NPayload::CopyListL(self->iContacts, aContacts,
                        [](const TContactItem& aItem) { return new TContactItem(aItem); });
    return self.release();
}

CAppExGetMissedEventsRsp*
CAppExGetMissedEventsRsp::NewL(const RPointerArray<CMissedEventStM>& aEvents)
{
    auto self = New<CAppExGetMissedEventsRsp>();
    // Here the event makes the copy itself through CloneL, which may leave, where the contact list
    // above relies on the copy constructor.
    NPayload::CopyListL(self->iEvents, aEvents,
                        [](const CMissedEventStM& aEvent) { return aEvent.CloneL(); });
    return self.release();
}

// The volume is unsigned here, while CAppExSetVolumeInd takes a signed one. A value of -1 passed
// to this factory would be stored as 4294967295.
CAppExGetVolumeCnf* CAppExGetVolumeCnf::NewL(TUint32 aVolume, bool aFlag)
{
    auto self = New<CAppExGetVolumeCnf>();
    self->iVolume = aVolume;
    self->iFlag = aFlag;
    return self.release();
}

CAppExHangupS2CInd* CAppExHangupS2CInd::NewL(const TGuid& aSession, const TContactItem& aContact)
{
    auto self = New<CAppExHangupS2CInd>();
    self->iSession = aSession;
    self->iContact = aContact;
    return self.release();
}

// The number of arguments selects the overload. With four, the texts go to iTextA and iTextB.
CAppExLoginProtocolServiceCnf* CAppExLoginProtocolServiceCnf::NewL(TUint32 aResult,
                                                                   TUint32 aCause,
                                                                   const TDesC16& aTextA,
                                                                   const TDesC16& aTextB)
{
    auto self = New<CAppExLoginProtocolServiceCnf>();
    self->iResult = aResult;
    self->iCause = aCause;
    self->iTextA = TextL(aTextA);
    self->iTextB = TextL(aTextB);
    // Assigned from an empty descriptor and not skipped, so that all three texts are set by either
    // overload.
    self->iTextC = TextL(TPtrC16());
    return self.release();
}

// Form with a single text: NewL(1, 5, text) gives iResult 1 and iCause 5 and puts the text in
// iTextC. Dropping the last argument of a four-argument call therefore still compiles, but moves
// the third argument from iTextA to iTextC.
CAppExLoginProtocolServiceCnf* CAppExLoginProtocolServiceCnf::NewL(TUint32 aResult,
                                                                   TUint32 aCause,
                                                                   const TDesC16& aTextC)
{
    auto self = New<CAppExLoginProtocolServiceCnf>();
    self->iResult = aResult;
    self->iCause = aCause;
    self->iTextA = TextL(TPtrC16());
    self->iTextB = TextL(TPtrC16());
    self->iTextC = TextL(aTextC);
    return self.release();
}

// The kind is the first argument although the state is assigned first: NewL(3, 1) gives iKind 3
// and iState 1.
CAppExOffMsgsTokenStateInd* CAppExOffMsgsTokenStateInd::NewL(TUint32 aKind, TUint32 aState)
{
    auto self = New<CAppExOffMsgsTokenStateInd>();
    self->iState = aState;
    self->iKind = aKind;
    return self.release();
}

CAppExParticipansListChangedInd*
CAppExParticipansListChangedInd::NewL(const TGuid& aSession, TUint32 aValue,
                                      const CPttItemList& aItems)
{
    auto self = New<CAppExParticipansListChangedInd>();
    self->ConstructL(aSession, aValue, aItems);
    return self.release();
}

void CAppExParticipansListChangedInd::ConstructL(const TGuid& aSession, TUint32 aValue,
                                                 const CPttItemList& aItems)
{
    iSession = aSession;
    iValue = aValue;
    // The address of a reference is not null, so this takes the CloneL branch. An empty list has
    // to be passed as a list object.
    iItems = ItemListL(&aItems);
}

// The nine arguments go on in the same order to the ConstructL defined for CSendDataPayload in
// clientrequests.cpp, which CAppExSendDataMtSInd uses as well. A change to that order has to be
// made in both factories.
CAppExSendDataStMInd* CAppExSendDataStMInd::NewL(const TGuid& aSession, const TDesC16& aSender,
                                                 const RPointerArray<HBufC16>& aRecipients,
                                                 const TDesC16& aContentType, TUint32 aValueA,
                                                 const TDesC16& aText, TUint32 aValueB,
                                                 const TDesC16& aSecondText, const TDesC8& aData)
{
    auto self = New<CAppExSendDataStMInd>();
    self->ConstructL(aSession, aSender, aRecipients, aContentType, aValueA, aText, aValueB,
                     aSecondText, aData);
    return self.release();
}

CAppExSendOffMsgCnf* CAppExSendOffMsgCnf::NewL(TUint32 aResult, TUint32 aCause,
                                               TUint32 aOffMsgId, TUint32 aValue,
                                               const TDesC8& aBytes)
{
    auto self = New<CAppExSendOffMsgCnf>();
    self->iResult = aResult;
    self->iCause = aCause;
    self->iOffMsgId = aOffMsgId;
    self->iValue = aValue;
    self->iBytes = BytesL(aBytes);
    return self.release();
}

// Fills the fields of a server invitation. The item list stands between aValueC and aValueD in the
// signature, so the two numbers are easily confused when a call is edited.
void CServerInvitePayload::ConstructL(const TContactItemBase& aContact, const TGuid& aSession,
                                      const TDesC16& aTextA, const TDesC16& aTextB,
                                      TUint32 aValueC, const CPttItemList& aItems,
                                      TUint32 aValueD)
{
    iContact = aContact;
    iSession = aSession;
    iTextA = TextL(aTextA);
    iTextB = TextL(aTextB);
    iValueC = aValueC;
    iValueD = aValueD;
    iItems = ItemListL(&aItems);
}

CAppExServerInviteInd* CAppExServerInviteInd::NewL(const TContactItemBase& aContact,
                                                   const TGuid& aSession, const TDesC16& aTextA,
                                                   const TDesC16& aTextB, TUint32 aValueC,
                                                   const CPttItemList& aItems, TUint32 aValueD)
{
    auto self = New<CAppExServerInviteInd>();
    self->ConstructL(aContact, aSession, aTextA, aTextB, aValueC, aItems, aValueD);
    return self.release();
}

CAppExSessionStatusChangedInd* CAppExSessionStatusChangedInd::NewL(const TDesC16& aText,
                                                                   TUint32 aStatus)
{
    auto self = New<CAppExSessionStatusChangedInd>();
    self->iText = TextL(aText);
    self->iStatus = aStatus;
    return self.release();
}

// The parameter is set through SetParameterL, so building an envelope and changing its parameter
// follow the same path.
CAppExSetControlFlagsInd* CAppExSetControlFlagsInd::NewL(TUint32 aKind, bool aEnabled,
                                                         const TDesC16& aParameter)
{
    auto self = New<CAppExSetControlFlagsInd>();
    self->iKind = aKind;
    self->iEnabled = aEnabled;
    self->SetParameterL(aParameter);
    return self.release();
}

// Replaces the parameter and leaves iKind and iEnabled alone. If TextL leaves, the assignment does
// not take place and the earlier parameter stays.
void CAppExSetControlFlagsInd::SetParameterL(const TDesC16& aParameter)
{
    iParameter = TextL(aParameter);
}

// The id comes first here, but third in CAppExSendOffMsgCnf, and all of these are TUint32. For id
// 42 with result 0 and cause 1 the call is NewL(42, 0, 1); the same order given to the other class
// would store 42 as the result.
CAppExSetOffMsgReadCnf* CAppExSetOffMsgReadCnf::NewL(TUint32 aOffMsgId, TUint32 aResult,
                                                     TUint32 aCause)
{
    auto self = New<CAppExSetOffMsgReadCnf>();
    self->iOffMsgId = aOffMsgId;
    self->iResult = aResult;
    self->iCause = aCause;
    return self.release();
}

// Four TUint32 values follow each other, so the compiler does not notice a swap. Their order is
// connection status, presence status, client type, login method.
CAppExStatusChangedInd* CAppExStatusChangedInd::NewL(const TDesC16& aAddress,
                                                     TUint32 aConnectionStatus,
                                                     TUint32 aPresenceStatus, TUint32 aClientType,
                                                     TUint32 aLoginMethod,
                                                     const STimeData& aStatusTime)
{
    auto self = New<CAppExStatusChangedInd>();
    self->iAddress = TextL(aAddress);
    self->iConnectionStatus = aConnectionStatus;
    self->iPresenceStatus = aPresenceStatus;
    self->iClientType = aClientType;
    self->iLoginMethod = aLoginMethod;
    // The time goes through CappedTime and not straight into the field, as it does in
    // CAppExSendOffMsgReq. Any new time field should follow the same path.
    self->iStatusTime = NPayload::CappedTime(aStatusTime);
    return self.release();
}

CAppExStatusReportOffMsgStMInd* CAppExStatusReportOffMsgStMInd::NewL(TUint32 aValueA,
                                                                     TUint32 aValueB)
{
    auto self = New<CAppExStatusReportOffMsgStMInd>();
    self->iValueA = aValueA;
    self->iValueB = aValueB;
    return self.release();
}

CAppExUpdateAttachmentsInd* CAppExUpdateAttachmentsInd::NewL(const TIdList& aIds, TUint32 aKind,
                                                             TUint32 aAttachmentId,
                                                             IVoid* aAttachment)
{
    auto self = New<CAppExUpdateAttachmentsInd>();
    self->iIds = NPayload::IdListL(aIds);
    self->iKind = aKind;
    self->iAttachmentId = aAttachmentId;
    // Stores what GetBase() returns, not the interface pointer that was passed in. A null
    // attachment is allowed and stays null, so readers have to check iAttachment before using it.
    self->iAttachment = aAttachment ? aAttachment->GetBase() : nullptr;
    return self.release();
}

CAppExUserAcceptCertWithNamePasswInd*
CAppExUserAcceptCertWithNamePasswInd::NewL(const TDesC8& aBytesA, const TDesC8& aBytesB,
                                           const TDesC8& aBytesC, const TDesC8& aBytesD,
                                           MCryptoHost* aCryptoHost)
{
    auto self = New<CAppExUserAcceptCertWithNamePasswInd>();
    self->iBytesA = BytesL(aBytesA);
    self->iBytesB = BytesL(aBytesB);
    self->iBytesC = BytesL(aBytesC);
    self->iBytesD = BytesL(aBytesD);
    // Only the pointer is stored, so the host has to outlive every use made of it through this
    // envelope.
    self->iCryptoHost = aCryptoHost;
    return self.release();
}

CAppExUserAcceptCertWithPinInd* CAppExUserAcceptCertWithPinInd::NewL(const TDesC8& aBytes,
                                                                     const TDesC16& aText,
                                                                     TUint32 aValue)
{
    auto self = New<CAppExUserAcceptCertWithPinInd>();
    self->iBytes = BytesL(aBytes);
    self->iText = TextL(aText);
    self->iValue = aValue;
    return self.release();
}

CAppExUserJoinedInd* CAppExUserJoinedInd::NewL(const TContactItemBase& aContact,
                                               const TGuid& aSession)
{
    auto self = New<CAppExUserJoinedInd>();
    self->iContact = aContact;
    self->iSession = aSession;
    return self.release();
}

// A bool and a TUint32 convert into each other silently, so the order matters: the number comes
// before the flag here, while CAppExUserLeftSessionReq takes the flag first.
CAppExUserLeavedInd* CAppExUserLeavedInd::NewL(const TDesC16& aAddress, const TGuid& aSession,
                                               TUint32 aValue, bool aFlag)
{
    auto self = New<CAppExUserLeavedInd>();
    self->iAddress = TextL(aAddress);
    self->iSession = aSession;
    self->iValue = aValue;
    self->iFlag = aFlag;
    return self.release();
}

CAppExVerifyOffMsgSignatureCnf* CAppExVerifyOffMsgSignatureCnf::NewL(TUint32 aValueA,
                                                                     TUint32 aValueB)
{
    auto self = New<CAppExVerifyOffMsgSignatureCnf>();
    self->iValueA = aValueA;
    self->iValueB = aValueB;
    return self.release();
}

// The host pointer is stored whatever aOk says, so iOk and iCryptoHost have to be checked
// separately.
CBootKordelRsp* CBootKordelRsp::NewL(bool aOk, MCryptoHost* aCryptoHost)
{
    auto self = New<CBootKordelRsp>();
    self->iOk = aOk;
    self->iCryptoHost = aCryptoHost;
    return self.release();
}

// The old timeout comes first: NewL(20, 35) reports a change from 20 to 35. Nothing here fixes the
// unit.
CSetAnsweringTimeoutCnf* CSetAnsweringTimeoutCnf::NewL(TUint32 aOldTimeout, TUint32 aNewTimeout)
{
    auto self = New<CSetAnsweringTimeoutCnf>();
    self->iOldTimeout = aOldTimeout;
    self->iNewTimeout = aNewTimeout;
    return self.release();
}
