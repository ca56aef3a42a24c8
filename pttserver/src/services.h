// The server's services: a handler per operation, each family in its own
// file under services/. Handlers run on the requesting connection's strand.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "quellin/sipoperation.h"
#include "request.h"

namespace pttserver {

class TConnection;
class TServer;
struct TUser;

// What a handler answers with: the envelope id and the fields.
struct TReply
{
    TInt iId;
    std::vector<TSipValue> iFields;
};

class TContext
{
public:
    TContext(TServer& aServer, TConnection& aConnection, const TRequest& aRequest)
        : iServer(aServer), iConnection(aConnection), iRequest(aRequest)
    {
    }
    // The answer to this request.
    void Answer(TInt aId, std::vector<TSipValue> aFields) const;
    // An unasked indication to this connection.
    void Indicate(TInt aId, std::vector<TSipValue> aFields) const;

    TServer& iServer;
    TConnection& iConnection;
    const TRequest& iRequest;
};

// The registered user of this connection when aOwnAddress is its address,
// else null: nobody acts for another user.
const TUser* Own(TContext& aContext, const std::string& aOwnAddress);

// The server keeps UTF-8; the wire's texts are UTF-16.
std::u16string Wide(const std::string& aUtf8);

// Results of the answers that carry one.
constexpr TInt64 KOk = 1;
constexpr TInt64 KRefused = 2;

using THandler = std::function<void(TContext&)>;
using TServiceTable = std::map<TSipOperation, THandler>;

void AddLoginServices(TServiceTable& aTable);
void AddPresenceServices(TServiceTable& aTable);
void AddPreferenceServices(TServiceTable& aTable);
void AddPingService(TServiceTable& aTable);
void AddResumptionServices(TServiceTable& aTable);
void AddHistoryServices(TServiceTable& aTable);
void AddPasswordService(TServiceTable& aTable);
void AddCallServices(TServiceTable& aTable);
// After the login services, whose confirmed-data handler it extends.
void AddOffMsgServices(TServiceTable& aTable);
void AddTokenServices(TServiceTable& aTable);
void AddAttachmentServices(TServiceTable& aTable);
// The token's data, which arrives as text or data of the client: true when
// the content type was the token's and the request is answered.
bool TokenTextData(TContext& aContext);
bool TokenData(TContext& aContext);

class TServices
{
public:
    explicit TServices(TServer& aServer);
    // A client finished its handshake.
    void Connected(TConnection& aConnection);
    void Handle(TConnection& aConnection, const TRequest& aRequest);
    // The connection is gone, whatever the cause.
    void Disconnected(TConnection& aConnection);

private:
    TServer& iServer;
    TServiceTable iTable;
};

} // namespace pttserver
