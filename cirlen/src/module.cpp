// The module's export and its object table.
#include "cirlen/module.h"

#include "cirlen/aes.h"
#include "cirlen/cipherstream.h"
#include "cirlen/gost.h"
#include "cirlen/serpent.h"

namespace {

// Gives the NewL of every class one common signature, so that its address fits a table row. T must
// derive from CBaseCryptoObject for the returned pointer to convert.
template <typename T>
CBaseCryptoObject* NewObject(MCryptoHost* aHost)
{
    return T::NewL(aHost);
}

constexpr TCryptoObjectRow KTable[] = {
    CryptoObjectRow("SymCipherAES", KAesOid, &NewObject<CAES>, ECryptoTypeSymCipher, ECirlenAes),
    CryptoObjectRow("SymCipherGOST", &NewObject<CXibGost>, ECryptoTypeSymCipher, ECirlenGost),
    CryptoObjectRow("SymCipherSerpent", &NewObject<CXibSerpent>, ECryptoTypeSymCipher,
                    ECirlenSerpent),
    CryptoObjectRow("BlockCipherModeObject", &NewObject<CBlockSymCipherMode>, ECryptoTypeAny,
                    ECirlenBlockMode),
    CryptoObjectRow("CipherStream", &NewObject<CSymCipherStream>, ECryptoTypeCipherStream,
                    ECirlenCipherStream),
};

} // namespace

std::span<const TCryptoObjectRow> CirlenObjectTable() noexcept
{
    return KTable;
}

// C linkage keeps the symbol name unmangled, and the visibility attribute exports it even when the
// build hides symbols by default, so it can be found by name.
extern "C" __attribute__((visibility("default"))) CCryptoArray*
GetCryptoObjectL(const char* aName, TInt aNameLength)
{
    return LookUpCryptoObjectsL(KTable, aName, aNameLength);
}
