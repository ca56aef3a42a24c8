// The operations of the SIP stack, in the order of MQuellin; a request frame
// carries the number as its code.
#pragma once

#include "kvcommon/types.h"

// The operations, in the order of MQuellin.
enum class TSipOperation : TInt
{
    EStop,
    EPttManagerRegister,
    EDeregister,
    EGetContacts,
    EReconnectSocket,
    EInvite,
    ELeaveSession,
    ESendDataMtS,
    EReset,
    EConnectEngine,
    ESetAccessPoint,
    EDisconnect,
    EServerInviteRsp,
    EHangUp,
    EChangePassword,
    ESetPresenceStatus,
    EReleaseSession,
    ESendTextDataMtS,
    ESetSecurityProtocol,
    ESetPttAddress,
    ESendReconnect,
    ESecuritySynchronisation,
    EGetOffMsg,
    ESendOffMsgMtS,
    EDeleteOffMsgMtS,
    EStatusReportOffMsgMtS,
    ESendPingToServer,
    EUploadAttachment,
    EDownloadAttachment,
    EDeleteAttachment,
    EUploadBlock,
    EDownloadBlock,
    EConfirmDataStM,
    ESendMissedEventsMtS,
    EStartCrypto,
    EChangeSharedKeyCnf,
    EGetSecurityProtocol,
    EUserPreferencesMtS,
    ESubscribeMtS,
    ESecuringRsp,
    EServerInviteReceived,
    ERecentListCnf,
    ERecentListRead,
    EDeleteRecentItems,
};
