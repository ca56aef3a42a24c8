/*
 * Checks how ASN.1 kinds, identifier octets and C++ classes map to each other. A hand-written
 * table gives the identifier expected for each kind; elements are created by kind, encoded,
 * compared with the table and decoded again, which has to lead back to the same kind and class.
 * Further cases pin down which class a kind gets, what happens to tags that the schema does not
 * know, and which child is found when several have the same kind. The table is kept apart from the
 * schema on purpose, so a change to the schema has to be made here as well.
 */
#include <gtest/gtest.h>

#include <typeinfo>

#include "asn1testutil.h"
#include "kvcommon/asn1parser.h"
#include "kvcommon/asn1values.h"

namespace {

using namespace asn1test;
using Held = THeldPtr<CASN1Prvok>;

// The identifier octets of every schema kind, listed independently of the
// schema table.
struct TIdentifier
{
    // The kind passed to NewElementL and expected back from decoding.
    TASN1Kind iKind;
    // The identifier alone, without length or content. It takes one to three octets in this table,
    // so the comparison has to go by its size.
    Bytes iOctets;
};

// For the eApp kinds the first octet is 40 for the application class, plus 20 if constructed, plus
// the tag number if that is below 31. Larger numbers put 1F there and follow in base 128, with the
// top bit set on all octets but the last. So tag 1 constructed is 61, tag 100 primitive is 5F 64,
// and 5F 82 5A is tag 2 * 128 + 90 = 346.
const TIdentifier KIdentifiers[] = {
    {eUniBoolean, {0x01}},
    {eUniInteger, {0x02}},
    {eUniOctetString, {0x04}},
    {eUniBitString, {0x03}},
    {eUniNULL, {0x05}},
    {eUniUTF8String, {0x0C}},
    {eUniUTCTime, {0x17}},
    {eUniSequence, {0x30}},
    {eUniSet, {0x31}},
    {eUniObjectIdentifier, {0x06}},
    {eUniGeneralisedTime, {0x18}},
    {eUniPrintableString, {0x13}},
    {eUniIA5String, {0x16}},
    {eUniTeletexString, {0x14}},
    {eUniUniversalString, {0x1C}},
    {eUniBmpString, {0x1E}},
    {eUniNumericString, {0x12}},
    {eAppRegisterReq, {0x61}},
    {eAppFrom, {0x5F, 0x64}},
    {eAppRegisterCnf, {0x62}},
    {eAppServiceResult, {0x5F, 0x69}},
    {eAppClientId, {0x5F, 0x6B}},
    {eAppSipClientInviteReq, {0x63}},
    {eAppSessionId, {0x5F, 0x6C}},
    {eAppInvitedListC, {0x7F, 0x6D}},
    {eAppRtpAddress, {0x5F, 0x6E}},
    {eAppRtpPort, {0x5F, 0x6F}},
    {eAppInvitedListS, {0x7F, 0x70}},
    {eAppUserRtpPort, {0x5F, 0x73}},
    {eAppLeaveSessionInd, {0x68}},
    {eAppUserLeavedInd, {0x69}},
    {eAppGetContactsReq, {0x6A}},
    {eAppGetContactsCnf, {0x6B}},
    {eAppContactList, {0x7F, 0x75}},
    {eAppContact, {0x7F, 0x76}},
    {eAppConnectionStatus, {0x5F, 0x77}},
    {eAppStatusChangedIndStM, {0x6C}},
    {eAppSendDataIndMtS, {0x72}},
    {eAppSendDataIndStM, {0x73}},
    {eAppMimeType, {0x5F, 0x7A}},
    {eAppCoding, {0x5F, 0x7B}},
    {eAppName, {0x5F, 0x7D}},
    {eAppData, {0x5F, 0x7E}},
    {eAppTimestamp, {0x5F, 0x7F}},
    {eAppDefaultGroup, {0x5F, 0x81, 0x00}},
    {eAppCounter, {0x5F, 0x81, 0x02}},
    {eAppUserList, {0x7F, 0x81, 0x05}},
    {eAppGroupList, {0x7F, 0x81, 0x06}},
    {eAppSessionName, {0x5F, 0x81, 0x07}},
    {eAppAnsweringMode, {0x5F, 0x81, 0x08}},
    {eAppSessionStatus, {0x5F, 0x81, 0x09}},
    {eAppNick, {0x5F, 0x81, 0x19}},
    {eAppSessionType, {0x5F, 0x81, 0x1B}},
    {eAppClientType, {0x5F, 0x81, 0x1C}},
    {eAppChangePasswordReq, {0x7F, 0x81, 0x1D}},
    {eAppChangePasswordCnf, {0x7F, 0x81, 0x1E}},
    {eAppOldPasswordHash, {0x5F, 0x81, 0x1F}},
    {eAppNewPasswordHash, {0x5F, 0x81, 0x20}},
    {eAppSetActiveSessionReq, {0x7F, 0x81, 0x21}},
    {eAppSetActiveSessionCnf, {0x7F, 0x81, 0x22}},
    {eAppSessionStatusChangedInd, {0x7F, 0x81, 0x23}},
    {eAppGroupType, {0x5F, 0x81, 0x25}},
    {eAppGroupContact, {0x7F, 0x81, 0x26}},
    {eAppSessionRequestTypes, {0x5F, 0x81, 0x27}},
    {eAppActivateSession, {0x5F, 0x81, 0x28}},
    {eAppPresenceStatus, {0x5F, 0x81, 0x29}},
    {eAppStatusChangedIndMtS, {0x7F, 0x81, 0x2A}},
    {eAppSessionOrigin, {0x5F, 0x81, 0x2B}},
    {eAppExtendedUserDataTypes, {0x5F, 0x81, 0x2C}},
    {eAppExtendedValue, {0x5F, 0x81, 0x2D}},
    {eAppServiceCausality, {0x5F, 0x81, 0x2E}},
    {eAppTextData, {0x5F, 0x81, 0x2F}},
    {eAppIntData, {0x5F, 0x81, 0x30}},
    {eAppSendDataReqStM, {0x7F, 0x81, 0x31}},
    {eAppSendDataCnfStM, {0x7F, 0x81, 0x32}},
    {eAppSendDataReqMtS, {0x7F, 0x81, 0x33}},
    {eAppSendDataCnfMtS, {0x7F, 0x81, 0x34}},
    {eAppSendDataCnfMtSResult, {0x5F, 0x81, 0x35}},
    {eAppSendDataCnfMtSCausality, {0x5F, 0x81, 0x36}},
    {eAppCryptReadyIndStM, {0x7F, 0x81, 0x37}},
    {eAppClientInviteReqSecurityData, {0x5F, 0x81, 0x38}},
    {eAppClientInviteReqMyID, {0x5F, 0x81, 0x39}},
    {eAppServerInviteReqSessionData, {0x5F, 0x81, 0x3A}},
    {eAppServerInviteCnfSessionReqData, {0x5F, 0x81, 0x3B}},
    {eAppUserJoinedClientIDForSession, {0x5F, 0x81, 0x3C}},
    {eAppUserJoinedSessionReqData, {0x5F, 0x81, 0x3D}},
    {eAppServerInviteCnfClientIDForSession, {0x5F, 0x81, 0x3E}},
    {eAppPttUserLoginType, {0x5F, 0x81, 0x3F}},
    {eAppNewPassword, {0x5F, 0x81, 0x40}},
    {eAppReconnectReqId, {0x7F, 0x81, 0x41}},
    {eAppReconnectId, {0x5F, 0x81, 0x42}},
    {eAppReconnectCnfId, {0x7F, 0x81, 0x43}},
    {eAppReconnectCnfResultId, {0x5F, 0x81, 0x44}},
    {eAppReconnectCnfCausallityId, {0x5F, 0x81, 0x45}},
    {eAppCreateSynchonisingReq, {0x7F, 0x81, 0x46}},
    {eAppCreateSynchonisingCnf, {0x7F, 0x81, 0x47}},
    {eAppSessionReconnectInd, {0x7F, 0x81, 0x48}},
    {eAppSessionReconnectFinishedInd, {0x7F, 0x81, 0x49}},
    {eAppStartSessionsReconnectInd, {0x7F, 0x81, 0x4A}},
    {eAppSendOffMsgMtSReq, {0x7F, 0x81, 0x4B}},
    {eAppSendOffMsgMtSCnf, {0x7F, 0x81, 0x4C}},
    {eAppDeleteOffMsgMtSReq, {0x7F, 0x81, 0x4D}},
    {eAppDeleteOffMsgMtSCnf, {0x7F, 0x81, 0x4E}},
    {eAppDeliverOffMsgStMInd, {0x7F, 0x81, 0x4F}},
    {eAppStatusReportOffMsgMtSInd, {0x7F, 0x81, 0x50}},
    {eAppStatusReportOffMsgStMInd, {0x7F, 0x81, 0x51}},
    {eAppOffMsgVersion, {0x5F, 0x81, 0x52}},
    {eAppOffMsgTempMsgId, {0x5F, 0x81, 0x53}},
    {eAppTo, {0x5F, 0x81, 0x54}},
    {eAppOffMsgStatusMask, {0x5F, 0x81, 0x55}},
    {eAppOffMsgText, {0x5F, 0x81, 0x56}},
    {eAppOffMsgMsgId, {0x5F, 0x81, 0x57}},
    {eAppOffMsgTime, {0x5F, 0x81, 0x58}},
    {eAppSendOffMsgMtSCnfResult, {0x5F, 0x81, 0x59}},
    {eAppSendOffMsgMtSCnfCausality, {0x5F, 0x81, 0x5A}},
    {eAppDeleteOffMsgMtSCnfResult, {0x5F, 0x81, 0x5B}},
    {eAppDeleteOffMsgMtSCnfCausality, {0x5F, 0x81, 0x5C}},
    {eAppGetOffMsgInd, {0x7F, 0x81, 0x5D}},
    {eAppGetOffMsgRsp, {0x7F, 0x81, 0x5E}},
    {eAppOffMsgMsgIdAck, {0x5F, 0x81, 0x5F}},
    {eAppRemainOffMsg, {0x5F, 0x81, 0x60}},
    {eAppTotalOffMsg, {0x5F, 0x81, 0x61}},
    {eAppOffMsgType, {0x5F, 0x81, 0x62}},
    {eAppServerReceivedTimeStamp, {0x5F, 0x81, 0x63}},
    {eAppDeliveryTimeStamp, {0x5F, 0x81, 0x64}},
    {eAppReadTimeStamp, {0x5F, 0x81, 0x65}},
    {eAppOffMsgOriginator, {0x5F, 0x81, 0x66}},
    {eAppSendDataIndResult, {0x5F, 0x81, 0x67}},
    {eAppSendDataIndCause, {0x5F, 0x81, 0x68}},
    {eAppOffMsgMsgIdList, {0x5F, 0x81, 0x69}},
    {eAppOffMsgSynchType, {0x5F, 0x81, 0x6A}},
    {eAppOffMsgMsgChangeId, {0x5F, 0x81, 0x6B}},
    {eSipContactsChangedInd, {0x7F, 0x81, 0x6D}},
    {eAppSessionCreatedTime, {0x5F, 0x81, 0x6E}},
    {eAppCurrentTime, {0x5F, 0x81, 0x6F}},
    {eAppSessionLeaveCausality, {0x5F, 0x81, 0x70}},
    {eAppIsTempDeliveryTimeStamp, {0x5F, 0x81, 0x71}},
    {eAppSipUploadFileReq, {0x7F, 0x81, 0x72}},
    {eAppTempFileId, {0x5F, 0x81, 0x73}},
    {eAppFileSize, {0x5F, 0x81, 0x74}},
    {eAppFileName, {0x5F, 0x81, 0x75}},
    {eAppSipUploadFileCnf, {0x7F, 0x81, 0x76}},
    {eAppFileId, {0x5F, 0x81, 0x77}},
    {eAppUploadFileBlockInd, {0x7F, 0x81, 0x78}},
    {eAppBlockOffset, {0x5F, 0x81, 0x79}},
    {eAppIsFinalBlock, {0x5F, 0x81, 0x7A}},
    {eAppSipUploadFileBlockRsp, {0x7F, 0x81, 0x7B}},
    {eAppSipDownloadFileReq, {0x7F, 0x81, 0x7C}},
    {eAppBlockSize, {0x5F, 0x81, 0x7D}},
    {eAppSipDownloadFileCnf, {0x7F, 0x81, 0x7E}},
    {eAppBlockOffsetAck, {0x5F, 0x81, 0x7F}},
    {eAppSipDownloadFileBlockInd, {0x7F, 0x82, 0x00}},
    {eAppSipDownloadFileBlockRsp, {0x7F, 0x82, 0x01}},
    {eAppSipDeleteFileReq, {0x7F, 0x82, 0x02}},
    {eAppSipDeleteFileCnf, {0x7F, 0x82, 0x03}},
    {eAppAttachmentList, {0x7F, 0x82, 0x04}},
    {eAppAttachment, {0x7F, 0x82, 0x05}},
    {eAppAttachmentEnvelopeData, {0x5F, 0x82, 0x06}},
    {eAppSipStatusChangedRsp, {0x7F, 0x82, 0x07}},
    {eAppAttachmentState, {0x5F, 0x82, 0x08}},
    {eAppAttachmentCause, {0x5F, 0x82, 0x09}},
    {eAppOffMsgExpirationTimeStamp, {0x5F, 0x82, 0x0B}},
    {eAppMissedEventsStMInd, {0x7F, 0x82, 0x0C}},
    {eAppMissedEventsMtSInd, {0x7F, 0x82, 0x0D}},
    {eAppMissedEventList, {0x7F, 0x82, 0x0E}},
    {eAppMissedEvent, {0x7F, 0x82, 0x0F}},
    {eAppMissedEventType, {0x5F, 0x82, 0x10}},
    {eAppMissedEventAction, {0x5F, 0x82, 0x11}},
    {eAppCallTryingInd, {0x7F, 0x82, 0x12}},
    {eAppRegisterType, {0x5F, 0x82, 0x14}},
    {eAppDeviceId, {0x5F, 0x82, 0x15}},
    {eAppPushRegistrationId, {0x5F, 0x82, 0x16}},
    {eAppIsShortReconnect, {0x5F, 0x82, 0x17}},
    {eAppCryptReadyIndMtS, {0x7F, 0x82, 0x18}},
    {eAppDeregisterByServerCnf, {0x7F, 0x82, 0x19}},
    {eAppDeregisterByServerCnfResult, {0x5F, 0x82, 0x1A}},
    {eAppDeregisterByServerCnfCause, {0x5F, 0x82, 0x1B}},
    {eAppDeregisterByServerReq, {0x7F, 0x82, 0x1C}},
    {eAppDeregisterByServerReqReason, {0x5F, 0x82, 0x1D}},
    {eAppDeregisterByServerReqReasonMessage, {0x5F, 0x82, 0x1E}},
    {eAppChangeSharedKeyReq, {0x7F, 0x82, 0x1F}},
    {eAppChangeSharedKeyCnf, {0x7F, 0x82, 0x20}},
    {eAppSharedKeyType, {0x5F, 0x82, 0x21}},
    {eAppSharedKeyId, {0x5F, 0x82, 0x22}},
    {eAppEncSharedKey, {0x5F, 0x82, 0x23}},
    {eAppUserPreferencesMtSReq, {0x7F, 0x82, 0x24}},
    {eAppUserPreferencesMtSReqType, {0x5F, 0x82, 0x25}},
    {eAppUserPreferencesMtSReqKey, {0x5F, 0x82, 0x26}},
    {eAppUserPreferencesMtSReqValue, {0x5F, 0x82, 0x27}},
    {eAppUserPreferencesMtSCnf, {0x7F, 0x82, 0x28}},
    {eAppSubscribeMtSReq, {0x7F, 0x82, 0x29}},
    {eAppSubscribeMtSCnf, {0x7F, 0x82, 0x2A}},
    {eAppSubscribeType, {0x5F, 0x82, 0x2B}},
    {eAppLastSeen, {0x5F, 0x82, 0x2C}},
    {eAppCreateSessionData, {0x5F, 0x82, 0x2D}},
    {eAppClientIdForSession, {0x5F, 0x82, 0x2E}},
    {eAppSessionList, {0x7F, 0x82, 0x2F}},
    {eAppSessionListItem, {0x7F, 0x82, 0x30}},
    {eAppSipClientInviteCnf, {0x7F, 0x82, 0x31}},
    {eAppSipServerInviteReq, {0x7F, 0x82, 0x32}},
    {eAppSipServerInviteCnf, {0x7F, 0x82, 0x33}},
    {eAppOriginator, {0x5F, 0x82, 0x34}},
    {eAppSessionReqData, {0x5F, 0x82, 0x35}},
    {eAppSipUserJoinedInd, {0x7F, 0x82, 0x36}},
    {eAppSipRinging, {0x7F, 0x82, 0x37}},
    {eAppSipSecuringReq, {0x7F, 0x82, 0x38}},
    {eAppSessionCnfData, {0x5F, 0x82, 0x39}},
    {eAppSipInCall, {0x7F, 0x82, 0x3A}},
    {eAppSipOnHold, {0x7F, 0x82, 0x3B}},
    {eAppSipHangUp, {0x7F, 0x82, 0x3C}},
    {eAppSipUserLeft, {0x7F, 0x82, 0x3D}},
    {eAppSipUserLeftReq, {0x7F, 0x82, 0x3E}},
    {eAppSipUserLeftCnf, {0x7F, 0x82, 0x3F}},
    {eAppInviteType, {0x5F, 0x82, 0x40}},
    {eAppUserLeftReason, {0x5F, 0x82, 0x41}},
    {eAppUserSessionStatus, {0x5F, 0x82, 0x42}},
    {eAppSipHangUpReason, {0x5F, 0x82, 0x43}},
    {eAppUserLeftResult, {0x5F, 0x82, 0x44}},
    {eAppSipSecuringCnf, {0x7F, 0x82, 0x45}},
    {eAppSipSessionList, {0x7F, 0x82, 0x46}},
    {eAppSecureDataType, {0x5F, 0x82, 0x47}},
    {eAppSipSessionStatus, {0x7F, 0x82, 0x48}},
    {eAppSessionsUsersCount, {0x5F, 0x82, 0x49}},
    {eAppCallInProgress, {0x5F, 0x82, 0x4A}},
    {eAppRecentEventType, {0x5F, 0x82, 0x4B}},
    {eAppEventCount, {0x5F, 0x82, 0x4C}},
    {eAppLastActivityTimestamp, {0x5F, 0x82, 0x4D}},
    {eAppRecentParticipant, {0x7F, 0x82, 0x4E}},
    {eAppSipRecentListReq, {0x7F, 0x82, 0x4F}},
    {eAppSipRecentList, {0x7F, 0x82, 0x50}},
    {eAppSipRecentListItem, {0x7F, 0x82, 0x51}},
    {eAppSipRecentListCnf, {0x7F, 0x82, 0x52}},
    {eAppIsNewItem, {0x5F, 0x82, 0x53}},
    {eAppSipRecentListReadInd, {0x7F, 0x82, 0x54}},
    {eAppRecentListId, {0x5F, 0x82, 0x55}},
    {eAppUnreadCount, {0x5F, 0x82, 0x56}},
    {aAppSipDeleteRecentItemsReq, {0x7F, 0x82, 0x57}},
    {aAppSipDeleteRecentItemsCnf, {0x7F, 0x82, 0x58}},
    {eAppDeleteRecentItemCnfResult, {0x5F, 0x82, 0x59}},
    {eAppDeleteRecentItemCnfCausality, {0x5F, 0x82, 0x5A}},
    {eAppSipDeleteRecentItemsReqList, {0x7F, 0x82, 0x5B}},
};

// Takes each kind both ways: from kind to octets through creating and encoding, and from octets to
// kind through decoding. An error in one direction of the lookup therefore shows even if the other
// is right.
TEST(ASN1Schema, EveryKindHasItsIdentifier)
{
    // A kind added to the schema without a row here would otherwise go untested. The assertion
    // stops the test before the loop, since the results would be incomplete.
    ASSERT_EQ(std::size(KIdentifiers), std::size_t(KASN1SchemaKinds));
    // Counts over the whole table and is checked once, after the loop.
    TInt constructed = 0;
    for (const TIdentifier& row : KIdentifiers) {
        // The element is fresh and gets no value, so what is encoded below comes from the kind
        // alone.
        Held element(CASN1Prvok::NewElementL(row.iKind));
        ASSERT_NE(element, nullptr) << row.iKind;
        EXPECT_EQ(element->Kind(), row.iKind);
        const Bytes encoding = Encoding(*element);
        // At least one length octet must follow the identifier. Asserting this first also keeps
        // the range below within the encoding.
        ASSERT_GE(encoding.size(), row.iOctets.size() + 1);
        // Just the leading octets are compared; the length and whatever content the new element
        // has are left out, as they depend on its class.
        EXPECT_EQ(Bytes(encoding.begin(), encoding.begin() + TInt(row.iOctets.size())), row.iOctets)
            << row.iKind;
        // The bool counts as 0 or 1, so this adds up the constructed elements.
        constructed += element->IsConstructed();

        // Decoding the identifier gives the kind back, and the same class.
        Held decoded(CASN1Parser::DecodeL(encoding.data(), TInt(encoding.size()), true));
        ASSERT_NE(decoded, nullptr) << row.iKind;
        // The decoder sees nothing but octets, so the kind has to come from looking up class and
        // tag number.
        EXPECT_EQ(decoded->Kind(), row.iKind);
        // typeid on a dereferenced pointer to a polymorphic class gives the dynamic type, so this
        // compares the actual classes and not the common base.
        EXPECT_EQ(typeid(*decoded), typeid(*element)) << row.iKind;
    }
    // The total is written out by hand, as a check on IsConstructed that does not go through the
    // encoding. It has to be adjusted when a constructed kind is added or removed, or when a kind
    // changes its form.
    EXPECT_EQ(constructed, 100);
}

// Covers the places where a name or a form could mislead: the class of an element follows from its
// kind alone, and neither the constructed bit nor the word "sequence" can be relied on to predict
// it.
TEST(ASN1Schema, ValueClassesAndKinds)
{
    struct Case
    {
        // A plain integer and not the enum, matching the later calls that pass a number such as
        // -1.
        TInt32 kind;
        // std::type_info cannot be copied, so the row refers to the object that typeid returns,
        // which lives until the program ends.
        const std::type_info& type;
    };
    // The class and the form are independent. eAppSessionReqData is primitive (5F 82 35) and still
    // gets the sequence class, while eAppSipUserLeft is constructed (7F 82 3D) and gets the plain
    // base class.
    const Case cases[] = {
        {eUniSequence, typeid(CASN1UniSequence)},
        {eAppRegisterReq, typeid(CASN1UniSequence)},
        {eAppSessionReqData, typeid(CASN1UniSequence)},
        {eAppFrom, typeid(CASN1UniOctetString)},
        {eUniTeletexString, typeid(CASN1UniOctetString)},
        {eUniUniversalString, typeid(CASN1UniOctetString)},
        {eUniBmpString, typeid(CASN1UniOctetString)},
        {eUniNULL, typeid(CASN1Prvok)},
        {eAppSipUserLeft, typeid(CASN1Prvok)},
        {eAppIsFinalBlock, typeid(CASN1UniBoolean)},
        {eUniGeneralisedTime, typeid(CASN1UniGeneralisedTime)},
        {aAppSipDeleteRecentItemsCnf, typeid(CASN1UniSequence)},
    };
    for (const Case& c : cases) {
        Held element(CASN1Prvok::NewElementL(c.kind));
        ASSERT_NE(element, nullptr);
        EXPECT_EQ(typeid(*element), c.type) << c.kind;
    }
    // Code that is handed a CASN1UniSequence must not assume it has children. With a primitive
    // form ChildrenL returns null here, as it does for an integer.
    Held primitiveSequence(CASN1Prvok::NewElementL(eAppSessionReqData));
    EXPECT_FALSE(primitiveSequence->IsConstructed());
    EXPECT_EQ(primitiveSequence->ChildrenL(), nullptr);

    // eCommon is the kind that decoding gives to tags outside the schema. It names no identifier
    // to create an element with, so NewElementL returns null for it, as it does for a number that
    // is no kind at all.
    EXPECT_EQ(CASN1Prvok::NewElementL(eCommon), nullptr);
    EXPECT_EQ(CASN1Prvok::NewElementL(-1), nullptr);

    // The opposite direction to the cases above: here the octets are given, and both the kind and
    // the class are looked up by the decoder.
    struct Resolve
    {
        const char* octets;
        TInt32 kind;
        const std::type_info& type;
    };
    // Unknown tags decode without an error, as eCommon in the base class. 44 is application tag 4,
    // and 5F 82 5C is 2 * 128 + 92 = 348, one past the highest tag in the table. 12 and 32 differ
    // just in the constructed bit and share tag 18, so both resolve to the numeric string.
    const Resolve decoded[] = {
        {"5F 64 00", eAppFrom, typeid(CASN1UniOctetString)},
        {"44 00", eCommon, typeid(CASN1Prvok)},  // [APPLICATION 4] is not in the schema
        {"A0 00", eCommon, typeid(CASN1Prvok)},  // context-specific
        {"12 00", eUniNumericString, typeid(CASN1UniOctetString)},
        {"32 00", eUniNumericString, typeid(CASN1UniOctetString)}, // form not looked at
        {"5F 82 5C 00", eCommon, typeid(CASN1Prvok)},              // [APPLICATION 348]
        {"40 00", eCommon, typeid(CASN1Prvok)},
    };
    for (const Resolve& r : decoded) {
        const Bytes octets = Hex(r.octets);
        // The second octet group of each row ends in length 00, so the elements are empty and the
        // result depends on the identifier alone.
        Held element(CASN1Parser::DecodeL(octets.data(), TInt(octets.size()), true));
        // Null would mean that decoding failed, which is not how an unknown tag is reported; that
        // case shows in the kind.
        ASSERT_NE(element, nullptr) << r.octets;
        EXPECT_EQ(element->Kind(), r.kind) << r.octets;
        EXPECT_EQ(typeid(*element), r.type) << r.octets;
    }

    // Creating by tag uses the same mapping without any octets: 105 is hex 69, the number in the
    // identifier 5F 69 that the table gives for eAppServiceResult.
    Held byTag(CASN1Prvok::NewByTagL(KASN1Application, false, 105));
    EXPECT_EQ(byTag->Kind(), eAppServiceResult);
    // The typed class has to come out as well, since callers who read a number from the element
    // need the integer methods and not just the right kind.
    EXPECT_EQ(typeid(*byTag), typeid(CASN1UniInteger));
}

// The same rule as for universal kinds, here with two children of one application kind that have a
// different one between them. A caller who expects the first of several equal fields would get the
// wrong element.
TEST(ASN1Schema, FindChildTakesTheLastMatch)
{
    Held parent(CASN1Prvok::NewElementL(eAppRegisterCnf));
    // Kept as plain pointers for the comparisons below; the parent frees them together with itself
    // once they are added.
    CASN1Prvok* first = CASN1Prvok::NewElementL(eAppServiceResult);
    CASN1Prvok* second = CASN1Prvok::NewElementL(eAppServiceResult);
    ASSERT_TRUE(parent->AddChildL(first));
    // Separates the two equal children, so that the search has to go on past an element that does
    // not match.
    ASSERT_TRUE(parent->AddChildL(CASN1Prvok::NewElementL(eAppClientId)));
    ASSERT_TRUE(parent->AddChildL(second));
    // The two results are alike in kind and content, so just the address tells which of them was
    // found.
    EXPECT_EQ(parent->FindChildL(eAppServiceResult), second);
    EXPECT_NE(parent->FindChildL(eAppClientId), nullptr);
    // A kind that no child has gives null and not a leave, so callers can use this to test for an
    // optional field.
    EXPECT_EQ(parent->FindChildL(eAppFrom), nullptr);
    // The search looks at the children and not at the element itself. This one has the wanted
    // kind, but it is primitive and has no children, so nothing is found.
    EXPECT_EQ(first->FindChildL(eAppServiceResult), nullptr);
}

} // namespace
