// The module's table: the security objects of login, the user's session,
// calls and the smart card. One row per object; each group of objects keeps
// its sources in a folder of its own.
#include "call/sessioncrypto.h"
#include "card/cardevents.h"
#include "common/names.h"
#include "context/securitycontext.h"
#include "cryptoapi/module.h"
#include "login/loginobject.h"
#include "session/securitysession.h"

namespace {

constexpr TCryptoObjectRow KTable[] = {
    CryptoObjectRow(KNameLogin, CLoginObject::NewL, ECryptoTypeLogin, 98),
    CryptoObjectRow(KNameSecuritySession, CSecuritySession::NewL, ECryptoTypeSecuritySession, 101),
    CryptoObjectRow(KNameSessionCrypto, CSessionCrypto::NewL, ECryptoTypeSessionCrypto, 102),
    CryptoObjectRow(KNameCardEvents, CCardEvents::NewL, ECryptoTypeCardEvents, 108),
    CryptoObjectRow(KNameSecurityContext, CSecurityContext::NewL, ECryptoTypeSecurityContext, 113),
};

} // namespace

PTT_CRYPTO_MODULE_EXPORT CCryptoArray* GetCryptoObjectL(const char* aName, TInt aNameLength)
{
    return LookUpCryptoObjectsL(KTable, aName, aNameLength);
}
