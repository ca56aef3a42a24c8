/*
 * Routes each request to its handler through a table from operation to function, filled once at
 * construction. A handler receives a context joining server, connection and request, can check
 * with Own whom the client acts for, and replies through Answer or sends unasked messages through
 * Indicate.
 */
#include "envelopes.h"
#include "services.h"

#include <iostream>

#include "connection.h"
#include "quellin/siptext.h"
#include "server.h"
#include "services/calls.h"

namespace pttserver {

std::u16string Wide(const std::string& aUtf8)
{
    std::u16string text;
    SipUtf16(aUtf8, text);
    return text;
}

const TUser* Own(TContext& aContext, const std::string& aOwnAddress)
{
    // The session's user is not enough: the registry check also turns away a connection since
    // replaced or deregistered. Only the client's spelling is lowered, so the configured address
    // must be lower case to match.
    const TUser* user = aContext.iConnection.Session().iUser;
    if (user == nullptr || LowerAscii(aOwnAddress) != user->iAddress ||
        !aContext.iServer.IsRegistered(*user, aContext.iConnection))
        return nullptr;
    return user;
}

void TContext::Answer(TInt aId, std::vector<TSipValue> aFields) const
{
    // Echoing the request's tag ties the answer to its request; indications carry 0.
    iConnection.Send({TSipFrameKind::EAnswer, aId, iRequest.Frame().iTag, 0, std::move(aFields)});
}

void TContext::Indicate(TInt aId, std::vector<TSipValue> aFields) const
{
    iConnection.Send({TSipFrameKind::EIndication, aId, 0, 0, std::move(aFields)});
}

TServices::TServices(TServer& aServer) : iServer(aServer)
{
    AddLoginServices(iTable);
    AddPresenceServices(iTable);
    AddPreferenceServices(iTable);
    AddPingService(iTable);
    AddResumptionServices(iTable);
    AddHistoryServices(iTable);
    AddPasswordService(iTable);
    AddCallServices(iTable);
    AddOffMsgServices(iTable);
    AddTokenServices(iTable);
    AddAttachmentServices(iTable);
}

void TServices::Connected(TConnection& aConnection)
{
    aConnection.Send({TSipFrameKind::EIndication, KSendDataStMInd, 0, 0,
                      {std::u16string(u"app/connectionEstablished"), std::u16string(),
                       std::string(), TInt64(1), TInt64(0)}});
}

void TServices::Handle(TConnection& aConnection, const TRequest& aRequest)
{
    const auto handler = iTable.find(TSipOperation(aRequest.Frame().iCode));
    // Operations this server does not offer go unanswered, as to a server
    // without the feature; the client's own time-out ends the wait.
    if (handler == iTable.end())
        return;
    // Holds only references and ends with this call, so work a handler defers must keep its own
    // copies.
    TContext context(iServer, aConnection, aRequest);
    handler->second(context);
}

void TServices::Disconnected(TConnection& aConnection)
{
    // A member that goes leaves its calls.
    if (const TUser* user = aConnection.Session().iUser) {
        // False for a connection already replaced, whose end must not hang up calls the user has
        // on the newer one.
        if (iServer.Unregister(*user, aConnection))
            HangUpCallsOf(iServer, user->iAddress, false);
    }
}

} // namespace pttserver
