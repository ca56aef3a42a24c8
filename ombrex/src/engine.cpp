/*
 * Carries messages between the engine's asynchronous side and the client's observer. ProcessMsgL
 * lets the known id range through, and DispatchL casts each payload to the class that belongs to
 * its id and calls the observer or the session manager. The request methods go the other way: each
 * asks the observer for the current MPttManager and passes itself along as the handler. Leaving
 * and deleting a session are also posted to this handler, so that the session is removed or
 * deleted in a later turn, not under its caller. Views and temporary lists given to callbacks last
 * only for the call.
 */
#include "engine.h"

#include <memory>

#include "cryptoapi/random.h"
#include "kordel/clientanswers.h"
#include "kordel/siprecords.h"
#include "kordel/textconv.h"
#include "ompayloads.h"
#include "ombrex/session.h"
#include "ombrex/sessionmanager.h"

namespace {

constexpr TInt KRandomObjectId = 12;

// A new contact list with copies of the items.
std::unique_ptr<CContactList> CopyList(const RPointerArray<TContactItem>& aItems)
{
    // The result may be empty but is not null, so callers dereference it at once. Null entries in
    // the source are skipped.
    auto list = std::unique_ptr<CContactList>(CContactList::NewL());
    for (TInt i = 0; i < aItems.Count(); ++i) {
        if (aItems[i])
            list->AddItem(*aItems[i]);
    }
    return list;
}

std::unique_ptr<CContactList> CopyList(const CPttItemList* aItems)
{
    auto list = std::unique_ptr<CContactList>(CContactList::NewL());
    // Testing aItems in the condition makes a missing list come out as an empty one.
    for (TInt i = 0; aItems && i < aItems->Count(); ++i) {
        if ((*aItems)[i])
            list->AddItem(*(*aItems)[i]);
    }
    return list;
}

// Turns a missing text into an empty one, so the dispatcher needs no null tests. The result only
// views the buffer and must not outlive the payload; Bytes works the same way.
TPtrC16 Text(const TOwnedText& aText) noexcept
{
    return aText ? TPtrC16(*aText) : TPtrC16();
}

TPtrC8 Bytes(const TOwnedBytes& aBytes) noexcept
{
    return aBytes ? TPtrC8(*aBytes) : TPtrC8();
}

} // namespace

CDornGuiEngine::CDornGuiEngine(MDornGuiEngineObserver& aObserver, CQelUtility* aUtility) noexcept
    : CQelAsyncHandler(0, KComId, aUtility), iObserver(aObserver)
{
}

CDornGuiEngine* CDornGuiEngine::NewL(MDornGuiEngineObserver& aObserver, CQelUtility* aUtility)
{
    auto self = std::unique_ptr<CDornGuiEngine>(new CDornGuiEngine(aObserver, aUtility));
    self->BaseConstructL("CDornGuiEngine");
    return self.release();
}

CDornGuiEngine::~CDornGuiEngine() = default;

// Asked for anew at each use and not stored, because the observer may have none; callers test for
// null.
MPttManager* CDornGuiEngine::Manager() const
{
    return iObserver.GetPttManager();
}

MOffMsg* CDornGuiEngine::OffMsg() const
{
    MPttManager* manager = Manager();
    return manager ? manager->GetOffMsg() : nullptr;
}

// Shared by the real confirmation, message 2004, and by the cases where StopL gets no
// confirmation. The flags are set before the callback, so a StopL made from inside StopPttCnf
// counts as a new request.
void CDornGuiEngine::HandleStopped()
{
    iStopped = true;
    iStopRequested = false;
    iObserver.StopPttCnf();
}

void CDornGuiEngine::StopL()
{
    // While one stop is pending, further requests are dropped, so the observer gets one
    // confirmation for all of them.
    if (iStopRequested)
        return;
    iStopRequested = true;
    // Running until this request is confirmed, whatever came before.
    iStopped = false;
    MPttManager* manager = Manager();
    if (!manager) {
        // With no manager there is nobody to answer, so the observer hears StopPttCnf before StopL
        // returns.
        HandleStopped();
        return;
    }
    // A stop request that cannot be posted would leave the root waiting for
    // a confirmation that never comes: count it as confirmed.
    if (TrapLeave([&] { manager->StopPttL(this); }) != KErrNone)
        HandleStopped();
}

TInt CDornGuiEngine::ProcessMsgL(TQelEnvelope& aEnvelope)
{
    const TInt id = aEnvelope.Id();
    // Other ids are ignored and still answered with KErrNone. A new message outside this range has
    // to be let in here as well as given a case in DispatchL.
    if ((id >= 2002 && id <= 2210) || id == 4037)
        DispatchL(id, aEnvelope.Param2());
    return KErrNone;
}

void CDornGuiEngine::DispatchL(TInt aId, CBase* aPayload)
{
    MDornGuiEngineObserver& o = iObserver;
    // Envelopes without payload first; every other one needs its payload.
    switch (aId) {
    case 2004:
        HandleStopped();
        return;
    case 2180:
        o.ServerSignalInd();
        return;
    // Accepted without any effect; it returns here so that it does not depend on a payload.
    case 2184:
        return;
    default:
        break;
    }
    // From here on a message without payload is dropped silently.
    if (!aPayload)
        return;
    // The parameter only carries the wanted type, and callers pass a null pointer for it. A
    // payload of another class gives null, and its case then does nothing.
    auto as = [aPayload]<typename T>(T*) { return dynamic_cast<T*>(aPayload); };
// Ends in an if without a body, so it governs exactly the one statement that follows. A case that
// needs more must use braces, as 2014 and 2177 do. The break after it stands outside the if and
// runs even when the cast fails.
#define OM_CASE(id, T, p)                                                                        \
    case id:                                                                                     \
        if (auto* p = as(static_cast<T*>(nullptr)))
    switch (aId) {
        OM_CASE(2002, CBootKordelRsp, p) o.BootKordelRsp(p->iCryptoHost);
        break;
        // The temporary list is destroyed at the end of this statement, so the observer must copy
        // whatever it wants to keep.
        OM_CASE(2006, CAppExGetContactsServiceCnf, p) o.GetContactsServiceCnf(*CopyList(p->iContacts));
        break;
        OM_CASE(2007, CAppExStatusChangedInd, p)
        o.StatusChangedInd(Text(p->iAddress), TInt32(p->iConnectionStatus),
                           TInt32(p->iPresenceStatus), TInt32(p->iClientType),
                           TInt32(p->iLoginMethod), &p->iStatusTime);
        break;
        // Goes to the session manager, not the observer, because the session with this id has to
        // handle the answer itself.
        OM_CASE(2009, CAppExClientInviteCnf, p)
        o.GetSessionMng().InviteConfirmed(TInt32(p->iResult), TInt32(p->iCause), p->iSession,
                                          Text(p->iTextB), TInt32(p->iValueB), Text(p->iTextC),
                                          CopyList(p->iItems.get()).get());
        break;
        OM_CASE(2012, CAppExUserJoinedInd, p) o.GetSessionMng().UserJoined(p->iSession, p->iContact);
        break;
        OM_CASE(2014, CAppExUserLeavedInd, p)
        {
            const auto address = std::unique_ptr<HBufC16>(CopyTextL(Text(p->iAddress)));
            o.GetSessionMng().UserLeft(*address, p->iFlag, p->iSession, TInt32(p->iValue));
        }
        break;
        OM_CASE(2018, CAppExServerInviteInd, p)
        o.ServerInviteInd(p->iContact, p->iSession, Text(p->iTextA), *CopyList(p->iItems.get()),
                          p->iValueD);
        break;
        OM_CASE(2030, CAppExSendDataStMInd, p) SessionDataL(aId, *p);
        break;
        OM_CASE(2032, CAppExSetControlFlagsInd, p)
        o.SetControlFlagsInd(p->iKind, TUint8(p->iEnabled), Text(p->iParameter));
        break;
        OM_CASE(2034, CAppExGetContactsServiceCnf, p) o.GetContactsServiceCnf(*CopyList(p->iContacts));
        break;
        OM_CASE(2039, CAppExGetVolumeCnf, p) o.GetVolumeCnf(p->iVolume);
        break;
        OM_CASE(2045, CAppExConnectionStateChangedInd, p)
        o.ConnectionStateChangedInd(p->iState, p->iValue, Text(p->iText), p->iPort,
                                    Text(p->iSecondText));
        break;
        OM_CASE(2051, CAppExChangePasswordCnf, p) o.ChangePasswordCnf(p->iResult, p->iCause);
        break;
        OM_CASE(2065, CAppExLoginProtocolServiceCnf, p)
        o.LoginProtocolServiceCnf(Text(p->iTextB), Text(p->iTextA), p->iResult, p->iCause,
                                  Text(p->iTextC));
        break;
        OM_CASE(2066, CAppExUserAcceptCertWithPinInd, p)
        o.UserAcceptCertWithPinInd(Text(p->iText), p->iValue);
        break;
        OM_CASE(2067, CAppExUserAcceptCertWithNamePasswInd, p) CertificatePromptL(*p);
        break;
        OM_CASE(2070, CAppExChangePinCnf, p) o.ChangePinCnf(p->iResult, p->iCause);
        break;
        OM_CASE(2072, CAppExGetAddressCnf, p)
        o.GetAddressCnf(p->iResult, p->iCause, Text(p->iAddress));
        break;
        OM_CASE(2073, CAppExSessionUpdateInd, p) o.SessionUpdateInd(p->iSession, p->iItems);
        break;
        OM_CASE(2081, CAppExGetOffMsgInd, p)
        o.GetOffMsgInd(p->iValueC, p->iValueA, p->iValueB, p->iFlag);
        break;
        OM_CASE(2083, CAppExSendOffMsgCnf, p)
        o.SendOffMsgCnf(p->iOffMsgId, p->iValue, p->iResult, p->iCause);
        break;
        OM_CASE(2085, CAppExDeleteOffMsgCnf, p)
        o.DeleteOffMsgCnf(p->iOffMsgIds.get(), p->iResult, p->iCause);
        break;
        OM_CASE(2086, CAppExDeliverOffMsgInd, p) o.DeliverOffMsgInd(p->iOffMsgId);
        break;
        OM_CASE(2087, CAppExStatusReportOffMsgStMInd, p)
        o.StatusReportOffMsgStMInd(p->iValueA, p->iValueB);
        break;
        OM_CASE(2093, CAppExOffMsgsTokenStateInd, p) o.OffMsgsTokenStateInd(p->iKind, p->iState);
        break;
        OM_CASE(2117, CAppExVerifyOffMsgSignatureCnf, p)
        o.VerifyOffMsgSignatureCnf(p->iValueA, p->iValueB);
        break;
        OM_CASE(2124, CAppExPttCardStateInd, p) o.PttCardStateInd(p->iCardState);
        break;
        OM_CASE(2126, CAppExGetCertificateByMsgIdCnf, p)
        o.GetCertificateByMsgIdCnf(p->iValue, Bytes(p->iBytesA), Bytes(p->iBytesB),
                                   Bytes(p->iBytesC));
        break;
        OM_CASE(2127, CAppExGetCertificateByRIDCnf, p)
        o.GetCertificateByRIDCnf(Bytes(p->iBytesA), Bytes(p->iBytesB), Bytes(p->iBytesC),
                                 p->iValue);
        break;
        OM_CASE(2130, CAppExNewAppVersionAvailableInd, p) o.NewAppVersionAvailableInd(Text(p->iText));
        break;
        OM_CASE(2139, CAppExUnsendAddMsgInd, p) o.UnsendAddMsgInd(p->iOffMsgId);
        break;
        OM_CASE(2140, CAppExRemoveUnsendOffMsgInd, p) o.RemoveUnsendOffMsgInd(p->iOffMsgId);
        break;
        OM_CASE(2147, CAppExUpdateAttachmentsInd, p)
        o.UpdateAttachmentsInd(p->iIds.get(), p->iKind, p->iAttachmentId, p->iAttachment);
        break;
        OM_CASE(2155, CAppExMyPresenceStatusStMInd, p) o.MyPresenceStatusStMInd(p->iPresence);
        break;
    // The two ids share one payload class and one handler, so the receiver cannot tell them apart.
    // The contact item is built for this call only.
    case 2158:
    case 2159:
        if (auto* p = as(static_cast<CAppExSessionItemInd*>(nullptr)))
            o.SessionItemInd(TContactItem(p->iItem), p->iFirst, p->iSecond);
        break;
    case 2160:
    case 2161:
        if (auto* p = as(static_cast<CAppExSessionValuesInd*>(nullptr)))
            o.SessionValuesInd(p->iFirst, p->iSecond);
        break;
        OM_CASE(2169, CAppExMissedEventsChangedInd, p) o.MissedEventsChangedInd(p->iValue);
        break;
        OM_CASE(2171, CAppExGetMissedEventsRsp, p) o.GetMissedEventsRsp(p->iEvents);
        break;
        OM_CASE(2176, CAppExBckgModeNtfInd, p) o.BckgModeNtfInd(p->iKind, p->iMask);
        break;
        // The second half of LeaveSessionL. The session is looked up again by id, because it may
        // have gone while the message was waiting; an unknown id is then simply ignored.
        OM_CASE(2177, CLeaveSessionAsyncInd, p)
        {
            CSessionManager& sessions = o.GetSessionMng();
            if (CDornSession* session = sessions.QuerySession(p->iGuid))
                sessions.RemoveSession(session);
        }
        break;
        OM_CASE(2185, CAppExAcquireWakelockInd, p) o.AcquireWakelockInd(p->iServiceNumber);
        break;
        // Has the same payload class as 2185, so only the id tells release from acquire.
        OM_CASE(2186, CAppExAcquireWakelockInd, p) o.ReleaseWakelockInd(p->iServiceNumber);
        break;
        OM_CASE(2187, CAppExDeregisterByServerInd, p) o.DeregisterByServerInd(p->iValue, Text(p->iText));
        break;
        OM_CASE(2190, CSipRegisterCnf, p) o.RegisterPushIdCnf(p->iResult, p->iCause);
        break;
        OM_CASE(2193, CAppExSendDataStMInd, p) SessionDataL(aId, *p);
        break;
        OM_CASE(2198, CAppExCallStateChangedInd, p)
        o.CallStateChangedInd(p->iSession, p->iValueA, p->iValueB, p->iValueC);
        break;
        // The second half of DeleteSessionAsyncL. The message carries the bare pointer, so nothing
        // else may delete the session while the message is under way.
        OM_CASE(2199, CAppExDeleteSessionAsyncInd, p) DeleteSession(p->iSession);
        break;
        OM_CASE(2200, CAppExParticipansListChangedInd, p)
        o.ParticipansListChangedInd(p->iSession, p->iValue, *CopyList(p->iItems.get()));
        break;
    // The four hang-up ids are reported alike, with the session and the contact but without the
    // id.
    case 2201:
    case 2202:
    case 2203:
    case 2204:
        if (auto* p = as(static_cast<CAppExHangupS2CInd*>(nullptr)))
            o.HangupInd(p->iSession, p->iContact);
        break;
        // The flag is the only thing that tells this list from the one under 2207.
        OM_CASE(2205, CSipRecentListReq, p) o.GetRecentListInd(true, p->iItems);
        break;
        OM_CASE(2207, CSipRecentListReq, p) o.GetRecentListInd(false, p->iItems);
        break;
        OM_CASE(2210, CAppExDeleteRecentItemCnf, p) o.DeleteRecentItemCnf(p->iResult, p->iCause);
        break;
        OM_CASE(4037, CAppExSessionStatusChangedInd, p)
        o.SessionStatusChangedInd(Text(p->iText), p->iStatus);
        break;
    default:
        break;
    }
#undef OM_CASE
}

void CDornGuiEngine::SessionDataL(TInt aId, CBase& aPayload)
{
    // The session manager only looks the session up; nothing is shown.
    auto& data = static_cast<CAppExSendDataStMInd&>(aPayload);
    const TPtrC16 type = Text(data.iContentType);
    const bool text = type.Compare(TPtrC16(u"text/text")) == 0;
    // Message 2030 passes whatever its content type; 2193, the other id that leads here, passes
    // only when the type is exactly "text/text", compared with case.
    if (text || aId == 2030)
        iObserver.GetSessionMng().OnSessionData(data.iSession);
}

// Draws one of 16 two-byte cells from the payload's table and sends its label and its value in hex
// along with the prompt. DispatchL has already checked the payload's class, so the static cast
// holds.
void CDornGuiEngine::CertificatePromptL(CBase& aPayload)
{
    auto& prompt = static_cast<CAppExUserAcceptCertWithNamePasswInd&>(aPayload);
    static constexpr char KHex[] = "0123456789ABCDEF";
    // Exactly filled and not zero-terminated: the text views at the end take their lengths from
    // the counters, which stay 0 when there is no cell.
    TText16 label[2];
    TText16 value[4];
    TInt labelLength = 0;
    TInt valueLength = 0;
    // The cell is drawn at random; without a random source, or when the
    // card has no such cell, the prompt goes out without one.
    TUint8 random[4] = {};
    TBool drawn = false;
    // Without a host, or when the object made is not a CBaseRandom, drawn stays false and the
    // prompt still goes out.
    if (MCryptoHost* host = prompt.iCryptoHost) {
        CBaseCryptoObject* object = host->CreateObjectL(KRandomObjectId, ECryptoTypeRandom);
        if (auto* source = dynamic_cast<CBaseRandom*>(object)) {
            // Error codes and leaves both end up as false here. That way the object below is still
            // released and the prompt is not lost to a failing random source.
            drawn = TrapLeave([&] {
                        if (source->PrepareL() != KErrNone ||
                            source->GenerateL(random, sizeof(random), CBaseRandom::ERandomPublic) !=
                                KErrNone)
                            User::Leave(KErrGeneral);
                    }) == KErrNone;
        }
        // Stands outside the cast test, so an object of an unexpected class is released too.
        if (object)
            object->Release();
    }
    const TPtrC8 cells = Bytes(prompt.iBytesD);
    // Each byte is widened before the shift, so the top one cannot run into a sign bit.
    const TUint32 r = TUint32(random[0]) | TUint32(random[1]) << 8 | TUint32(random[2]) << 16 |
                      TUint32(random[3]) << 24;
    // 16 divides the range of a 32-bit number evenly, so each cell is equally likely.
    const TInt n = TInt(r % 16);
    // Cell n fills bytes 2n and 2n + 1, so the table must hold at least 2n + 2 bytes. For n = 6
    // that means bytes 12 and 13 and a length of 14 or more.
    if (drawn && cells.Length() >= 2 * n + 2) {
        // The first character runs from A to D and the second from 1 to 4. With n = 6, 6 / 4 + 10
        // = 11 gives B and 6 % 4 + 1 = 3 gives 3, so the label is B3.
        label[labelLength++] = TText16(KHex[n / 4 + 10]);
        label[labelLength++] = TText16(KHex[n % 4 + 1]);
        for (TInt i = 0; i < 2; ++i) {
            const TUint8 byte = cells.Ptr()[2 * n + i];
            // High half first, so a byte of 0x4F becomes "4F" and the two bytes make four
            // characters.
            value[valueLength++] = TText16(KHex[byte >> 4]);
            value[valueLength++] = TText16(KHex[byte & 0xf]);
        }
    }
    iObserver.UserAcceptCertWithNamePasswInd(Bytes(prompt.iBytesA), Bytes(prompt.iBytesB),
                                             Bytes(prompt.iBytesC), cells,
                                             TPtrC16(label, labelLength),
                                             TPtrC16(value, valueLength), prompt.iCryptoHost);
}

// Gathers the addresses of the list into one invitation. The walk uses the list's shared cursor,
// so nobody else may walk aList meanwhile.
void CDornGuiEngine::ClientInviteL(const TGuid& aGuid, CContactBase& aList, TInt32 aKind,
                                   const TDesC16& aText)
{
    MPttManager* manager = Manager();
    if (!manager)
        return;
    RTextList addresses;
    TContactItem item;
    // item is overwritten in each round, so every address is copied into a buffer of its own.
    for (TInt found = aList.GetFirst(item); found == KErrNone; found = aList.GetNext(item))
        addresses.AppendOwnedL(CopyTextL(item.Address()));
    manager->ClientInviteL(this, &aGuid, addresses, aText, TUint32(aKind));
}

// Tells the manager first and then posts 2177 to this handler. The post does not depend on the
// manager, so the session is taken out of the register even when there is none.
void CDornGuiEngine::LeaveSessionL(const TGuid& aGuid)
{
    if (MPttManager* manager = Manager())
        manager->UserLeftSessionL(this, &aGuid, true, 1);
    PostMsgL(2177, this, 0, true, static_cast<CBase*>(new CLeaveSessionAsyncInd(aGuid)));
}

void CDornGuiEngine::MuteAudioL(TInt32 /*aValue*/, TBool aMute)
{
    if (MPttManager* manager = Manager())
        manager->MuteAudioL(this, aMute);
}

// The last argument follows from the answer, 0 for accepting and 1 for refusing. KErrNone is
// returned even without a manager, so it does not prove that an answer was sent.
TInt CDornGuiEngine::ServerInviteRspL(const TGuid& aGuid, TBool aAccept)
{
    if (MPttManager* manager = Manager())
        manager->ServerInviteRspL(this, &aGuid, aAccept, aAccept ? 0 : 1);
    return KErrNone;
}

void CDornGuiEngine::DetachSessionL(const TGuid& aGuid)
{
    if (MPttManager* manager = Manager())
        manager->DetachSessionL(this, &aGuid);
}

// As with ServerInviteRspL, the result is KErrNone whether or not there was a manager to take the
// request.
TInt CDornGuiEngine::CallHangUpC2SL(const TGuid& aGuid)
{
    if (MPttManager* manager = Manager())
        manager->CallHangUpC2SL(this, &aGuid, 4);
    return KErrNone;
}

// Only posts the pointer; DispatchL does the deletion when 2199 arrives. A caller running inside
// one of the session's own methods can therefore return before the object goes.
void CDornGuiEngine::DeleteSessionAsyncL(IMOMSession* aSession)
{
    PostMsgL(2199, this, 0, true, static_cast<CBase*>(new CAppExDeleteSessionAsyncInd(aSession)));
}
