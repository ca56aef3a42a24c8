// The root's requests: each goes through the engine to one manager
// operation, with the engine as the handler that receives the answer.
#include <memory>

#include "ombrexparts.h"
#include "textutil.h"

// Turns client calls into engine requests in two layers. The COmbrex methods work on UTF-16
// descriptors: they ask Requester() for an engine and, if they get one, call the manager or one of
// its parts with it; without one, a request is dropped silently. The interface objects further
// down convert UTF-8 strings and vectors into temporaries and call that first layer. A non-null
// engine is also taken as proof that iManager is usable, so Requester() has to come before the
// manager is touched. Address checking and the in-memory message box need just the manager.
void COmbrex::Login(const TDesC16& aName, bool aFlag, const TDesC16& aExtra)
{
    if (CDornGuiEngine* engine = Requester()) {
        iManager->LoginProtocolServiceL(engine, aName, aFlag, aExtra);
        // Comes after the request, so the name isn't recorded when there is no engine or when the
        // login call fails by leaving this method early.
        SetOwnAddress(aName);
    }
}

// Answers a pending certificate question. The manager takes the text before the flag, the reverse
// of this method's order, and a refusal still carries the text.
void COmbrex::LoginWithPassword(bool aAccept, const TDesC16& aText)
{
    if (CDornGuiEngine* engine = Requester())
        iManager->UserAcceptCertWithNamePasswL(engine, aText, aAccept);
}

void COmbrex::LoginWithPin(const TDesC16& aPin)
{
    if (CDornGuiEngine* engine = Requester())
        iManager->UserAcceptCertWithPinL(engine, aPin);
}

// Sent as a response to the new-version event, so a false value is reported too and not just
// dropped.
void COmbrex::NewAppVersionContinueLogin(bool aContinue)
{
    if (CDornGuiEngine* engine = Requester())
        iManager->NewAppVersionAvailableRspL(engine, aContinue);
}

// The cancel names no operation, just the engine as requester, which is why token setup can use it
// as well.
void COmbrex::CancelLogin()
{
    if (CDornGuiEngine* engine = Requester())
        iManager->CancelServiceL(engine);
}

void COmbrex::CancelTokenInitL()
{
    CancelLogin();
}

// The request depends on an engine, but the local cleanup doesn't: contacts, sessions and own user
// are dropped even when nothing could be sent. Moving these lines under the condition would leave
// old data behind after an offline logout.
void COmbrex::Logout()
{
    if (CDornGuiEngine* engine = Requester())
        iManager->DeregisterL(engine);
    iContactList->ClearList();
    iSessionManager->DetachAll();
    ClearOwnUser();
}

// The six texts are told apart by position alone, so their order must match in the interface
// method, here and in the manager call.
void COmbrex::InitializeServices(TInt32 aVolume, TInt32 aAnswerFlag, TUint32 aTimeout,
                                 const TDesC16& aText1, const TDesC16& aText2,
                                 const TDesC16& aText3, const TDesC16& aText4,
                                 const TDesC16& aText5, const TDesC16& aText6)
{
    if (CDornGuiEngine* engine = Requester())
        iManager->InitializePttL(engine, aVolume, aAnswerFlag, aTimeout, aText1, aText2, aText3,
                                 aText4, aText5, aText6);
}

void COmbrex::StartReconnect(bool aReconnect)
{
    if (CDornGuiEngine* engine = Requester())
        iManager->GetSessionsL(engine, aReconnect);
}

// The own address is added here, so clients pass just the presence value; ask for this after a
// login, once the root has an address.
void COmbrex::SendPresenceStatus(TUint32 aPresence)
{
    if (CDornGuiEngine* engine = Requester())
        iManager->SetPresenceStatusL(engine, iOwnAddress, aPresence);
}

void COmbrex::GetContactsServiceReq()
{
    if (CDornGuiEngine* engine = Requester())
        iManager->GetContactsL(engine, iOwnAddress);
}

// The final true is fixed, so a client can choose the volume but not that setting.
void COmbrex::SetRtpVolume(TInt32 aVolume)
{
    if (CDornGuiEngine* engine = Requester())
        iManager->SetVolumeL(engine, aVolume, true);
}

void COmbrex::SetRtpAudioDirection(TInt32 aDirection)
{
    if (CDornGuiEngine* engine = Requester())
        iManager->SetAudioDirectionL(engine, aDirection);
}

void COmbrex::SetIAP(TUint32 aAccessPoint)
{
    if (CDornGuiEngine* engine = Requester())
        iManager->SetIapL(engine, aAccessPoint);
}

// An outgoing request in spite of its ending: the caller reports the call state and the manager is
// told.
void COmbrex::SetGsmCallStateInd(TInt32 aState)
{
    if (CDornGuiEngine* engine = Requester())
        iManager->SetGsmCallStateL(engine, aState);
}

void COmbrex::MakeGsmCallL(const TDesC16& aNumber)
{
    if (CDornGuiEngine* engine = Requester())
        iManager->MakeGsmCallL(engine, aNumber);
}

void COmbrex::ChangePasswordL(const TDesC16& aOld, const TDesC16& aNew)
{
    if (CDornGuiEngine* engine = Requester())
        iManager->ChangePasswordL(engine, aOld, aNew);
}

void COmbrex::ChangePinReqL(const TDesC16& aOld, const TDesC16& aNew, bool aFlag)
{
    if (CDornGuiEngine* engine = Requester())
        iManager->ChangePinL(engine, aOld, aNew, aFlag);
}

void COmbrex::GetAddressFromCard()
{
    if (CDornGuiEngine* engine = Requester())
        iManager->GetAddressL(engine);
}

// The transfer part is used without a null test, so a manager that comes with an engine must also
// have this part. DeleteAttachment relies on the same rule.
void COmbrex::DownloadAttachment(TUint32 aAttachmentId, const TDesC16& aPath)
{
    if (CDornGuiEngine* engine = Requester())
        iManager->GetAttachmentTransfer()->DownloadAttachmentL(engine, aAttachmentId, aPath);
}

void COmbrex::DeleteAttachment(TUint32 aAttachmentId)
{
    if (CDornGuiEngine* engine = Requester())
        iManager->GetAttachmentTransfer()->DeleteAttachmentL(engine, aAttachmentId);
}

// Message, certificate and token requests go through GetOffMsg(), again untested, so it must be
// there whenever Requester() gives an engine.
void COmbrex::GetCertificateByMsgId(TUint32 aOffMsgId, bool aFlag)
{
    if (CDornGuiEngine* engine = Requester())
        iManager->GetOffMsg()->GetCertificateByMsgIdL(engine, aOffMsgId, aFlag);
}

void COmbrex::GetCertificateByRID(TUint32 aCertificateId, bool aFlag)
{
    if (CDornGuiEngine* engine = Requester())
        iManager->GetOffMsg()->GetCertificateByRIDL(engine, aCertificateId, aFlag);
}

void COmbrex::SendPingToServerL()
{
    if (CDornGuiEngine* engine = Requester())
        iManager->SendPingToServerL(engine);
}

// The last argument is always true here, so this path can't be used to ask for the opposite.
void COmbrex::SubscribeToNotificationsL(TUint32 aType, TUint32* aCausality)
{
    if (CDornGuiEngine* engine = Requester())
        iManager->SubscribeToNotificationsL(engine, aType, aCausality, true);
}

void COmbrex::GotBckgMode(TInt32 aMode)
{
    if (CDornGuiEngine* engine = Requester())
        iManager->GotBckgModeL(engine, aMode);
}

// The literal 1 is the same for every call; the client supplies just the two texts.
void COmbrex::AppExSetUserPreferencesMtSReq(const TDesC16& aFirst, const TDesC16& aSecond)
{
    if (CDornGuiEngine* engine = Requester())
        iManager->UserPreferencesMtSL(engine, 1, aFirst, aSecond);
}

void COmbrex::RegisterPushIdReq(const TDesC16& aPushIds)
{
    if (CDornGuiEngine* engine = Requester())
        iManager->RegisterPushIdL(engine, aPushIds);
}

void COmbrex::GetKordelStatusReq()
{
    if (CDornGuiEngine* engine = Requester())
        iManager->GetKordelStatusL(engine);
}

// Needs no engine, because the answer is immediate. Without a manager the result is false and the
// output arguments stay as the caller set them. Buffers returned through the two pointers become
// the caller's to free, as the interface method does.
bool COmbrex::CheckAddressL(const TDesC16& aAddress, HBufC16** aUser, HBufC16** aHost,
                            TUint16& aPort)
{
    return iManager && iManager->CheckAddressL(aAddress, aUser, aHost, aPort);
}

void COmbrex::SetTokenPasswordL(const TDesC16& aPassword)
{
    if (CDornGuiEngine* engine = Requester())
        iManager->GetOffMsg()->SetTokenPasswordL(engine, aPassword);
}

void COmbrex::SetTokenPinL(const TDesC16& aPin)
{
    if (CDornGuiEngine* engine = Requester())
        iManager->GetOffMsg()->SetTokenPinL(engine, aPin);
}

void COmbrex::FindHwTokenL()
{
    if (CDornGuiEngine* engine = Requester())
        iManager->GetOffMsg()->FindHwTokenL(engine);
}

void COmbrex::GenerateTokenL()
{
    if (CDornGuiEngine* engine = Requester())
        iManager->GetOffMsg()->GenerateTokenL(engine);
}

void COmbrex::ImportTokenL(const TDesC16& aPath)
{
    if (CDornGuiEngine* engine = Requester())
        iManager->GetOffMsg()->ImportTokenL(engine, aPath);
}

void COmbrex::ExportTokenL(const TDesC16& aPath)
{
    if (CDornGuiEngine* engine = Requester())
        iManager->GetOffMsg()->ExportTokenL(engine, aPath);
}

void COmbrex::DeleteTokenL()
{
    if (CDornGuiEngine* engine = Requester())
        iManager->GetOffMsg()->DeleteTokenL(engine);
}

// The lists are taken by non-const reference and belong to the caller, whose locals they are in
// the interface method, so they last just until this call returns.
void COmbrex::SendOffMsgL(RPointerArray<HBufC16>& aRecipients, const STimeData& aTime,
                          const TDesC16& aText, RPointerArray<HBufC16>& aAttachments,
                          CArrayFixFlat<TUint32>& aIds, TUint32 aStatus)
{
    if (CDornGuiEngine* engine = Requester())
        iManager->GetOffMsg()->SendOffMsgL(engine, aRecipients, aTime, aText, aAttachments, aIds,
                                           aStatus);
}

void COmbrex::DeleteOffMsgL(CArrayFixFlat<TUint32>& aIds)
{
    // Leaves before an engine is sought, so an empty list costs nothing and produces no request.
    if (aIds.Count() == 0)
        return;
    // The trailing false is fixed for deletions made through this method.
    if (CDornGuiEngine* engine = Requester())
        iManager->GetOffMsg()->DeleteOffMsgL(engine, aIds, false);
}

void COmbrex::SetOffMsgReadL(TUint32 aOffMsgId)
{
    if (CDornGuiEngine* engine = Requester())
        iManager->GetOffMsg()->SetOffMsgReadL(engine, aOffMsgId);
}

// Has no early exit for an empty list, unlike DeleteOffMsgL, so the manager is called even with
// zero ids.
void COmbrex::DeleteUnsendOffMsgL(CArrayFixFlat<TUint32>& aContentIds)
{
    if (CDornGuiEngine* engine = Requester())
        iManager->GetOffMsg()->DeleteUnsendOffMsgL(engine, aContentIds);
}

void COmbrex::VerifyOffMsgSignature(TUint32 aOffMsgId)
{
    if (CDornGuiEngine* engine = Requester())
        iManager->GetOffMsg()->VerifyOffMsgSignatureL(engine, aOffMsgId);
}

// Gives null without an engine, so callers must test the result. This box is tied to the
// requesting engine, while GetMemMsgBox asks the manager directly.
MOffMsgBox* COmbrex::GetOffMsgBox()
{
    CDornGuiEngine* engine = Requester();
    return engine ? iManager->GetOffMsg()->GetOffMsgBox(engine) : nullptr;
}

void COmbrex::GetMissedEvents()
{
    if (CDornGuiEngine* engine = Requester())
        iManager->GetMissedEvents()->GetMissedEventsL(engine);
}

void COmbrex::SetReadMissedEvents()
{
    if (CDornGuiEngine* engine = Requester())
        iManager->GetMissedEvents()->SetReadMissedEventsL(engine);
}

void COmbrex::ClearMissedEvents()
{
    if (CDornGuiEngine* engine = Requester())
        iManager->GetMissedEvents()->ClearMissedEventsL(engine);
}

void COmbrex::GetRecentList()
{
    if (CDornGuiEngine* engine = Requester())
        iManager->GetRecentListL(engine);
}

void COmbrex::RecentListRead(TUint64 aItemId)
{
    if (CDornGuiEngine* engine = Requester())
        iManager->RecentListReadL(engine, aItemId);
}

void COmbrex::DeleteRecentItem(std::vector<TUint64>& aItemIds)
{
    CDornGuiEngine* engine = Requester();
    // Checked before the array is built, so no ids are copied when the request can't be made.
    if (!engine)
        return;
    // The 8 is the step by which the array grows, not a limit: nine ids make it grow twice, to 16
    // places.
    CArrayFixFlat<TUint64> ids(8);
    for (TUint64 id : aItemIds)
        ids.AppendL(id);
    // The array is a local and is gone when this method returns, so the ids must have been read or
    // copied by then.
    iManager->DeleteRecentItemL(engine, ids);
}

namespace {

using NOmText::TWide;
using NOmText::TSecretWide;

// Owned UTF-16 copies of UTF-8 texts, in order.
void WideListL(RTextList& aTarget, const std::vector<std::string>& aTexts)
{
    // The wide text is a temporary that ends with the statement, so the list gets its own copy.
    // Order and duplicates are kept, and an empty vector adds nothing.
    for (const std::string& text : aTexts)
        aTarget.AppendOwnedL(CopyTextL(TWide(text)));
}

// Appends without clearing, so callers pass a new array. The ids keep their order, and repeated
// ones stay repeated.
void IdListL(CArrayFixFlat<TUint32>& aTarget, const std::vector<TUint32>& aIds)
{
    for (TUint32 id : aIds)
        aTarget.AppendL(id);
}

} // namespace

// Builds one text with both ids in quotes: "abc" and "xyz" give
// PushRegistrationId="abc",VoipPushRegistrationId="xyz". An empty id keeps its key with nothing
// between the quotes.
void COmbrex::XOmbrex::LoginWithPushIds(const std::string& aName, bool aFlag,
                                        const std::string& aPushId,
                                        const std::string& aVoipPushId)
{
    const std::string extra = "PushRegistrationId=\"" + aPushId +
                              "\",VoipPushRegistrationId=\"" + aVoipPushId + "\"";
    // Calls this object's own Login, which does the conversion to UTF-16, so the text is widened
    // once.
    Login(aName, aFlag, extra);
}

void COmbrex::XOmbrex::Login(const std::string& aName, bool aFlag, const std::string& aExtra)
{
    // The converted texts are temporaries that live until the whole statement ends, so the root
    // can use them throughout its call but must not keep references to them.
    iRoot.Login(TWide(aName), aFlag, TWide(aExtra));
}

void COmbrex::XOmbrex::LoginWithPassword(bool aAccept, const std::string& aText)
{
    // Passwords and pins go through TSecretWide in this part of the code, and other texts through
    // TWide; keep to that split when adding a method.
    iRoot.LoginWithPassword(aAccept, TSecretWide(aText));
}

void COmbrex::XOmbrex::LoginWithPin(const std::string& aPin)
{
    iRoot.LoginWithPin(TSecretWide(aPin));
}

void COmbrex::XOmbrex::InitializeServices(TInt32 aVolume, TInt32 aAnswerFlag, TUint32 aTimeout,
                                          const std::string& aText1, const std::string& aText2,
                                          const std::string& aText3, const std::string& aText4,
                                          const std::string& aText5, const std::string& aText6)
{
    iRoot.InitializeServices(aVolume, aAnswerFlag, aTimeout, TWide(aText1), TWide(aText2),
                             TWide(aText3), TWide(aText4), TWide(aText5), TWide(aText6));
}

// Reads what the root holds and sends no request, so it can be called without an engine.
std::string COmbrex::XOmbrex::GetMyPttAddr()
{
    return NOmText::Utf8(iRoot.GetMyPttAddr());
}

std::string COmbrex::XOmbrex::GetMyNick()
{
    return NOmText::Utf8(iRoot.GetMyNick());
}

void COmbrex::XOmbrex::ChangePasswordL(const std::string& aOld, const std::string& aNew)
{
    iRoot.ChangePasswordL(TSecretWide(aOld), TSecretWide(aNew));
}

void COmbrex::XOmbrex::ChangePinReqL(const std::string& aOld, const std::string& aNew,
                                     bool aFlag)
{
    iRoot.ChangePinReqL(TSecretWide(aOld), TSecretWide(aNew), aFlag);
}

void COmbrex::XOmbrex::DownloadAttachment(TUint32 aAttachmentId, const std::string& aPath)
{
    iRoot.DownloadAttachment(aAttachmentId, TWide(aPath));
}

void COmbrex::XOmbrex::AppExSetUserPreferencesMtSReq(const std::string& aFirst,
                                                     const std::string& aSecond)
{
    iRoot.AppExSetUserPreferencesMtSReq(TWide(aFirst), TWide(aSecond));
}

bool COmbrex::XOmbrex::CheckAddressL(const std::string& aAddress, std::string& aUser,
                                     std::string& aHost, TUint16* aPort)
{
    HBufC16* user = nullptr;
    HBufC16* host = nullptr;
    TUint16 port = 0;
    // Works on locals first, so the caller's strings and port aren't touched while the check runs.
    const bool ok = iRoot.CheckAddressL(TWide(aAddress), &user, &host, port);
    // Both buffers get an owner before either is converted. Conversion allocates memory and may
    // throw, and an unowned second buffer would then leak.
    const std::unique_ptr<HBufC16> heldUser(user);
    const std::unique_ptr<HBufC16> heldHost(host);
    // Depends on the buffer and not on the result: a part that was found is copied even if the
    // check failed, and one that wasn't leaves the caller's string unchanged.
    if (user)
        aUser = NOmText::Utf8(*user);
    if (host)
        aHost = NOmText::Utf8(*host);
    // Written whenever the caller gave a pointer, so without a manager it becomes the initial 0,
    // unlike the strings, which keep their old contents.
    if (aPort)
        *aPort = port;
    return ok;
}

void COmbrex::XOMToken::SetTokenPasswordL(const std::string& aPassword)
{
    iRoot.SetTokenPasswordL(TSecretWide(aPassword));
}

void COmbrex::XOMToken::SetTokenPinL(const std::string& aPin)
{
    iRoot.SetTokenPinL(TSecretWide(aPin));
}

void COmbrex::XOMToken::ImportTokenL(const std::string& aPath)
{
    // Just the path is converted here; the file itself isn't opened at this level. ExportTokenL
    // treats its path the same way.
    iRoot.ImportTokenL(TWide(aPath));
}

void COmbrex::XOMToken::ExportTokenL(const std::string& aPath)
{
    iRoot.ExportTokenL(TWide(aPath));
}

TInt COmbrex::XOMOffMsgAction::QueryInterface(TInt aId, void** aOut)
{
    // Tested first, so this id never reaches the root. The stored pointer is an IVoid*, to which
    // the caller should cast it back. It is null when there is no manager, though KErrNone is
    // returned, so check the pointer as well as the code.
    if (aId == KOMMsgBoxInterfaceId) {
        *aOut = GetMemMsgBox();
        return KErrNone;
    }
    return iRoot.QueryInterface(aId, aOut);
}

// Builds two text lists and one id array as locals that own their contents, so they are freed on
// return and also if a later conversion throws. Recipients and paths have the same type, so mixing
// them up in the root call would compile.
TInt COmbrex::XOMOffMsgAction::SendOffMsgL(const std::vector<std::string>& aRecipients,
                                           const STimeData& aTime, const std::string& aText,
                                           const std::vector<std::string>& aPaths,
                                           const std::vector<TUint32>& aIds, TUint32 aStatus)
{
    RTextList recipients;
    WideListL(recipients, aRecipients);
    RTextList paths;
    WideListL(paths, aPaths);
    CArrayFixFlat<TUint32> ids(8);
    IdListL(ids, aIds);
    iRoot.SendOffMsgL(recipients, aTime, TWide(aText), paths, ids, aStatus);
    return KErrNone;
}

// An empty vector gives an empty array, which the root turns away, and the caller still gets
// KErrNone.
TInt COmbrex::XOMOffMsgAction::DeleteOffMsgL(const std::vector<TUint32>& aIds)
{
    CArrayFixFlat<TUint32> ids(8);
    IdListL(ids, aIds);
    iRoot.DeleteOffMsgL(ids);
    return KErrNone;
}

TInt COmbrex::XOMOffMsgAction::DeleteUnsendOffMsgL(const std::vector<TUint32>& aContentIds)
{
    CArrayFixFlat<TUint32> ids(8);
    IdListL(ids, aContentIds);
    iRoot.DeleteUnsendOffMsgL(ids);
    return KErrNone;
}

// Tests the manager itself instead of calling Requester(), so the box can be reached before an
// engine is available.
IVoid* COmbrex::XOMOffMsgAction::GetMemMsgBox()
{
    return iRoot.iManager ? iRoot.iManager->GetMemMsgBox() : nullptr;
}
