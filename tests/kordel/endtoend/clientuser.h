// One user's client engine against the loopback server: the manager started
// through its public entry point, the real SIP stack over the network peer,
// and the security module that the host loads from the settings document.
// A test posts the client's requests through the manager's interface, waits
// with a bound for the envelopes the client would get, and reads the
// manager's state.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "envoq/handler.h"
#include "envoq/utility.h"
#include "kordel/guid.h"
#include "kordel/mpttmanager.h"
#include "kordel/pttmanager.h"
#include "serverprocess.h"

class CSipNetworkPeer;

namespace endtoend {

// What the client got: the id and the payload's fields that tests read, in
// the payload's order (numbers and texts apart).
struct TClientEvent
{
    TInt iId = 0;
    std::vector<TInt64> iNumbers;
    std::vector<std::u16string> iTexts;
    // The contacts of a contacts answer (2006) and their connection states.
    std::vector<std::u16string> iContacts;
    std::vector<TInt64> iContactStates;
    // The session of a call event.
    TGuid iSession;

    TInt64 Number(std::size_t aIndex) const
    {
        return aIndex < iNumbers.size() ? iNumbers[aIndex] : -1;
    }
    std::u16string Text(std::size_t aIndex) const
    {
        return aIndex < iTexts.size() ? iTexts[aIndex] : std::u16string();
    }
};

class CRecordingClient;

constexpr std::chrono::milliseconds KWaitBound{10000};

class TClientUser
{
public:
    // aAddress is the PTT address ("alice@localhost"); the user logs in at
    // the server of aServer. Its security files live in aSecurityDir.
    TClientUser(const servertest::TServerProcess& aServer, std::string aAddress,
                std::string aSecurityDir);
    ~TClientUser();
    TClientUser(const TClientUser&) = delete;
    TClientUser& operator=(const TClientUser&) = delete;

    // Starts the manager and gives it the client's initialisation values:
    // true once the start-up answered (2002) and ended (2045).
    bool Start();
    // Later logins go to aPort on the server's machine (a proxy in front of
    // the server) instead of the server's own port.
    void UseServerPort(unsigned short aPort) noexcept { iServerPort = aPort; }
    // Logs in by password; the answer (2065), none on time-out.
    std::optional<TClientEvent> LogInWithPassword(const std::u16string& aPassword);
    // Logs in with the PIN of the user's security session: aPins[n] answers
    // the n-th request for it (the last one any further request).
    std::optional<TClientEvent> LogInWithPins(const std::vector<std::u16string>& aPins);
    // Asks for the stop and deletes the manager once it answered (2004).
    bool Stop();
    // Logs out (nothing queued, nobody logged in), then stops.
    bool LogOutAndStop();

    MPttManager& Manager() const { return *iManager; }
    // The client application's handler, for requests that answer their caller.
    MEnvelopeHandler* Client() const;
    CPttManager& Engine() const { return *iEngine; }
    // The client's address as the manager takes it.
    TPtrC16 Address() const { return TPtrC16(iAddress16.data(), TInt(iAddress16.size())); }

    // Runs the scheduler until an event with aId that aMatch accepts comes
    // (events seen before count too, once each); none after aBound.
    std::optional<TClientEvent> Wait(TInt aId,
                                     const std::function<bool(const TClientEvent&)>& aMatch = {},
                                     std::chrono::milliseconds aBound = KWaitBound);
    // Runs the scheduler until aDone holds; false after aBound.
    bool RunUntil(const std::function<bool()>& aDone,
                  std::chrono::milliseconds aBound = KWaitBound);
    // Forgets the events seen so far.
    void ClearEvents();
    const std::vector<TClientEvent>& Events() const;

private:
    std::optional<TClientEvent> LogInL(const std::function<void(const TClientEvent&)>& aAnswer);

    const servertest::TServerProcess& iServer;
    unsigned short iServerPort = 0;
    std::string iAddress;
    std::u16string iAddress16;
    std::string iSecurityDir;
    std::unique_ptr<CSipNetworkPeer> iPeer;
    CQelUtility iUtility;
    std::unique_ptr<CRecordingClient> iClient;
    IVoid* iInterface = nullptr;
    MPttManager* iManager = nullptr;
    CPttManager* iEngine = nullptr;
};

} // namespace endtoend
