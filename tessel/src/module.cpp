// The module's one export: the table of the objects it offers.
#include "cryptoapi/module.h"
#include "pkcs1schemes.h"
#include "signalg.h"

namespace {

template <typename T>
CBaseCryptoObject* Create(MCryptoHost* aHost)
{
    return T::NewL(aHost);
}

// The ECDSA algorithm keeps its row; until it is built, asking for it gives
// none.
CBaseCryptoObject* NotAvailable(MCryptoHost* /*aHost*/)
{
    return nullptr;
}

// 1.2.840.10045.4.3.2
constexpr TUint8 KEcdsaSha256Oid[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x04, 0x03, 0x02};

const TCryptoObjectRow KTable[] = {
    CryptoObjectRow("RSASSA-PKCS1-v1_5", &Create<C_RSASSA_PKCS1_v1_5>, ECryptoTypeSignEnScheme, 17),
    CryptoObjectRow("RSAES_PKCS1_V1_5", &Create<C_RSAES_PKCS1_V1_5>, ECryptoTypeSignEnScheme, 18),
    CryptoObjectRow("AlgSha1WithRSA", CSignAlgSha1WithRSA::KOid, &Create<CSignAlgSha1WithRSA>,
                    ECryptoTypeSignatureAlgorithm, 77),
    CryptoObjectRow("AlgSha256WithECDSA", KEcdsaSha256Oid, &NotAvailable,
                    ECryptoTypeSignatureAlgorithm, 117),
    CryptoObjectRow("AlgSha256WithRSA", CSignAlgSha256WithRSA::KOid,
                    &Create<CSignAlgSha256WithRSA>, ECryptoTypeSignatureAlgorithm, 78),
};

} // namespace

PTT_CRYPTO_MODULE_EXPORT CCryptoArray* GetCryptoObjectL(const char* aName, TInt aNameLength)
{
    return LookUpCryptoObjectsL(KTable, aName, aNameLength);
}
