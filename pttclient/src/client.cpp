/*
 * Turns the engine's callbacks into flags, lists and last values that the commands wait on, and
 * into printed lines that start with the user's name. The login's questions are answered from the
 * options through iRoot, so SetRoot has to come before a login. Where a result is judged, 1 means
 * success and anything else goes to Fail with its cause in words or numbers. The free functions do
 * that wording and keep an unknown code visible as a number.
 */
#include "client.h"

#include <iostream>
#include <iterator>

#include "options.h"

namespace {

// Joins the ids with commas: 3 and 7 give "3,7", an empty list an empty string.
std::string Ids(const std::vector<TUint32>& aIds)
{
    std::string text;
    for (TUint32 id : aIds)
        text += (text.empty() ? "" : ",") + std::to_string(id);
    return text;
}

} // namespace

// Words the cause when the login result is not 1. A cause not listed, say 42, gives "the login
// failed (cause 42)".
std::string LoginFailure(TUint32 aCause)
{
    switch (aCause) {
    case 1004:
        return "the login address is not user@host:port";
    case 1000:
        return "the server cannot be reached or refused the connection";
    case 15:
        return "the server asks for a newer client";
    case 1003:
        return "the login was cancelled or the credentials refused";
    case 2000:
        return "wrong user name or password";
    case 3000:
        return "the PIN is locked";
    case 3001:
        return "the security session has no second PIN";
    case 13:
    case 14:
        return "the server refused the registration";
    default:
        return "the login failed (cause " + std::to_string(aCause) + ")";
    }
}

std::string TokenState(TUint32 aState)
{
    switch (aState) {
    case 1:
    case 2:
        return "none yet: make one with new-token";
    case 3:
        return "the token password did not open it";
    case 4:
        return "the token cannot be set up";
    case 14:
        return "its set-up timed out";
    case 15:
        return "its set-up was cancelled";
    case 16:
        return "making a key pair";
    case 17:
        return "the certification request went to the server";
    case 19:
        return "ready";
    case 21:
        return "the file did not hold a token";
    case 31:
        return "the server refused to certify the key";
    default:
        return "state " + std::to_string(aState);
    }
}

// This is not the list of failures in OffMsgsTokenStateInd: 3 and 21 are reported there as errors
// but do not end the set-up, while 15 ends it and is printed as an ordinary line. Of the ends,
// only 19 is worded as ready.
bool TokenSetUpEnded(TUint32 aState)
{
    return aState == 4 || aState == 14 || aState == 15 || aState == 19 || aState == 31;
}

// The state is the index into KStates, so the order of the entries carries the meaning and a new
// one belongs at the end. State 7 with cause 1001 gives "upload failed: no key for it"; state 12
// lies past the table and gives "state 12".
std::string TransferState(TUint32 aState, TUint32 aCause)
{
    static const char* const KStates[] = {
        "idle",      "queued for upload", "queued for download", "uploading",
        "downloading", "uploaded",        "downloaded",          "upload failed",
        "download failed", "upload stopped",
    };
    std::string text = aState < std::size(KStates) ? KStates[aState]
                                                   : "state " + std::to_string(aState);
    if (aState == 7 || aState == 8) {
        switch (aCause) {
        case 1000:
            text += ": the file does not open";
            break;
        case 1001:
            text += ": no key for it";
            break;
        case 1002:
            text += ": the file cannot be written";
            break;
        default:
            text += " (cause " + std::to_string(aCause) + ")";
        }
    }
    return text;
}

std::string CallFailure(TInt32 aResult, TInt32 aCause)
{
    switch (aCause) {
    case 1000:
        return "the call was refused: not registered, an invitee unknown, another call "
               "going on, or no right to call several";
    case 1001:
        return "the call cannot be secured: no signing identity";
    case 1002:
        return "the server did not answer the call";
    case 1003:
        return "not logged in";
    default:
        return "the call was refused (result " + std::to_string(aResult) + ", cause " +
               std::to_string(aCause) + ")";
    }
}

// Only a reference is kept: the options must outlive the client, and later changes to them take
// effect here.
CClient::CClient(const TOptions& aOptions) : iOptions(aOptions) {}

void CClient::Say(const std::string& aLine) const
{
    std::cout << iOptions.iUser << ": " << aLine << std::endl;
}

void CClient::Fail(const std::string& aLine) const
{
    std::cerr << iOptions.iUser << ": error: " << aLine << std::endl;
}

void CClient::BootKordelRsp(MCryptoHost* /*aCryptoHost*/)
{
    iBooted = true;
}

void CClient::ConnectionStateChangedInd(TUint32 aState, TUint32 aValue,
                                        const std::string& /*aAddress*/, TUint16 /*aPort*/,
                                        const std::string& /*aText*/)
{
    // The state is kept even when iVerbose is off; only the line depends on it.
    iConnectionState = aState;
    if (iOptions.iVerbose)
        Say("connection state " + std::to_string(aState) + " (" + std::to_string(aValue) + ")");
}

void CClient::UserAcceptCertWithNamePasswInd(const TByteString&, const TByteString&,
                                             const TByteString&, const TByteString&,
                                             const std::string&, const std::string&,
                                             MCryptoHost*)
{
    // The server's certificate chains to the authority the network layer
    // was given; the password answers the question.
    iRoot->LoginWithPassword(!iOptions.iPassword.empty(), iOptions.iPassword);
}

// The first question makes iPinAsked 1 and sends the PIN; a second makes it 2 and cancels the
// login. An empty PIN cancels at once. The count is not set back, so one client object offers its
// PIN a single time.
void CClient::UserAcceptCertWithPinInd(TUint32 /*aValue*/)
{
    // Asked again after a wrong PIN: the same PIN would only count down the
    // card's tries.
    if (++iPinAsked > 1 || iOptions.iPin.empty()) {
        Fail("the PIN was refused");
        iRoot->CancelLogin();
        return;
    }
    iRoot->LoginWithPin(iOptions.iPin);
}

void CClient::LoginProtocolServiceCnf(const std::string& aText, TUint32 aResult, TUint32 aCause,
                                      const std::string& aSecondText)
{
    iLoginAnswered = true;
    iLoginResult = aResult;
    iLoginCause = aCause;
    if (aResult == 1)
        Say("logged in as " + aText + (aSecondText.empty() ? "" : " (" + aSecondText + ")"));
    else
        Fail(LoginFailure(aCause));
}

void CClient::NewAppVersionAvailableInd(const std::string& aText)
{
    Say("a new client version is available: " + aText);
    iRoot->NewAppVersionContinueLogin(true);
}

void CClient::GetContactsServiceCnf(IMOMContactList* aList)
{
    // Set before the checks, so a null or unasked-for list still ends a wait.
    iContactsAnswered = true;
    if (aList == nullptr || !iShowContacts)
        return;
    // One request prints one list. A null list returns earlier and leaves the flag set for the
    // next.
    iShowContacts = false;
    for (IMOMContactItem* item : aList->GetAllItems())
        Say("contact " + item->GetAddress() + " connection " +
            std::to_string(item->GetConnectionStatus()) + " presence " +
            std::to_string(item->GetPresenceStatus()));
}

void CClient::ServerInviteInd(IMOMSession* aSession, TUint32 aKind, IMOMContactItem* aInviter,
                              const std::string& aName)
{
    // The latest invitation replaces the one before, even when its session is null. A session that
    // is there reports its changes to this object from now on.
    iIncoming = aSession;
    if (aSession != nullptr)
        aSession->SetObserver(this);
    Say("invited by " + (aInviter != nullptr ? aInviter->GetAddress() : std::string("?")) +
        " (kind " + std::to_string(aKind) + (aName.empty() ? "" : ", " + aName) + ")");
}

void CClient::PttCardStateInd(TUint32 aState)
{
    Say("card state " + std::to_string(aState));
}

void CClient::ChangePasswordCnf(TUint32 aResult, TUint32 aCause)
{
    Say("password change: result " + std::to_string(aResult) + " cause " +
        std::to_string(aCause));
}

void CClient::ChangePinCnf(TUint32 aResult, TUint32 aCause)
{
    Say("PIN change: result " + std::to_string(aResult) + " cause " + std::to_string(aCause));
}

// Each answer puts the id in just one list, iSent or iSendFailures, so a wait for a message must
// look at both.
void CClient::SendOffMsgCnf(TUint32 aOffMsgId, TUint32 /*aValue*/, TUint32 aResult,
                            TUint32 aCause)
{
    if (aResult == 1) {
        iSent.push_back(aOffMsgId);
        Say("message " + std::to_string(aOffMsgId) + " sent");
    } else {
        iSendFailures.push_back(aOffMsgId);
        Fail("message " + std::to_string(aOffMsgId) + " not sent (result " +
             std::to_string(aResult) + ", cause " + std::to_string(aCause) + ")");
    }
}

void CClient::DeleteOffMsgCnf(const std::vector<TUint32>& aIds, TUint32 aResult, TUint32 aCause)
{
    iDeleteAnswered = true;
    Say("deleted " + Ids(aIds) + ": result " + std::to_string(aResult) + " cause " +
        std::to_string(aCause));
}

void CClient::DeliverOffMsgInd(TUint32 aOffMsgId)
{
    // GetOffMsgInd fills the same list, and neither looks for duplicates, so an id reported by
    // both stands there twice.
    iArrived.push_back(aOffMsgId);
    Say("message " + std::to_string(aOffMsgId) + " arrived");
}

void CClient::StatusReportOffMsgStMInd(TUint32 aOffMsgId, TUint32 aStatus)
{
    iReports.push_back(aOffMsgId);
    Say("message " + std::to_string(aOffMsgId) + " status " + std::to_string(aStatus));
}

void CClient::GetOffMsgInd(TUint32 aOffMsgId, TUint32 aFirst, TUint32 aSecond, bool /*aFlag*/)
{
    // Id 0 is kept out of iArrived, so that its entries name messages; such a report is at most
    // printed.
    if (aOffMsgId != 0)
        iArrived.push_back(aOffMsgId);
    if (iOptions.iVerbose)
        Say("messages fetched: " + std::to_string(aFirst) + "/" + std::to_string(aSecond));
}

void CClient::OffMsgsTokenStateInd(TUint32 aKind, TUint32 aState)
{
    iTokenState = aState;
    const std::string line = "offline-message token" +
                             (aKind == 1 ? std::string() : " (kind " + std::to_string(aKind) + ")") +
                             ": " + TokenState(aState);
    if (aState == 3 || aState == 4 || aState == 14 || aState == 21 || aState == 31)
        Fail(line);
    else
        Say(line);
}

void CClient::VerifyOffMsgSignatureCnf(TUint32 aOffMsgId, TUint32 aStatus)
{
    // Holds the ids whose check was answered, with whatever status; an entry does not mean that
    // the signature is valid.
    iVerified.push_back(aOffMsgId);
    Say("message " + std::to_string(aOffMsgId) + " signature " +
        (aStatus == 0 ? std::string("valid") : "status " + std::to_string(aStatus)));
}

// Keeps the latest transfer per attachment and prints it when the state or the progress differs
// from the last report: 40% told twice gives one line, then 41% another. A change of cause alone
// is stored but not printed. The object is freed at the end, so no pointer to it may be kept.
void CClient::UpdateAttachmentsInd(const std::vector<TUint32>& aIds, TUint32 aKind,
                                   TUint32 aAttachmentId, IVoid* aAttachment)
{
    // A download is reported once per kind of message that holds the
    // attachment: the report for all of them (2) is the one shown.
    constexpr TUint32 KDownloadAll = 2;
    constexpr TUint32 KUpload = 0x1000;
    void* out = nullptr;
    // QueryInterface returns 0 on success and puts the interface in out; a null object or another
    // result leaves attachment null, and the report is at most printed.
    auto* attachment = aAttachment != nullptr &&
                               aAttachment->QueryInterface(IMOMAttachment::KInterfaceId, &out) == 0
                           ? static_cast<IMOMAttachment*>(out)
                           : nullptr;
    if (attachment != nullptr && (aKind == KDownloadAll || aKind == KUpload)) {
        const TTransfer now{attachment->GetState(), attachment->GetProgress(),
                            attachment->GetCause()};
        const auto known = iTransfers.find(aAttachmentId);
        // Worked out before the assignment below, which overwrites the entry known points to.
        const bool changed = known == iTransfers.end() || known->second.iState != now.iState ||
                             known->second.iProgress != now.iProgress;
        iTransfers[aAttachmentId] = now;
        if (changed) {
            const std::string line = "attachment " + std::to_string(aAttachmentId) + " (" +
                                     attachment->GetFileName() + ", " +
                                     std::to_string(attachment->GetSize()) + " bytes): " +
                                     TransferState(now.iState, now.iCause) + " " +
                                     std::to_string(now.iProgress) + "%";
            if (now.iState == 7 || now.iState == 8)
                Fail(line);
            else
                Say(line);
        }
    } else if (iOptions.iVerbose) {
        Say("attachment " + std::to_string(aAttachmentId) + " of " + Ids(aIds) + ": kind " +
            std::to_string(aKind));
    }
    // The copy is the client's to free.
    DeleteAttachment(aAttachment);
}

void CClient::MissedEventsChangedInd(TUint32 aValue)
{
    Say(std::to_string(aValue) + " missed events");
}

// The events are the client's to free: each is deleted after its line, and the pointers in aEvents
// are dead on return. An empty list still sets iMissedAnswered, so a wait ends.
void CClient::GetMissedEventsRsp(const std::vector<IMOMMissedEventStM*>& aEvents)
{
    iMissedAnswered = true;
    for (IMOMMissedEventStM* event : aEvents) {
        Say("missed " + event->GetAddress() + " state " + std::to_string(event->GetState()));
        DeleteMissedEventStM(event);
    }
}

void CClient::MyPresenceStatusStMInd(TUint32 aPresence)
{
    Say("own presence " + std::to_string(aPresence));
}

void CClient::DeregisterByServerInd(TUint32 aValue, const std::string& aText)
{
    iDeregistered = true;
    Fail("the server ended the registration (" + std::to_string(aValue) +
         (aText.empty() ? "" : ", " + aText) + ")");
}

// The items are only read, not deleted as the missed events are. The flag aFromServer is ignored,
// so a list from either source sets iRecentAnswered, even when empty.
void CClient::GetRecentListInd(bool /*aFromServer*/, const std::vector<IMOMRecentListItem*>& aItems)
{
    iRecentAnswered = true;
    for (IMOMRecentListItem* item : aItems)
        Say("recent " + std::to_string(item->GetItemId()) + " " + item->GetText());
}

void CClient::DeleteRecentItemCnf(TUint32 aResult, TUint32 aCause)
{
    Say("recent items deleted: result " + std::to_string(aResult) + " cause " +
        std::to_string(aCause));
}

void CClient::InviteConfirmed(TInt32 aResult, TInt32 aCause, TInt32 /*aNumber*/,
                              const std::string& /*aText*/)
{
    // Ends the wait either way; only the result tells a placed call from a refused one.
    iInviteAnswered = true;
    iInviteResult = aResult;
    iInviteCause = aCause;
    if (aResult == 1)
        Say("call placed");
    else
        Fail(CallFailure(aResult, aCause));
}

// No session is passed in, so the sessions this object observes write the same two fields, which
// hold the latest report only. iCallState is -1 before the first.
void CClient::StateChanged(TInt32 aState, TInt32 aFlags, TInt32 aCause)
{
    iCallState = aState;
    iCallCause = aCause;
    Say("call state " + std::to_string(aState) + " flags " + std::to_string(aFlags) +
        " cause " + std::to_string(aCause));
}

void CClient::ParticipantsChanged(TInt32 aCode, std::vector<IMOMContactItem*> aItems)
{
    // Participants are only printed, not kept, so without iVerbose there is nothing to do.
    if (!iOptions.iVerbose)
        return;
    for (IMOMContactItem* item : aItems)
        Say("participant " + item->GetAddress() + " (" + std::to_string(aCode) + ")");
}
