/*
 * Drives one client engine for a test and turns the envelopes posted to the client into plain
 * records that tests can compare. A recording handler passes each envelope through Describe() and
 * appends the result to one list, with an index that marks how far the waits have consumed it.
 * RunUntil() is the shared loop that runs the scheduler: Wait(), both logins, the stop and the
 * logout go through it, each with a time bound. Start() has to come first, because it sets the
 * manager and engine pointers that the logins and stops dereference; Stop() clears them again.
 */
#include "clientuser.h"

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "kordel/clientanswers.h"
#include "kordel/contactitem.h"
#include "kordel/envelopeids.h"
#include "kordel/pttstart.h"
#include "kordel/zebuser.h"
#include "quellin/networkpeer.h"
#include "quellin/quellin.h"
#include "envoq_fixture.h"

namespace endtoend {

namespace {

// A null text becomes an empty string, so an event doesn't tell an absent text from an empty one.
std::u16string Wide(const TDesC16* aText)
{
    return aText != nullptr ? std::u16string(aText->Ptr(), std::size_t(aText->Length()))
                            : std::u16string();
}

std::u16string Wide(const std::unique_ptr<HBufC16>& aText)
{
    return Wide(aText.get());
}

// Widens byte by byte without decoding UTF-8, so it suits ASCII text only, such as
// "alice@localhost" or a port number.
std::u16string Wide(const std::string& aText)
{
    return std::u16string(aText.begin(), aText.end());
}

// A view without a copy: aText has to outlive every use of the result.
TPtrC16 Des(const std::u16string& aText)
{
    return TPtrC16(aText.data(), TInt(aText.size()));
}

// The fields tests read, by payload.
TClientEvent Describe(const TQelEnvelope& aEnvelope)
{
    // Starts with the id and empty lists. A payload that matches no branch below is still recorded
    // by its id, and Number() then gives -1 and Text() an empty string.
    TClientEvent event{aEnvelope.Id(), {}, {}, {}, {}, {}};
    if (const auto* boot = aEnvelope.Payload<CBootKordelRsp>()) {
        event.iNumbers = {boot->iOk};
    } else if (const auto* login = aEnvelope.Payload<CAppExLoginProtocolServiceCnf>()) {
        event.iNumbers = {login->iResult, login->iCause};
        event.iTexts = {Wide(login->iTextA), Wide(login->iTextB), Wide(login->iTextC)};
    } else if (const auto* state = aEnvelope.Payload<CAppExConnectionStateChangedInd>()) {
        event.iNumbers = {state->iState, state->iValue, state->iPort};
        event.iTexts = {Wide(state->iText), Wide(state->iSecondText)};
    } else if (const auto* contacts = aEnvelope.Payload<CAppExGetContactsServiceCnf>()) {
        event.iNumbers = {contacts->iValueA, contacts->iValueB};
        for (TInt i = 0; i < contacts->iContacts.Count(); ++i) {
            // Held in a local because Wide() takes a pointer; the characters are copied before it
            // goes out of scope.
            const TPtrC16 contact = contacts->iContacts[i]->Address();
            event.iContacts.push_back(Wide(&contact));
            // Pushed together with the address, so iContacts[i] and iContactStates[i] describe the
            // same contact.
            event.iContactStates.push_back(contacts->iContacts[i]->ConnectionStatus());
        }
    } else if (const auto* address = aEnvelope.Payload<CAppExGetAddressCnf>()) {
        event.iNumbers = {address->iResult, address->iCause};
        event.iTexts = {Wide(address->iAddress)};
    } else if (const auto* gone = aEnvelope.Payload<CAppExDeregisterByServerInd>()) {
        event.iNumbers = {gone->iValue};
        event.iTexts = {Wide(gone->iText)};
    } else if (const auto* token = aEnvelope.Payload<CAppExOffMsgsTokenStateInd>()) {
        event.iNumbers = {token->iState, token->iKind};
    } else if (const auto* answer = aEnvelope.Payload<COkCausePayload>()) {
        event.iNumbers = {answer->iOk, answer->iCause};
    } else if (const auto* check = aEnvelope.Payload<CAppExCheckConnectionCnf>()) {
        event.iNumbers = {check->iOk};
    } else if (const auto* status = aEnvelope.Payload<CAppExStatusChangedInd>()) {
        event.iNumbers = {status->iConnectionStatus, status->iPresenceStatus};
        event.iTexts = {Wide(status->iAddress)};
    } else if (const auto* pin = aEnvelope.Payload<CAppExUserAcceptCertWithPinInd>()) {
        event.iNumbers = {pin->iValue};
        event.iTexts = {Wide(pin->iText)};
    } else if (const auto* certificate =
                   aEnvelope.Payload<CAppExUserAcceptCertWithNamePasswInd>()) {
        // Only the lengths of the two byte fields are kept, not their content.
        event.iNumbers = {certificate->iBytesA->Length(), certificate->iBytesD->Length()};
    } else if (const auto* offer = aEnvelope.Payload<CAppExServerInviteInd>()) {
        const TPtrC16 caller = offer->iContact.Address();
        event.iNumbers = {offer->iValueD};
        event.iTexts = {Wide(&caller), Wide(offer->iTextA)};
        event.iSession = offer->iSession;
    } else if (const auto* invited = aEnvelope.Payload<CAppExClientInviteCnf>()) {
        event.iNumbers = {invited->iResult, invited->iCause};
        event.iSession = invited->iSession;
    } else if (const auto* call = aEnvelope.Payload<CAppExCallStateChangedInd>()) {
        event.iNumbers = {call->iValueA, call->iValueB};
        event.iSession = call->iSession;
    } else if (const auto* left = aEnvelope.Payload<CAppExUserLeavedInd>()) {
        event.iNumbers = {left->iValue, left->iFlag};
        event.iTexts = {Wide(left->iAddress)};
        event.iSession = left->iSession;
    } else if (const auto* joined = aEnvelope.Payload<CAppExUserJoinedInd>()) {
        const TPtrC16 who = joined->iContact.Address();
        event.iTexts = {Wide(&who)};
        event.iSession = joined->iSession;
    } else if (const auto* participant = aEnvelope.Payload<CAppExHangupS2CInd>()) {
        const TPtrC16 who = participant->iContact.Address();
        event.iNumbers = {participant->iContact.UserSessionStatus()};
        event.iTexts = {Wide(&who)};
        event.iSession = participant->iSession;
    }
    return event;
}

} // namespace

// The client application's handler: keeps every envelope the manager posts.
class CRecordingClient final : public CQelAsyncHandler
{
public:
    CRecordingClient() : CQelAsyncHandler(0, FourCC("OC00"), nullptr) {}
    TInt ProcessMsgL(TQelEnvelope& aEnvelope) override
    {
        iEvents.push_back(Describe(aEnvelope));
        return 0;
    }

    std::vector<TClientEvent> iEvents;
    // Events before this one were taken by a wait.
    std::size_t iTaken = 0;
};

// iAddress16 is built from the member iAddress, as aAddress has been moved from by then; this
// relies on iAddress being declared first. aServer is kept by reference and has to outlive the
// user.
TClientUser::TClientUser(const servertest::TServerProcess& aServer, std::string aAddress,
                         std::string aSecurityDir)
    : iServer(aServer), iAddress(std::move(aAddress)), iAddress16(Wide(iAddress)),
      iSecurityDir(std::move(aSecurityDir))
{
    iUtility.BaseConstructL();
    iPeer.reset(CSipNetworkPeer::NewL({aServer.Authority(), {}, {}}));
    iClient = std::make_unique<CRecordingClient>();
}

TClientUser::~TClientUser()
{
    // The manager goes first, while the handler, utility and peer it was started with still exist:
    // members are destroyed only after this body.
    DeletePttL(iInterface);
    iInterface = nullptr;
    // Unsets the peer before iPeer frees it.
    SipSetServerPeer(nullptr);
}

// Each round runs the scheduler, then asks aDone, then checks the time, so aDone is asked at least
// once even with a bound of zero. A test that never holds makes this a pause during which the
// client keeps working.
bool TClientUser::RunUntil(const std::function<bool()>& aDone, std::chrono::milliseconds aBound)
{
    // aDone is asked once per round: a wait's test takes what it found.
    const auto deadline = std::chrono::steady_clock::now() + aBound;
    for (;;) {
        envoqtest::RunPending();
        if (aDone())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

std::optional<TClientEvent> TClientUser::Wait(TInt aId,
                                              const std::function<bool(const TClientEvent&)>& aMatch,
                                              std::chrono::milliseconds aBound)
{
    std::optional<TClientEvent> found;
    RunUntil(
        [&] {
            // Rescans from iTaken in each round, so aMatch may see the same event many times and
            // shouldn't have side effects.
            for (std::size_t i = iClient->iTaken; i < iClient->iEvents.size(); ++i) {
                const TClientEvent& event = iClient->iEvents[i];
                if (event.iId == aId && (!aMatch || aMatch(event))) {
                    found = event;
                    // Also passes over the earlier events that didn't match. With 2045 then 2002
                    // in the list, a wait for 2002 sets iTaken to 2, and a later wait for 2045 no
                    // longer finds the first. A time-out leaves iTaken as it was.
                    iClient->iTaken = i + 1;
                    return true;
                }
            }
            return false;
        },
        aBound);
    return found;
}

void TClientUser::ClearEvents()
{
    iClient->iEvents.clear();
    // Has to go with the clear: an old index would hide that many new events from the waits.
    iClient->iTaken = 0;
}

const std::vector<TClientEvent>& TClientUser::Events() const
{
    // Includes events already taken by a wait. This is the live list, which grows as the scheduler
    // runs.
    return iClient->iEvents;
}

bool TClientUser::Start()
{
    ::setenv("PTT_SECURITY_DIR", iSecurityDir.c_str(), 1);
    // The stack takes the peer set when it starts, during the start-up.
    SipSetServerPeer(iPeer.get());
    iInterface = StartPttL(iClient.get(), &iUtility);
    void* manager = nullptr;
    iInterface->QueryInterface(KPttManagerInterfaceId, &manager);
    iManager = static_cast<MPttManager*>(manager);
    // The concrete engine behind the same interface, for reading state that MPttManager doesn't
    // offer.
    iEngine = static_cast<CPttManager*>(iInterface->GetBase());
    const auto boot = Wait(EBootKordelRsp);
    // Done before the answer is checked, so a failed start-up leaves no peer set either.
    SipSetServerPeer(nullptr);
    if (!boot || boot->Number(0) != 1)
        return false;
    iManager->InitializePttL(iClient.get(), 5, 0, 15000, TPtrC16(u"init"), TPtrC16(u"1.0"),
                             TPtrC16(u"linux"), TPtrC16(), TPtrC16(), TPtrC16());
    // Any connection state will do here; its value isn't checked.
    return Wait(EAppExConnectionStateChangedInd).has_value();
}

std::optional<TClientEvent> TClientUser::LogInL(
    const std::function<void(const TClientEvent&)>& aAnswer)
{
    // Port 0 means that UseServerPort() set nothing.
    const unsigned short port = iServerPort != 0 ? iServerPort : iServer.Port();
    // With port 5070 this gives "alice@localhost:5070".
    const std::u16string loginAddress = iAddress16 + u":" + Wide(std::to_string(port));
    iManager->LoginProtocolServiceL(iClient.get(), Des(loginAddress), false, TPtrC16());
    std::optional<TClientEvent> answer;
    RunUntil([&] {
        for (std::size_t i = iClient->iTaken; i < iClient->iEvents.size(); ++i) {
            const TClientEvent& event = iClient->iEvents[i];
            // Marked as taken before aAnswer runs, so each prompt is answered once. Other events
            // on the way, such as connection states, are used up too, and a later Wait() won't
            // find them; those after the login's answer remain.
            iClient->iTaken = i + 1;
            if (event.iId == EAppExUserAcceptCertWithNamePasswInd ||
                event.iId == EAppExUserAcceptCertWithPinInd) {
                aAnswer(event);
            } else if (event.iId == EAppExLoginProtocolServiceCnf) {
                answer = event;
                return true;
            }
        }
        return false;
    });
    return answer;
}

std::optional<TClientEvent> TClientUser::LogInWithPassword(const std::u16string& aPassword)
{
    return LogInL([&](const TClientEvent& aEvent) {
        // A PIN request gets no reply in a login by password.
        if (aEvent.iId == EAppExUserAcceptCertWithNamePasswInd)
            iManager->UserAcceptCertWithNamePasswL(iClient.get(), Des(aPassword), true);
    });
}

std::optional<TClientEvent> TClientUser::LogInWithPins(const std::vector<std::u16string>& aPins)
{
    std::size_t asked = 0;
    return LogInL([&](const TClientEvent& aEvent) {
        // The check for an empty list also protects the index below, where size() - 1 would wrap
        // around.
        if (aEvent.iId != EAppExUserAcceptCertWithPinInd || aPins.empty())
            return;
        // With two PINs, the first three requests get aPins[0], aPins[1] and aPins[1].
        const std::u16string& pin = aPins[std::min(asked++, aPins.size() - 1)];
        iManager->UserAcceptCertWithPinL(iClient.get(), Des(pin));
    });
}

bool TClientUser::Stop()
{
    iManager->StopPttL(iClient.get());
    const bool stopped = Wait(EAppExStopPttCnf).has_value();
    // Deleted even if the answer didn't come in time; the result still reports that.
    DeletePttL(iInterface);
    iInterface = nullptr;
    // Manager() and Engine() dereference these, so neither may be called after a stop.
    iManager = nullptr;
    iEngine = nullptr;
    return stopped;
}

MEnvelopeHandler* TClientUser::Client() const
{
    // Defined here because the conversion to the base needs the full CRecordingClient, which the
    // header only declares. The user keeps ownership.
    return iClient.get();
}

bool TClientUser::LogOutAndStop()
{
    // No handler is given for the answer, so the end of the logout is read from the engine's
    // state: an empty queue and an empty user name.
    iManager->DeregisterL(nullptr);
    const bool out = RunUntil([&] {
        return iEngine->QueuedCount() == 0 && iEngine->GetUser().Name()->Length() == 0;
    });
    // If the logout times out, Stop() isn't called and the destructor deletes the manager.
    return out && Stop();
}

} // namespace endtoend
