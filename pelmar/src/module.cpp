// The module's one export: the table of the objects it offers.
#include "cryptoapi/module.h"
#include "rsa.h"
#include "rsakeys.h"

namespace {

template <typename T>
CBaseCryptoObject* Create(MCryptoHost* aHost)
{
    return T::NewL(aHost);
}

// The elliptic-curve and key-exchange objects keep their rows in the table;
// until they are built, asking for one gives none.
CBaseCryptoObject* NotAvailable(MCryptoHost* /*aHost*/)
{
    return nullptr;
}

const TCryptoObjectRow KTable[] = {
    CryptoObjectRow("ECPrivateKey", &NotAvailable, ECryptoTypePrivateKey, 119),
    CryptoObjectRow("ECPublicKey", &NotAvailable, ECryptoTypePublicKey, 118),
    CryptoObjectRow("ECCipher", &NotAvailable, ECryptoTypeAsymCipher, 116),
    CryptoObjectRow("ECDH", &NotAvailable, ECryptoTypeKeyExchange, 115),
    CryptoObjectRow("RsaPublicKey", &Create<CRsaPublicKey>, ECryptoTypePublicKey, 14),
    CryptoObjectRow("RsaPrivateKey", &Create<CRsaPrivateKey>, ECryptoTypePrivateKey, 15),
    CryptoObjectRow("RsaEncryption", CRsa::KOid, &Create<CRsa>, ECryptoTypeAsymCipher, 16),
    CryptoObjectRow("DiffieHellman", &NotAvailable, ECryptoTypeKeyExchange, 84),
};

} // namespace

PTT_CRYPTO_MODULE_EXPORT CCryptoArray* GetCryptoObjectL(const char* aName, TInt aNameLength)
{
    return LookUpCryptoObjectsL(KTable, aName, aNameLength);
}
