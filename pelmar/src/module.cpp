// The module's one export: the table of the objects it offers.
#include "cryptoapi/module.h"
#include "diffiehellman.h"
#include "eccipher.h"
#include "ecdh.h"
#include "rsa.h"
#include "rsakeys.h"

namespace {

// Gives each class in the table one common function type, so a row can hold a plain pointer to its
// creator; T needs a static NewL that takes the host and returns a pointer convertible to
// CBaseCryptoObject*.
template <typename T>
CBaseCryptoObject* Create(MCryptoHost* aHost)
{
    return T::NewL(aHost);
}

// A new class needs a row here, as the export hands only this table to the lookup. RsaEncryption
// alone also passes CRsa::KOid.
const TCryptoObjectRow KTable[] = {
    CryptoObjectRow("ECPrivateKey", &Create<CECPrivateKey>, ECryptoTypePrivateKey, 119),
    CryptoObjectRow("ECPublicKey", &Create<CECPublicKey>, ECryptoTypePublicKey, 118),
    CryptoObjectRow("ECCipher", &Create<CECCipher>, ECryptoTypeAsymCipher, 116),
    CryptoObjectRow("ECDH", &Create<CECDH>, ECryptoTypeKeyExchange, 115),
    CryptoObjectRow("RsaPublicKey", &Create<CRsaPublicKey>, ECryptoTypePublicKey, 14),
    CryptoObjectRow("RsaPrivateKey", &Create<CRsaPrivateKey>, ECryptoTypePrivateKey, 15),
    CryptoObjectRow("RsaEncryption", CRsa::KOid, &Create<CRsa>, ECryptoTypeAsymCipher, 16),
    CryptoObjectRow("DiffieHellman", &Create<CDiffieHellman>, ECryptoTypeKeyExchange, 84),
};

} // namespace

// Checks nothing itself: what a null or unknown name gives is decided by the lookup.
PTT_CRYPTO_MODULE_EXPORT CCryptoArray* GetCryptoObjectL(const char* aName, TInt aNameLength)
{
    return LookUpCryptoObjectsL(KTable, aName, aNameLength);
}
