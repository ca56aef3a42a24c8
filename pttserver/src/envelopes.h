// The envelope ids of the answers and indications the server sends; the
// client's stack posts each with its fields (docs/server-wire.md).
#pragma once

#include "kvcommon/types.h"

namespace pttserver {

// Fixes at compile time the numbers that tell one kind of envelope from another. They are wire
// values shared with the client, so a constant can be renamed freely, but its number cannot change
// on this side alone. Being constexpr at namespace scope, they need no definition elsewhere.
constexpr TInt KCryptReadyInd = 2068;
// Offline messages.
constexpr TInt KSendOffMsgCnf = 2076;
constexpr TInt KDeleteOffMsgCnf = 2078;
constexpr TInt KStatusReportOffMsgInd = 2079;
// The numbers follow no order here, and the 2000s and 4000s mix, so a new one has to be compared
// with the whole list; at present all are distinct.
constexpr TInt KDeliverOffMsgInd = 4057;
constexpr TInt KGetMsgCnf = 4059;
constexpr TInt KChangeSharedKeyInd = 2182;
constexpr TInt KSendDataStMInd = 4009;
constexpr TInt KRegisterCnf = 4011;
constexpr TInt KStatusChangedInd = 4012;
constexpr TInt KGetContactsCnf = 4013;
constexpr TInt KDeregisterCnf = 4020;
constexpr TInt KPermissionsInd = 4030;
constexpr TInt KSendDataMtSCnf = 4045;
constexpr TInt KSetSecurityProtocolCnf = 4047;
constexpr TInt KSetPttAddressCnf = 4049;
constexpr TInt KChangePasswordCnf = 4033;
constexpr TInt KSendReconnectCnf = 4051;
constexpr TInt KSecuritySynchronisationCnf = 4053;
constexpr TInt KStatusChangedRsp = 4073;
constexpr TInt KDeregisterByServerInd = 4077;
constexpr TInt KGetSecurityProtocolCnf = 4080;
constexpr TInt KUserPreferencesCnf = 4082;
constexpr TInt KSubscribeCnf = 4084;
constexpr TInt KPingRsp = 4085;
constexpr TInt KMissedEventsInd = 2167;
constexpr TInt KRecentListInd = 4100;
constexpr TInt KDeleteRecentItemCnf = 4104;
// Attachments.
constexpr TInt KUploadAttachmentCnf = 4064;
constexpr TInt KDownloadAttachmentCnf = 4066;
constexpr TInt KDeleteAttachmentCnf = 4068;
constexpr TInt KUploadBlockCnf = 4071;
constexpr TInt KDownloadBlockCnf = 4072;

} // namespace pttserver
