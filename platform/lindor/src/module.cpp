// The module's table: the hash, random, prime, keyed-hash and
// key-derivation objects the other crypto modules ask the host for.
#include "cryptoapi/module.h"
#include "names.h"
#include "objects.h"

namespace {

// A row ties a name to the factory of the object, its type and a number that no other row uses.
// The factories for HMAC, Random, PrimeGenerator and SQLDatabase give NamedL the same name
// constant as their row, so the two must be changed together.
constexpr TCryptoObjectRow KTable[] = {
    CryptoObjectRow(KNameMd5, NewHashL<EMd5>, ECryptoTypeHash, 1),
    CryptoObjectRow(KNameSha1, NewHashL<ESha1>, ECryptoTypeHash, 2),
    CryptoObjectRow(KNameSha256, NewHashL<ESha256>, ECryptoTypeHash, 3),
    CryptoObjectRow(KNameSha384, NewHashL<ESha384>, ECryptoTypeHash, 4),
    CryptoObjectRow(KNameSha512, NewHashL<ESha512>, ECryptoTypeHash, 5),
    CryptoObjectRow(KNameRipemd160, NewHashL<ERipemd160>, ECryptoTypeHash, 6),
    CryptoObjectRow(KNameRandom, NewRandomL, ECryptoTypeRandom, 12),
    CryptoObjectRow(KNamePrimeGenerator, NewPrimeGeneratorL, ECryptoTypePrimeGenerator, 13),
    CryptoObjectRow(KNameCertificate, NewCertificateL, ECryptoTypeCertificate, 22),
    CryptoObjectRow(KNameCrl, NewCrlL, ECryptoTypeCrl, 30),
    CryptoObjectRow(KNameHmac, NewMacL, ECryptoTypeMac, 32),
    CryptoObjectRow(KNamePbkdf2, NewKeyDerivationL, ECryptoTypeKeyDerivation, 35),
    CryptoObjectRow(KNameTimeStampResponse, NewTimeStampResponseL, ECryptoTypeTimeStampResponse,
                    56),
    CryptoObjectRow(KNameSqlDatabase, NewSqlDatabaseL, ECryptoTypeSqlDatabase, 58),
};

} // namespace

// Passes the whole table on with the wanted name and returns the lookup's result unchanged. An
// object becomes reachable by getting a row in the table; nothing changes here.
PTT_CRYPTO_MODULE_EXPORT CCryptoArray* GetCryptoObjectL(const char* aName, TInt aNameLength)
{
    return LookUpCryptoObjectsL(KTable, aName, aNameLength);
}
