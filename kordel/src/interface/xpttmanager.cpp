// The manager interface: each operation posts one envelope to the manager,
// except the few that answer at once.
#include <memory>

#include "core/mngtimers.h"
#include "kordel/clientrequests.h"
#include "kordel/envelopeids.h"
#include "kordel/inidata.h"
#include "kordel/internalmessages.h"
#include "kordel/pttmanager.h"
#include "kordel/sipuri.h"
#include "kordel/textconv.h"
#include "kordel/zebuser.h"
#include "quellin/quellin.h"

namespace {

// SetAnswerFlagL looks up the settings object under this key. The object found is used only if it
// casts to CIniData.
constexpr TUint32 KSettingsComId = FourCC("KD00");
// The stop request's value.
constexpr TUint32 KStopAll = 0xFFFFFFFF;

// The texts are changed through the list itself, so the caller's own addresses stay lower case
// after the call. Null entries are skipped and keep their place, and the count and order do not
// change.
void LowerCaseInPlace(RAddressList& aList) noexcept
{
    for (TInt i = 0; i < aList.Count(); ++i) {
        if (aList[i] != nullptr)
            aList[i]->Des().LowerCase();
    }
}

// For addresses that arrive as const text and so cannot be lowered where they are. The unique_ptr
// frees the copy at the end of the calling method, which is after PostL has returned.
std::unique_ptr<HBufC16> LowerCopyL(const TDesC16& aText)
{
    std::unique_ptr<HBufC16> copy(CopyTextL(aText));
    copy->Des().LowerCase();
    return copy;
}

} // namespace

// The common path for requests that carry a payload. The payload is built as an argument of this
// call, so if its NewL leaves, nothing is posted. The callers keep no pointer to it, so once it is
// handed over no method here can change or free it.
void CPttManager::XPttManager::PostL(TInt aId, MEnvelopeHandler* aCaller, CBase* aPayload)
{
    iManager.PostMsgL(aId, aCaller, 0, true, aPayload);
}

void CPttManager::XPttManager::StopPttL(MEnvelopeHandler* aCaller)
{
    // The value is fixed here, so a caller of this interface cannot ask for any other kind of
    // stop.
    PostL(EAppExStopPttReq, aCaller, CAppExStopPttReq::NewL(KStopAll));
}

void CPttManager::XPttManager::GetContactsL(MEnvelopeHandler* aCaller, const TDesC16& aOwnAddress)
{
    const auto address = LowerCopyL(aOwnAddress);
    PostL(EAppExGetContactsServiceReq, aCaller, CAppExGetContactsServiceReq::NewL(*address));
}

void CPttManager::XPttManager::DeregisterL(MEnvelopeHandler* aCaller)
{
    PostL(EAppExDeregisterReq, aCaller, CAppExDeregisterReq::NewL());
}

// The list is lowered before the payload is made from it, so the invitation never carries
// mixed-case addresses. The caller's list stays lowered even if building or posting then fails.
// aSession is dereferenced at once and must not be null; the same holds for the other methods here
// that take a session pointer.
void CPttManager::XPttManager::ClientInviteL(MEnvelopeHandler* aCaller, const TGuid* aSession,
                                             RAddressList& aInvited, const TDesC16& aText,
                                             TUint32 aInviteKind)
{
    LowerCaseInPlace(aInvited);
    PostL(EAppExClientInviteReq, aCaller,
          CAppExClientInviteReq::NewL(*aSession, aInvited, aText, aInviteKind));
}

void CPttManager::XPttManager::UserLeftSessionL(MEnvelopeHandler* aCaller, const TGuid* aSession,
                                                TBool aFlag, TUint32 aValue)
{
    PostL(EAppExUserLeftSessionReq, aCaller,
          CAppExUserLeftSessionReq::NewL(*aSession, aFlag, aValue));
}

// The sender is const and is lowered in a copy, while the recipients are lowered in the caller's
// list. The content type, both texts and the data keep their case. The unnamed number before aText
// is not passed on, so its value has no effect.
void CPttManager::XPttManager::SendDataMtSL(MEnvelopeHandler* aCaller, const TGuid* aSession,
                                            const TDesC16& aSender, RAddressList& aRecipients,
                                            const TDesC16& aContentType, TUint32 aValueA,
                                            TUint32 /*aUnused*/, const TDesC16& aText,
                                            TUint32 aValueB, const TDesC16& aSecondText,
                                            const TDesC8& aData)
{
    const auto sender = LowerCopyL(aSender);
    LowerCaseInPlace(aRecipients);
    PostL(EAppExSendDataMtSInd, aCaller,
          CAppExSendDataMtSInd::NewL(*aSession, *sender, aRecipients, aContentType, aValueA,
                                     aText, aValueB, aSecondText, aData));
}

void CPttManager::XPttManager::SendTextMsgL(MEnvelopeHandler* aCaller, const TDesC16& aMessage,
                                            const TGuid* aSession, RAddressList& aAddresses)
{
    LowerCaseInPlace(aAddresses);
    // The payload takes the message as UTF-8, so its length is in bytes and can exceed that of
    // aMessage: an e with an acute accent is one UTF-16 unit but two bytes.
    const std::unique_ptr<HBufC8> text(Utf16ToUtf8L(aMessage));
    PostL(EAppExSendTextMsgInd, aCaller, CAppExSendTextMsgInd::NewL(*text, *aSession, aAddresses));
}

// Without aReconnect this is a plain request. With it, the connection state is first torn down and
// a reset is posted, and only then is the request posted, with its flag set to true.
void CPttManager::XPttManager::GetSessionsL(MEnvelopeHandler* aCaller, TBool aReconnect)
{
    if (!aReconnect) {
        PostL(EPttGetSessionsReq, aCaller, CPttGetSessionsReq::NewL(false));
        return;
    }
    CZebUser& user = iManager.GetUser();
    // Only an online user can be reconnected. In any other state the method returns with nothing
    // changed or posted, so the caller must not count on an answer to every call.
    if (user.State() != CZebUser::EOnline)
        return;
    // Marked offline before the disconnect, so a second reconnect request that arrives while the
    // user is still offline stops at the check above instead of tearing down twice.
    user.SetState(CZebUser::EOffline);
    // Meaningful only after the start-up made the stack.
    if (MQuellin* sip = iManager.SipStack())
        sip->DisconnectL(&iManager);
    iManager.ResetReceivedOffMsgs();
    // The reset names the manager itself as its handler, not aCaller, who asked only for sessions.
    // It is posted ahead of the sessions request, so that the request follows the reset and is not
    // posted into the old state.
    iManager.PostMsgL(EPttResetInd, &iManager, 0, true,
                      CPttResetInd::NewL(CPttResetInd::EResetAll, false));
    PostL(EPttGetSessionsReq, aCaller, CPttGetSessionsReq::NewL(true));
}

void CPttManager::XPttManager::SetVolumeL(MEnvelopeHandler* aCaller, TInt32 aVolume, TBool aStore)
{
    PostL(EAppExSetVolumeInd, aCaller, CAppExSetVolumeInd::NewL(aVolume, aStore));
}

void CPttManager::XPttManager::GetVolumeL(MEnvelopeHandler* aCaller)
{
    PostL(EAppExGetVolumeReq, aCaller, CAppExGetVolumeReq::NewL());
}

void CPttManager::XPttManager::MuteAudioL(MEnvelopeHandler* aCaller, TBool aMute)
{
    PostL(EAppExMuteAudioInd, aCaller, CAppExMuteAudioInd::NewL(aMute));
}

// The volume and the answer flag come in signed but are stored unsigned. A negative number wraps,
// so -1 reaches the payload as 0xFFFFFFFF. No range is checked at this point.
void CPttManager::XPttManager::InitializePttL(MEnvelopeHandler* aCaller, TInt32 aVolume,
                                              TInt32 aAnswerFlag, TUint32 aAnsweringTimeout,
                                              const TDesC16& aText1, const TDesC16& aText2,
                                              const TDesC16& aText3, const TDesC16& aText4,
                                              const TDesC16& aText5, const TDesC16& aText6)
{
    PostL(EAppExInitializePttInd, aCaller,
          CAppExInitializePttInd::NewL(TUint32(aVolume), TUint32(aAnswerFlag), aAnsweringTimeout,
                                       aText1, aText2, aText3, aText4, aText5, aText6));
}

void CPttManager::XPttManager::CancelServiceL(MEnvelopeHandler* aCaller)
{
    PostL(EPttCancelServiceInd, aCaller, CPttCancelServiceInd::NewL());
}

// Works at once on the settings object instead of posting to the manager. The answer goes straight
// to aCaller, which therefore must not be null, with the manager as the other party.
void CPttManager::XPttManager::SetAnswerFlagL(MEnvelopeHandler* aCaller, TUint32 aValue)
{
    // The cast gives null both when nothing is found under the key and when the object found is of
    // another type. In either case the value is dropped.
    auto* settings = dynamic_cast<CIniData*>(iManager.Utility()->GetHandler(KSettingsComId));
    if (settings != nullptr)
        settings->iAnswerFlag = aValue;
    // A confirmation is sent in both cases. Its flag is true only if the value was stored, so the
    // caller has to read it rather than take the envelope's arrival as success.
    aCaller->PostMsgL(ESetAnswerFlagCnf, &iManager, 0, true,
                      CSetAnswerFlagCnf::NewL(settings != nullptr));
}

// Accepting and refusing use the same envelope id; only aAccept in the payload tells them apart.
void CPttManager::XPttManager::ServerInviteRspL(MEnvelopeHandler* aCaller, const TGuid* aSession,
                                                TBool aAccept, TUint32 aValue)
{
    PostL(EAppExServerInviteRsp, aCaller, CAppExServerInviteRsp::NewL(*aSession, aAccept, aValue));
}

void CPttManager::XPttManager::SetAnsweringTimeoutL(MEnvelopeHandler* aCaller, TUint32 aTimeout)
{
    PostL(ESetAnsweringTimeoutReq, aCaller, CSetAnsweringTimeoutReq::NewL(aTimeout));
}

// Both passwords go on exactly as typed. They must not be lowered as addresses are, because case
// is part of a password.
void CPttManager::XPttManager::ChangePasswordL(MEnvelopeHandler* aCaller, const TDesC16& aOld,
                                               const TDesC16& aNew)
{
    PostL(EAppExChangePasswordReq, aCaller, CAppExChangePasswordReq::NewL(aOld, aNew));
}

// The caller is ignored and the manager is named as handler, as in the reset that GetSessionsL
// posts, so aCaller is not linked to this envelope and may be null.
void CPttManager::XPttManager::ResetL(MEnvelopeHandler* /*aCaller*/)
{
    PostL(EPttResetInd, &iManager, CPttResetInd::NewL(CPttResetInd::EResetAll, false));
}

void CPttManager::XPttManager::SetAudioDirectionL(MEnvelopeHandler* aCaller, TInt32 aDirection)
{
    PostL(EAppExSetAudioDirectionInd, aCaller,
          CAppExSetAudioDirectionInd::NewL(TUint32(aDirection)));
}

void CPttManager::XPttManager::SetGsmCallStateL(MEnvelopeHandler* aCaller, TInt32 aState)
{
    // The state travels as the plain number in the place where PostL passes true, and no payload
    // object is allocated. A receiver of this id must read the number, not look for a payload.
    iManager.PostMsgL(ESipCmd4041, aCaller, 0, aState);
}

void CPttManager::XPttManager::SetIapL(MEnvelopeHandler* aCaller, TUint32 aAccessPoint)
{
    // Sent as a plain number too. The conversion to a signed type keeps the bits, so an id above
    // 0x7FFFFFFF arrives negative and has to be converted back to unsigned before it is compared.
    iManager.PostMsgL(ESipCmd4039, aCaller, 0, TInt(aAccessPoint));
}

void CPttManager::XPttManager::SetPresenceStatusL(MEnvelopeHandler* aCaller,
                                                  const TDesC16& aOwnAddress, TUint32 aStatus)
{
    const auto address = LowerCopyL(aOwnAddress);
    PostL(EAppExSetPresenceStatusInd, aCaller, CAppExSetPresenceStatusInd::NewL(*address, aStatus));
}

void CPttManager::XPttManager::MakeGsmCallL(MEnvelopeHandler* aCaller, const TDesC16& aNumber)
{
    PostL(EAppExMakeGsmCallReq, aCaller, CAppExMakeGsmCallReq::NewL(aNumber));
}

void CPttManager::XPttManager::DetachSessionL(MEnvelopeHandler* aCaller, const TGuid* aSession)
{
    PostL(EAppExDetachSessionInd, aCaller, CAppExDetachSessionInd::NewL(*aSession));
}

// Only the login address is lowered. The push ids are passed as given, here and in
// RegisterPushIdL.
void CPttManager::XPttManager::LoginProtocolServiceL(MEnvelopeHandler* aCaller,
                                                     const TDesC16& aLoginAddress, TBool aFlag,
                                                     const TDesC16& aPushIds)
{
    const auto address = LowerCopyL(aLoginAddress);
    PostL(EAppExLoginProtocolServiceReq, aCaller,
          CAppExLoginProtocolServiceReq::NewL(*address, aFlag, aPushIds));
}

void CPttManager::XPttManager::UserAcceptCertWithNamePasswL(MEnvelopeHandler* aCaller,
                                                            const TDesC16& aPassword,
                                                            TBool aAccept)
{
    PostL(EAppExUserAcceptCertWithNamePasswRsp, aCaller,
          CAppExUserAcceptCertWithNamePasswRsp::NewL(aPassword, aAccept));
}

void CPttManager::XPttManager::UserAcceptCertWithPinL(MEnvelopeHandler* aCaller,
                                                      const TDesC16& aPin)
{
    PostL(EAppExUserAcceptCertWithPinRsp, aCaller, CAppExUserAcceptCertWithPinRsp::NewL(aPin));
}

void CPttManager::XPttManager::ChangePinL(MEnvelopeHandler* aCaller, const TDesC16& aOld,
                                          const TDesC16& aNew, TBool aFlag)
{
    PostL(EAppExChangePinReq, aCaller, CAppExChangePinReq::NewL(aOld, aNew, aFlag));
}

void CPttManager::XPttManager::GetAddressL(MEnvelopeHandler* aCaller)
{
    PostL(EAppExGetAddressReq, aCaller, CAppExGetAddressReq::NewL());
}

// Answers at once from the manager, with no envelope and no handler to call back.
MHorlo* CPttManager::XPttManager::GetHorlo()
{
    return iManager.TimerTask();
}

void CPttManager::XPttManager::NewAppVersionAvailableRspL(MEnvelopeHandler* aCaller,
                                                          TBool aContinue)
{
    PostL(EAppExNewAppVersionAvailableRsp, aCaller,
          CAppExNewAppVersionAvailableRsp::NewL(aContinue));
}

void CPttManager::XPttManager::SendPingToServerL(MEnvelopeHandler* aCaller)
{
    PostL(EAppExSendPingToServerInd, aCaller, CAppExSendPingToServerInd::NewL());
}

void CPttManager::XPttManager::SubscribeToNotificationsL(MEnvelopeHandler* aCaller,
                                                         TUint32 aType, TUint32* aCausality,
                                                         TBool aFlag)
{
    // The mask is optional, and a null pointer skips it. It is read before the subscription is
    // posted, so it shows the busy state at the time of the call; later changes do not reach the
    // caller's variable.
    if (aCausality != nullptr)
        *aCausality = iManager.GetBusyMask();
    PostL(EAppExSubscribeToNotificationsInd, aCaller,
          CAppExSubscribeToNotificationsInd::NewL(aType, aFlag));
}

void CPttManager::XPttManager::GotBckgModeL(MEnvelopeHandler* aCaller, TInt32 aMode)
{
    PostL(EAppExGotBckgModeInd, aCaller, CAppExGotBckgModeInd::NewL(aMode));
}

void CPttManager::XPttManager::CheckConnectionL(MEnvelopeHandler* aCaller)
{
    PostL(EAppExCheckConnectionReq, aCaller, CAppExCheckConnectionReq::NewL());
}

// Does nothing: no envelope is posted, so a caller gets no answer.
void CPttManager::XPttManager::ReservedRequestL(MEnvelopeHandler* /*aCaller*/, TUint32 /*aValue*/)
{
}

void CPttManager::XPttManager::UserPreferencesMtSL(MEnvelopeHandler* aCaller, TUint32 aKind,
                                                   const TDesC16& aText1, const TDesC16& aText2)
{
    PostL(EAppExUserPreferencesMtSReq, aCaller,
          CAppExUserPreferencesMtSReq::NewL(aKind, aText1, aText2));
}

// Parses in the caller's own context and returns the result directly. aUser and aHost are
// dereferenced to pass the pointers they refer to, so neither may be null. The address is parsed
// as given, without lowering.
TBool CPttManager::XPttManager::CheckAddressL(const TDesC16& aAddress, HBufC16** aUser,
                                              HBufC16** aHost, TUint16& aPort)
{
    return ParseSipUriL(aAddress, *aUser, *aHost, aPort);
}

void CPttManager::XPttManager::RegisterPushIdL(MEnvelopeHandler* aCaller, const TDesC16& aPushIds)
{
    PostL(EAppExRegisterPushIdReq, aCaller, CAppExRegisterPushIdReq::NewL(aPushIds));
}

void CPttManager::XPttManager::CallHangUpC2SL(MEnvelopeHandler* aCaller, const TGuid* aSession,
                                              TUint32 aValue)
{
    PostL(EAppExCallHangUpC2SReq, aCaller, CAppExCallHangUpC2SReq::NewL(*aSession, aValue));
}

void CPttManager::XPttManager::GetKordelStatusL(MEnvelopeHandler* aCaller)
{
    PostL(EAppExGetKordelStatusReq, aCaller, CAppExGetKordelStatusReq::NewL());
}

void CPttManager::XPttManager::GetRecentListL(MEnvelopeHandler* aCaller)
{
    PostL(EAppExGetRecentListInd, aCaller, CAppExGetRecentListInd::NewL());
}

void CPttManager::XPttManager::RecentListReadL(MEnvelopeHandler* aCaller, TUint64 aItemId)
{
    PostL(EAppExRecentListReadInd, aCaller, CAppExRecentListReadInd::NewL(aItemId));
}

// One envelope carries all the ids, so deleting several items takes a single request. An empty
// array is not filtered out here and is posted like any other.
void CPttManager::XPttManager::DeleteRecentItemL(MEnvelopeHandler* aCaller,
                                                 const CArrayFixFlat<TUint64>& aItemIds)
{
    PostL(EAppExDeleteRecentItemReq, aCaller, CAppExDeleteRecentItemReq::NewL(aItemIds));
}

IVoid* CPttManager::XPttManager::GetMemMsgBox()
{
    return iManager.MemMsgBoxInterface();
}
