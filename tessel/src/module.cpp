// The module's one export: the table of the objects it offers.
#include "cryptoapi/module.h"
#include "ecdsasignalg.h"
#include "pkcs1schemes.h"
#include "signalg.h"

namespace {

// Gives each class's NewL the same signature, returning the base pointer, so that one table can
// hold them all. A leave from NewL passes straight through.
template <typename T>
CBaseCryptoObject* Create(MCryptoHost* aHost)
{
    return T::NewL(aHost);
}

// Only the signature algorithms carry an OID; the two encoding schemes are listed without one. The
// 17 of RSASSA-PKCS1-v1_5 is also KRsassaId in signalg.cpp, by which the RSA algorithms ask the
// host for it, so the two must change together.
const TCryptoObjectRow KTable[] = {
    CryptoObjectRow("RSASSA-PKCS1-v1_5", &Create<C_RSASSA_PKCS1_v1_5>, ECryptoTypeSignEnScheme, 17),
    CryptoObjectRow("RSAES_PKCS1_V1_5", &Create<C_RSAES_PKCS1_V1_5>, ECryptoTypeSignEnScheme, 18),
    CryptoObjectRow("AlgSha1WithRSA", CSignAlgSha1WithRSA::KOid, &Create<CSignAlgSha1WithRSA>,
                    ECryptoTypeSignatureAlgorithm, 77),
    CryptoObjectRow("AlgSha256WithECDSA", CSignAlgHash256WithECDSA::KOid,
                    &Create<CSignAlgHash256WithECDSA>,
                    ECryptoTypeSignatureAlgorithm, 117),
    CryptoObjectRow("AlgSha256WithRSA", CSignAlgSha256WithRSA::KOid,
                    &Create<CSignAlgSha256WithRSA>, ECryptoTypeSignatureAlgorithm, 78),
};

} // namespace

PTT_CRYPTO_MODULE_EXPORT CCryptoArray* GetCryptoObjectL(const char* aName, TInt aNameLength)
{
    return LookUpCryptoObjectsL(KTable, aName, aNameLength);
}
