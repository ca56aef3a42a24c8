/*
 * Takes one client through connecting, version agreement, login, contacts and subscription against
 * the loopback server. A step makes a call on iSip and then waits for the envelope whose id
 * answers it. The handler's action puts incoming envelopes in iReceived, and Wait takes them out
 * again while it pumps envoqtest::RunPending on the calling thread. Connect or LogIn comes first,
 * as the later calls use the connection they make.
 */
#include "sipclient.h"

#include <chrono>
#include <thread>

#include "kordel/guid.h"
#include "kordel/siprecords.h"

namespace servertest {

namespace {

// Counts turns of Wait, each sleeping at least a millisecond, so the real bound is five seconds or
// somewhat more.
constexpr int KWaitMs = 5000;
const char16_t* const KDescription =
    u"<Client><Protocol id=\"1.7.1.0\"/><Version id=\"1.0\"/><Platform id=\"linux\"/>"
    u"<RtpProfile id=\"m=audio RTP/AVP 98\"/></Client>";

// Built from the pointer and length of aText, so the text must live as long as the descriptor is
// used; a temporary lasts to the end of the calling statement.
TPtrC16 Des(const std::u16string& aText)
{
    return TPtrC16(aText.data(), TInt(aText.size()));
}

// Widens byte by byte without decoding, so aText has to be ASCII.
std::u16string Wide(const std::string& aText)
{
    return std::u16string(aText.begin(), aText.end());
}

} // namespace

// Throws when the field is absent or holds another type, which fails the test instead of comparing
// a made-up value.
TInt64 Number(const TReceived& aReceived, std::size_t aIndex)
{
    return std::get<TInt64>(aReceived.iFields.at(aIndex));
}

std::u16string Text(const TReceived& aReceived, std::size_t aIndex)
{
    return std::get<std::u16string>(aReceived.iFields.at(aIndex));
}

TSipClient::TSipClient(const TServerProcess& aServer, const std::string& aUser) : iServer(aServer)
{
    iUtility.BaseConstructL();
    TSipNetworkSettings settings{aServer.Authority(), {}, {}};
    if (!aUser.empty()) {
        settings.iCertificateFile = aServer.Certificate(aUser);
        settings.iKeyFile = aServer.Key(aUser);
    }
    iPeer.reset(CSipNetworkPeer::NewL(settings));
    // Set before the stack starts, so that no early envelope is missed. One without a CSipRecord
    // is kept with no fields: Wait still finds it by id, but Number and Text throw on it.
    iHandler.iAction = [this](TQelEnvelope& aEnvelope) {
        const auto* record = aEnvelope.Payload<CSipRecord>();
        iReceived.push_back({aEnvelope.Id(), record != nullptr ? record->iFields
                                                               : std::vector<TSipValue>()});
    };
    // The peer is registered just around SipStartL and withdrawn afterwards; iPeer keeps the
    // ownership.
    SipSetServerPeer(iPeer.get());
    iStack = SipStartL(&iHandler, &iUtility, -1, nullptr);
    SipSetServerPeer(nullptr);
    void* sip = nullptr;
    iStack->QueryInterface(KQuellinInterfaceId, &sip);
    iSip = static_cast<MQuellin*>(sip);
}

TSipClient::~TSipClient()
{
    // The stack goes before the peer it was started with. The last RunPending then handles what is
    // still queued while iHandler and iReceived exist, since members are destroyed after this
    // body.
    DeleteSipStack(iStack);
    iPeer.reset();
    envoqtest::RunPending();
}

// Searches from the oldest envelope and leaves those that do not match, so answers may arrive in
// another order than they are waited for. An envelope left from an earlier step can match too,
// which is why a repeated request needs aMatch.
std::optional<TReceived> TSipClient::Wait(TInt aId,
                                          const std::function<bool(const TReceived&)>& aMatch)
{
    for (int waited = 0; waited < KWaitMs; ++waited) {
        envoqtest::RunPending();
        for (auto it = iReceived.begin(); it != iReceived.end(); ++it) {
            if (it->iId == aId && (!aMatch || aMatch(*it))) {
                TReceived found = std::move(*it);
                iReceived.erase(it);
                return found;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return std::nullopt;
}

// An envelope that is already kept counts as arrived, so an earlier one with the same id must be
// taken with Wait first.
bool TSipClient::Arrives(TInt aId, int aMs)
{
    for (int waited = 0; waited < aMs; ++waited) {
        envoqtest::RunPending();
        for (const TReceived& received : iReceived) {
            if (received.iId == aId)
                return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

bool TSipClient::Connect()
{
    iSip->ConnectEngineL(&iHandler, TPtrC16(u"127.0.0.1"), TPtrC16(), iServer.Port());
    const auto connected = Wait(4018);
    if (!connected || Number(*connected, 0) != 1)
        return false;
    return AgreeVersion(1);
}

// Gives nothing when the connection, the version or the answer fails; otherwise the caller has to
// judge the fields of the answer itself.
std::optional<TReceived> TSipClient::Resume()
{
    iSip->ReconnectSocketL(&iHandler, TPtrC16(u"127.0.0.1"), iServer.Port(), -1);
    const auto connected = Wait(4024);
    if (!connected || Number(*connected, 0) != 1 || !AgreeVersion(3))
        return std::nullopt;
    iSip->SendReconnectL(&iHandler, -1, TPtrC16(u"display"), 0, 0);
    return Wait(4051);
}

bool TSipClient::AgreeVersion(TInt aKind)
{
    // Other envelopes with id 4009 stay kept; LogIn takes one later whatever its text.
    if (!Wait(4009, [](const TReceived& aReceived) {
            return Text(aReceived, 0) == u"app/connectionEstablished";
        }))
        return false;
    // Field 6 of the answer carries this number back. Connect sends 1 and a following Resume 2, so
    // a late answer to the first is not taken for the second.
    const TUint32 number = ++iRequestNumber;
    RSipTextList none;
    iSip->SendTextDataMtSL(&iHandler, -1, TGuid(), TPtrC16(), none, TPtrC16(u"protocol/version"),
                           0, TPtrC16(KDescription), aKind, TPtrC16(), TPtrC8(), 0, number);
    const auto version = Wait(4045, [number](const TReceived& aReceived) {
        return Number(aReceived, 6) == number;
    });
    return version && Number(*version, 0) == 1;
}

bool TSipClient::LogIn(const std::string& aAddress)
{
    if (!Connect())
        return false;
    iSip->SetSecurityProtocolL(&iHandler, -1, 1);
    if (!Wait(4047))
        return false;
    iSip->SetPttAddressL(&iHandler, -1, Des(Wide(aAddress)));
    const auto address = Wait(4049);
    if (!address || Number(*address, 0) != 1)
        return false;
    iSip->StartCryptoL(&iHandler, -1, 0);
    const auto ready = Wait(2068);
    // The three waits name an order, but the envelopes may come in any, as Wait leaves the others
    // in place.
    if (!ready || Number(*ready, 0) != 1 || !Wait(4009) || !Wait(4030) || !Wait(4012))
        return false;
    // The 6 counts the bytes of the literal without its terminating zero.
    iSip->PttManagerRegisterL(&iHandler, TPtrC8(reinterpret_cast<const TUint8*>("client"), 6),
                              TPtrC8(), -1);
    const auto registered = Wait(4011);
    return registered && Number(*registered, 0) == 1;
}

std::optional<TReceived> TSipClient::Contacts(const std::string& aAddress)
{
    iSip->GetContactsL(&iHandler, Des(Wide(aAddress)), -1);
    return Wait(4013);
}

bool TSipClient::Subscribe(const std::string& aAddress)
{
    // Owned here until the answer has come or the wait has run out.
    std::unique_ptr<CSipSubscribeMtSReq> request(
        CSipSubscribeMtSReq::NewL(Des(Wide(aAddress)), 3));
    iSip->SubscribeMtSL(&iHandler, -1, *request);
    const auto subscribed = Wait(4084);
    return subscribed && Number(*subscribed, 0) == 1;
}

} // namespace servertest
