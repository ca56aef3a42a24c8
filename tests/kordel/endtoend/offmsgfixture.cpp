/*
 * Sets up a loopback server whose users have certificate identities, and gives test scripts
 * blocking steps for offline messages. A step makes its request through the engine, then waits for
 * an indication or polls the message box, so a script reads top to bottom. The server set-up must
 * run first, because it fills the map that gives each user process its security directory. Ids
 * link the steps: a send yields local ids, the acceptance turns one into the server's id, and the
 * receiving side looks the message up by that.
 */
#include "offmsgfixture.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "kordel/attachment.h"
#include "kordel/envelopeids.h"
#include "kordel/zebmemmsgbox.h"
#include "kordel/zebuser.h"

namespace endtoend {

namespace {

// Token states the set-up reports.
constexpr TInt64 KTokenNotOpened = 2;
constexpr TInt64 KTokenWrongPassword = 3;
constexpr TInt64 KTokenGenerating = 16;
constexpr TInt64 KTokenRequestSent = 17;
constexpr TInt64 KTokenOpened = 19;
constexpr TInt64 KTokenPasswordNeeded = 26;
constexpr TInt64 KTokenKindSoftware = 1;
constexpr TInt64 KAccepted = 1;

// Each UTF-16 unit is cut to one char, so this holds only for ASCII text such as the PIN.
std::string Narrow(const std::u16string& aText)
{
    return std::string(aText.begin(), aText.end());
}

// The list holds a bare pointer to a heap copy, so whoever fills a list must end with
// ResetAndDestroy(), as SendText does.
void AppendText(RAddressList& aList, const std::u16string& aText)
{
    HBufC16* copy = HBufC16::NewL(TInt(aText.size()));
    copy->Des().Copy(TPtrC16(aText.data(), TInt(aText.size())));
    aList.AppendL(copy);
}

// Null when the engine has no box holder, which the callers treat as an empty box.
CMemMsgBox* BoxOf(TClientUser& aUser)
{
    CZebMemMsgBox* holder = aUser.Engine().MemMsgBox();
    return holder != nullptr ? holder->Box() : nullptr;
}

} // namespace

void OffMsgEndToEndTest::StartServerFor(const std::vector<std::string>& aUsers)
{
    // Writing to a pipe or socket whose other end has gone then fails with an error instead of
    // killing the test process.
    std::signal(SIGPIPE, SIG_IGN);
    ::setenv("PTT_CRYPTO_MODULE_DIR", PTT_MODULE_DIR, 1);
    std::string users;
    for (const std::string& user : aUsers)
        users += "\n[[user]]\naddress = \"" + user +
                 "\"\ngroups = [\"crew@ptt.test\"]\n"
                 "permissions = [\"application/offmsg\", \"application/offmsg-file-transfer\"]\n"
                 "certificate_login = true\ncertificate = \"pki/" + user + ".pem\"\n";
    iServer = std::make_unique<servertest::TServerProcess>(std::vector<std::string>{}, users,
                                                           "login_method = \"certificate\"");
    // The identities come first: the server reads their certificates at start.
    for (const std::string& user : aUsers) {
        const std::string directory = NewSecurityDir();
        ASSERT_TRUE(MakeIdentity(user, directory, Narrow(KPin)));
        iSecurityDirs[user] = directory;
    }
    ASSERT_TRUE(iServer->Start());
}

// at() throws for an address that StartServerFor did not set up.
std::unique_ptr<TUserProcess> OffMsgEndToEndTest::NewUserProcess(const std::string& aAddress,
                                                                TUserProcess::TScript aScript)
{
    return std::make_unique<TUserProcess>(*iServer, aAddress, iSecurityDirs.at(aAddress),
                                          std::move(aScript));
}

bool LogInWithToken(TClientUser& aUser)
{
    if (!aUser.Start())
        return false;
    const auto login = aUser.LogInWithPins({KPin});
    if (!login || login->Number(0) != 1)
        return false;
    // A PIN login protects the token by a password of its own: the one
    // that opens it, or that a new one is made under when it does not.
    const TPtrC16 secret(KTokenPassword.data(), TInt(KTokenPassword.size()));
    // Allows one generation only: a wrong password after that means failure, where a second try
    // could loop without end.
    bool made = false;
    // Answers each reported state until the token is open. For a user without a token the states
    // 2, 3, 16, 17, 19 would lead to: give the password, generate, wait, wait, true.
    for (;;) {
        // The bound applies to each state anew, not to the whole login.
        const auto state = aUser.Wait(
            EAppExOffMsgsTokenStateInd,
            [](const TClientEvent& aEvent) { return aEvent.Number(1) == KTokenKindSoftware; },
            KTokenBound);
        if (!state)
            return false;
        switch (state->Number(0)) {
        case KTokenOpened:
            return true;
        case KTokenNotOpened:
        case KTokenPasswordNeeded:
            aUser.Engine().OffMsgInterface().SetTokenPasswordL(nullptr, secret);
            break;
        case KTokenWrongPassword:
            if (made)
                return false;
            made = true;
            aUser.Engine().OffMsgInterface().GenerateTokenL(nullptr);
            break;
        case KTokenGenerating:
        case KTokenRequestSent:
            break;
        default:
            return false;
        }
    }
}


std::vector<TUint32> SendText(TClientUser& aUser, const std::vector<std::u16string>& aRecipients,
                              const std::u16string& aText, const std::vector<std::string>& aFiles)
{
    RAddressList recipients;
    for (const std::u16string& recipient : aRecipients)
        AppendText(recipients, recipient);
    RAddressList files;
    for (const std::string& file : aFiles)
        AppendText(files, std::u16string(file.begin(), file.end()));
    const TOffMsgIdList noForwards(1);
    aUser.Engine().OffMsgInterface().SendOffMsgL(nullptr, recipients, STimeData{},
                                                 TPtrC16(aText.data(), TInt(aText.size())),
                                                 files, noForwards, 0);
    // The copied strings still belong to this function after the request, so they are destroyed
    // here.
    recipients.ResetAndDestroy();
    files.ResetAndDestroy();
    std::vector<TUint32> ids;
    // One indication is awaited for each recipient. A timeout drops the ids gathered so far, so
    // the caller gets either the full count or none; with no recipients it returns at once.
    while (ids.size() < aRecipients.size()) {
        const auto added = aUser.Wait(EAppExUnsendAddMsgInd);
        if (!added)
            return {};
        ids.push_back(TUint32(added->Number(0)));
    }
    return ids;
}

// Matching on the local id in Number(3) keeps the answer to another message from being taken for
// this one.
TUint32 WaitAccepted(TClientUser& aUser, TUint32 aLocalId, std::chrono::milliseconds aBound)
{
    const auto answer = aUser.Wait(
        EAppExSendOffMsgCnf,
        [aLocalId](const TClientEvent& aEvent) { return aEvent.Number(3) == aLocalId; }, aBound);
    if (!answer || answer->Number(0) != KAccepted || answer->Number(1) != 0)
        return 0;
    return TUint32(answer->Number(2));
}

std::unique_ptr<COffMsg> Received(TClientUser& aUser, TUint32 aId)
{
    CMemMsgBox* box = BoxOf(aUser);
    return std::unique_ptr<COffMsg>(box != nullptr ? box->GetReceivedMsgL(aId) : nullptr);
}

std::vector<TUint32> ReceivedIds(TClientUser& aUser)
{
    std::vector<TUint32> ids;
    CMemMsgBox* box = BoxOf(aUser);
    for (TInt i = 0; box != nullptr && i < box->ReceivedMsgCount(); ++i) {
        // Each message fetched from the box is owned here and freed at the end of its round; only
        // its id is kept.
        std::unique_ptr<COffMsg> message(box->GetReceivedMsgAtL(i));
        if (message != nullptr)
            ids.push_back(message->GetId());
    }
    return ids;
}

void WriteIds(const std::string& aPath, const std::vector<TUint32>& aIds)
{
    std::ofstream file(aPath);
    for (TUint32 id : aIds)
        file << id << "\n";
}

std::vector<TUint32> ReadIds(const std::string& aPath)
{
    std::ifstream file(aPath);
    std::vector<TUint32> ids;
    // Reading stops at the first text that is no number, and a file that cannot be opened gives an
    // empty list.
    for (TUint32 id = 0; file >> id;)
        ids.push_back(id);
    return ids;
}

bool Drained(TClientUser& aUser)
{
    return aUser
        .Wait(EAppExGetOffMsgInd, [](const TClientEvent& aEvent) { return aEvent.Number(2) == 0; },
              KTokenBound)
        .has_value();
}

void StartDownload(TClientUser& aUser, TUint32 aId, const std::string& aTarget)
{
    // Downloads land only in the download directory.
    const std::string directory = std::filesystem::path(aTarget).parent_path().string();
    ::setenv("PTT_DOWNLOAD_DIR", directory.c_str(), 1);
    // Widens byte by byte, so the path must be ASCII.
    const std::u16string target(aTarget.begin(), aTarget.end());
    aUser.Manager().GetAttachmentTransfer()->DownloadAttachmentL(
        nullptr, aId, TPtrC16(target.data(), TInt(target.size())));
}

std::string DownloadAttachment(TClientUser& aUser, TUint32 aMessageId, TUint32 aId,
                               const std::string& aTarget)
{
    StartDownload(aUser, aId, aTarget);
    return Downloaded(aUser, aMessageId, aId, aTarget);
}

std::string Downloaded(TClientUser& aUser, TUint32 aMessageId, TUint32 aId,
                       const std::string& aTarget)
{
    TUint32 state = EAttachmentIdle;
    // The result of RunUntil is not needed, since state tells how it went. On a timeout it holds
    // the last state seen, so the text returned below may name a download that is still running.
    aUser.RunUntil(
        [&] {
            // The message is fetched anew on each poll to see the current state. A missing message
            // or attachment counts as idle, which keeps the wait going.
            const auto message = Received(aUser, aMessageId);
            const CAttachment* attachment = message ? message->GetAttachment(aId) : nullptr;
            state = attachment != nullptr ? attachment->iState : EAttachmentIdle;
            return state == EAttachmentDownloaded || state == EAttachmentDownloadStopped;
        },
        KTransferBound);
    if (state != EAttachmentDownloaded)
        return "download ended in state " + std::to_string(state);
    return ReadFile(aTarget);
}

std::string ReadFile(const std::string& aPath)
{
    // A file that cannot be opened reads as an empty string.
    std::ifstream file(aPath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

std::u16string TextOf(const COffMsg& aMessage)
{
    // The length is passed along because descriptor text carries no terminating zero; the result
    // is a copy that can outlive the message.
    const TPtrC16 text = aMessage.GetText();
    return std::u16string(text.Ptr(), std::size_t(text.Length()));
}

std::u16string SenderOf(const COffMsg& aMessage)
{
    const TPtrC16 address = aMessage.GetFrom().Address();
    return std::u16string(address.Ptr(), std::size_t(address.Length()));
}

} // namespace endtoend
