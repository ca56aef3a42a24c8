// The services the manager queues: their 'PTnn' ids and the time-outs (ms,
// -1 for none) that each is created with. Every service is made as
// (manager, time-out, request data...) with the manager's own utility.
#pragma once

#include "kvcommon/types.h"

namespace NServiceId {

// 'PTnn' from its number.
constexpr TUint32 FromNumber(TInt aNumber) noexcept
{
    // Each decimal digit becomes its own ASCII byte below 'P' and 'T', so 7 gives '0' and '7',
    // hence 0x50543037. The range is 0 to 99: with 100 the tens part is '0' + 10, which is ':' and
    // no digit. The casts come before the shifts to keep the arithmetic unsigned.
    return (TUint32('P') << 24) | (TUint32('T') << 16) | (TUint32('0' + aNumber / 10) << 8) |
           TUint32('0' + aNumber % 10);
}

// The number of a 'PTnn' id.
constexpr TUint32 Number(TUint32 aId) noexcept
{
    // Reads the two low bytes and ignores the prefix: 'PT80' gives 8 * 10 + 0 = 80, but an id of
    // another family gets a number too, 'RSAG' for instance 17 * 10 + 23 = 193. Check that the id
    // is a 'PTnn' before relying on the answer.
    return (((aId >> 8) & 0xff) - '0') * 10 + ((aId & 0xff) - '0');
}

// The numbers have gaps: 01 to 05, 11 and 69, for example, have no constant here. A loop over
// FromNumber(0) to FromNumber(80) therefore meets ids without a name.
constexpr TUint32 KManager = FourCC("PT00");
constexpr TUint32 KDeregister = FourCC("PT06");
constexpr TUint32 KDeviceInit = FourCC("PT07");
constexpr TUint32 KGetContacts = FourCC("PT08");
constexpr TUint32 KGetSessions = FourCC("PT09");
constexpr TUint32 KSendDataMtS = FourCC("PT10");
constexpr TUint32 KSendTextMsg = FourCC("PT12");
// CSessionCtrlObject takes this id as the server invite, so a session created with it starts
// without the own user among its participants.
constexpr TUint32 KServerInit = FourCC("PT13");
constexpr TUint32 KStatusChanged = FourCC("PT14");
constexpr TUint32 KSecuring = FourCC("PT19");
constexpr TUint32 KUserLeave = FourCC("PT20");
constexpr TUint32 KUserLeaved = FourCC("PT21");
constexpr TUint32 KChangePassword = FourCC("PT22");
constexpr TUint32 KStopPtt = FourCC("PT23");
constexpr TUint32 KSessionStatusChanged = FourCC("PT25");
constexpr TUint32 KSetPresenceStatus = FourCC("PT26");
constexpr TUint32 KLogin = FourCC("PT27");
constexpr TUint32 KChangePin = FourCC("PT28");
constexpr TUint32 KGetAddress = FourCC("PT29");
constexpr TUint32 KSendOffMsg = FourCC("PT31");
constexpr TUint32 KDeliverOffMsg = FourCC("PT32");
constexpr TUint32 KGetOffMsg = FourCC("PT33");
constexpr TUint32 KDeleteOffMsg = FourCC("PT34");
constexpr TUint32 KStatusReportOffMsg = FourCC("PT35");
constexpr TUint32 KOffMsgRead = FourCC("PT36");
constexpr TUint32 KSendUnsendOffMsg = FourCC("PT37");
constexpr TUint32 KInitOffMsgSecurity = FourCC("PT38");
constexpr TUint32 KImportToken = FourCC("PT39");
constexpr TUint32 KDeleteToken = FourCC("PT40");
constexpr TUint32 KExportToken = FourCC("PT41");
constexpr TUint32 KVerifySignOffMsg = FourCC("PT43");
constexpr TUint32 KUpdateCrl = FourCC("PT44");
constexpr TUint32 KGetCertificateByMsgId = FourCC("PT45");
constexpr TUint32 KGetCertificateByRid = FourCC("PT46");
constexpr TUint32 KSubscribeToNotifications = FourCC("PT47");
constexpr TUint32 KUploadAttachment = FourCC("PT48");
constexpr TUint32 KDownloadAttachment = FourCC("PT49");
constexpr TUint32 KDeleteAttachment = FourCC("PT50");
constexpr TUint32 KPttDownloadAttachment = FourCC("PT51");
constexpr TUint32 KDeleteUnsendOffMsg = FourCC("PT52");
constexpr TUint32 KCheckConnection = FourCC("PT53");
constexpr TUint32 KMissedEventStM = FourCC("PT58");
constexpr TUint32 KGetMissedEvents = FourCC("PT59");
constexpr TUint32 KSetReadMissedEvents = FourCC("PT60");
constexpr TUint32 KClearMissedEvents = FourCC("PT61");
constexpr TUint32 KRtpConnectionLost = FourCC("PT62");
constexpr TUint32 KOffMsgSendUnsendSetAsRead = FourCC("PT63");
constexpr TUint32 KChangeSharedKey = FourCC("PT65");
constexpr TUint32 KDeregisterByServer = FourCC("PT66");
constexpr TUint32 KUserPreferences = FourCC("PT67");
constexpr TUint32 KRegisterPushId = FourCC("PT68");
// This id and the next two are invites to CSessionCtrlObject: a session they create starts with
// the own user as participant.
constexpr TUint32 KInviteNewCall = FourCC("PT70");
constexpr TUint32 KInviteJoinCall = FourCC("PT71");
constexpr TUint32 KInviteToCall = FourCC("PT72");
constexpr TUint32 KInCallS2C = FourCC("PT73");
constexpr TUint32 KHangupS2C = FourCC("PT74");
constexpr TUint32 KHangupC2S = FourCC("PT75");
constexpr TUint32 KUserJoined = FourCC("PT76");
constexpr TUint32 KRinging = FourCC("PT77");
constexpr TUint32 KRecentListReq = FourCC("PT78");
constexpr TUint32 KRecentListRead = FourCC("PT79");
constexpr TUint32 KDeleteRecentItem = FourCC("PT80");

// Checks both directions at compile time, with a zero in the tens place (07) and in the units
// place (80). If FourCC packed its characters in another byte order, the build would stop here.
static_assert(FromNumber(7) == KDeviceInit && Number(KDeleteRecentItem) == 80);

} // namespace NServiceId

// Time-outs of the services that have one; all others are made with -1.
namespace NServiceTimeout {

constexpr TInt KNone = -1;
// The name exists in NServiceId too, with another meaning, so keep the namespace in front. The
// mix-up compiles: NServiceId::KDeregister taken as milliseconds is 1347694646, a wait of more
// than 15 days instead of 10 seconds.
constexpr TInt KDeregister = 10000;
constexpr TInt KDeviceInit = 60000;
constexpr TInt KGetContacts = 30000;
constexpr TInt KSecuring = 120000;
constexpr TInt KChangePassword = 20000;
constexpr TInt KStopPtt = 20000;
constexpr TInt KGetAddress = 20000;
constexpr TInt KDeliverOffMsg = 10000;
constexpr TInt KUpdateCrl = 120000;
// Upload has a limit and so has KPttDownloadAttachment, but KDownloadAttachment is missing from
// this list and runs with KNone.
constexpr TInt KUploadAttachment = 20000;
constexpr TInt KPttDownloadAttachment = 20000;
constexpr TInt KDeleteUnsendOffMsg = 30000;
constexpr TInt KCheckConnection = 20000;
constexpr TInt KMissedEventStM = 60000;
constexpr TInt KGetMissedEvents = 20000;
constexpr TInt KSetReadMissedEvents = 20000;
constexpr TInt KClearMissedEvents = 20000;
constexpr TInt KRtpConnectionLost = 30000;
constexpr TInt KOffMsgSendUnsendSetAsRead = 30000;
// Of the three recent-list services this is the one with a limit; KRecentListReq and
// KRecentListRead are made with KNone.
constexpr TInt KDeleteRecentItem = 20000;

} // namespace NServiceTimeout
