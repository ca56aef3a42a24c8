// First test module: "Echo", a row whose factory leaves, and "Shared".
#include "testmodule.h"

namespace {

// Named arrays, because a string literal cannot be a template argument for a pointer; sizeof
// counts the zero, giving 5 for KEcho.
constexpr char KEcho[] = "Echo";
constexpr char KFailing[] = "Failing";
constexpr char KShared[] = "Shared";

constexpr TCryptoObjectRow KTable[] = {
    CryptoObjectRow(KEcho, CModuleObject<KEcho, sizeof KEcho, ECryptoTypeDataStorage, 0x10>::NewL,
                    ECryptoTypeDataStorage, 500),
    CryptoObjectRow(KFailing, NewFailingL, ECryptoTypeDataStorage, 501),
    CryptoObjectRow(KShared,
                    CModuleObject<KShared, sizeof KShared, ECryptoTypeCipherStream, 0x11>::NewL,
                    ECryptoTypeCipherStream, 600),
};

} // namespace

// Found by dlsym under this plain name; a shared object without it is refused as a module.
PTT_CRYPTO_MODULE_EXPORT CCryptoArray* GetCryptoObjectL(const char* aName, TInt aNameLength)
{
    return LookUpCryptoObjectsL(KTable, aName, aNameLength);
}
