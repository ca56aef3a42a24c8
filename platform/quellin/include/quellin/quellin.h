// The SIP stack: the manager's one way to the server. Every operation takes
// the handler that gets its answer (always the manager) and a time-out in
// milliseconds (-1: none); results come back only as envelopes posted to that
// handler, sender the stack's handler 'SS00'. Everything an operation is given
// is copied before it returns, so callers free their records right after the
// call. What reaches the server, and what it answers, is up to the server
// peer plugged in behind the stack (quellin/serverpeer.h).
#pragma once

#include "envoq/handler.h"
#include "tardel/arrays.h"
#include "tardel/base.h"
#include "tardel/des.h"

constexpr TInt KQuellinInterfaceId = 0x4000;
constexpr TInt ESipStartedIndId = 4029;

struct TGuid;
struct STimeData;
class CQelUtility;
class MHorlo;
class CSipSendDataStMCnf;
class CSipMissedEventsMtSInd;
class CSipChangeSharedKeyCnf;
class CSipUserPreferencesMtSReq;
class CSipSubscribeMtSReq;

using RSipTextList = RPointerArray<HBufC16>;
using TSipIdList = CArrayFixFlat<TUint32>;
using TSipIdList64 = CArrayFixFlat<TUint64>;

// Payload of the stack's start report (4029).
class CSipStartedInd final : public CBase
{
public:
    explicit CSipStartedInd(TBool aStarted) noexcept : iStarted(aStarted) {}
    // False when no server peer stands behind the stack.
    TBool iStarted;
};

class MQuellin
{
public:
    // -> 4028
    virtual void StopL(MEnvelopeHandler* aHandler, TInt aTimeout) = 0;
    // -> 4011
    virtual void PttManagerRegisterL(MEnvelopeHandler* aHandler, const TDesC8& aText,
                                     const TDesC8& aPushId, TInt aTimeout) = 0;
    // -> 4020
    virtual void DeregisterL(MEnvelopeHandler* aHandler, const TDesC16& aTextA,
                             const TDesC16& aTextB, TInt aTimeout) = 0;
    // -> 4013
    virtual void GetContactsL(MEnvelopeHandler* aHandler, const TDesC16& aAddress,
                              TInt aTimeout) = 0;
    // -> 4024
    virtual void ReconnectSocketL(MEnvelopeHandler* aHandler, const TDesC16& aHost, TUint32 aPort,
                                  TInt aTimeout) = 0;
    // -> 2010
    virtual void InviteL(MEnvelopeHandler* aHandler, TInt aTimeout, const TDesC16& aOwnAddress,
                         const TGuid& aSession, const RSipTextList& aInvitees,
                         const TDesC16& aSessionText, TUint32 aKind, const TDesC8& aKeyBlock,
                         const TDesC8& aSessionKeyBlock) = 0;
    // -> 2194
    virtual void LeaveSessionL(MEnvelopeHandler* aHandler, TInt aTimeout,
                               const TDesC16& aOwnAddress, const TGuid& aSession,
                               TUint32 aReason) = 0;
    // Data within a session or outside one (zero session id); no answer.
    virtual void SendDataMtSL(MEnvelopeHandler* aHandler, TInt aTimeout, const TGuid& aSession,
                              const TDesC16& aAddress, const RSipTextList& aRecipients,
                              const TDesC16& aContentType, TUint32 aValueA, const TDesC16& aTextA,
                              TUint32 aValueB, const TDesC16& aTextB, const TDesC8& aData,
                              TUint32 aFlag) = 0;
    // aMode 1 after a reset of the manager, 0 before a logout; no answer.
    virtual void ResetL(MEnvelopeHandler* aHandler, TInt aMode) = 0;
    // -> 4018
    virtual void ConnectEngineL(MEnvelopeHandler* aHandler, const TDesC16& aHost,
                                const TDesC16& aText, TUint32 aPort) = 0;
    virtual void SetAccessPointL(MEnvelopeHandler* aHandler, TUint32 aAccessPoint) = 0;
    // -> 4022
    virtual void DisconnectL(MEnvelopeHandler* aHandler) = 0;
    // Empty key blocks with a refusal; no answer.
    virtual void ServerInviteRspL(MEnvelopeHandler* aHandler, TUint32 aResult, TUint32 aCause,
                                  const TDesC16& aOwnAddress, const TGuid& aSession,
                                  const TDesC16& aCallerAddress, const TDesC8& aKeyData1,
                                  const TDesC8& aKeyData2, TUint32 aInviteKind) = 0;
    // -> 4089
    virtual void HangUpL(MEnvelopeHandler* aHandler, TInt aTimeout, const TDesC16& aOwnAddress,
                         const TGuid& aSession, TUint32 aCauseBits) = 0;
    // -> 4033
    virtual void ChangePasswordL(MEnvelopeHandler* aHandler, const TDesC16& aOwnAddress,
                                 const TDesC8& aOldHash, const TDesC8& aNewPassword,
                                 const TDesC8& aNewHash, TInt aTimeout) = 0;
    // -> 4073
    virtual void SetPresenceStatusL(MEnvelopeHandler* aHandler, TInt aTimeout,
                                    const TDesC16& aText, TUint32 aStatus) = 0;
    // Leaves a session the manager no longer keeps; no answer.
    virtual void ReleaseSessionL(MEnvelopeHandler* aHandler, const TGuid& aSession,
                                 TInt aTimeout) = 0;
    // Data that the server confirms: -> 4045 carrying aRequestNumber.
    virtual void SendTextDataMtSL(MEnvelopeHandler* aHandler, TInt aTimeout,
                                  const TGuid& aSession, const TDesC16& aAddress,
                                  const RSipTextList& aRecipients, const TDesC16& aContentType,
                                  TUint32 aValueA, const TDesC16& aTextA, TInt aKind,
                                  const TDesC16& aTextB, const TDesC8& aData, TUint32 aValueC,
                                  TUint32 aRequestNumber) = 0;
    // -> 4047
    virtual void SetSecurityProtocolL(MEnvelopeHandler* aHandler, TInt aTimeout,
                                      TUint32 aCode) = 0;
    // -> 4049
    virtual void SetPttAddressL(MEnvelopeHandler* aHandler, TInt aTimeout,
                                const TDesC16& aAddress) = 0;
    // -> 4051
    virtual void SendReconnectL(MEnvelopeHandler* aHandler, TInt aTimeout,
                                const TDesC16& aDisplayName, TUint32 aLow, TUint32 aHigh) = 0;
    // -> 4053
    virtual void SecuritySynchronisationL(MEnvelopeHandler* aHandler, TInt aTimeout) = 0;
    // Kind 1 with (0, -1): the next waiting message; kind 2 with (0, position):
    // from a position (both -> 4059); kind 1 with (-1, id): acknowledges one.
    virtual void GetOffMsgL(MEnvelopeHandler* aHandler, TInt aTimeout, const TDesC16& aOwnAddress,
                            TUint32 aKind, TUint32 aValueA, TUint32 aValueB) = 0;
    // -> 2076
    virtual void SendOffMsgMtSL(MEnvelopeHandler* aHandler, TInt aTimeout, TUint32 aValue,
                                TUint32 aMessageId, const TDesC16& aOwnAddress,
                                const TDesC16& aRecipient, TUint32 aStatusBits,
                                const TDesC8& aContent, TUint32 aSecurityKind,
                                const TSipIdList& aAttachments, const STimeData& aExpiry) = 0;
    // -> 2078
    virtual void DeleteOffMsgMtSL(MEnvelopeHandler* aHandler, TInt aTimeout,
                                  const TDesC16& aOwnAddress, const TSipIdList& aMessageIds) = 0;
    // Kind 1 delivered (no answer), 2 read (-> 2079).
    virtual void StatusReportOffMsgMtSL(MEnvelopeHandler* aHandler, TInt aTimeout,
                                        const TDesC16& aOwnAddress, const TDesC16& aSender,
                                        TUint32 aMessageId, TUint32 aKind) = 0;
    // -> 4085
    virtual void SendPingToServerL(MEnvelopeHandler* aHandler, TInt aTimeout) = 0;
    // -> 4064
    virtual void UploadAttachmentL(MEnvelopeHandler* aHandler, TInt aTimeout,
                                   const TDesC16& aAddress, TUint32 aId, TUint32 aSizeLow,
                                   TUint32 aSizeHigh) = 0;
    // -> 4066
    virtual void DownloadAttachmentL(MEnvelopeHandler* aHandler, TInt aTimeout,
                                     const TDesC16& aOwnAddress, TUint32 aId) = 0;
    // -> 4068
    virtual void DeleteAttachmentL(MEnvelopeHandler* aHandler, TInt aTimeout,
                                   const TDesC16& aOwnAddress, const TSipIdList& aIds) = 0;
    // -> 4071
    virtual void UploadBlockL(MEnvelopeHandler* aHandler, TInt aTimeout,
                              const TDesC16& aOwnAddress, TUint32 aId, TUint64 aOffset,
                              const TDesC8& aBlock, TUint8 aLast) = 0;
    // -> 4072
    virtual void DownloadBlockL(MEnvelopeHandler* aHandler, TInt aTimeout,
                                const TDesC16& aOwnAddress, TUint32 aId, TUint64 aOffset,
                                TUint64 aPreviousOffset, TUint32 aLength) = 0;
    // Confirms data the server sent; no answer.
    virtual void ConfirmDataStML(MEnvelopeHandler* aHandler, TInt aTimeout,
                                 const CSipSendDataStMCnf& aRecord) = 0;
    // No answer.
    virtual void SendMissedEventsMtSL(MEnvelopeHandler* aHandler, TInt aTimeout,
                                      const CSipMissedEventsMtSInd& aRecord) = 0;
    // -> 2068
    virtual void StartCryptoL(MEnvelopeHandler* aHandler, TInt aTimeout, TUint32 aMode) = 0;
    // No answer.
    virtual void ChangeSharedKeyCnfL(MEnvelopeHandler* aHandler, TInt aTimeout,
                                     const CSipChangeSharedKeyCnf& aRecord) = 0;
    // -> 4080
    virtual void GetSecurityProtocolL(MEnvelopeHandler* aHandler, TInt aTimeout) = 0;
    // -> 4082
    virtual void UserPreferencesMtSL(MEnvelopeHandler* aHandler, TInt aTimeout,
                                     const CSipUserPreferencesMtSReq& aRecord) = 0;
    // -> 4084
    virtual void SubscribeMtSL(MEnvelopeHandler* aHandler, TInt aTimeout,
                               const CSipSubscribeMtSReq& aRecord) = 0;
    // No answer.
    virtual void SecuringRspL(MEnvelopeHandler* aHandler, TInt aTimeout,
                              const TDesC16& aOwnAddress, const TDesC16& aPeerAddress,
                              const TGuid& aSession, const TDesC16& aText, TUint32 aKind,
                              const TDesC8& aSessionKeyBlock, const TDesC8& aAnswerBlock,
                              TUint32 aTrailing) = 0;
    // No answer.
    virtual void ServerInviteReceivedL(MEnvelopeHandler* aHandler, TInt aTimeout,
                                       const TDesC16& aOwnAddress, const TGuid& aSession,
                                       const TDesC16& aCallerAddress) = 0;
    // No answer.
    virtual void RecentListCnfL(MEnvelopeHandler* aHandler, TInt aTimeout,
                                const TGuid& aList) = 0;
    // No answer.
    virtual void RecentListReadL(MEnvelopeHandler* aHandler, TInt aTimeout,
                                 const TDesC16& aOwnAddress, TUint64 aItemId) = 0;
    // -> 4104
    virtual void DeleteRecentItemsL(MEnvelopeHandler* aHandler, TInt aTimeout,
                                    const TDesC16& aOwnAddress, const TSipIdList64& aIds) = 0;

protected:
    ~MQuellin() = default;
};

// The object SipStartL returns.
class CQuellin : public CBase
{
public:
    // KErrNone with the interface for KQuellinInterfaceId; KErrNotSupported
    // (and the output untouched) for any other id.
    virtual TInt QueryInterface(TInt aId, void** aInterface) = 0;
};

// Starts the stack with the server peer set by SipSetServerPeer and posts
// 4029 (CSipStartedInd) to aHandler, which also gets the server's
// indications. aTimeout and aTimerTask serve a stack that times its requests
// itself; this one leaves all timing to its peer.
CQuellin* SipStartL(MEnvelopeHandler* aHandler, CQelUtility* aUtility, TInt aTimeout,
                    MHorlo* aTimerTask);
// Deletes the stack (null is ignored); nothing is posted afterwards.
void DeleteSipStack(CQuellin* aStack) noexcept;
