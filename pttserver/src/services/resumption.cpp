// Resuming a session on a new connection: the client proves it with the
// single-use ticket the server gave at the registration or the last
// resumption, never with anything the manager could make up.
#include "../envelopes.h"
#include "../connection.h"
#include "../server.h"
#include "../services.h"

namespace pttserver {

namespace {

// 4077's reason when the same user logged in on another connection.
constexpr TInt64 KReasonElsewhere = 1;

// Arguments: display name, the reconnect value's halves, then the ticket the
// client's stack adds.
void Reconnect(TContext& aContext)
{
    TSession& session = aContext.iConnection.Session();
    const std::string& presented = aContext.iRequest.Bytes(3);
    const auto ticket = session.iVersionAgreed && session.iUser == nullptr
                            ? aContext.iServer.TakeTicket(presented)
                            : std::nullopt;
    if (!ticket) {
        aContext.Answer(KSendReconnectCnf, {KRefused});
        return;
    }
    const TUser& user = *ticket->first;
    session.iUser = &user;
    session.iLoginAddress = user.iAddress;
    session.iSecurityProtocol = ticket->second;
    session.iCryptoStarted = true;
    session.iResumed = true;
    // The connection the session had is dead or about to be.
    if (auto previous = aContext.iServer.Register(user, aContext.iConnection)) {
        previous->Send({TSipFrameKind::EIndication, KDeregisterByServerInd, 0, 0,
                        {KReasonElsewhere, std::u16string(u"resumed elsewhere")}});
    }
    aContext.Answer(KSendReconnectCnf,
                    {KOk, aContext.iServer.IssueTicket(user, session.iSecurityProtocol)});
    aContext.iServer.PublishStatus(user);
    aContext.iServer.SendHistory(user, aContext.iConnection);
}

void SecuritySynchronisation(TContext& aContext)
{
    aContext.Answer(KSecuritySynchronisationCnf,
                    {TInt64(aContext.iConnection.Session().iResumed ? 1 : 0)});
}

} // namespace

void TServer::DropConnection(const std::string& aAddress)
{
    std::shared_ptr<TConnection> connection;
    {
        std::lock_guard lock(iLock);
        if (const auto entry = iRegistered.find(aAddress); entry != iRegistered.end())
            connection = entry->second.iConnection;
    }
    if (connection != nullptr)
        connection->Close();
}

void AddResumptionServices(TServiceTable& aTable)
{
    aTable[TSipOperation::ESendReconnect] = Reconnect;
    aTable[TSipOperation::ESecuritySynchronisation] = SecuritySynchronisation;
}

} // namespace pttserver
