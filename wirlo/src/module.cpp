// The module's one export: its table of one object.
#include "cryptoapi/module.h"
#include "wirlo/network.h"

namespace {

constexpr TCryptoObjectRow KTable[] = {
    CryptoObjectRow("NetworkDownload", &CImplNetwork::NewL, ECryptoTypeNetwork, 40),
};

} // namespace

PTT_CRYPTO_MODULE_EXPORT CCryptoArray* GetCryptoObjectL(const char* aName, TInt aNameLength)
{
    return LookUpCryptoObjectsL(KTable, aName, aNameLength);
}
