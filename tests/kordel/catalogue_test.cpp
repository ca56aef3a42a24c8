/*
 * Checks the table of message envelopes against the payload classes and against expected rows. The
 * payload classes are listed through a macro that makes the compiler verify each type and yields
 * its name as text, and the first test looks up every class name of the catalogue in that list.
 * The other tests go through FindEnvelope or scan the catalogue to pin down directions, payload
 * kinds, classes shared by several ids, and numbers that must not be found. A change to the
 * catalogue therefore usually needs a matching change here, at least to the expected number of
 * ids.
 */
#include "kordel/envelopecatalogue.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <type_traits>

#include "kordel/clientanswers.h"
#include "kordel/clientrequests.h"
#include "kordel/internalmessages.h"
#include "kordel/missedevent.h"
#include "kordel/siprecords.h"

namespace {

// Every payload class that the library defines, checked to be a CBase with a
// virtual destructor, by name.
template <typename T>
std::string Checked(const char* aName)
{
    // This fails at compile time, not when the test runs. The virtual destructor matters because a
    // payload deleted through a CBase pointer would otherwise not be destroyed properly.
    static_assert(std::is_base_of_v<CBase, T> && std::has_virtual_destructor_v<T>);
    return aName;
}
// The one argument serves as the type and, through #, as its text, so name and class cannot drift
// apart. A class that has been renamed or removed stops the build.
#define PAYLOAD(T) Checked<T>(#T)

// Built on the first call and kept for the rest of the run, so asking for it once per catalogue
// row costs only a lookup.
const std::set<std::string>& DefinedPayloads()
{
    // The order has no meaning, since the set sorts its names and drops repeats. A class used by
    // several envelopes needs one entry. A class missing here fails the test below as soon as a
    // catalogue row names it.
    static const std::set<std::string> names = {
        PAYLOAD(CAppExAcquireWakelockInd), PAYLOAD(CAppExBckgModeNtfInd),
        PAYLOAD(CAppExCallHangUpC2SReq), PAYLOAD(CAppExCallStateChangedInd),
        PAYLOAD(CAppExChangePasswordCnf), PAYLOAD(CAppExChangePasswordReq),
        PAYLOAD(CAppExChangePinCnf), PAYLOAD(CAppExChangePinReq),
        PAYLOAD(CAppExCheckConnectionCnf), PAYLOAD(CAppExCheckConnectionReq),
        PAYLOAD(CAppExClearMissedEventsInd), PAYLOAD(CAppExClientInviteCnf),
        PAYLOAD(CAppExClientInviteReq), PAYLOAD(CAppExConnectionStateChangedInd),
        PAYLOAD(CAppExDeleteAttachmentReq), PAYLOAD(CAppExDeleteOffMsgCnf),
        PAYLOAD(CAppExDeleteOffMsgReq), PAYLOAD(CAppExDeleteRecentItemCnf),
        PAYLOAD(CAppExDeleteRecentItemReq), PAYLOAD(CAppExDeleteTokenInd),
        PAYLOAD(CAppExDeleteTokenRsp), PAYLOAD(CAppExDeleteUnsendOffMsgReq),
        PAYLOAD(CAppExDeliverOffMsgInd), PAYLOAD(CAppExDeregisterByServerInd),
        PAYLOAD(CAppExDeregisterReq), PAYLOAD(CAppExDetachSessionInd),
        PAYLOAD(CAppExDownloadAttachmentCnf), PAYLOAD(CAppExDownloadAttachmentReq),
        PAYLOAD(CAppExExportTokenInd), PAYLOAD(CAppExExportTokenRsp),
        PAYLOAD(CAppExGenerateNewTokenInd), PAYLOAD(CAppExGetAddressCnf),
        PAYLOAD(CAppExGetAddressReq), PAYLOAD(CAppExGetCertificateByMsgIdCnf),
        PAYLOAD(CAppExGetCertificateByRIDCnf), PAYLOAD(CAppExGetCertificateReq),
        PAYLOAD(CAppExGetContactsServiceCnf), PAYLOAD(CAppExGetContactsServiceReq),
        PAYLOAD(CAppExGetKordelStatusCnf), PAYLOAD(CAppExGetKordelStatusReq),
        PAYLOAD(CAppExGetMissedEventsRsp), PAYLOAD(CAppExGetOffMsgInd),
        PAYLOAD(CAppExGetRecentListInd), PAYLOAD(CAppExGetVolumeCnf),
        PAYLOAD(CAppExGetVolumeReq), PAYLOAD(CAppExGotBckgModeInd),
        PAYLOAD(CAppExHangupS2CInd), PAYLOAD(CAppExImportTokenInd),
        PAYLOAD(CAppExImportTokenRsp), PAYLOAD(CAppExInitializePttInd),
        PAYLOAD(CAppExLoginProtocolServiceCnf), PAYLOAD(CAppExLoginProtocolServiceReq),
        PAYLOAD(CAppExMakeGsmCallReq), PAYLOAD(CAppExMissedEventsChangedInd),
        PAYLOAD(CAppExMuteAudioInd), PAYLOAD(CAppExMyPresenceStatusStMInd),
        PAYLOAD(CAppExNewAppVersionAvailableInd), PAYLOAD(CAppExNewAppVersionAvailableRsp),
        PAYLOAD(CAppExOffMsgsTokenStateInd), PAYLOAD(CAppExParticipansListChangedInd),
        PAYLOAD(CAppExPttCardStateInd), PAYLOAD(CAppExRecentListReadInd),
        PAYLOAD(CAppExRegisterPushIdReq), PAYLOAD(CAppExRemoveUnsendOffMsgInd),
        PAYLOAD(CAppExSendDataMtSInd), PAYLOAD(CAppExSendDataStMInd),
        PAYLOAD(CAppExSendOffMsgCnf), PAYLOAD(CAppExSendOffMsgReq),
        PAYLOAD(CAppExSendPingToServerInd), PAYLOAD(CAppExSendTextMsgInd),
        PAYLOAD(CAppExServerInviteInd), PAYLOAD(CAppExServerInviteRsp),
        PAYLOAD(CAppExSessionStatusChangedInd), PAYLOAD(CAppExSetAudioDirectionInd),
        PAYLOAD(CAppExSetCardPinInd), PAYLOAD(CAppExSetControlFlagsInd),
        PAYLOAD(CAppExSetOffMsgReadCnf), PAYLOAD(CAppExSetOffMsgReadReq),
        PAYLOAD(CAppExSetPresenceStatusInd), PAYLOAD(CAppExSetReadMissedEventsInd),
        PAYLOAD(CAppExSetTokenPwdInd), PAYLOAD(CAppExSetVolumeInd),
        PAYLOAD(CAppExStatusChangedInd), PAYLOAD(CAppExStatusReportOffMsgStMInd),
        PAYLOAD(CAppExStopPttCnf), PAYLOAD(CAppExStopPttReq),
        PAYLOAD(CAppExSubscribeToNotificationsInd), PAYLOAD(CAppExUnsendAddMsgInd),
        PAYLOAD(CAppExUpdateAttachmentsInd), PAYLOAD(CAppExUploadAttachmentReq),
        PAYLOAD(CAppExUserAcceptCertWithNamePasswInd),
        PAYLOAD(CAppExUserAcceptCertWithNamePasswRsp), PAYLOAD(CAppExUserAcceptCertWithPinInd),
        PAYLOAD(CAppExUserAcceptCertWithPinRsp), PAYLOAD(CAppExUserJoinedInd),
        PAYLOAD(CAppExUserLeavedInd), PAYLOAD(CAppExUserLeftSessionReq),
        PAYLOAD(CAppExUserPreferencesMtSReq), PAYLOAD(CAppExVerifyOffMsgSignatureCnf),
        PAYLOAD(CAppExVerifyOffMsgSignatureReq), PAYLOAD(CAttachmentEnvelopeCreatedInd),
        PAYLOAD(CBootKordelInd), PAYLOAD(CBootKordelRsp), PAYLOAD(CCancelNexProcessigInd),
        PAYLOAD(CCancelNexProcessigRsp), PAYLOAD(CCheckOffMsgSignatureCnf),
        PAYLOAD(CCheckOffMsgSignatureReq), PAYLOAD(CCreateAttachmentEnvelopeCnf),
        PAYLOAD(CCreateAttachmentEnvelopeReq), PAYLOAD(CDecryptOffMsgCnf),
        PAYLOAD(CDecryptOffMsgReq), PAYLOAD(CEncryptOffMsgReq),
        PAYLOAD(CDownloadAttachmentReq), PAYLOAD(CEncryptOffMsgCnf),
        PAYLOAD(CGetBlockCipherStreamCnf), PAYLOAD(CGetBlockCipherStreamReq),
        PAYLOAD(CGetCertificateCnf), PAYLOAD(CGetCertificateReq), PAYLOAD(CGetOffMsgReq),
        PAYLOAD(CInitOffMsgSecurityInd), PAYLOAD(CLoginFinishInd),
        PAYLOAD(CLoginProcessSendDataInd), PAYLOAD(CLoginSelectedMethodInd),
        PAYLOAD(CMissedEventStM), PAYLOAD(CPttCancelServiceInd), PAYLOAD(CPttCardStateInd),
        PAYLOAD(CPttGetSessionsReq), PAYLOAD(CPttResetInd), PAYLOAD(CPttResetRsp),
        PAYLOAD(CPttServerInviteReq), PAYLOAD(CSendUnsendOffMsgInd),
        PAYLOAD(CSendUnsendSetAsReadInd), PAYLOAD(CSetAnswerFlagCnf),
        PAYLOAD(CSetAnsweringTimeoutCnf), PAYLOAD(CSetAnsweringTimeoutReq),
        PAYLOAD(CSetCardPinInd), PAYLOAD(CSetPwdTokenInd), PAYLOAD(CSipGetMsgCnf),
        PAYLOAD(CSipRecentListReq), PAYLOAD(CSipRegisterCnf), PAYLOAD(CVerifyCertificateCnf),
        PAYLOAD(CVerifyCertificateReq), PAYLOAD(CVerifyOffMsgSignatureCnf),
        PAYLOAD(CVerifyOffMsgSignatureReq),
    };
    return names;
}

// The voice engine defines its stream indication.
const std::set<std::string> KDefinedElsewhere = {"CPttInStreamInd"};

// One pass over the catalogue checks each row by itself and collects ids and names. insert()
// reports false in its second member when the value was already there, which is how a duplicate is
// noticed on the very row that repeats it.
TEST(EnvelopeCatalogue, EveryPayloadClassExistsAndIdsAreUnique)
{
    std::set<TInt32> ids;
    std::set<std::string> names;
    for (const TEnvelopeInfo& info : EnvelopeCatalogue()) {
        SCOPED_TRACE(info.iName);
        EXPECT_TRUE(ids.insert(info.iId).second);
        EXPECT_TRUE(names.insert(info.iName).second);
        // Addresses are compared, not contents: the lookup has to return this same row. If two
        // rows shared an id, at least one of them would fail here too.
        EXPECT_EQ(&info, FindEnvelope(info.iId));
        // The directions are a bit mask; zero would mean an envelope that nobody may send.
        EXPECT_NE(0u, info.iDirections);
        if (info.iPayload == EPayloadObject) {
            // An ASSERT, because the next check turns the pointer into a std::string, which must
            // not be done with null. It ends the whole test, so later rows go unchecked.
            ASSERT_NE(nullptr, info.iPayloadClass);
            // The name has to be in one of the two sets. "CPttInStreamInd" passes through the
            // second one, as it is absent from the list of classes above.
            EXPECT_TRUE(DefinedPayloads().count(info.iPayloadClass) ||
                        KDefinedElsewhere.count(info.iPayloadClass))
                << info.iPayloadClass;
        } else {
            // The rule holds both ways: a row of any other payload kind must not name a class, so
            // code may take a non-null name as a sign of an object payload.
            EXPECT_EQ(nullptr, info.iPayloadClass);
        }
    }
    // Repeated ids collapse in the set, so this counts distinct ones. Adding or removing an
    // envelope means changing this number.
    EXPECT_EQ(250u, ids.size());
}

// A sample of rows written out by hand, with different directions and payload kinds among them. It
// catches a row that is consistent in itself, and so passes the test above, but says the wrong
// thing.
TEST(EnvelopeCatalogue, RowsMapIdsToDirectionAndPayload)
{
    struct TCase
    {
        TInt32 iId;
        // The mask is compared as a whole, so an envelope with two routes needs both bits:
        // EClientToManager alone would fail for EPttGetSessionsReq.
        TUint32 iDirections;
        TEnvelopePayload iPayload;
        // Null for the kinds that carry no payload object.
        const char* iClass;
    } cases[] = {
        {ERsaKeyGenReq, EKeyGenerator, EInteger, nullptr},
        {EBootKordelInd, EManagerToManager, EPayloadObject, "CBootKordelInd"},
        {EAppExClientInviteReq, EClientToManager, EPayloadObject, "CAppExClientInviteReq"},
        {EServerInitInd, EManagerToManager, EPayloadObject, "CPttServerInviteReq"},
        {EPttGetSessionsReq, EClientToManager | EManagerToManager, EPayloadObject,
         "CPttGetSessionsReq"},
        {EVerifyOffMsgSignatureCnf, EWorkerToManager | EManagerToManager, EPayloadObject,
         "CVerifyOffMsgSignatureCnf"},
        {EAppExGetMissedEventsReq, EClientToManager, EPayloadObject,
         "CAppExSetReadMissedEventsInd"},
        {EAppExLeaveSessionInd, EClientToClient, EObjectModelPayload, nullptr},
        {EAppExSessionUpdateInd, EObjectModelOnly, ENoPayload, nullptr},
        {EIniGetTextCnf, ESettingsToSender, EOwnedText, nullptr},
        {EIniSetTextInd, EToSettings, EPlainPointer, nullptr},
        {ETimerExpiredInd, ETimerToManager, ETimerRecord, nullptr},
        {ESipSendDataStMInd, ESipToManager, ESipRecord, nullptr},
        {ESipGetMsgCnf, ESipToManager, EPayloadObject, "CSipGetMsgCnf"},
        {EMissedEventStMInd, ESipToManager, EPayloadObject, "CMissedEventStM"},
        {ESipCmd4039, EClientToManager, EInteger, nullptr},
        {ESipRelayInd4075, ESipToManager, ENoPayload, nullptr},
        {ERtpNotifyConnect, EVoiceToManager, EInteger, nullptr},
        {EPttInStreamInd, EVoiceToManager, EPayloadObject, "CPttInStreamInd"},
        {EVoiceConnectByNameCmd, EVoiceToItself, EPlainPointer, nullptr},
        {EHorloDestroyCnf, ETimerToManager, ENoPayload, nullptr},
    };
    for (const auto& c : cases) {
        const TEnvelopeInfo* info = FindEnvelope(c.iId);
        // The id is printed here because without a row there is no name to show. The ASSERT also
        // keeps the lines below from reading through a null pointer.
        ASSERT_NE(nullptr, info) << c.iId;
        EXPECT_EQ(c.iDirections, info->iDirections) << info->iName;
        EXPECT_EQ(c.iPayload, info->iPayload) << info->iName;
        // EXPECT_STREQ compares the text and not the pointers. It accepts null against null and
        // fails when just one side is null, so rows without a class need no special case.
        EXPECT_STREQ(c.iClass, info->iPayloadClass) << info->iName;
    }
}

// For each class the catalogue is searched for all ids that name it, and the result must equal the
// expected set. An extra id fails just as a missing one does: a fifth envelope with
// CAppExHangupS2CInd would have to be added to 2201 to 2204.
TEST(EnvelopeCatalogue, SharedClassesAndTimerIds)
{
    const std::pair<const char*, std::set<TInt32>> shared[] = {
        {"CAppExHangupS2CInd", {2201, 2202, 2203, 2204}},
        {"CSipRecentListReq", {2205, 2207, 4100}},
        {"CAppExAcquireWakelockInd", {2185, 2186}},
        {"CAppExSendDataStMInd", {2030, 2193}},
        {"CAppExSetReadMissedEventsInd", {2170, 2172}},
    };
    for (const auto& [name, expected] : shared) {
        // Declared inside the loop so that each class starts with an empty set.
        std::set<TInt32> ids;
        for (const TEnvelopeInfo& info : EnvelopeCatalogue()) {
            // The null test has to come first, since rows without a payload object have no class
            // name to build a string from.
            if (info.iPayloadClass && std::string(info.iPayloadClass) == name)
                ids.insert(info.iId);
        }
        EXPECT_EQ(expected, ids) << name;
    }
    // Timer ids travel inside 4003 and are no message ids, except that 4100
    // is also the SIP stack's recent list.
    EXPECT_EQ(nullptr, FindEnvelope(4098));
    EXPECT_EQ(nullptr, FindEnvelope(4099));
    // Zero and a number outside the catalogue give null too, so callers of FindEnvelope have to
    // check the result before using it.
    EXPECT_EQ(nullptr, FindEnvelope(0));
    EXPECT_EQ(nullptr, FindEnvelope(9999));
    // 4100 appears among the ids of CSipRecentListReq above as well; here the direct lookup has to
    // agree with that scan.
    EXPECT_STREQ("CSipRecentListReq", FindEnvelope(4100)->iPayloadClass);
}

} // namespace
