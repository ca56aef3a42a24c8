// The offline-message token's services: the partial password, the
// certification of a new key, and the shared key that changes once the
// client has its token in place.
#include "../connection.h"
#include "../envelopes.h"
#include "../server.h"
#include "../services.h"
#include "../usercertificates.h"

namespace pttserver {

namespace {

constexpr std::size_t KSessionIdLength = 16;
// Cause of a certification the server refuses.
constexpr TInt64 KCauseRefused = 3;
// "user/token": the token is in place (2 opened with a stored secret, 3
// with one the user typed).
constexpr TInt64 KTokenOpened = 2;
constexpr TInt64 KTokenOpenedTyped = 3;
// The change flag of 2182.
constexpr TInt64 KChange = 1;

// The user whose address the connection proved, or null.
const TUser* ProvedUser(TContext& aContext)
{
    const TSession& session = aContext.iConnection.Session();
    return session.iCryptoStarted ? session.iUser : nullptr;
}

void Certify(TContext& aContext, const TUser& aUser)
{
    const auto certificate =
        aContext.iServer.Tokens().Certify(aUser, aContext.iRequest.Bytes(8));
    if (certificate)
        PublishCertificate(aContext.iServer.OffMsgs(), aUser.iAddress, *certificate);
    aContext.Indicate(KSendDataStMInd,
                      {std::u16string(u"user/pkcs10-cnf"), std::u16string(),
                       certificate.value_or(std::string()), certificate ? KOk : KRefused,
                       certificate ? TInt64(0) : KCauseRefused});
}

void TokenInPlace(TContext& aContext, const TUser& aUser)
{
    const TInt64 state = aContext.iRequest.Number(6);
    if (state != KTokenOpened && state != KTokenOpenedTyped)
        return;
    aContext.Indicate(KChangeSharedKeyInd, {KChange, std::u16string(u"token"),
                                            aContext.iServer.Tokens().NewSharedKey(
                                                aUser.iAddress)});
}

void ConfirmSharedKey(TContext& aContext)
{
    const TUser* user = ProvedUser(aContext);
    if (user != nullptr && aContext.iRequest.Number(0) == KChange)
        aContext.iServer.Tokens().ConfirmSharedKey(user->iAddress);
}

} // namespace

bool TokenTextData(TContext& aContext)
{
    const TRequest& request = aContext.iRequest;
    if (request.Text(3) != "user/partialPassword")
        return false;
    if (request.Bytes(0).size() != KSessionIdLength)
        throw TBadRequest("a session id is 16 bytes");
    const TUser* user = ProvedUser(aContext);
    const std::string partial =
        user != nullptr ? aContext.iServer.Tokens().PartialPassword(user->iAddress) : std::string();
    aContext.Answer(KSendDataMtSCnf, {user != nullptr ? KOk : KRefused, TInt64(0),
                                      std::u16string(), request.Bytes(0),
                                      Wide(request.Text(3)), partial, request.Number(10)});
    return true;
}

bool TokenData(TContext& aContext)
{
    const std::string type = aContext.iRequest.Text(3);
    if (type != "user/pkcs10-request" && type != "user/token")
        return false;
    // Data from a client whose address is not proved is dropped.
    const TUser* user = ProvedUser(aContext);
    if (user == nullptr)
        return true;
    if (type == "user/pkcs10-request")
        Certify(aContext, *user);
    else
        TokenInPlace(aContext, *user);
    return true;
}

void AddTokenServices(TServiceTable& aTable)
{
    aTable[TSipOperation::EChangeSharedKeyCnf] = ConfirmSharedKey;
}

} // namespace pttserver
