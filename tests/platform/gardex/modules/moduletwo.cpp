// Second test module: a "Shared" row and id like the first module's, and a
// row with that id under another type.
#include "testmodule.h"

namespace {

constexpr char KShared[] = "Shared";
constexpr char KNetwork[] = "Network";

constexpr TCryptoObjectRow KTable[] = {
    CryptoObjectRow(KShared,
                    CModuleObject<KShared, sizeof KShared, ECryptoTypeCipherStream, 0x20>::NewL,
                    ECryptoTypeCipherStream, 600),
    CryptoObjectRow(KNetwork, CModuleObject<KNetwork, sizeof KNetwork, ECryptoTypeNetwork, 0x21>::NewL,
                    ECryptoTypeNetwork, 600),
};

} // namespace

PTT_CRYPTO_MODULE_EXPORT CCryptoArray* GetCryptoObjectL(const char* aName, TInt aNameLength)
{
    return LookUpCryptoObjectsL(KTable, aName, aNameLength);
}
