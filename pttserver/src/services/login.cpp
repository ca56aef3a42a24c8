// Connection and protocol version, address, crypto start, settings and
// permissions, registration and deregistration.
#include <iostream>

#include "../envelopes.h"
#include "../connection.h"
#include "../server.h"
#include "../services.h"
#include "quellin/siptext.h"

namespace pttserver {

namespace {


constexpr std::size_t KSessionIdLength = 16;
// The login exchange's result for a user logged in.
constexpr TUint32 KLoggedIn = 1;
// 4077's reason when the same user logged in on another connection.
constexpr TInt64 KReasonElsewhere = 1;

// The fields of a confirmed text request; session (0), content type (3) and
// request number (10) are the request's. No answer here carries data.
void AnswerText(TContext& aContext, TInt64 aResult, TInt64 aNewVersion,
                const std::u16string& aText)
{
    const TRequest& request = aContext.iRequest;
    if (request.Bytes(0).size() != KSessionIdLength)
        throw TBadRequest("a session id is 16 bytes");
    aContext.Answer(KSendDataMtSCnf, {aResult, aNewVersion, aText, request.Bytes(0),
                                      Wide(request.Text(3)), std::string(),
                                      request.Number(10)});
}

// The value of the id attribute of the first <aElement .../>.
std::string Attribute(const std::string& aXml, const std::string& aElement)
{
    const std::string open = "<" + aElement + " id=\"";
    const auto start = aXml.find(open);
    if (start == std::string::npos)
        return {};
    const auto from = start + open.size();
    const auto end = aXml.find('"', from);
    return end == std::string::npos ? std::string() : aXml.substr(from, end - from);
}

void TextData(TContext& aContext)
{
    if (TokenTextData(aContext))
        return;
    const std::string type = aContext.iRequest.Text(3);
    if (type != "protocol/version") {
        // Data this server keeps nothing of is refused, so no client waits.
        AnswerText(aContext, KRefused, 0, {});
        return;
    }
    const std::string protocol = Attribute(aContext.iRequest.Text(5), "Protocol");
    const auto& protocols = aContext.iServer.Config().iProtocols;
    const bool known = std::find(protocols.begin(), protocols.end(), protocol) != protocols.end();
    aContext.iConnection.Session().iVersionAgreed = known;
    AnswerText(aContext, known ? KOk : KRefused, 0,
               Wide("<Server><Protocol id=\"" + protocols.front() + "\"/></Server>"));
}

void SetSecurityProtocol(TContext& aContext)
{
    const TInt64 protocol = aContext.iRequest.Number(0);
    TSession& session = aContext.iConnection.Session();
    if (session.iVersionAgreed)
        session.iSecurityProtocol = protocol;
    aContext.Answer(KSetSecurityProtocolCnf, {session.iVersionAgreed ? KOk : KRefused});
}

void GetSecurityProtocol(TContext& aContext)
{
    aContext.Answer(KGetSecurityProtocolCnf, {aContext.iConnection.Session().iSecurityProtocol});
}

// "sec/lm" blocks of the login exchange; the server's blocks go back as
// "sec/lm" data. A refused block ends that login without an answer.
void LoginData(TContext& aContext)
{
    if (TokenData(aContext))
        return;
    const TRequest& request = aContext.iRequest;
    if (request.Text(3) != "sec/lm")
        return;
    const std::string& message = request.Bytes(8);
    TSession& session = aContext.iConnection.Session();
    if (!session.iVersionAgreed)
        return;
    if (session.iLogin == nullptr || session.iLogin->Finished())
        session.iLogin = aContext.iServer.Logins().NewLogin();
    std::string answer;
    if (!aContext.iServer.Logins().Process(*session.iLogin, message, answer)) {
        session.iLogin.reset();
        return;
    }
    if (session.iLogin->Finished() && session.iLogin->Result() == KLoggedIn) {
        session.iLoginAddress = LowerAscii(session.iLogin->Address());
        session.iAutomaticLogin = session.iLogin->Automatic();
        // The client names its address before it gives its secret; an
        // automatic login after a refused resumption names none and takes
        // the one it proved.
        if (session.iClaimed == nullptr)
            session.iUser = aContext.iServer.Config().FindUser(session.iLoginAddress);
        else if (session.iClaimed->iAddress == session.iLoginAddress)
            session.iUser = session.iClaimed;
    }
    if (!answer.empty())
        aContext.Indicate(KSendDataStMInd, {std::u16string(u"sec/lm"), std::u16string(),
                                            std::move(answer), KOk, TInt64(0)});
}

// Only an address the client proved may be taken: by the login exchange, or
// by a certificate of the server's authority presented with the connection.
// While a login is under way the address is only claimed: the login's end
// takes it when it proved that same address, and nothing is served before.
void SetPttAddress(TContext& aContext)
{
    TSession& session = aContext.iConnection.Session();
    const std::string address = LowerAscii(aContext.iRequest.Text(0));
    const TUser* user = aContext.iServer.Config().FindUser(address);
    const bool proved = (!session.iLoginAddress.empty() && session.iLoginAddress == address) ||
                        (!session.iCertificateAddress.empty() &&
                         session.iCertificateAddress == address);
    const bool loggingIn = session.iLogin != nullptr && !session.iLogin->Finished() &&
                           session.iLoginAddress.empty();
    const bool allowed = session.iVersionAgreed && user != nullptr && (proved || loggingIn) &&
                         (session.iUser == nullptr || session.iUser == user);
    if (allowed) {
        session.iClaimed = user;
        if (proved)
            session.iUser = user;
    } else {
        std::clog << "pttserver: address " << address << " refused\n";
    }
    aContext.Answer(KSetPttAddressCnf, {TInt64(allowed)});
}

std::string Joined(const std::vector<std::string>& aItems)
{
    std::string text;
    for (const std::string& item : aItems)
        text += (text.empty() ? "" : ";") + item;
    return text;
}

// The user's registration moves to this connection; an earlier one is told.
void RegisterHere(TContext& aContext, const TUser& aUser)
{
    if (auto previous = aContext.iServer.Register(aUser, aContext.iConnection)) {
        previous->Send({TSipFrameKind::EIndication, KDeregisterByServerInd, 0, 0,
                        {KReasonElsewhere, std::u16string(u"logged in elsewhere")}});
    }
}

void StartCrypto(TContext& aContext)
{
    TSession& session = aContext.iConnection.Session();
    const TUser* user = session.iUser;
    if (user == nullptr) {
        aContext.Answer(KCryptReadyInd, {KRefused, TInt64(0), TInt64(0), std::u16string(),
                                         std::u16string()});
        return;
    }
    session.iCryptoStarted = true;
    std::vector<TSipValue> ready{KOk, TInt64(0), TInt64(0), Wide(user->iName), Wide(user->iName)};
    // The client's automatic login ends here, without registering: the
    // server registers it with what its last login registered, and the
    // ticket for its next resumption goes with this answer.
    if (session.iAutomaticLogin) {
        RegisterHere(aContext, *user);
        ready.push_back(aContext.iServer.IssueTicket(*user, session.iSecurityProtocol));
    }
    aContext.Answer(KCryptReadyInd, std::move(ready));
    const TConfig& config = aContext.iServer.Config();
    aContext.Indicate(KSendDataStMInd, {std::u16string(u"user/settings"),
                                        Wide(config.iPathCheck), std::string(), KOk,
                                        TInt64(0)});
    aContext.Indicate(KPermissionsInd, {Wide(Joined(config.PermissionsOf(*user)))});
    aContext.Indicate(KStatusChangedInd, aContext.iServer.StatusFields(*user));
    if (session.iAutomaticLogin)
        aContext.iServer.SendHistory(*user, aContext.iConnection);
}

void Register(TContext& aContext)
{
    const TRegistration registration{aContext.iRequest.Bytes(0), aContext.iRequest.Bytes(1)};
    TSession& session = aContext.iConnection.Session();
    if (session.iUser == nullptr || !session.iCryptoStarted) {
        aContext.Answer(KRegisterCnf, {KRefused, TInt64(1)});
        return;
    }
    const TUser& user = *session.iUser;
    aContext.iServer.Store().SetRegistration(user.iAddress, registration);
    RegisterHere(aContext, user);
    // The ticket lets this session be resumed after a lost connection.
    aContext.Answer(KRegisterCnf,
                    {KOk, TInt64(0), aContext.iServer.IssueTicket(user, session.iSecurityProtocol)});
    aContext.iServer.SendHistory(user, aContext.iConnection);
}

void Deregister(TContext& aContext)
{
    TSession& session = aContext.iConnection.Session();
    if (session.iUser != nullptr &&
        aContext.iServer.Unregister(*session.iUser, aContext.iConnection))
        aContext.iServer.Store().RemoveRegistration(session.iUser->iAddress);
    session.iUser = nullptr;
    session.iClaimed = nullptr;
    session.iCryptoStarted = false;
    aContext.Answer(KDeregisterCnf, {});
}

} // namespace

void AddLoginServices(TServiceTable& aTable)
{
    aTable[TSipOperation::ESendTextDataMtS] = TextData;
    aTable[TSipOperation::ESendDataMtS] = LoginData;
    aTable[TSipOperation::ESetSecurityProtocol] = SetSecurityProtocol;
    aTable[TSipOperation::EGetSecurityProtocol] = GetSecurityProtocol;
    aTable[TSipOperation::ESetPttAddress] = SetPttAddress;
    aTable[TSipOperation::EStartCrypto] = StartCrypto;
    aTable[TSipOperation::EPttManagerRegister] = Register;
    aTable[TSipOperation::EDeregister] = Deregister;
}

} // namespace pttserver
