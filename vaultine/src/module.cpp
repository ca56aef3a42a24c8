// The module's one export: its table of one object.
#include "cryptoapi/module.h"
#include "impldatastorage.h"

namespace {

constexpr TCryptoObjectRow KTable[] = {
    CryptoObjectRow("DataStorage", &CImplDataStorage::NewL, ECryptoTypeDataStorage,
                    KDataStorageObjectId),
};

} // namespace

PTT_CRYPTO_MODULE_EXPORT CCryptoArray* GetCryptoObjectL(const char* aName, TInt aNameLength)
{
    return LookUpCryptoObjectsL(KTable, aName, aNameLength);
}
