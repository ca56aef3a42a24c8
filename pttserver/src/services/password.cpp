// The password change. The server keeps SCRAM verifiers, never passwords,
// so it cannot compare the old password's digest with anything: the old
// password counts as proven by the password login of this same connection.
#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <iostream>

#include "../envelopes.h"
#include "../connection.h"
#include "../server.h"
#include "../services.h"

namespace pttserver {

namespace {

// 4033's causes.
constexpr TInt64 KCauseNotLoggedIn = 1;
constexpr TInt64 KCauseBadPassword = 2;

std::string Sha256(const std::string& aBytes)
{
    std::string digest(SHA256_DIGEST_LENGTH, '\0');
    SHA256(reinterpret_cast<const unsigned char*>(aBytes.data()), aBytes.size(),
           reinterpret_cast<unsigned char*>(digest.data()));
    return digest;
}

// Arguments: the own address, the old password's digest, the new password
// (UTF-8) and its digest.
void ChangePassword(TContext& aContext)
{
    const TRequest& request = aContext.iRequest;
    const TSession& session = aContext.iConnection.Session();
    const TUser* user = session.iUser;
    const std::string address = LowerAscii(request.Text(0));
    std::string password = request.Bytes(2);
    const bool loggedIn = user != nullptr && address == user->iAddress &&
                          session.iLoginAddress == user->iAddress && !session.iResumed &&
                          !user->iScram.empty() &&
                          aContext.iServer.IsRegistered(*user, aContext.iConnection);
    TInt64 cause = 0;
    if (!loggedIn)
        cause = KCauseNotLoggedIn;
    else if (password.empty() || Sha256(password) != request.Bytes(3))
        cause = KCauseBadPassword;
    if (cause == 0) {
        const std::string verifier = MakeVerifier(password);
        aContext.iServer.Store().SetVerifier(user->iAddress, verifier);
        aContext.iServer.Logins().UseVerifier(user->iAddress, verifier);
        std::clog << "pttserver: password of " << user->iAddress << " changed\n";
    }
    OPENSSL_cleanse(password.data(), password.size());
    aContext.Answer(KChangePasswordCnf, cause == 0 ? std::vector<TSipValue>{KOk, TInt64(0)}
                                                   : std::vector<TSipValue>{KRefused, cause});
}

} // namespace

void AddPasswordService(TServiceTable& aTable)
{
    aTable[TSipOperation::EChangePassword] = ChangePassword;
}

} // namespace pttserver
