/*
 * Keeps one row of secrets per user address in tokens.db and issues X.509 certificates signed with
 * the authority's key. Column and SetColumn do the SQL and take no lock themselves; the public
 * methods hold iLock around them, so that a read and the write that depends on it are one step to
 * other threads. A shared key passes through two columns: NewSharedKey writes it to pending, and
 * ConfirmSharedKey moves it to shared. Certify ends by replacing the partial password, which
 * PartialPassword returns from then on.
 */
#include "tokenkeeper.h"

#include <sys/stat.h>

#include <cstring>
#include <stdexcept>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sqlite3.h>

namespace pttserver {

namespace {

constexpr std::size_t KPartialPasswordLength = 16;
constexpr std::size_t KSharedKeyLength = 32;
// Certify turns this into seconds as a long: 825 * 24 * 3600 = 71,280,000, which fits even a
// 32-bit long.
constexpr long KValidDays = 825;
// The bytes are read as an unsigned number, so a serial is never negative. A first byte of 0x80 or
// more costs one extra zero byte in DER, 17 in all, still within the 20 that X.509 profiles allow.
constexpr int KSerialBytes = 16;

// The free function is a template argument, so the deleter has no state and the pointers below
// stay the size of a raw pointer.
template <typename T, void (*F)(T*)>
struct TFree
{
    void operator()(T* aObject) const noexcept { F(aObject); }
};
using TX509 = std::unique_ptr<X509, TFree<X509, X509_free>>;
using TReq = std::unique_ptr<X509_REQ, TFree<X509_REQ, X509_REQ_free>>;
using TKey = std::unique_ptr<EVP_PKEY, TFree<EVP_PKEY, EVP_PKEY_free>>;
using TName = std::unique_ptr<X509_NAME, TFree<X509_NAME, X509_NAME_free>>;

std::string Random(std::size_t aLength)
{
    std::string bytes(aLength, '\0');
    // The string still holds zeros at this point; without the check a failure would hand them out
    // as a secret.
    if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), int(aLength)) != 1)
        throw std::runtime_error("no random bytes");
    return bytes;
}

// The text of the first entry of aNid in aName, or nothing.
std::optional<std::string> Entry(X509_NAME* aName, int aNid)
{
    const int index = X509_NAME_get_index_by_NID(aName, aNid, -1);
    // The second search starts after the first hit. A name with two entries of the kind gives
    // nothing, so no choice between them is ever made.
    if (index < 0 || X509_NAME_get_index_by_NID(aName, aNid, index) >= 0)
        return std::nullopt;
    unsigned char* text = nullptr;
    // OpenSSL converts the entry from its own string type and allocates the result, which has to
    // go back through OPENSSL_free.
    const int length =
        ASN1_STRING_to_UTF8(&text, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(aName, index)));
    if (length < 0)
        return std::nullopt;
    // Built from the length, not up to a terminator, so a zero byte inside the text stays and
    // makes the comparison in Certify fail.
    std::string value(reinterpret_cast<char*>(text), std::size_t(length));
    OPENSSL_free(text);
    return value;
}

// Appends one extension, given in OpenSSL's configuration syntax, where a leading "critical," sets
// the critical flag. There is no configuration database behind the context, so aValue cannot refer
// to a section of one.
bool AddExtension(X509* aCert, X509* aIssuer, int aNid, const std::string& aValue)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, aIssuer, aCert, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, aNid, aValue.c_str());
    if (extension == nullptr)
        return false;
    const bool added = X509_add_ext(aCert, extension, -1) == 1;
    // X509_add_ext stores a copy, so the extension is freed whether or not it was added.
    X509_EXTENSION_free(extension);
    return added;
}

} // namespace

// The constructor stores this only after checking the two as a pair, so a non-null iAuthority has
// both members set.
struct TTokenKeeper::TAuthority
{
    TX509 iCertificate;
    TKey iKey;
};

TTokenKeeper::TTokenKeeper(const TConfig& aConfig)
{
    const std::string path = (aConfig.iData / "tokens.db").string();
    if (sqlite3_open(path.c_str(), &iDb) != SQLITE_OK) {
        // SQLite can hand back a handle even when the open fails, and it still has to be closed.
        sqlite3_close(iDb);
        throw std::runtime_error("token store " + path + " cannot be opened");
    }
    // Partial passwords and shared keys are secrets: the owner only.
    ::chmod(path.c_str(), 0600);
    // The file's mode is set before this switch to WAL because SQLite creates the -wal and -shm
    // files with the database file's permissions.
    if (sqlite3_exec(iDb,
                     "PRAGMA journal_mode=WAL;"
                     "CREATE TABLE IF NOT EXISTS tokens (address TEXT PRIMARY KEY, "
                     "partial BLOB, shared BLOB, pending BLOB)",
                     nullptr, nullptr, nullptr) != SQLITE_OK)
        throw std::runtime_error("token store " + path + ": " + sqlite3_errmsg(iDb));
    // Without a configured key iAuthority stays null: Certify refuses every request, while partial
    // passwords and shared keys work as usual.
    if (aConfig.iAuthorityKey.empty())
        return;
    auto authority = std::make_unique<TAuthority>();
    if (FILE* file = std::fopen(aConfig.iAuthority.c_str(), "r")) {
        authority->iCertificate.reset(PEM_read_X509(file, nullptr, nullptr, nullptr));
        std::fclose(file);
    }
    if (FILE* file = std::fopen(aConfig.iAuthorityKey.c_str(), "r")) {
        authority->iKey.reset(PEM_read_PrivateKey(file, nullptr, nullptr, nullptr));
        std::fclose(file);
    }
    // A file that is missing or does not parse leaves its pointer null, so those cases end here
    // too, before the pair is compared.
    if (!authority->iCertificate || !authority->iKey ||
        X509_check_private_key(authority->iCertificate.get(), authority->iKey.get()) != 1)
        throw std::runtime_error("the authority's certificate and key do not match");
    iAuthority = std::move(authority);
}

TTokenKeeper::~TTokenKeeper()
{
    sqlite3_close(iDb);
}

// A column name cannot be a bound parameter, so it is pasted into the SQL; callers must pass
// literals only. A missing row, a NULL and an empty blob all come back as an empty string, which
// callers take as "not set".
std::string TTokenKeeper::Column(const std::string& aAddress, const char* aColumn)
{
    const std::string sql = std::string("SELECT ") + aColumn + " FROM tokens WHERE address = ?";
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(iDb, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(iDb));
    sqlite3_bind_text(statement, 1, aAddress.c_str(), int(aAddress.size()), SQLITE_TRANSIENT);
    std::string value;
    if (sqlite3_step(statement) == SQLITE_ROW) {
        // The pointer is null for an empty blob as well as for NULL, and it is valid only until
        // the finalize, hence the copy.
        const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement, 0));
        value.assign(bytes != nullptr ? bytes : "", std::size_t(sqlite3_column_bytes(statement, 0)));
    }
    sqlite3_finalize(statement);
    return value;
}

// Inserts the row or updates just the one column, so writing pending leaves partial and shared as
// they were. INSERT OR REPLACE would reset them to NULL.
void TTokenKeeper::SetColumn(const std::string& aAddress, const char* aColumn,
                             const std::string& aValue)
{
    const std::string sql = std::string("INSERT INTO tokens (address, ") + aColumn +
                            ") VALUES (?1, ?2) ON CONFLICT(address) DO UPDATE SET " + aColumn +
                            " = ?2";
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(iDb, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(iDb));
    sqlite3_bind_text(statement, 1, aAddress.c_str(), int(aAddress.size()), SQLITE_TRANSIENT);
    sqlite3_bind_blob(statement, 2, aValue.data(), int(aValue.size()), SQLITE_TRANSIENT);
    // The result is kept until the statement is finalized, so the throw below does not leak it.
    const int result = sqlite3_step(statement);
    sqlite3_finalize(statement);
    if (result != SQLITE_DONE)
        throw std::runtime_error(sqlite3_errmsg(iDb));
}

std::string TTokenKeeper::PartialPassword(const std::string& aAddress)
{
    // One lock covers the look-up and the write; otherwise two first calls for an address could
    // each return a different password, with only one of them stored.
    const std::lock_guard lock(iLock);
    std::string partial = Column(aAddress, "partial");
    if (partial.empty()) {
        partial = Random(KPartialPasswordLength);
        SetColumn(aAddress, "partial", partial);
    }
    return partial;
}

// Every check on the request comes before any building, and the store is written last, so a
// refused request leaves the current partial password valid.
std::optional<std::string> TTokenKeeper::Certify(const TUser& aUser, const std::string& aRequest)
{
    if (!iAuthority)
        return std::nullopt;
    const auto* bytes = reinterpret_cast<const unsigned char*>(aRequest.data());
    TReq request(d2i_X509_REQ(nullptr, &bytes, long(aRequest.size())));
    // The parser moves bytes past what it consumed. If 302 bytes arrive and the request ends after
    // 300, the pointer stops two short of the end and the request is refused.
    if (!request || bytes != reinterpret_cast<const unsigned char*>(aRequest.data()) + aRequest.size())
        return std::nullopt;
    // The key belongs to the request and must not be freed here.
    EVP_PKEY* key = X509_REQ_get0_pubkey(request.get());
    // The key must be the one that signed, and fit for key agreement.
    if (key == nullptr || EVP_PKEY_base_id(key) != EVP_PKEY_EC ||
        X509_REQ_verify(request.get(), key) != 1)
        return std::nullopt;
    X509_NAME* subject = X509_REQ_get_subject_name(request.get());
    const auto name = Entry(subject, NID_commonName);
    const auto address = Entry(subject, NID_pkcs9_emailAddress);
    // Only the request's address goes through LowerAscii, so iAddress must already be in that form
    // to match. The name must match exactly.
    if (!name || !address || LowerAscii(*address) != aUser.iAddress || *name != aUser.iName)
        return std::nullopt;

    TX509 certificate(X509_new());
    // The subject is built anew from the two checked values; other entries and any extensions the
    // request asks for do not reach the certificate.
    TName issued(X509_NAME_new());
    const std::string serial = Random(KSerialBytes);
    BIGNUM* number = BN_bin2bn(reinterpret_cast<const unsigned char*>(serial.data()), KSerialBytes,
                               nullptr);
    // Version numbers count from zero, so 2 means X.509 v3, which extensions require.
    bool built = certificate && issued && number && X509_set_version(certificate.get(), 2) == 1 &&
                 BN_to_ASN1_INTEGER(number, X509_get_serialNumber(certificate.get())) != nullptr;
    // The certificate has its own copy of the number by now; BN_free accepts null.
    BN_free(number);
    // The chain stops at the first step that fails. Signing must stay last, because the signature
    // covers everything set before it; X509_sign returns the signature's size, hence the test for
    // more than zero.
    built = built &&
            X509_NAME_add_entry_by_NID(issued.get(), NID_commonName, MBSTRING_UTF8,
                                       reinterpret_cast<const unsigned char*>(name->c_str()), -1,
                                       -1, 0) == 1 &&
            X509_NAME_add_entry_by_NID(issued.get(), NID_pkcs9_emailAddress, MBSTRING_ASC,
                                       reinterpret_cast<const unsigned char*>(
                                           aUser.iAddress.c_str()),
                                       -1, -1, 0) == 1 &&
            X509_set_subject_name(certificate.get(), issued.get()) == 1 &&
            X509_set_issuer_name(certificate.get(),
                                 X509_get_subject_name(iAuthority->iCertificate.get())) == 1 &&
            X509_gmtime_adj(X509_getm_notBefore(certificate.get()), 0) != nullptr &&
            X509_gmtime_adj(X509_getm_notAfter(certificate.get()), KValidDays * 24 * 3600) !=
                nullptr &&
            X509_set_pubkey(certificate.get(), key) == 1 &&
            AddExtension(certificate.get(), iAuthority->iCertificate.get(),
                         NID_basic_constraints, "critical,CA:FALSE") &&
            AddExtension(certificate.get(), iAuthority->iCertificate.get(), NID_key_usage,
                         "critical,digitalSignature,nonRepudiation,keyAgreement") &&
            AddExtension(certificate.get(), iAuthority->iCertificate.get(), NID_ext_key_usage,
                         "emailProtection") &&
            AddExtension(certificate.get(), iAuthority->iCertificate.get(),
                         NID_subject_alt_name, "email:" + aUser.iAddress) &&
            X509_sign(certificate.get(), iAuthority->iKey.get(), EVP_sha256()) > 0;
    if (!built)
        return std::nullopt;
    // With a null output this call only measures. The second call writes and moves its pointer on,
    // so it gets a separate one.
    const int length = i2d_X509(certificate.get(), nullptr);
    if (length <= 0)
        return std::nullopt;
    std::string der(std::size_t(length), '\0');
    auto* out = reinterpret_cast<unsigned char*>(der.data());
    i2d_X509(certificate.get(), &out);
    // Building needs no lock, since iAuthority does not change after construction; only the store
    // does.
    const std::lock_guard lock(iLock);
    // A new key pair makes a new token, with a partial password of its own.
    SetColumn(aUser.iAddress, "partial", Random(KPartialPasswordLength));
    return der;
}

// A second call before the confirmation overwrites the pending key, so only the latest can be
// confirmed. The shared key in force is not touched.
std::string TTokenKeeper::NewSharedKey(const std::string& aAddress)
{
    const std::lock_guard lock(iLock);
    std::string key = Random(KSharedKeyLength);
    SetColumn(aAddress, "pending", key);
    return key;
}

bool TTokenKeeper::ConfirmSharedKey(const std::string& aAddress)
{
    const std::lock_guard lock(iLock);
    const std::string pending = Column(aAddress, "pending");
    if (pending.empty())
        return false;
    // The shared key is written before pending is cleared, so a failure in between leaves the
    // pending key there to be confirmed again. Once cleared, a repeated confirmation returns
    // false.
    SetColumn(aAddress, "shared", pending);
    SetColumn(aAddress, "pending", std::string());
    return true;
}

} // namespace pttserver
