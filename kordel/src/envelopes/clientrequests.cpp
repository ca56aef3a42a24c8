/*
 * Builds heap objects that carry requests, replies, settings and outgoing data, using the same
 * create, fill and release() pattern as clientanswers.cpp. The caller owns the pointer it
 * receives. Ordinary text goes through TextL, while parameters that are PINs or passwords go
 * through SecretTextL. Texts and id lists are assigned from a helper's result, whereas lists of
 * texts are filled in place by CopyTextListL. No factory depends on another having run first.
 */
#include "kordel/clientrequests.h"

using NPayload::BytesL;
using NPayload::New;
using NPayload::SecretTextL;
using NPayload::TextL;

// ---- One value ----

CAppExDeleteAttachmentReq* CAppExDeleteAttachmentReq::NewL(TUint32 aAttachmentId)
{
    auto self = New<CAppExDeleteAttachmentReq>();
    self->iAttachmentId = aAttachmentId;
    return self.release();
}

CAppExDetachSessionInd* CAppExDetachSessionInd::NewL(const TGuid& aSession)
{
    auto self = New<CAppExDetachSessionInd>();
    self->iSession = aSession;
    return self.release();
}

CAppExExportTokenInd* CAppExExportTokenInd::NewL(const TDesC16& aTarget)
{
    auto self = New<CAppExExportTokenInd>();
    self->iTarget = TextL(aTarget);
    return self.release();
}

CAppExGetContactsServiceReq* CAppExGetContactsServiceReq::NewL(const TDesC16& aOwnAddress)
{
    auto self = New<CAppExGetContactsServiceReq>();
    self->iOwnAddress = TextL(aOwnAddress);
    return self.release();
}

// The mode is signed, unlike most numbers in these envelopes, so a negative value arrives
// unchanged.
CAppExGotBckgModeInd* CAppExGotBckgModeInd::NewL(TInt32 aMode)
{
    auto self = New<CAppExGotBckgModeInd>();
    self->iMode = aMode;
    return self.release();
}

CAppExImportTokenInd* CAppExImportTokenInd::NewL(const TDesC16& aSource)
{
    auto self = New<CAppExImportTokenInd>();
    self->iSource = TextL(aSource);
    return self.release();
}

CAppExMakeGsmCallReq* CAppExMakeGsmCallReq::NewL(const TDesC16& aNumber)
{
    auto self = New<CAppExMakeGsmCallReq>();
    self->iNumber = TextL(aNumber);
    return self.release();
}

CAppExMuteAudioInd* CAppExMuteAudioInd::NewL(bool aMute)
{
    auto self = New<CAppExMuteAudioInd>();
    self->iMute = aMute;
    return self.release();
}

CAppExNewAppVersionAvailableRsp* CAppExNewAppVersionAvailableRsp::NewL(bool aContinueLogin)
{
    auto self = New<CAppExNewAppVersionAvailableRsp>();
    self->iContinueLogin = aContinueLogin;
    return self.release();
}

// The ids arrive as one text. Nothing is split or checked here, so the sender and the receiver
// have to agree on how several ids are separated.
CAppExRegisterPushIdReq* CAppExRegisterPushIdReq::NewL(const TDesC16& aPushIds)
{
    auto self = New<CAppExRegisterPushIdReq>();
    self->iPushIds = TextL(aPushIds);
    return self.release();
}

CAppExSetAudioDirectionInd* CAppExSetAudioDirectionInd::NewL(TUint32 aDirection)
{
    auto self = New<CAppExSetAudioDirectionInd>();
    self->iDirection = aDirection;
    return self.release();
}

CAppExSetCardPinInd* CAppExSetCardPinInd::NewL(const TDesC16& aPin)
{
    auto self = New<CAppExSetCardPinInd>();
    // Uses SecretTextL, as the other PINs and passwords in these factories do. A new field of that
    // kind needs the same helper, since TextL would send it down the path of ordinary text.
    self->iPin = SecretTextL(aPin);
    return self.release();
}

CAppExSetOffMsgReadReq* CAppExSetOffMsgReadReq::NewL(TUint32 aOffMsgId)
{
    auto self = New<CAppExSetOffMsgReadReq>();
    self->iOffMsgId = aOffMsgId;
    return self.release();
}

CAppExSetTokenPwdInd* CAppExSetTokenPwdInd::NewL(const TDesC16& aPassword)
{
    auto self = New<CAppExSetTokenPwdInd>();
    self->iPassword = SecretTextL(aPassword);
    return self.release();
}

CAppExStopPttReq* CAppExStopPttReq::NewL(TUint32 aValue)
{
    auto self = New<CAppExStopPttReq>();
    self->iValue = aValue;
    return self.release();
}

// The PIN is the whole reply. There is no accept flag as in CAppExUserAcceptCertWithNamePasswRsp,
// so a refusal has no field of its own here.
CAppExUserAcceptCertWithPinRsp* CAppExUserAcceptCertWithPinRsp::NewL(const TDesC16& aPin)
{
    auto self = New<CAppExUserAcceptCertWithPinRsp>();
    self->iPin = SecretTextL(aPin);
    return self.release();
}

CAppExVerifyOffMsgSignatureReq* CAppExVerifyOffMsgSignatureReq::NewL(TUint32 aOffMsgId)
{
    auto self = New<CAppExVerifyOffMsgSignatureReq>();
    self->iOffMsgId = aOffMsgId;
    return self.release();
}

CPttGetSessionsReq* CPttGetSessionsReq::NewL(bool aReconnect)
{
    auto self = New<CPttGetSessionsReq>();
    self->iReconnect = aReconnect;
    return self.release();
}

// Carries only the timeout being asked for. The previous one appears in CSetAnsweringTimeoutCnf,
// next to the new one.
CSetAnsweringTimeoutReq* CSetAnsweringTimeoutReq::NewL(TUint32 aTimeout)
{
    auto self = New<CSetAnsweringTimeoutReq>();
    self->iTimeout = aTimeout;
    return self.release();
}

CSetAnswerFlagCnf* CSetAnswerFlagCnf::NewL(bool aStored)
{
    auto self = New<CSetAnswerFlagCnf>();
    self->iStored = aStored;
    return self.release();
}

// ---- Several values ----

CAppExCallHangUpC2SReq* CAppExCallHangUpC2SReq::NewL(const TGuid& aSession, TUint32 aValue)
{
    auto self = New<CAppExCallHangUpC2SReq>();
    self->iSession = aSession;
    self->iValue = aValue;
    return self.release();
}

CAppExChangePasswordReq* CAppExChangePasswordReq::NewL(const TDesC16& aOldPassword,
                                                       const TDesC16& aNewPassword)
{
    auto self = New<CAppExChangePasswordReq>();
    self->ConstructL(aOldPassword, aNewPassword);
    return self.release();
}

// The old password comes before the new one. Both have the same type, so a swapped call compiles
// and would present the new password as the old one.
void CAppExChangePasswordReq::ConstructL(const TDesC16& aOldPassword, const TDesC16& aNewPassword)
{
    iOldPassword = SecretTextL(aOldPassword);
    // If this second call leaves, iOldPassword is already filled. The half-built object is still
    // held by self in NewL and is not handed out.
    iNewPassword = SecretTextL(aNewPassword);
}

// Follows the old-then-new order of CAppExChangePasswordReq, with one extra flag at the end.
CAppExChangePinReq* CAppExChangePinReq::NewL(const TDesC16& aOldPin, const TDesC16& aNewPin,
                                             bool aFlag)
{
    auto self = New<CAppExChangePinReq>();
    self->iOldPin = SecretTextL(aOldPin);
    self->iNewPin = SecretTextL(aNewPin);
    self->iFlag = aFlag;
    return self.release();
}

CAppExClientInviteReq* CAppExClientInviteReq::NewL(const TGuid& aSession,
                                                   const RPointerArray<HBufC16>& aAddresses,
                                                   const TDesC16& aText, TUint32 aInviteKind)
{
    auto self = New<CAppExClientInviteReq>();
    self->iSession = aSession;
    // Fills the envelope's own array in place, so there is no assignment. The addresses keep their
    // own list instead of being joined into one text.
    NPayload::CopyTextListL(self->iAddresses, aAddresses);
    self->iText = TextL(aText);
    self->iInviteKind = aInviteKind;
    return self.release();
}

CAppExDeleteOffMsgReq* CAppExDeleteOffMsgReq::NewL(TUint32 aValue, const TIdList& aOffMsgIds,
                                                   bool aFlag)
{
    auto self = New<CAppExDeleteOffMsgReq>();
    self->iValue = aValue;
    self->iOffMsgIds = NPayload::IdListL(aOffMsgIds);
    self->iFlag = aFlag;
    return self.release();
}

// Recent items have 64-bit ids, unlike the message ids in the neighbouring requests. In a 32-bit
// list an id such as 4294967296 would be cut to 0.
CAppExDeleteRecentItemReq* CAppExDeleteRecentItemReq::NewL(const TIdList64& aItemIds)
{
    auto self = New<CAppExDeleteRecentItemReq>();
    self->iItemIds = NPayload::IdListL(aItemIds);
    return self.release();
}

CAppExDeleteUnsendOffMsgReq* CAppExDeleteUnsendOffMsgReq::NewL(const TIdList& aOffMsgIds)
{
    auto self = New<CAppExDeleteUnsendOffMsgReq>();
    self->iOffMsgIds = NPayload::IdListL(aOffMsgIds);
    return self.release();
}

CAppExDownloadAttachmentReq* CAppExDownloadAttachmentReq::NewL(TUint32 aAttachmentId,
                                                               const TDesC16& aTargetPath)
{
    auto self = New<CAppExDownloadAttachmentReq>();
    self->iAttachmentId = aAttachmentId;
    self->iTargetPath = TextL(aTargetPath);
    return self.release();
}

// Asks for a certificate by way of a message. iKind tells the receiver which id field counts, and
// iCertificateId is not set on this path, so it must not be read when the kind is EByMsgId.
CAppExGetCertificateReq* CAppExGetCertificateReq::NewByMsgIdL(TUint32 aOffMsgId, bool aFlag)
{
    auto self = New<CAppExGetCertificateReq>();
    self->iOffMsgId = aOffMsgId;
    self->iKind = EByMsgId;
    self->iFlag = aFlag;
    return self.release();
}

// Counterpart of NewByMsgIdL with the same parameter types, which is why the two have different
// names and are not overloads. Here iOffMsgId is the field that is not set.
CAppExGetCertificateReq* CAppExGetCertificateReq::NewByCertificateIdL(TUint32 aCertificateId,
                                                                      bool aFlag)
{
    auto self = New<CAppExGetCertificateReq>();
    self->iCertificateId = aCertificateId;
    self->iKind = EByCertificateId;
    self->iFlag = aFlag;
    return self.release();
}

// Three numbers are followed by six texts, and a swap within either group compiles. The numbering
// of the parameters matches that of the fields, which is the only guide to the right order.
CAppExInitializePttInd* CAppExInitializePttInd::NewL(TUint32 aValue1, TUint32 aValue2,
                                                     TUint32 aValue3, const TDesC16& aText1,
                                                     const TDesC16& aText2, const TDesC16& aText3,
                                                     const TDesC16& aText4, const TDesC16& aText5,
                                                     const TDesC16& aText6)
{
    auto self = New<CAppExInitializePttInd>();
    self->iValue1 = aValue1;
    self->iValue2 = aValue2;
    self->iValue3 = aValue3;
    self->iText1 = TextL(aText1);
    self->iText2 = TextL(aText2);
    self->iText3 = TextL(aText3);
    self->iText4 = TextL(aText4);
    // Folds the stored text in place, for example "Ab@Cd" to "ab@cd". It has to follow the
    // assignment, because aText4 is const and cannot be changed itself. The other five texts keep
    // their case, so only this one can be compared directly with lower-case values.
    self->iText4->Des().LowerCase();
    self->iText5 = TextL(aText5);
    self->iText6 = TextL(aText6);
    return self.release();
}

// The push ids are again a single text, as in CAppExRegisterPushIdReq, so both places have to use
// the same format.
CAppExLoginProtocolServiceReq* CAppExLoginProtocolServiceReq::NewL(const TDesC16& aLoginAddress,
                                                                   bool aFlag,
                                                                   const TDesC16& aPushIds)
{
    auto self = New<CAppExLoginProtocolServiceReq>();
    self->iLoginAddress = TextL(aLoginAddress);
    self->iFlag = aFlag;
    self->iPushIds = TextL(aPushIds);
    return self.release();
}

// Takes the same 64-bit kind of id as CAppExDeleteRecentItemReq; narrowing it on the way could
// point to a different item.
CAppExRecentListReadInd* CAppExRecentListReadInd::NewL(TUint64 aItemId)
{
    auto self = New<CAppExRecentListReadInd>();
    self->iItemId = aItemId;
    return self.release();
}

// Fills the data fields for CAppExSendDataMtSInd and, from clientanswers.cpp, for
// CAppExSendDataStMInd. Adding a parameter here means changing both factories.
void CSendDataPayload::ConstructL(const TGuid& aSession, const TDesC16& aSender,
                                  const RPointerArray<HBufC16>& aRecipients,
                                  const TDesC16& aContentType, TUint32 aValueA,
                                  const TDesC16& aText, TUint32 aValueB,
                                  const TDesC16& aSecondText, const TDesC8& aData)
{
    iSession = aSession;
    iSender = TextL(aSender);
    iContentType = TextL(aContentType);
    iValueA = aValueA;
    iText = TextL(aText);
    iValueB = aValueB;
    iSecondText = TextL(aSecondText);
    iData = BytesL(aData);
    // The recipients are filled last although they come third in the signature. No other field
    // depends on them, and a leave here still finds the object held by the calling factory.
    NPayload::CopyTextListL(iRecipients, aRecipients);
}

CAppExSendDataMtSInd* CAppExSendDataMtSInd::NewL(const TGuid& aSession, const TDesC16& aSender,
                                                 const RPointerArray<HBufC16>& aRecipients,
                                                 const TDesC16& aContentType, TUint32 aValueA,
                                                 const TDesC16& aText, TUint32 aValueB,
                                                 const TDesC16& aSecondText, const TDesC8& aData)
{
    auto self = New<CAppExSendDataMtSInd>();
    self->ConstructL(aSession, aSender, aRecipients, aContentType, aValueA, aText, aValueB,
                     aSecondText, aData);
    return self.release();
}

// Takes two lists of the same type, so the recipients and aSecondList can be swapped without a
// compile error. Recipients come first, before the body.
CAppExSendOffMsgReq* CAppExSendOffMsgReq::NewL(const RPointerArray<HBufC16>& aRecipients,
                                               const TDesC16& aBody, TUint32 aStatus,
                                               const RPointerArray<HBufC16>& aSecondList,
                                               const TIdList& aIds, const STimeData& aSendTime)
{
    auto self = New<CAppExSendOffMsgReq>();
    NPayload::CopyTextListL(self->iRecipients, aRecipients);
    self->iBody = TextL(aBody);
    self->iStatus = aStatus;
    NPayload::CopyTextListL(self->iSecondList, aSecondList);
    self->iIds = NPayload::IdListL(aIds);
    // Like the status time in CAppExStatusChangedInd, the send time passes through CappedTime, so
    // iSendTime should not be assumed to equal aSendTime.
    self->iSendTime = NPayload::CappedTime(aSendTime);
    return self.release();
}

// The text is an 8-bit descriptor, handled as bytes by BytesL. No conversion happens here, so a
// caller holding 16-bit text has to encode it first.
CAppExSendTextMsgInd* CAppExSendTextMsgInd::NewL(const TDesC8& aUtf8Text, const TGuid& aSession,
                                                 const RPointerArray<HBufC16>& aAddresses)
{
    auto self = New<CAppExSendTextMsgInd>();
    self->iUtf8Text = BytesL(aUtf8Text);
    self->iSession = aSession;
    NPayload::CopyTextListL(self->iAddresses, aAddresses);
    return self.release();
}

// The session and aValue are stored for a refusal as well as for an acceptance, so the receiver
// has to look at iAccept before acting on them.
CAppExServerInviteRsp* CAppExServerInviteRsp::NewL(const TGuid& aSession, bool aAccept,
                                                   TUint32 aValue)
{
    auto self = New<CAppExServerInviteRsp>();
    self->iAccept = aAccept;
    self->iSession = aSession;
    self->iValue = aValue;
    return self.release();
}

CAppExSetPresenceStatusInd* CAppExSetPresenceStatusInd::NewL(const TDesC16& aOwnAddress,
                                                             TUint32 aPresence)
{
    auto self = New<CAppExSetPresenceStatusInd>();
    self->iOwnAddress = TextL(aOwnAddress);
    self->iPresence = aPresence;
    return self.release();
}

CAppExSetVolumeInd* CAppExSetVolumeInd::NewL(TInt32 aVolume, bool aStore)
{
    auto self = New<CAppExSetVolumeInd>();
    self->iVolume = aVolume;
    self->iStore = aStore;
    return self.release();
}

CAppExSubscribeToNotificationsInd* CAppExSubscribeToNotificationsInd::NewL(TUint32 aType,
                                                                           bool aFlag)
{
    auto self = New<CAppExSubscribeToNotificationsInd>();
    self->iType = aType;
    self->iFlag = aFlag;
    return self.release();
}

// The two numbers differ in width. Something above 4294967295 fits only in aValue64, and passing
// it as aValue would cut off the upper bits.
CAppExUploadAttachmentReq* CAppExUploadAttachmentReq::NewL(const TDesC16& aFilePath,
                                                           TUint32 aValue, TUint64 aValue64)
{
    auto self = New<CAppExUploadAttachmentReq>();
    self->iFilePath = TextL(aFilePath);
    self->iValue = aValue;
    self->iValue64 = aValue64;
    return self.release();
}

// The password is stored whatever aAccept says, so a caller that refuses still has to pass a
// descriptor, which can be a zero-length one.
CAppExUserAcceptCertWithNamePasswRsp*
CAppExUserAcceptCertWithNamePasswRsp::NewL(const TDesC16& aPassword, bool aAccept)
{
    auto self = New<CAppExUserAcceptCertWithNamePasswRsp>();
    self->iPassword = SecretTextL(aPassword);
    self->iAccept = aAccept;
    return self.release();
}

// The flag comes before the number, and the two convert silently. NewL(session, 5, true) compiles,
// but stores iFlag true and iValue 1 in place of the 5.
CAppExUserLeftSessionReq* CAppExUserLeftSessionReq::NewL(const TGuid& aSession, bool aFlag,
                                                         TUint32 aValue)
{
    auto self = New<CAppExUserLeftSessionReq>();
    self->iSession = aSession;
    self->iFlag = aFlag;
    self->iValue = aValue;
    return self.release();
}

CAppExUserPreferencesMtSReq* CAppExUserPreferencesMtSReq::NewL(TUint32 aKind,
                                                               const TDesC16& aText1,
                                                               const TDesC16& aText2)
{
    auto self = New<CAppExUserPreferencesMtSReq>();
    self->iKind = aKind;
    self->iText1 = TextL(aText1);
    self->iText2 = TextL(aText2);
    return self.release();
}

// Builds a second, independent envelope from the fields of an existing one.
CAppExUserPreferencesMtSReq*
CAppExUserPreferencesMtSReq::NewL(const CAppExUserPreferencesMtSReq& aOther)
{
    // Both texts are dereferenced, so they have to be set in aOther, as the three-argument NewL
    // does. Going through that factory keeps a single place that fills the fields; a new field has
    // to be added to its parameters and to this call.
    return NewL(aOther.iKind, *aOther.iText1, *aOther.iText2);
}
