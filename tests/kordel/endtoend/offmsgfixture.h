// Users who exchange offline messages through the loopback server: each
// logs in by certificate with a PIN, so that what it sends is signed, and
// holds an offline-message token whose key the server's authority
// certified, so that what it receives is encrypted to it.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "endtoend_fixture.h"
#include "kordel/memmsgbox.h"
#include "kordel/offmsg.h"
#include "userprocess.h"

namespace endtoend {

inline const std::u16string KPin = u"2468";
inline const std::u16string KTokenPassword = u"token of my own";
// Making a token generates and certifies a key.
constexpr std::chrono::milliseconds KTokenBound{20000};
constexpr std::chrono::milliseconds KTransferBound{30000};

class OffMsgEndToEndTest : public EndToEndTest
{
protected:
    // The server for aUsers, each with its identity (key and certificate
    // from the server's authority, which the server also knows them by) in
    // a security directory of its own.
    void StartServerFor(const std::vector<std::string>& aUsers);
    std::unique_ptr<TUserProcess> NewUserProcess(const std::string& aAddress,
                                                 TUserProcess::TScript aScript);

    std::map<std::string, std::string> iSecurityDirs;
};

// Starts the engine and logs in with the PIN; true when the login and the
// token's opening worked (a user without a token makes one first).
bool LogInWithToken(TClientUser& aUser);

// Sends aText (with aFiles attached) to aRecipients; the local ids of the unsent messages made,
// in recipient order, none when the request was refused.
std::vector<TUint32> SendText(TClientUser& aUser, const std::vector<std::u16string>& aRecipients,
                              const std::u16string& aText,
                              const std::vector<std::string>& aFiles = {});
// The server's id of the local message aLocalId once the server took it
// (2083 result 1, cause 0: enveloped for the recipient's certificate), 0
// otherwise.
TUint32 WaitAccepted(TClientUser& aUser, TUint32 aLocalId,
                     std::chrono::milliseconds aBound = KWaitBound);

// The received message aId that the box holds, or null.
std::unique_ptr<COffMsg> Received(TClientUser& aUser, TUint32 aId);
// The ids of the received messages that the box holds, in its order.
std::vector<TUint32> ReceivedIds(TClientUser& aUser);
// Ids that one user process leaves for another, in a file.
void WriteIds(const std::string& aPath, const std::vector<TUint32>& aIds);
std::vector<TUint32> ReadIds(const std::string& aPath);
// Runs the engine until the drain of the server's waiting messages ended
// (the fetch found nothing more).
bool Drained(TClientUser& aUser);

// Starts the download of the attachment aId of a received message into
// aTarget (in the download directory, which is aTarget's directory).
void StartDownload(TClientUser& aUser, TUint32 aId, const std::string& aTarget);
// Once the download of aId in the message aMessageId ended: the file's
// bytes, or a text that says how it ended.
std::string Downloaded(TClientUser& aUser, TUint32 aMessageId, TUint32 aId,
                       const std::string& aTarget);
// Both.
std::string DownloadAttachment(TClientUser& aUser, TUint32 aMessageId, TUint32 aId,
                               const std::string& aTarget);
std::string ReadFile(const std::string& aPath);

std::u16string TextOf(const COffMsg& aMessage);
std::u16string SenderOf(const COffMsg& aMessage);

} // namespace endtoend
