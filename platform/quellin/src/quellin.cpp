// The SIP stack stand-in: copies each call into a request for the server
// peer and posts the peer's answers from the stack's handler 'SS00'.
#include "quellin/quellin.h"

#include <memory>
#include <mutex>

#include "envoq/utility.h"
#include "kordel/guid.h"
#include "kordel/siprecords.h"
#include "kvcommon/timedata.h"
#include "quellin/serverpeer.h"

namespace {

// Turns each call on the stack's interface into a TSipRequest (operation, handler, timeout and a
// list of TSipValue arguments) and passes it to the peer, which posts its answers back through the
// same stack object. SipSetServerPeer stores one process-wide peer; SipStartL copies that pointer,
// builds the stack, reports the start to the handler and only then tells the peer. An interface
// call runs through ForwardL, RequestL and HandL, where the Value overloads copy its arguments
// into the list. Answers go to the receiver the peer names, indications to the handler given at
// the start, both with iSender as the sender.
constexpr TUint32 KSipStackComId = FourCC("SS00");

// Guards the pointer below only while it is read or replaced. It does not keep the peer alive: a
// started stack holds its own copy of the pointer, so the peer must outlive each stack that took
// it.
std::mutex gPeerLock;
MSipServerPeer* gPeer = nullptr;

// A number above the signed range wraps: 0xFFFFFFFFFFFFFFFF becomes -1, and a cast back to TUint64
// gives the first value again. Numbers from the 32-bit and 8-bit overloads keep their value.
TSipValue Value(TUint64 aNumber) { return TInt64(aNumber); }
TSipValue Value(TInt aNumber) { return TInt64(aNumber); }
TSipValue Value(TUint32 aNumber) { return TInt64(aNumber); }
TSipValue Value(TUint8 aNumber) { return TInt64(aNumber); }

// The text is copied by its length, so the request does not depend on the caller's descriptor and
// a zero character inside the text is kept.
TSipValue Value(const TDesC16& aText)
{
    return std::u16string(aText.Ptr(), std::size_t(aText.Length()));
}

// Bytes become a std::string and text a std::u16string; this difference in type is what lets a
// reader of the value tell the two apart.
TSipValue Value(const TDesC8& aBytes)
{
    return std::string(reinterpret_cast<const char*>(aBytes.Ptr()), std::size_t(aBytes.Length()));
}

// An absent text of a record is an empty one.
TSipValue Value(const HBufC16* aText)
{
    return aText != nullptr ? Value(*aText) : TSipValue(std::u16string());
}

// A null pointer still yields a value, so the arguments after it keep their positions. The reader
// cannot tell absent bytes from empty ones.
TSipValue Value(const HBufC8* aBytes)
{
    return aBytes != nullptr ? Value(*aBytes) : TSipValue(std::string());
}

// The identifier goes as the raw content of iBytes, in memory order, and not as printed text. In
// the argument list it has the same type as any other byte string, so only its position marks it.
TSipValue Value(const TGuid& aGuid)
{
    return std::string(reinterpret_cast<const char*>(aGuid.iBytes), sizeof aGuid.iBytes);
}

// The whole list becomes one value, however many texts it holds. Each entry goes through the
// pointer overload, so a null entry becomes an empty text and the count stays the same.
TSipValue Value(const RSipTextList& aList)
{
    std::vector<std::u16string> texts;
    texts.reserve(std::size_t(aList.Count()));
    for (TInt i = 0; i < aList.Count(); ++i)
        texts.push_back(std::get<std::u16string>(Value(static_cast<const HBufC16*>(aList[i]))));
    return texts;
}

// Serves the id lists whatever their element type: each number is widened to TInt64, and an
// unsigned 64-bit one above the signed range wraps as in the single-number overload. An empty list
// still gives one value, an empty vector.
template <typename T>
TSipValue Value(const CArrayFixFlat<T>& aList)
{
    std::vector<TInt64> numbers;
    numbers.reserve(std::size_t(aList.Count()));
    for (TInt i = 0; i < aList.Count(); ++i)
        numbers.push_back(TInt64(aList[i]));
    return numbers;
}

// Seven numbers in fixed order, from year down to millisecond. The type is the same as that of an
// id list, so in SendOffMsgMtSL only the position separates the attachments from the expiry that
// follows them.
TSipValue Value(const STimeData& aTime)
{
    return std::vector<TInt64>{aTime.iYear,   aTime.iMonth,  aTime.iDay,        aTime.iHour,
                               aTime.iMinute, aTime.iSecond, aTime.iMillisecond};
}

// One object with three faces: CQuellin for the owner, MQuellin for the calls and MSipStackPoster
// for the peer. It owns neither the handler nor the peer, and both must outlive it.
class CQuellinStack final : public CQuellin, public MQuellin, public MSipStackPoster
{
public:
    CQuellinStack(MEnvelopeHandler* aHandler, CQelUtility* aUtility, MSipServerPeer* aPeer)
        : iHandler(aHandler), iPeer(aPeer), iSender(aUtility)
    {
    }

    // The second phase of construction, for the steps that can leave. The order matters: iSender
    // must be constructed before it is named as a sender, and the start report is posted before
    // the peer gets the stack, so nothing the peer posts from OnStackStarted can come ahead of it.
    void ConstructL()
    {
        iSender.BaseConstructL();
        iHandler->PostMsgL(ESipStartedIndId, &iSender, 0, true,
                           new CSipStartedInd(iPeer != nullptr));
        if (iPeer != nullptr)
            iPeer->OnStackStarted(*this);
    }

    // Runs while iSender still exists, so the peer can let go of the poster before its parts are
    // destroyed; it must not post through this stack afterwards. A leave early in ConstructL also
    // ends here, so the peer can hear of a deletion without a start.
    ~CQuellinStack() override
    {
        if (iPeer != nullptr)
            iPeer->OnStackDeleted();
    }

    // For an unknown id aInterface is left untouched, so the caller must look at the result first.
    TInt QueryInterface(TInt aId, void** aInterface) override
    {
        if (aId != KQuellinInterfaceId)
            return KErrNotSupported;
        *aInterface = static_cast<MQuellin*>(this);
        // The cast to MQuellin has to come before the conversion to void*, because that base can
        // lie at another address than the object itself. The pointer carries no ownership and is
        // good only while the stack lives.
        return KErrNone;
    }

    // Takes ownership of aPayload on entry, so the payload is freed even when a null receiver
    // makes the method leave. The release comes only in the call to PostMsgL, which has the
    // payload from then on.
    void PostAnswerL(MEnvelopeHandler* aReceiver, TInt aId, TInt aParam, CBase* aPayload) override
    {
        std::unique_ptr<CBase> payload(aPayload);
        if (aReceiver == nullptr)
            User::Leave(KErrArgument);
        aReceiver->PostMsgL(aId, &iSender, aParam, true, payload.release());
    }

    // The receiver is the handler given to SipStartL, not that of any single request. The payload
    // passes to PostAnswerL under the same ownership rule.
    void PostIndicationL(TInt aId, TInt aParam, CBase* aPayload) override
    {
        PostAnswerL(iHandler, aId, aParam, aPayload);
    }

    // The pattern of the operations below: handler and timeout travel in the request's own fields,
    // and the remaining parameters become its arguments in the order written in the ForwardL call.
    // The peer can find them only by position, so a changed order here needs the same change
    // there.
    void StopL(MEnvelopeHandler* aHandler, TInt aTimeout) override
    {
        ForwardL(TSipOperation::EStop, aHandler, aTimeout);
    }
    void PttManagerRegisterL(MEnvelopeHandler* aHandler, const TDesC8& aText,
                             const TDesC8& aPushId, TInt aTimeout) override
    {
        ForwardL(TSipOperation::EPttManagerRegister, aHandler, aTimeout, aText, aPushId);
    }
    void DeregisterL(MEnvelopeHandler* aHandler, const TDesC16& aTextA, const TDesC16& aTextB,
                     TInt aTimeout) override
    {
        ForwardL(TSipOperation::EDeregister, aHandler, aTimeout, aTextA, aTextB);
    }
    void GetContactsL(MEnvelopeHandler* aHandler, const TDesC16& aAddress, TInt aTimeout) override
    {
        ForwardL(TSipOperation::EGetContacts, aHandler, aTimeout, aAddress);
    }
    void ReconnectSocketL(MEnvelopeHandler* aHandler, const TDesC16& aHost, TUint32 aPort,
                          TInt aTimeout) override
    {
        ForwardL(TSipOperation::EReconnectSocket, aHandler, aTimeout, aHost, aPort);
    }
    void InviteL(MEnvelopeHandler* aHandler, TInt aTimeout, const TDesC16& aOwnAddress,
                 const TGuid& aSession, const RSipTextList& aInvitees, const TDesC16& aSessionText,
                 TUint32 aKind, const TDesC8& aKeyBlock, const TDesC8& aSessionKeyBlock) override
    {
        // Seven arguments, at indexes 0 to 6. The invitees take the single index 2 whatever their
        // number, and the session at 1 and the two key blocks at 5 and 6 are all plain byte
        // strings.
        ForwardL(TSipOperation::EInvite, aHandler, aTimeout, aOwnAddress, aSession, aInvitees,
                 aSessionText, aKind, aKeyBlock, aSessionKeyBlock);
    }
    void LeaveSessionL(MEnvelopeHandler* aHandler, TInt aTimeout, const TDesC16& aOwnAddress,
                       const TGuid& aSession, TUint32 aReason) override
    {
        ForwardL(TSipOperation::ELeaveSession, aHandler, aTimeout, aOwnAddress, aSession, aReason);
    }
    void SendDataMtSL(MEnvelopeHandler* aHandler, TInt aTimeout, const TGuid& aSession,
                      const TDesC16& aAddress, const RSipTextList& aRecipients,
                      const TDesC16& aContentType, TUint32 aValueA, const TDesC16& aTextA,
                      TUint32 aValueB, const TDesC16& aTextB, const TDesC8& aData,
                      TUint32 aFlag) override
    {
        // Ten arguments, with the session before the address; InviteL has its address first.
        ForwardL(TSipOperation::ESendDataMtS, aHandler, aTimeout, aSession, aAddress, aRecipients,
                 aContentType, aValueA, aTextA, aValueB, aTextB, aData, aFlag);
    }
    void ResetL(MEnvelopeHandler* aHandler, TInt aMode) override
    {
        // The interface gives no timeout for this operation, so -1 fills the request's field, as
        // in the four operations that follow. The mode is an ordinary argument.
        ForwardL(TSipOperation::EReset, aHandler, -1, aMode);
    }
    void ConnectEngineL(MEnvelopeHandler* aHandler, const TDesC16& aHost, const TDesC16& aText,
                        TUint32 aPort) override
    {
        ForwardL(TSipOperation::EConnectEngine, aHandler, -1, aHost, aText, aPort);
    }
    void SetAccessPointL(MEnvelopeHandler* aHandler, TUint32 aAccessPoint) override
    {
        ForwardL(TSipOperation::ESetAccessPoint, aHandler, -1, aAccessPoint);
    }
    void DisconnectL(MEnvelopeHandler* aHandler) override
    {
        ForwardL(TSipOperation::EDisconnect, aHandler, -1);
    }
    void ServerInviteRspL(MEnvelopeHandler* aHandler, TUint32 aResult, TUint32 aCause,
                          const TDesC16& aOwnAddress, const TGuid& aSession,
                          const TDesC16& aCallerAddress, const TDesC8& aKeyData1,
                          const TDesC8& aKeyData2, TUint32 aInviteKind) override
    {
        ForwardL(TSipOperation::EServerInviteRsp, aHandler, -1, aResult, aCause, aOwnAddress,
                 aSession, aCallerAddress, aKeyData1, aKeyData2, aInviteKind);
    }
    void HangUpL(MEnvelopeHandler* aHandler, TInt aTimeout, const TDesC16& aOwnAddress,
                 const TGuid& aSession, TUint32 aCauseBits) override
    {
        ForwardL(TSipOperation::EHangUp, aHandler, aTimeout, aOwnAddress, aSession, aCauseBits);
    }
    void ChangePasswordL(MEnvelopeHandler* aHandler, const TDesC16& aOwnAddress,
                         const TDesC8& aOldHash, const TDesC8& aNewPassword,
                         const TDesC8& aNewHash, TInt aTimeout) override
    {
        ForwardL(TSipOperation::EChangePassword, aHandler, aTimeout, aOwnAddress, aOldHash,
                 aNewPassword, aNewHash);
    }
    void SetPresenceStatusL(MEnvelopeHandler* aHandler, TInt aTimeout, const TDesC16& aText,
                            TUint32 aStatus) override
    {
        ForwardL(TSipOperation::ESetPresenceStatus, aHandler, aTimeout, aText, aStatus);
    }
    void ReleaseSessionL(MEnvelopeHandler* aHandler, const TGuid& aSession, TInt aTimeout) override
    {
        ForwardL(TSipOperation::EReleaseSession, aHandler, aTimeout, aSession);
    }
    void SendTextDataMtSL(MEnvelopeHandler* aHandler, TInt aTimeout, const TGuid& aSession,
                          const TDesC16& aAddress, const RSipTextList& aRecipients,
                          const TDesC16& aContentType, TUint32 aValueA, const TDesC16& aTextA,
                          TInt aKind, const TDesC16& aTextB, const TDesC8& aData, TUint32 aValueC,
                          TUint32 aRequestNumber) override
    {
        // Begins with the same six arguments as SendDataMtSL, but has eleven in all: aKind stands
        // at index 6, and two numbers follow the data where the other has one. The two lists are
        // not interchangeable.
        ForwardL(TSipOperation::ESendTextDataMtS, aHandler, aTimeout, aSession, aAddress,
                 aRecipients, aContentType, aValueA, aTextA, aKind, aTextB, aData, aValueC,
                 aRequestNumber);
    }
    void SetSecurityProtocolL(MEnvelopeHandler* aHandler, TInt aTimeout, TUint32 aCode) override
    {
        ForwardL(TSipOperation::ESetSecurityProtocol, aHandler, aTimeout, aCode);
    }
    void SetPttAddressL(MEnvelopeHandler* aHandler, TInt aTimeout,
                        const TDesC16& aAddress) override
    {
        ForwardL(TSipOperation::ESetPttAddress, aHandler, aTimeout, aAddress);
    }
    void SendReconnectL(MEnvelopeHandler* aHandler, TInt aTimeout, const TDesC16& aDisplayName,
                        TUint32 aLow, TUint32 aHigh) override
    {
        ForwardL(TSipOperation::ESendReconnect, aHandler, aTimeout, aDisplayName, aLow, aHigh);
    }
    void SecuritySynchronisationL(MEnvelopeHandler* aHandler, TInt aTimeout) override
    {
        ForwardL(TSipOperation::ESecuritySynchronisation, aHandler, aTimeout);
    }
    void GetOffMsgL(MEnvelopeHandler* aHandler, TInt aTimeout, const TDesC16& aOwnAddress,
                    TUint32 aKind, TUint32 aValueA, TUint32 aValueB) override
    {
        ForwardL(TSipOperation::EGetOffMsg, aHandler, aTimeout, aOwnAddress, aKind, aValueA,
                 aValueB);
    }
    void SendOffMsgMtSL(MEnvelopeHandler* aHandler, TInt aTimeout, TUint32 aValue,
                        TUint32 aMessageId, const TDesC16& aOwnAddress, const TDesC16& aRecipient,
                        TUint32 aStatusBits, const TDesC8& aContent, TUint32 aSecurityKind,
                        const TSipIdList& aAttachments, const STimeData& aExpiry) override
    {
        ForwardL(TSipOperation::ESendOffMsgMtS, aHandler, aTimeout, aValue, aMessageId,
                 aOwnAddress, aRecipient, aStatusBits, aContent, aSecurityKind, aAttachments,
                 aExpiry);
    }
    void DeleteOffMsgMtSL(MEnvelopeHandler* aHandler, TInt aTimeout, const TDesC16& aOwnAddress,
                          const TSipIdList& aMessageIds) override
    {
        ForwardL(TSipOperation::EDeleteOffMsgMtS, aHandler, aTimeout, aOwnAddress, aMessageIds);
    }
    void StatusReportOffMsgMtSL(MEnvelopeHandler* aHandler, TInt aTimeout,
                                const TDesC16& aOwnAddress, const TDesC16& aSender,
                                TUint32 aMessageId, TUint32 aKind) override
    {
        ForwardL(TSipOperation::EStatusReportOffMsgMtS, aHandler, aTimeout, aOwnAddress, aSender,
                 aMessageId, aKind);
    }
    void SendPingToServerL(MEnvelopeHandler* aHandler, TInt aTimeout) override
    {
        ForwardL(TSipOperation::ESendPingToServer, aHandler, aTimeout);
    }
    void UploadAttachmentL(MEnvelopeHandler* aHandler, TInt aTimeout, const TDesC16& aAddress,
                           TUint32 aId, TUint32 aSizeLow, TUint32 aSizeHigh) override
    {
        // The two size words go as separate arguments, at indexes 2 and 3, and are not joined into
        // one number, unlike the 64-bit offsets of the block operations.
        ForwardL(TSipOperation::EUploadAttachment, aHandler, aTimeout, aAddress, aId, aSizeLow,
                 aSizeHigh);
    }
    void DownloadAttachmentL(MEnvelopeHandler* aHandler, TInt aTimeout,
                             const TDesC16& aOwnAddress, TUint32 aId) override
    {
        ForwardL(TSipOperation::EDownloadAttachment, aHandler, aTimeout, aOwnAddress, aId);
    }
    void DeleteAttachmentL(MEnvelopeHandler* aHandler, TInt aTimeout, const TDesC16& aOwnAddress,
                           const TSipIdList& aIds) override
    {
        ForwardL(TSipOperation::EDeleteAttachment, aHandler, aTimeout, aOwnAddress, aIds);
    }
    void UploadBlockL(MEnvelopeHandler* aHandler, TInt aTimeout, const TDesC16& aOwnAddress,
                      TUint32 aId, TUint64 aOffset, const TDesC8& aBlock, TUint8 aLast) override
    {
        ForwardL(TSipOperation::EUploadBlock, aHandler, aTimeout, aOwnAddress, aId, aOffset,
                 aBlock, aLast);
    }
    void DownloadBlockL(MEnvelopeHandler* aHandler, TInt aTimeout, const TDesC16& aOwnAddress,
                        TUint32 aId, TUint64 aOffset, TUint64 aPreviousOffset,
                        TUint32 aLength) override
    {
        ForwardL(TSipOperation::EDownloadBlock, aHandler, aTimeout, aOwnAddress, aId, aOffset,
                 aPreviousOffset, aLength);
    }
    void ConfirmDataStML(MEnvelopeHandler* aHandler, TInt aTimeout,
                         const CSipSendDataStMCnf& aRecord) override
    {
        // The record is taken apart into seven arguments, all copied before the peer sees them, so
        // it stays the caller's. Its text and byte members may be null and then go as empty
        // values.
        ForwardL(TSipOperation::EConfirmDataStM, aHandler, aTimeout, aRecord.iSession,
                 aRecord.iTextA.get(), aRecord.iValueB, aRecord.iValueC, aRecord.iBytesD.get(),
                 aRecord.iTextE.get(), aRecord.iValueF);
    }
    void SendMissedEventsMtSL(MEnvelopeHandler* aHandler, TInt aTimeout,
                              const CSipMissedEventsMtSInd& aRecord) override
    {
        // Built with RequestL instead of ForwardL because the number of arguments is known only at
        // run time. The list holds 2 + 3n values for n events: two events give eight, the second
        // starting at index 5. With no events the request still goes out with its two leading
        // arguments.
        TSipRequest request = RequestL(TSipOperation::ESendMissedEventsMtS, aHandler, aTimeout,
                                       aRecord.iText.get(), aRecord.iOperation);
        // Each event follows as its three fields.
        for (TInt i = 0; i < aRecord.iEvents.Count(); ++i) {
            const CMissedEventMtS& event = *aRecord.iEvents[i];
            request.iArgs.push_back(Value(event.iId));
            request.iArgs.push_back(Value(event.iAddress.get()));
            request.iArgs.push_back(Value(event.iValue));
        }
        HandL(request);
    }
    void StartCryptoL(MEnvelopeHandler* aHandler, TInt aTimeout, TUint32 aMode) override
    {
        ForwardL(TSipOperation::EStartCrypto, aHandler, aTimeout, aMode);
    }
    void ChangeSharedKeyCnfL(MEnvelopeHandler* aHandler, TInt aTimeout,
                             const CSipChangeSharedKeyCnf& aRecord) override
    {
        ForwardL(TSipOperation::EChangeSharedKeyCnf, aHandler, aTimeout, aRecord.iValue,
                 aRecord.iText.get());
    }
    void GetSecurityProtocolL(MEnvelopeHandler* aHandler, TInt aTimeout) override
    {
        ForwardL(TSipOperation::EGetSecurityProtocol, aHandler, aTimeout);
    }
    void UserPreferencesMtSL(MEnvelopeHandler* aHandler, TInt aTimeout,
                             const CSipUserPreferencesMtSReq& aRecord) override
    {
        ForwardL(TSipOperation::EUserPreferencesMtS, aHandler, aTimeout, aRecord.iValue,
                 aRecord.iTextA.get(), aRecord.iTextB.get(), aRecord.iTextC.get());
    }
    void SubscribeMtSL(MEnvelopeHandler* aHandler, TInt aTimeout,
                       const CSipSubscribeMtSReq& aRecord) override
    {
        ForwardL(TSipOperation::ESubscribeMtS, aHandler, aTimeout, aRecord.iText.get(),
                 aRecord.iValue);
    }
    void SecuringRspL(MEnvelopeHandler* aHandler, TInt aTimeout, const TDesC16& aOwnAddress,
                      const TDesC16& aPeerAddress, const TGuid& aSession, const TDesC16& aText,
                      TUint32 aKind, const TDesC8& aSessionKeyBlock, const TDesC8& aAnswerBlock,
                      TUint32 aTrailing) override
    {
        ForwardL(TSipOperation::ESecuringRsp, aHandler, aTimeout, aOwnAddress, aPeerAddress,
                 aSession, aText, aKind, aSessionKeyBlock, aAnswerBlock, aTrailing);
    }
    void ServerInviteReceivedL(MEnvelopeHandler* aHandler, TInt aTimeout,
                               const TDesC16& aOwnAddress, const TGuid& aSession,
                               const TDesC16& aCallerAddress) override
    {
        ForwardL(TSipOperation::EServerInviteReceived, aHandler, aTimeout, aOwnAddress, aSession,
                 aCallerAddress);
    }
    void RecentListCnfL(MEnvelopeHandler* aHandler, TInt aTimeout, const TGuid& aList) override
    {
        ForwardL(TSipOperation::ERecentListCnf, aHandler, aTimeout, aList);
    }
    void RecentListReadL(MEnvelopeHandler* aHandler, TInt aTimeout, const TDesC16& aOwnAddress,
                         TUint64 aItemId) override
    {
        ForwardL(TSipOperation::ERecentListRead, aHandler, aTimeout, aOwnAddress, aItemId);
    }
    void DeleteRecentItemsL(MEnvelopeHandler* aHandler, TInt aTimeout, const TDesC16& aOwnAddress,
                            const TSipIdList64& aIds) override
    {
        ForwardL(TSipOperation::EDeleteRecentItems, aHandler, aTimeout, aOwnAddress, aIds);
    }

private:
    // The stack's identity as a sender; it takes no envelopes of its own.
    class XSender final : public CQelSyncHandler
    {
    public:
        // Gives the base the stack's own id, so that what is posted with this object as sender
        // comes from 'SS00'.
        explicit XSender(CQelUtility* aUtility) : CQelSyncHandler(KSipStackComId, aUtility) {}
        TInt ProcessMsgL(TQelEnvelope& /*aEnvelope*/) override { return 0; }
    };

    template <typename... A>
    TSipRequest RequestL(TSipOperation aOperation, MEnvelopeHandler* aHandler, TInt aTimeout,
                         const A&... aArgs)
    {
        // Checked before any argument is copied and before HandL looks for a peer, so a null
        // handler leaves even on a stack that has no peer.
        if (aHandler == nullptr)
            User::Leave(KErrArgument);
        TSipRequest request{aOperation, aHandler, aTimeout, {}};
        // Room for the whole pack at once. The fold over the comma operator below runs from left
        // to right, which is what keeps iArgs in parameter order; the overload of Value is chosen
        // at compile time by each argument's type.
        request.iArgs.reserve(sizeof...(A));
        (request.iArgs.push_back(Value(aArgs)), ...);
        return request;
    }

    // The request is a temporary that ends with the call, so a peer that answers later must keep
    // its own copy of what it needs. A leave from the peer passes through to the caller of the
    // interface method.
    template <typename... A>
    void ForwardL(TSipOperation aOperation, MEnvelopeHandler* aHandler, TInt aTimeout,
                  const A&... aArgs)
    {
        HandL(RequestL(aOperation, aHandler, aTimeout, aArgs...));
    }

    // Without a peer there is no server: the call goes nowhere, as the start
    // report said.
    void HandL(const TSipRequest& aRequest)
    {
        // The caller sees a normal return either way. Only the flag in CSipStartedInd, posted at
        // the start, tells it that no answer will come.
        if (iPeer != nullptr)
            iPeer->HandleRequestL(aRequest, *this);
    }

    // Not owned, and never null, since SipStartL refuses a null handler before it builds the
    // stack.
    MEnvelopeHandler* iHandler;
    // Fixed for the life of the stack; null means it was started without a peer. A later
    // SipSetServerPeer does not change it.
    MSipServerPeer* iPeer;
    // Part of the stack, and its address goes out with each post, so the stack must not be moved
    // or copied.
    XSender iSender;
};

} // namespace

// Works for stacks started afterwards; null makes them start without a peer. The former peer is
// not deleted, and before its owner destroys it, the stacks that took it must be gone.
void SipSetServerPeer(MSipServerPeer* aPeer) noexcept
{
    std::lock_guard lock(gPeerLock);
    gPeer = aPeer;
}

// Returns a fully constructed stack that the caller owns and ends with DeleteSipStack, or leaves;
// it never returns null.
CQuellin* SipStartL(MEnvelopeHandler* aHandler, CQelUtility* aUtility, TInt /*aTimeout*/,
                    MHorlo* /*aTimerTask*/)
{
    if (aHandler == nullptr)
        User::Leave(KErrArgument);
    MSipServerPeer* peer = nullptr;
    {
        // Held only for the copy. ConstructL calls into the peer, and a peer that called
        // SipSetServerPeer from there would block on this non-recursive mutex if it were still
        // held.
        std::lock_guard lock(gPeerLock);
        peer = gPeer;
    }
    // Owned here until ConstructL has succeeded, so a leave in it destroys the half-built stack.
    auto stack = std::make_unique<CQuellinStack>(aHandler, aUtility, peer);
    stack->ConstructL();
    return stack.release();
}

// Null is allowed and does nothing. Otherwise the peer's OnStackDeleted has run by the time this
// returns.
void DeleteSipStack(CQuellin* aStack) noexcept
{
    delete aStack;
}
