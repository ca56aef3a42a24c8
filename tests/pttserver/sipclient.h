// A client engine's SIP stack with the network peer, driven as the login
// and presence services drive it, with every answer and indication kept.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "envoq_fixture.h"
#include "quellin/networkpeer.h"
#include "quellin/quellin.h"
#include "quellin/siprecord.h"
#include "serverprocess.h"

namespace servertest {

struct TReceived
{
    TInt iId;
    std::vector<TSipValue> iFields;
};

class TSipClient
{
public:
    // aUser names the certificate to present; empty for none.
    TSipClient(const TServerProcess& aServer, const std::string& aUser);
    ~TSipClient();

    MQuellin& Sip() noexcept { return *iSip; }
    MEnvelopeHandler* Handler() noexcept { return &iHandler; }

    // The first envelope aId (that aMatch accepts) received within five
    // seconds, taken out of what is kept.
    std::optional<TReceived> Wait(TInt aId,
                                  const std::function<bool(const TReceived&)>& aMatch = {});
    // Whether aId arrives within aMs, without taking it.
    bool Arrives(TInt aId, int aMs);

    // Connect to the server and agree the protocol: true when both succeed.
    bool Connect();
    // From the connection to the registration's answer, as the login does;
    // true when every step succeeded.
    bool LogIn(const std::string& aAddress);
    // A new connection that asks to resume the session (the version of
    // kind 3, then the reconnect): the reconnect's answer.
    std::optional<TReceived> Resume();
    // The contact list, then a subscription to its changes.
    std::optional<TReceived> Contacts(const std::string& aAddress);
    bool Subscribe(const std::string& aAddress);

private:
    bool AgreeVersion(TInt aKind);

    const TServerProcess& iServer;
    CQelUtility iUtility;
    envoqtest::CRecordingHandler iHandler{0, FourCC("PT00"), &iUtility};
    std::unique_ptr<CSipNetworkPeer> iPeer;
    CQuellin* iStack = nullptr;
    MQuellin* iSip = nullptr;
    std::deque<TReceived> iReceived;
    TUint32 iRequestNumber = 0;
};

// Field helpers for the checks.
TInt64 Number(const TReceived& aReceived, std::size_t aIndex);
std::u16string Text(const TReceived& aReceived, std::size_t aIndex);

} // namespace servertest
