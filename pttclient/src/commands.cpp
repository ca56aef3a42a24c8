/*
 * Turns command lines into calls on the engine's interfaces and judges the outcome by what CClient
 * has recorded. Where an answer is awaited, Wait lets the event loop run until a flag, a list or a
 * state in iClient shows it, or until iTimeout has passed. An old event must not pass for a new
 * answer, so flags are cleared and list sizes noted before the request goes out. LogIn has to
 * succeed first: until it sets iLoggedIn, Run carries out nothing but quit and sleep. A false
 * result goes back to the caller, which decides whether to go on.
 */
#include "commands.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "kordel/offmsg.h"
#include "ombrex/export.h"

namespace {

// The quotes switch the mode and are not kept, so a quoted part joins whatever touches it: x"b c"
// becomes the one word xb c. A quote left open runs to the end of the line, blanks included.
std::vector<std::string> Words(const std::string& aLine)
{
    // Words apart by blanks; a word in double quotes may hold blanks.
    std::vector<std::string> words;
    std::string word;
    bool quoted = false;
    // Tells an empty word from no word: a pair of quotes with nothing between them sets it, so
    // send A "" has three words, while a run of blanks adds none.
    bool any = false;
    for (char c : aLine) {
        if (c == '"') {
            quoted = !quoted;
            any = true;
        } else if (!quoted && (c == ' ' || c == '\t')) {
            if (any)
                words.push_back(word);
            word.clear();
            any = false;
        } else {
            word += c;
            any = true;
        }
    }
    if (any)
        words.push_back(word);
    return words;
}

// Empty parts are dropped, so "a,,b" and "a,b," both give two parts. Send relies on the number of
// parts, as it awaits one answer for each.
std::vector<std::string> Split(const std::string& aText, char aSeparator)
{
    std::vector<std::string> parts;
    std::stringstream stream(aText);
    for (std::string part; std::getline(stream, part, aSeparator);)
        if (!part.empty())
            parts.push_back(part);
    return parts;
}

// True only when the parse reaches the end of the text: "12" passes, "12x" stops at the x and
// fails. Empty text needs its own test, since strtoull stops at once there with the end already
// reached. aValue is written even on failure, so look at the result first.
bool Number(const std::string& aText, unsigned long long& aValue)
{
    char* end = nullptr;
    aValue = std::strtoull(aText.c_str(), &end, 10);
    return !aText.empty() && *end == '\0';
}

// Gives null when the interface is not offered. The cast from void* checks nothing, so aId must be
// the id that belongs to T.
template <typename T>
T* Query(IVoid& aRoot, TInt aId)
{
    void* out = nullptr;
    return aRoot.QueryInterface(aId, &out) == 0 ? static_cast<T*>(out) : nullptr;
}

} // namespace

// Fetches the interfaces once; one that is not offered stays null, and LogIn refuses to go on
// without iOmbrex or iSessions. Options, client and loop are held by reference and must outlive
// this object.
TCommands::TCommands(const TOptions& aOptions, CClient& aClient, TEventLoop& aLoop, IVoid& aRoot)
    : iOptions(aOptions), iClient(aClient), iLoop(aLoop),
      iOmbrex(Query<IMOmbrex>(aRoot, KOmbrexInterfaceId)),
      iOffMsg(Query<IMOMOffMsgAction>(aRoot, KOMOffMsgActionInterfaceId)),
      iToken(Query<IMOMToken>(aRoot, KOMTokenInterfaceId)),
      iMissed(Query<IMOMMissedEvents>(aRoot, KOMMissedEventsInterfaceId))
{
    if (iOmbrex != nullptr)
        iSessions = iOmbrex->GetSessionManager();
}

// RunUntil tests aDone before it runs the scheduler, so a condition that holds already succeeds at
// once. aDone is not kept after the return, which lets callers capture their locals by reference.
bool TCommands::Wait(const std::function<bool()>& aDone, const std::string& aWhat)
{
    if (iLoop.RunUntil(aDone, std::chrono::seconds(iOptions.iTimeout)))
        return true;
    iClient.Fail("no " + aWhat + " within " + std::to_string(iOptions.iTimeout) + " s");
    return false;
}

bool TCommands::LogIn()
{
    if (iOmbrex == nullptr || iSessions == nullptr) {
        iClient.Fail("the object model offers no client interface");
        return false;
    }
    iClient.SetRoot(iOmbrex);
    if (!Wait([&] { return iClient.iBooted; }, "start of the engine"))
        return false;
    // The services are set up only once iBooted holds, and before the login. The timeout is scaled
    // by 1000 here, so 20 s goes over as 20000.
    iOmbrex->InitializeServices(5, 0, TUint32(iOptions.iTimeout) * 1000, "pttclient", "1.0",
                                "linux", "", "", "");
    iLoop.RunFor(std::chrono::milliseconds(50));
    // The login address is the user's address and the server's port.
    const std::string address = iOptions.iUser + ":" + std::to_string(iOptions.iPort);
    iOmbrex->Login(address, false, "");
    if (!Wait([&] { return iClient.iLoginAnswered; }, "login answer"))
        return false;
    // An answer alone is not a login: with any result but 1, iLoggedIn stays false and a later
    // LogOut has nothing to do.
    if (iClient.iLoginResult != 1)
        return false;
    iLoggedIn = true;
    return true;
}

bool TCommands::LogOut()
{
    // main calls this at the end even after a logout command; the second call stops here and
    // counts as a success.
    if (!iLoggedIn)
        return true;
    // Cleared before the wait, so a logout that runs out of time is not asked for again and Run
    // takes no more engine commands.
    iLoggedIn = false;
    // The logout service ('PT06') answers nothing; its end gives the
    // wakelock back, or clears every reference, which the engine reports
    // as its own ('PT00').
    constexpr TUint32 KLogoutService = 6;
    constexpr TUint32 KEngine = 0;
    // Releases from before the logout must not end the wait. With 4 entries now, the search starts
    // at index 4, the first new one. A position is kept, not an iterator, because growth of the
    // list can invalidate iterators.
    const std::size_t before = iClient.iReleased.size();
    iOmbrex->Logout();
    if (!Wait([&] {
            return std::any_of(iClient.iReleased.begin() + std::ptrdiff_t(before),
                               iClient.iReleased.end(), [](TUint32 aService) {
                                   return aService == KLogoutService || aService == KEngine;
                               });
        },
              "end of the logout"))
        return false;
    iClient.Say("logged out");
    return true;
}

// Fills the invite list before Invite and stores the session in iCall first, so that hangup can
// still reach it when the wait runs out. True means the call was answered with result 1; another
// result gives false without a message from here.
bool TCommands::Call(const std::vector<std::string>& aInvitees)
{
    auto* session =
        // No id yet: the engine gives a new call its own. A session made
        // with an id is one the engine knows, and its new invite goes out
        // without invitees.
        static_cast<IMOMSession*>(CreateSession(&iClient, *iSessions, _T_GUID{}));
    if (session == nullptr) {
        iClient.Fail("no session could be made");
        return false;
    }
    for (const std::string& invitee : aInvitees)
        session->AddToInviteList(invitee);
    iClient.iCall = session;
    iClient.iInviteAnswered = false;
    session->Invite(2);
    if (!Wait([&] { return iClient.iInviteAnswered; }, "answer to the call"))
        return false;
    return iClient.iInviteResult == 1;
}

// Null when there is no message interface, no box, or no such interface on the box; the caller has
// to check.
IMomOffMsgBox* TCommands::Box()
{
    IVoid* box = iOffMsg != nullptr ? iOffMsg->GetMemMsgBox() : nullptr;
    return box != nullptr ? Query<IMomOffMsgBox>(*box, IMomOffMsgBox::KInterfaceId) : nullptr;
}

// Sends one message to several recipients and waits until each is accounted for, as sent or as
// failed. Words from the fourth on are file paths, so a text with blanks must be in quotes.
bool TCommands::Send(const std::vector<std::string>& aWords)
{
    if (aWords.size() < 3) {
        iClient.Fail("send ADDRESS[,ADDRESS] TEXT [FILE...]");
        return false;
    }
    const std::vector<std::string> recipients = Split(aWords[1], ',');
    const std::vector<std::string> paths(aWords.begin() + 3, aWords.end());
    const std::size_t failures = iClient.iSendFailures.size();
    // Both outcomes count as answers. With 3 sent and 1 failed so far, before is 4, and a message
    // to two recipients is settled when the two lists hold 6 entries together.
    const std::size_t before = iClient.iSent.size() + failures;
    const TInt result = iOffMsg->SendOffMsgL(recipients, STimeData(), aWords[2], paths, {}, 0);
    if (result < 0) {
        iClient.Fail("the message was refused (" + std::to_string(result) + ")");
        return false;
    }
    if (!Wait([&] {
            return iClient.iSent.size() + iClient.iSendFailures.size() >=
                   before + recipients.size();
        },
              "answer to the message"))
        return false;
    // Success needs every new answer to be a sent one; a single new failure makes the list longer
    // than it was.
    return iClient.iSendFailures.size() == failures;
}

// Waits twice: first until the token's state is known and at rest, then, once generation has been
// asked for, until the set-up ends. State 19 is the only one that counts as success, on either
// path.
bool TCommands::NewToken()
{
    // After the login the engine says whether the user has a token; 16 and
    // 17 are a set-up under way.
    const auto known = [&] {
        return iClient.iTokenState != 0 && iClient.iTokenState != 16 && iClient.iTokenState != 17;
    };
    if (iToken == nullptr || !Wait(known, "state of the offline-message token"))
        return false;
    if (iClient.iTokenState == 19) {
        iClient.Say("the offline-message token is set up already");
        return true;
    }
    // Only a user without a token gets a new one: another state may be a
    // token that only needs its password.
    if (iClient.iTokenState != 1 && iClient.iTokenState != 2) {
        iClient.Fail("no new token while the token is " + TokenState(iClient.iTokenState));
        return false;
    }
    iToken->GenerateTokenL();
    if (!Wait([&] { return TokenSetUpEnded(iClient.iTokenState); },
              "end of the token's set-up"))
        return false;
    return iClient.iTokenState == 19;
}

bool TCommands::Download(TUint32 aAttachmentId, const std::string& aPath)
{
    // Drops the record of an earlier download of the same attachment; its final state would
    // otherwise end the wait before this transfer had begun.
    iClient.iTransfers.erase(aAttachmentId);
    iOmbrex->DownloadAttachment(aAttachmentId, aPath);
    // Settled: downloaded, failed, or stopped (idle again).
    const auto settled = [&] {
        const auto transfer = iClient.iTransfers.find(aAttachmentId);
        if (transfer == iClient.iTransfers.end())
            return false;
        const TUint32 state = transfer->second.iState;
        return state == 6 || state == 8 || state == 0;
    };
    if (!Wait(settled, "end of the download"))
        return false;
    // The wait ended because the entry was found, so the lookup adds none. Of the three settled
    // states only 6 is a success.
    return iClient.iTransfers[aAttachmentId].iState == 6;
}

bool TCommands::ListMessages()
{
    IMomOffMsgBox* box = Box();
    if (box == nullptr) {
        iClient.Fail("there is no message box");
        return false;
    }
    const TInt count = box->GetReceivedMsgCount();
    for (TInt i = 0; i < count; ++i) {
        IMOMOffMsg* message = box->GetReceivedMsgAt(i);
        // A position without a message is skipped and does not end the listing.
        if (message == nullptr)
            continue;
        IMOMContactItemBase* from = message->GetFrom();
        std::string line = "message " + std::to_string(message->GetId()) + " from " +
                           (from != nullptr ? from->GetAddress() : std::string("?")) + ": " +
                           message->GetText();
        // The state the fetch stores for a message whose decryption failed.
        constexpr TUint32 KNotDeciphered = 3;
        if (message->GetSecurityState() == KNotDeciphered)
            line += "(could not be deciphered)";
        for (IMOMAttachment* attachment : message->GetAttachmentList())
            line += " [attachment " + std::to_string(attachment->GetId()) + " " +
                    attachment->GetFileName() + ", " + std::to_string(attachment->GetSize()) +
                    " bytes]";
        iClient.Say(line);
        // Each message fetched by position is given back here. The line is complete by then, and
        // neither the sender nor the attachments may be used afterwards.
        DestroyOffMsgOM(message);
    }
    return true;
}

// Tests the commands one after another. One whose number is missing or malformed matches no test
// and ends as unknown: after the login, "talk x" is reported that way.
bool TCommands::Run(const std::string& aLine, bool& aQuit)
{
    const std::vector<std::string> words = Words(aLine);
    if (words.empty() || words[0][0] == '#')
        return true;
    const std::string& command = words[0];
    unsigned long long number = 0;
    const bool numbered = words.size() > 1 && Number(words[1], number);

    if (command == "quit") {
        aQuit = true;
        return true;
    }
    // Stands before the login test, so a script can still pause after a logout.
    if (command == "sleep" && numbered) {
        iLoop.RunFor(std::chrono::seconds(number));
        return true;
    }
    if (!iLoggedIn) {
        iClient.Fail(command + ": not logged in");
        return false;
    }
    if (command == "contacts") {
        iClient.iContactsAnswered = false;
        iClient.iShowContacts = true;
        iOmbrex->GetContactsServiceReq();
        return Wait([&] { return iClient.iContactsAnswered; }, "contact list");
    }
    if (command == "presence" && numbered) {
        iOmbrex->SendPresenceStatus(TUint32(number));
        return true;
    }
    if (command == "call" && words.size() > 1)
        return Call({words.begin() + 1, words.end()});
    // An invitation that came before the command counts: the caller may be
    // quicker than the input. Answering or declining takes it.
    if (command == "wait-invite")
        return Wait([&] { return iClient.iIncoming != nullptr; }, "invitation");
    if (command == "answer" || command == "decline") {
        if (iClient.iIncoming == nullptr) {
            iClient.Fail("no invitation to answer");
            return false;
        }
        // Moves the invitation to iCall, where hangup finds it, and empties iIncoming, so that a
        // second answer fails until another invitation comes.
        iClient.iCall = iClient.iIncoming;
        iClient.iIncoming = nullptr;
        if (command == "answer")
            return iClient.iCall->Answer() == 0;
        return iClient.iCall->HangUp() == 0;
    }
    if (command == "wait-voice")
        return Wait([&] { return iClient.iCallState == 6; }, "voice");
    if (command == "wait-idle")
        return Wait([&] { return iClient.iCallState == 8 || iClient.iCallState == 0; },
                    "end of the call");
    if (command == "talk" && numbered) {
        // The voice leg reads the --speak file as the microphone.
        iLoop.RunFor(std::chrono::seconds(number));
        return true;
    }
    if (command == "hangup") {
        if (iClient.iCall == nullptr) {
            iClient.Fail("no call to hang up");
            return false;
        }
        return iClient.iCall->HangUp() == 0;
    }
    if (command == "send")
        return Send(words);
    if (command == "wait-message") {
        // A message that came before the command counts, unless an earlier
        // wait took it: the fetch at login may be quicker than the user.
        // Each wait takes one.
        if (!Wait([&] { return iClient.iArrived.size() > iArrivedTaken; }, "message"))
            return false;
        // Counts messages taken and leaves iArrived whole. With 2 arrived and none taken, two
        // waits return at once and the third waits for a new message.
        ++iArrivedTaken;
        return true;
    }
    if (command == "messages")
        return ListMessages();
    if (command == "read" && numbered) {
        iOffMsg->SetOffMsgReadL(TUint32(number));
        return true;
    }
    if (command == "verify" && numbered) {
        // Any new entry ends the wait. Success means that a check was reported; what the entry
        // says is not looked at here.
        const std::size_t before = iClient.iVerified.size();
        iOffMsg->VerifyOffMsgSignature(TUint32(number));
        return Wait([&] { return iClient.iVerified.size() > before; }, "signature check");
    }
    if (command == "download" && numbered && words.size() == 3)
        return Download(TUint32(number), words[2]);
    if (command == "new-token")
        return NewToken();
    if (command == "delete" && numbered) {
        // Cleared before the request so that the answer to an earlier delete does not count. A
        // negative result fails at once, without waiting for an answer.
        iClient.iDeleteAnswered = false;
        if (iOffMsg->DeleteOffMsgL({TUint32(number)}) < 0) {
            iClient.Fail("no such message");
            return false;
        }
        return Wait([&] { return iClient.iDeleteAnswered; }, "answer to the delete");
    }
    if (command == "missed") {
        iClient.iMissedAnswered = false;
        iMissed->GetMissedEvents();
        return Wait([&] { return iClient.iMissedAnswered; }, "missed events");
    }
    if (command == "recent") {
        iClient.iRecentAnswered = false;
        iOmbrex->GetRecentList();
        return Wait([&] { return iClient.iRecentAnswered; }, "recent list");
    }
    if (command == "logout")
        return LogOut();
    iClient.Fail("unknown command: " + aLine);
    return false;
}
