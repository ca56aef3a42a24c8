// The application schema: one row per element kind, and the look-ups that
// share it.
#include <array>
#include <new>

#include "kvcommon/asn1values.h"

#include "asn1slots.h"

namespace {

// Says which C++ class MakeOfKind builds for a row, apart from the row's tag. Many kinds share
// one: eAppFrom and eUniIA5String both become CASN1UniOctetString. A new enumerator needs its own
// case in MakeOfKind, or its elements fall out of the switch and are made as plain CASN1Prvok.
enum TValueClass : TUint8
{
    EElement,
    EBoolean,
    EInteger,
    EBitString,
    EOctetString,
    EObjectIdentifier,
    EUTF8String,
    ESequence,
    ESet,
    EPrintableString,
    EUTCTime,
    EGeneralisedTime,
};

constexpr TInt32 KUniversal = KASN1Universal;
constexpr TInt32 KApplication = KASN1Application;

// Ties a kind to its tag and to the class that handles its value. Rows are used in two directions:
// by index from a kind, and, through the tables built below, from class and tag number to the
// kind.
struct TKindRow
{
    TASN1Kind iKind;
    TInt32 iClass;
    // Unique only within its class: number 1 is eUniBoolean under KUniversal and eAppRegisterReq
    // under KApplication. It also serves as the index into that class's look-up table.
    TUint32 iNumber;
    // Used when NewElementL makes an element from a kind; an element made from a tag takes its
    // form from that tag. It matters to FindChildL, whose probe comes from the row and is compared
    // on form as well as class and number. It does not follow from the value class:
    // eAppSipUserLeft is constructed yet made as a plain element.
    bool iConstructed;
    TValueClass iValueClass;
};

// Row n is kind n.
constexpr TKindRow KSchema[] = {
    {eUniBoolean, KUniversal, 1, false, EBoolean},
    {eUniInteger, KUniversal, 2, false, EInteger},
    {eUniOctetString, KUniversal, 4, false, EOctetString},
    {eUniBitString, KUniversal, 3, false, EBitString},
    {eUniNULL, KUniversal, 5, false, EElement},
    {eUniUTF8String, KUniversal, 12, false, EUTF8String},
    {eUniUTCTime, KUniversal, 23, false, EUTCTime},
    {eUniSequence, KUniversal, 16, true, ESequence},
    {eUniSet, KUniversal, 17, true, ESet},
    {eUniObjectIdentifier, KUniversal, 6, false, EObjectIdentifier},
    {eUniGeneralisedTime, KUniversal, 24, false, EGeneralisedTime},
    {eUniPrintableString, KUniversal, 19, false, EPrintableString},
    {eUniIA5String, KUniversal, 22, false, EOctetString},
    {eUniTeletexString, KUniversal, 20, false, EOctetString},
    {eUniUniversalString, KUniversal, 28, false, EOctetString},
    {eUniBmpString, KUniversal, 30, false, EOctetString},
    {eUniNumericString, KUniversal, 18, false, EOctetString},
    {eAppRegisterReq, KApplication, 1, true, ESequence},
    {eAppFrom, KApplication, 100, false, EOctetString},
    {eAppRegisterCnf, KApplication, 2, true, ESequence},
    {eAppServiceResult, KApplication, 105, false, EInteger},
    {eAppClientId, KApplication, 107, false, EInteger},
    {eAppSipClientInviteReq, KApplication, 3, true, ESequence},
    {eAppSessionId, KApplication, 108, false, EOctetString},
    {eAppInvitedListC, KApplication, 109, true, ESequence},
    {eAppRtpAddress, KApplication, 110, false, EOctetString},
    {eAppRtpPort, KApplication, 111, false, EInteger},
    {eAppInvitedListS, KApplication, 112, true, ESequence},
    {eAppUserRtpPort, KApplication, 115, false, EInteger},
    {eAppLeaveSessionInd, KApplication, 8, true, ESequence},
    {eAppUserLeavedInd, KApplication, 9, true, ESequence},
    {eAppGetContactsReq, KApplication, 10, true, ESequence},
    {eAppGetContactsCnf, KApplication, 11, true, ESequence},
    {eAppContactList, KApplication, 117, true, ESequence},
    {eAppContact, KApplication, 118, true, ESequence},
    {eAppConnectionStatus, KApplication, 119, false, EInteger},
    {eAppStatusChangedIndStM, KApplication, 12, true, ESequence},
    {eAppSendDataIndMtS, KApplication, 18, true, ESequence},
    {eAppSendDataIndStM, KApplication, 19, true, ESequence},
    {eAppMimeType, KApplication, 122, false, EOctetString},
    {eAppCoding, KApplication, 123, false, EInteger},
    {eAppName, KApplication, 125, false, EOctetString},
    {eAppData, KApplication, 126, false, EOctetString},
    {eAppTimestamp, KApplication, 127, false, EOctetString},
    {eAppDefaultGroup, KApplication, 128, false, EOctetString},
    {eAppCounter, KApplication, 130, false, EInteger},
    {eAppUserList, KApplication, 133, true, ESequence},
    {eAppGroupList, KApplication, 134, true, ESequence},
    {eAppSessionName, KApplication, 135, false, EOctetString},
    {eAppAnsweringMode, KApplication, 136, false, EInteger},
    {eAppSessionStatus, KApplication, 137, false, EInteger},
    {eAppNick, KApplication, 153, false, EOctetString},
    {eAppSessionType, KApplication, 155, false, EInteger},
    {eAppClientType, KApplication, 156, false, EInteger},
    {eAppChangePasswordReq, KApplication, 157, true, ESequence},
    {eAppChangePasswordCnf, KApplication, 158, true, ESequence},
    {eAppOldPasswordHash, KApplication, 159, false, EOctetString},
    {eAppNewPasswordHash, KApplication, 160, false, EOctetString},
    {eAppSetActiveSessionReq, KApplication, 161, true, ESequence},
    {eAppSetActiveSessionCnf, KApplication, 162, true, ESequence},
    {eAppSessionStatusChangedInd, KApplication, 163, true, ESequence},
    {eAppGroupType, KApplication, 165, false, EInteger},
    {eAppGroupContact, KApplication, 166, true, ESequence},
    {eAppSessionRequestTypes, KApplication, 167, false, EInteger},
    {eAppActivateSession, KApplication, 168, false, EInteger},
    {eAppPresenceStatus, KApplication, 169, false, EInteger},
    {eAppStatusChangedIndMtS, KApplication, 170, true, ESequence},
    {eAppSessionOrigin, KApplication, 171, false, EInteger},
    {eAppExtendedUserDataTypes, KApplication, 172, false, EInteger},
    {eAppExtendedValue, KApplication, 173, false, EOctetString},
    {eAppServiceCausality, KApplication, 174, false, EInteger},
    {eAppTextData, KApplication, 175, false, EOctetString},
    {eAppIntData, KApplication, 176, false, EInteger},
    {eAppSendDataReqStM, KApplication, 177, true, ESequence},
    {eAppSendDataCnfStM, KApplication, 178, true, ESequence},
    {eAppSendDataReqMtS, KApplication, 179, true, ESequence},
    {eAppSendDataCnfMtS, KApplication, 180, true, ESequence},
    {eAppSendDataCnfMtSResult, KApplication, 181, false, EInteger},
    {eAppSendDataCnfMtSCausality, KApplication, 182, false, EInteger},
    {eAppCryptReadyIndStM, KApplication, 183, true, ESequence},
    {eAppClientInviteReqSecurityData, KApplication, 184, false, EOctetString},
    {eAppClientInviteReqMyID, KApplication, 185, false, EOctetString},
    {eAppServerInviteReqSessionData, KApplication, 186, false, EOctetString},
    {eAppServerInviteCnfSessionReqData, KApplication, 187, false, EOctetString},
    {eAppUserJoinedClientIDForSession, KApplication, 188, false, EOctetString},
    {eAppUserJoinedSessionReqData, KApplication, 189, false, EOctetString},
    {eAppServerInviteCnfClientIDForSession, KApplication, 190, false, EOctetString},
    {eAppPttUserLoginType, KApplication, 191, false, EInteger},
    {eAppNewPassword, KApplication, 192, false, EOctetString},
    {eAppReconnectReqId, KApplication, 193, true, ESequence},
    {eAppReconnectId, KApplication, 194, false, EOctetString},
    {eAppReconnectCnfId, KApplication, 195, true, ESequence},
    {eAppReconnectCnfResultId, KApplication, 196, false, EInteger},
    {eAppReconnectCnfCausallityId, KApplication, 197, false, EInteger},
    {eAppCreateSynchonisingReq, KApplication, 198, true, ESequence},
    {eAppCreateSynchonisingCnf, KApplication, 199, true, ESequence},
    {eAppSessionReconnectInd, KApplication, 200, true, ESequence},
    {eAppSessionReconnectFinishedInd, KApplication, 201, true, ESequence},
    {eAppStartSessionsReconnectInd, KApplication, 202, true, ESequence},
    {eAppSendOffMsgMtSReq, KApplication, 203, true, ESequence},
    {eAppSendOffMsgMtSCnf, KApplication, 204, true, ESequence},
    {eAppDeleteOffMsgMtSReq, KApplication, 205, true, ESequence},
    {eAppDeleteOffMsgMtSCnf, KApplication, 206, true, ESequence},
    {eAppDeliverOffMsgStMInd, KApplication, 207, true, ESequence},
    {eAppStatusReportOffMsgMtSInd, KApplication, 208, true, ESequence},
    {eAppStatusReportOffMsgStMInd, KApplication, 209, true, ESequence},
    {eAppOffMsgVersion, KApplication, 210, false, EInteger},
    {eAppOffMsgTempMsgId, KApplication, 211, false, EInteger},
    {eAppTo, KApplication, 212, false, EOctetString},
    {eAppOffMsgStatusMask, KApplication, 213, false, EInteger},
    {eAppOffMsgText, KApplication, 214, false, EOctetString},
    {eAppOffMsgMsgId, KApplication, 215, false, EInteger},
    {eAppOffMsgTime, KApplication, 216, false, EOctetString},
    {eAppSendOffMsgMtSCnfResult, KApplication, 217, false, EInteger},
    {eAppSendOffMsgMtSCnfCausality, KApplication, 218, false, EInteger},
    {eAppDeleteOffMsgMtSCnfResult, KApplication, 219, false, EInteger},
    {eAppDeleteOffMsgMtSCnfCausality, KApplication, 220, false, EInteger},
    {eAppGetOffMsgInd, KApplication, 221, true, ESequence},
    {eAppGetOffMsgRsp, KApplication, 222, true, ESequence},
    {eAppOffMsgMsgIdAck, KApplication, 223, false, EInteger},
    {eAppRemainOffMsg, KApplication, 224, false, EInteger},
    {eAppTotalOffMsg, KApplication, 225, false, EInteger},
    {eAppOffMsgType, KApplication, 226, false, EInteger},
    {eAppServerReceivedTimeStamp, KApplication, 227, false, EOctetString},
    {eAppDeliveryTimeStamp, KApplication, 228, false, EOctetString},
    {eAppReadTimeStamp, KApplication, 229, false, EOctetString},
    {eAppOffMsgOriginator, KApplication, 230, false, EOctetString},
    {eAppSendDataIndResult, KApplication, 231, false, EInteger},
    {eAppSendDataIndCause, KApplication, 232, false, EInteger},
    {eAppOffMsgMsgIdList, KApplication, 233, false, EOctetString},
    {eAppOffMsgSynchType, KApplication, 234, false, EInteger},
    {eAppOffMsgMsgChangeId, KApplication, 235, false, EOctetString},
    {eSipContactsChangedInd, KApplication, 237, true, ESequence},
    {eAppSessionCreatedTime, KApplication, 238, false, EOctetString},
    {eAppCurrentTime, KApplication, 239, false, EOctetString},
    {eAppSessionLeaveCausality, KApplication, 240, false, EInteger},
    {eAppIsTempDeliveryTimeStamp, KApplication, 241, false, EInteger},
    {eAppSipUploadFileReq, KApplication, 242, true, ESequence},
    {eAppTempFileId, KApplication, 243, false, EInteger},
    {eAppFileSize, KApplication, 244, false, EInteger},
    {eAppFileName, KApplication, 245, false, EOctetString},
    {eAppSipUploadFileCnf, KApplication, 246, true, ESequence},
    {eAppFileId, KApplication, 247, false, EInteger},
    {eAppUploadFileBlockInd, KApplication, 248, true, ESequence},
    {eAppBlockOffset, KApplication, 249, false, EInteger},
    {eAppIsFinalBlock, KApplication, 250, false, EBoolean},
    {eAppSipUploadFileBlockRsp, KApplication, 251, true, ESequence},
    {eAppSipDownloadFileReq, KApplication, 252, true, ESequence},
    {eAppBlockSize, KApplication, 253, false, EInteger},
    {eAppSipDownloadFileCnf, KApplication, 254, true, ESequence},
    {eAppBlockOffsetAck, KApplication, 255, false, EInteger},
    {eAppSipDownloadFileBlockInd, KApplication, 256, true, ESequence},
    {eAppSipDownloadFileBlockRsp, KApplication, 257, true, ESequence},
    {eAppSipDeleteFileReq, KApplication, 258, true, ESequence},
    {eAppSipDeleteFileCnf, KApplication, 259, true, ESequence},
    {eAppAttachmentList, KApplication, 260, true, ESequence},
    {eAppAttachment, KApplication, 261, true, ESequence},
    {eAppAttachmentEnvelopeData, KApplication, 262, false, EOctetString},
    {eAppSipStatusChangedRsp, KApplication, 263, true, ESequence},
    {eAppAttachmentState, KApplication, 264, false, EInteger},
    {eAppAttachmentCause, KApplication, 265, false, EInteger},
    {eAppOffMsgExpirationTimeStamp, KApplication, 267, false, EOctetString},
    {eAppMissedEventsStMInd, KApplication, 268, true, ESequence},
    {eAppMissedEventsMtSInd, KApplication, 269, true, ESequence},
    {eAppMissedEventList, KApplication, 270, true, ESequence},
    {eAppMissedEvent, KApplication, 271, true, ESequence},
    {eAppMissedEventType, KApplication, 272, false, EInteger},
    {eAppMissedEventAction, KApplication, 273, false, EInteger},
    {eAppCallTryingInd, KApplication, 274, true, ESequence},
    {eAppRegisterType, KApplication, 276, false, EInteger},
    {eAppDeviceId, KApplication, 277, false, EOctetString},
    {eAppPushRegistrationId, KApplication, 278, false, EOctetString},
    {eAppIsShortReconnect, KApplication, 279, false, EInteger},
    {eAppCryptReadyIndMtS, KApplication, 280, true, ESequence},
    {eAppDeregisterByServerCnf, KApplication, 281, true, ESequence},
    {eAppDeregisterByServerCnfResult, KApplication, 282, false, EInteger},
    {eAppDeregisterByServerCnfCause, KApplication, 283, false, EInteger},
    {eAppDeregisterByServerReq, KApplication, 284, true, ESequence},
    {eAppDeregisterByServerReqReason, KApplication, 285, false, EInteger},
    {eAppDeregisterByServerReqReasonMessage, KApplication, 286, false, EOctetString},
    {eAppChangeSharedKeyReq, KApplication, 287, true, ESequence},
    {eAppChangeSharedKeyCnf, KApplication, 288, true, ESequence},
    {eAppSharedKeyType, KApplication, 289, false, EInteger},
    {eAppSharedKeyId, KApplication, 290, false, EInteger},
    {eAppEncSharedKey, KApplication, 291, false, EInteger},
    {eAppUserPreferencesMtSReq, KApplication, 292, true, ESequence},
    {eAppUserPreferencesMtSReqType, KApplication, 293, false, EInteger},
    {eAppUserPreferencesMtSReqKey, KApplication, 294, false, EOctetString},
    {eAppUserPreferencesMtSReqValue, KApplication, 295, false, EOctetString},
    {eAppUserPreferencesMtSCnf, KApplication, 296, true, ESequence},
    {eAppSubscribeMtSReq, KApplication, 297, true, ESequence},
    {eAppSubscribeMtSCnf, KApplication, 298, true, ESequence},
    {eAppSubscribeType, KApplication, 299, false, EInteger},
    {eAppLastSeen, KApplication, 300, false, EInteger},
    {eAppCreateSessionData, KApplication, 301, false, EOctetString},
    {eAppClientIdForSession, KApplication, 302, false, EOctetString},
    {eAppSessionList, KApplication, 303, true, ESequence},
    {eAppSessionListItem, KApplication, 304, true, ESequence},
    {eAppSipClientInviteCnf, KApplication, 305, true, ESequence},
    {eAppSipServerInviteReq, KApplication, 306, true, ESequence},
    {eAppSipServerInviteCnf, KApplication, 307, true, ESequence},
    {eAppOriginator, KApplication, 308, false, EOctetString},
    {eAppSessionReqData, KApplication, 309, false, ESequence},
    {eAppSipUserJoinedInd, KApplication, 310, true, ESequence},
    {eAppSipRinging, KApplication, 311, true, ESequence},
    {eAppSipSecuringReq, KApplication, 312, true, ESequence},
    {eAppSessionCnfData, KApplication, 313, false, EOctetString},
    {eAppSipInCall, KApplication, 314, true, ESequence},
    {eAppSipOnHold, KApplication, 315, true, ESequence},
    {eAppSipHangUp, KApplication, 316, true, ESequence},
    {eAppSipUserLeft, KApplication, 317, true, EElement},
    {eAppSipUserLeftReq, KApplication, 318, true, ESequence},
    {eAppSipUserLeftCnf, KApplication, 319, true, ESequence},
    {eAppInviteType, KApplication, 320, false, EInteger},
    {eAppUserLeftReason, KApplication, 321, false, EInteger},
    {eAppUserSessionStatus, KApplication, 322, false, EInteger},
    {eAppSipHangUpReason, KApplication, 323, false, EInteger},
    {eAppUserLeftResult, KApplication, 324, false, EInteger},
    {eAppSipSecuringCnf, KApplication, 325, true, ESequence},
    {eAppSipSessionList, KApplication, 326, true, ESequence},
    {eAppSecureDataType, KApplication, 327, false, EInteger},
    {eAppSipSessionStatus, KApplication, 328, true, ESequence},
    {eAppSessionsUsersCount, KApplication, 329, false, EInteger},
    {eAppCallInProgress, KApplication, 330, false, EInteger},
    {eAppRecentEventType, KApplication, 331, false, EInteger},
    {eAppEventCount, KApplication, 332, false, EInteger},
    {eAppLastActivityTimestamp, KApplication, 333, false, EOctetString},
    {eAppRecentParticipant, KApplication, 334, true, ESequence},
    {eAppSipRecentListReq, KApplication, 335, true, ESequence},
    {eAppSipRecentList, KApplication, 336, true, ESequence},
    {eAppSipRecentListItem, KApplication, 337, true, ESequence},
    {eAppSipRecentListCnf, KApplication, 338, true, ESequence},
    {eAppIsNewItem, KApplication, 339, false, EInteger},
    {eAppSipRecentListReadInd, KApplication, 340, true, ESequence},
    {eAppRecentListId, KApplication, 341, false, EOctetString},
    {eAppUnreadCount, KApplication, 342, false, EInteger},
    {aAppSipDeleteRecentItemsReq, KApplication, 343, true, ESequence},
    {aAppSipDeleteRecentItemsCnf, KApplication, 344, true, ESequence},
    {eAppDeleteRecentItemCnfResult, KApplication, 345, false, EInteger},
    {eAppDeleteRecentItemCnfCausality, KApplication, 346, false, EInteger},
    {eAppSipDeleteRecentItemsReqList, KApplication, 347, true, ESequence},
};

// Makes KASN1SchemaKinds, 241 with the present rows, a true bound for KSchema: MakeOfKind and
// NewElementL test a kind against it and then index the array directly. A new row and the constant
// have to change together.
static_assert(std::size(KSchema) == KASN1SchemaKinds);
// Kinds serve as array indices, so each row must sit at its enumerator's value: eUniBoolean at 0,
// eUniInteger at 1, the first application row, eAppRegisterReq, at 17. A row slipped into the
// middle without the same move in TASN1Kind stops the build here, instead of giving later kinds a
// neighbour's tag.
static_assert([] {
    for (std::size_t i = 0; i < std::size(KSchema); ++i) {
        if (KSchema[i].iKind != TInt32(i))
            return false;
    }
    return true;
}());

// The highest tag number of each class in the schema: eUniBmpString has 30 and
// eAppSipDeleteRecentItemsReqList has 347. They size the tables and bound the look-ups. A row with
// a higher number would index past its table during constant evaluation, which does not compile,
// so the maximum has to rise with it.
constexpr TUint32 KMaxUniversalNumber = 30;
constexpr TUint32 KMaxApplicationNumber = 347;

// Tag number to kind for one class; eCommon where the schema has no row.
template <TUint32 KMax>
constexpr std::array<TUint8, KMax + 1> KindsOfClass(TInt32 aClass)
{
    // A byte per entry is enough while kinds stay below 256; they now run from 0 to 240. Past that
    // the cast would wrap and store kind 256 as 0.
    std::array<TUint8, KMax + 1> kinds{};
    // Zero is a real kind, eUniBoolean, so gaps need a mark of their own. Left at zero, an unknown
    // tag would resolve to a boolean.
    kinds.fill(TUint8(eCommon));
    for (const TKindRow& row : KSchema) {
        // The other class's rows are passed over: their numbers mean something else and may not
        // fit, as application 347 has no place among the 31 universal entries.
        if (row.iClass == aClass)
            kinds[row.iNumber] = TUint8(row.iKind);
    }
    return kinds;
}

// Computed at compile time from KSchema, so the tables follow the rows by themselves and need no
// set-up before first use. Number 0 has an entry too, hence 31 and 348 entries.
constexpr auto KUniversalKinds = KindsOfClass<KMaxUniversalNumber>(KUniversal);
constexpr auto KApplicationKinds = KindsOfClass<KMaxApplicationNumber>(KApplication);

// One entry per tag: no two rows share a class and tag number.
static_assert([] {
    // Counts the entries that rows have filled. If two rows claimed application number 100, the
    // later would overwrite the earlier and the count would come to 240 against 241 rows. A row of
    // a third class would be missing in the same way, as neither table takes it.
    std::size_t rows = 0;
    for (TUint8 kind : KUniversalKinds)
        rows += kind != eCommon;
    for (TUint8 kind : KApplicationKinds)
        rows += kind != eCommon;
    // Equality also proves that eCommon fits in a byte and is no row's kind. Cut short by the
    // cast, it would make each gap count as filled; equal to a row's kind, it would leave that row
    // uncounted.
    return rows == std::size(KSchema);
}());

} // namespace

// Finds the kind by direct index, without a search. The form is not asked for, so a primitive and
// a constructed octet string both resolve to eUniOctetString. KUniversal with 16 gives
// eUniSequence, kind 7; KApplication with 100 gives eAppFrom, kind 18.
TInt32 ResolveASN1Kind(TInt32 aClass, TUint32 aNumber) noexcept
{
    // The number is unsigned, so the upper bound alone keeps the index in range: 30 is looked up,
    // 31 falls through to eCommon.
    if (aClass == KUniversal && aNumber <= KMaxUniversalNumber)
        return KUniversalKinds[aNumber];
    if (aClass == KApplication && aNumber <= KMaxApplicationNumber)
        return KApplicationKinds[aNumber];
    // Reached for other classes and for numbers above a class's maximum. A number in range but
    // without a row, such as application 4, yields the same eCommon from its table, so callers see
    // one answer for unknown tags.
    return eCommon;
}

// Replaces whatever kind the tag held. Class and number must be set before the call, and a later
// change to either needs another call to bring the kind into line.
void CASN1TagData::ResolveKind() noexcept
{
    iKind = TInt16(ResolveASN1Kind(iClass, iNumber));
}

// Takes over the tag: it is held from the first line, so it goes both on return and when an
// allocation leaves. The caller must not use it afterwards. The result stands alone, outside an
// arena, and belongs to the caller.
CASN1Prvok* CASN1Prvok::NewForTagL(CASN1TagData* aTag)
{
    THeldPtr<CASN1TagData> tag(aTag);
    // With no tag there is no kind to choose a class by, so the base class is made. Its own
    // operator new leaves the same KExtra room in front as NewOfKindL does, so both can be deleted
    // alike.
    if (aTag == nullptr)
        return new CASN1Prvok(nullptr);
    return NewOfKindL(*aTag, nullptr);
}

// Gets memory for one element and has MakeOfKind build it there. The room for extra fields lies
// before the slot when the element stands alone and after it in an arena; operator delete depends
// on this difference when it gives the memory back.
CASN1Prvok* CASN1Prvok::NewOfKindL(const CASN1TagData& aTag, CASN1Arena* aArena)
{
    using asn1slots::KExtra;
    using asn1slots::KSlot;
    if (aArena == nullptr) {
        // The element starts KExtra bytes in, and operator delete steps back by the same amount to
        // find the pointer to free, so the two must agree. Adopt later uses the room in front for
        // the displaced fields, when the element gets a parent.
        auto* memory = static_cast<unsigned char*>(::operator new(KExtra + KSlot));
        return MakeOfKind(memory + KExtra, aTag);
    }
    // A root in an arena: the slot, then its extra fields.
    auto* memory = static_cast<unsigned char*>(aArena->AllocL(KSlot + KExtra));
    // Comes after AllocL, so that a leave there does not keep the arena counting a user that was
    // never made. The steps that follow are noexcept, and Drop in operator delete gives this count
    // back.
    aArena->Retain();
    CASN1Prvok* element = MakeOfKind(memory, aTag);
    // Records the arena in the element, which must be built first because its fields are moved
    // out. Without this, operator delete would find no EExtra, take the element for one made on
    // its own and pass arena memory to the heap.
    element->UseExtra(memory + KSlot, aArena);
    return element;
}

namespace {

// Builds a T in memory the caller has already obtained. Being noexcept, it lets NewOfKindL go
// without clean-up between allocation and construction; a constructor that threw would end the
// program.
template <typename T>
T* MakeIn(void* aMemory, const CASN1TagData& aTag) noexcept
{
    // MadeChild reaches children in a block by a fixed step of KSlot, whatever their class. A
    // value class may change behaviour, but a data member that makes it larger stops the build
    // here.
    static_assert(sizeof(T) == sizeof(CASN1Prvok), "value classes share the element's slots");
    // The leading :: selects the global placement form, as CASN1Prvok has an operator new of its
    // own that allocates and shifts the pointer by KExtra.
    return ::new (aMemory) T(&aTag);
}

} // namespace

// Goes by the tag's kind alone and does not check it against class and number, so the kind must be
// right beforehand. For eAppFrom, kind 18, the row says EOctetString, and a CASN1UniOctetString is
// built with the application tag 100 it was given.
CASN1Prvok* CASN1Prvok::MakeOfKind(void* aMemory, const CASN1TagData& aTag) noexcept
{
    void* at = aMemory;
    const TInt32 kind = aTag.Kind();
    // The range is tested before the index is used. As eCommon is no row's kind, it lies outside 0
    // to 240, so an unknown tag gets EElement here, and so does a negative kind.
    const TValueClass valueClass =
        kind >= 0 && kind < KASN1SchemaKinds ? KSchema[kind].iValueClass : EElement;
    // With no default label, a compiler that checks switches over enums can point out an
    // enumerator without a case.
    switch (valueClass) {
    case EBoolean:
        return MakeIn<CASN1UniBoolean>(at, aTag);
    case EInteger:
        return MakeIn<CASN1UniInteger>(at, aTag);
    case EBitString:
        return MakeIn<CASN1UniBitString>(at, aTag);
    case EOctetString:
        return MakeIn<CASN1UniOctetString>(at, aTag);
    case EObjectIdentifier:
        return MakeIn<CASN1UniObjectIdentifier>(at, aTag);
    case EUTF8String:
        return MakeIn<CASN1UniUTF8String>(at, aTag);
    case ESequence:
        return MakeIn<CASN1UniSequence>(at, aTag);
    case ESet:
        return MakeIn<CASN1UniSet>(at, aTag);
    case EPrintableString:
        return MakeIn<CASN1UniPrintableString>(at, aTag);
    case EUTCTime:
        return MakeIn<CASN1UniUTCTime>(at, aTag);
    case EGeneralisedTime:
        return MakeIn<CASN1UniGeneralisedTime>(at, aTag);
    // Kinds with no value class of their own, such as eUniNULL, share this way out with unknown
    // tags.
    case EElement:
        break;
    }
    return ::new (at) CASN1Prvok(&aTag);
}

// Makes an element from an identifier instead of a kind. The form is the caller's choice, not the
// schema's: RetagL passes that of the element it replaces. An identifier without a row is no error
// and gives a plain element.
CASN1Prvok* CASN1Prvok::NewByTagL(TInt32 aClass, TBool aConstructed, TUint32 aNumber)
{
    CASN1TagData* tag = CASN1TagData::NewL(aClass, aConstructed, aNumber, TInt32(eCommon));
    // The tag is made with eCommon, and the class is chosen by kind, so this has to come before
    // NewForTagL for application 100 to become an octet string. Nothing holds the tag at this
    // point, but ResolveKind is noexcept, so no leave can lose it.
    tag->ResolveKind();
    return NewForTagL(tag);
}

// Goes from kind to tag: eAppRegisterCnf, kind 19, reads row 19 and gives a constructed element
// with application tag 2. A kind outside the schema, eCommon included, returns null instead of
// leaving, which FindChildL tests for.
CASN1Prvok* CASN1Prvok::NewElementL(TInt32 aKind)
{
    if (aKind < 0 || aKind >= KASN1SchemaKinds)
        return nullptr;
    const TKindRow& row = KSchema[aKind];
    // The kind goes in directly and is not resolved from the tag; the compile-time checks on
    // KSchema ensure that both ways give the same kind.
    return NewForTagL(CASN1TagData::NewL(row.iClass, row.iConstructed, row.iNumber, aKind));
}
