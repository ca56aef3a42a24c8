/*
 * Finds, saves and checks certificates for the host. Lookups and saves go to a data storage object
 * opened on first use, while the authority comes from the security session. VerifyCertificateL and
 * CertificationPathL both rest on CheckL, which gathers issuers and CRLs from the storage and lets
 * OpenSSL judge the path. Only the authority is put in as an anchor; stored certificates are mere
 * candidates for the links between, so saving one does not make it trusted. UseKeyObjectL must run
 * before the own certificate can be found among the reserved ones.
 */
#include "certstorage.h"

#include <openssl/err.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <sys/stat.h>

#include <cerrno>
#include <ctime>

#include "common/cms.h"
#include "common/der.h"
#include "common/names.h"
#include "common/released.h"
#include "common/storefile.h"
#include "common/timeseconds.h"
#include "cryptoapi/errors.h"
#include "cryptoapi/securityerrors.h"
#include "cryptoapi/securitysession.h"
#include "kvcommon/leave.h"
#include "kvcommon/utfconv.h"
#include "offmsg/keys.h"
#include "vaultine/datastorage.h"

namespace {

constexpr TInt KModeSignature = 1;
// Issuers followed up from a certificate before the search gives up.
constexpr int KMaxDepth = 8;
constexpr TInt KMaxSessionChain = 8;

// The stack's deleter also frees the certificates in it, because CheckL hands its issuers over to
// the stack.
struct TFree
{
    void operator()(X509_STORE* aStore) const noexcept { X509_STORE_free(aStore); }
    void operator()(X509_STORE_CTX* aCtx) const noexcept { X509_STORE_CTX_free(aCtx); }
    void operator()(STACK_OF(X509) * aStack) const noexcept { sk_X509_pop_free(aStack, X509_free); }
    void operator()(X509_CRL* aCrl) const noexcept { X509_CRL_free(aCrl); }
};
template <typename T>
using TOwn = std::unique_ptr<T, TFree>;

template <typename T>
struct TVectorRelease
{
    void operator()(CVector<T>* aVector) const noexcept { aVector->Release(); }
};

// Owns its certificates and releases them when it is itself released. At only lends one, and gives
// null for an index out of range.
class CCertChain final : public MCertChain
{
public:
    void Release() override { delete this; }
    ~CCertChain() override
    {
        for (CBaseCertificate* cert : iCerts)
            cert->Release();
    }
    TInt Count() const override { return TInt(iCerts.size()); }
    const CBaseCertificate* At(TInt aIndex) const override
    {
        return aIndex >= 0 && aIndex < Count() ? iCerts[std::size_t(aIndex)] : nullptr;
    }

    std::vector<CBaseCertificate*> iCerts;
};

// A CRL's dates share the codes of a certificate's, so ECertExpired can also mean that the CRL is
// out of date. A reason not listed, such as an issuer that is no CA, becomes ECertUntrusted.
TInt ResultOf(int aError)
{
    switch (aError) {
    case X509_V_OK:
        return ECertValid;
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CRL_HAS_EXPIRED:
        return ECertExpired;
    case X509_V_ERR_CERT_NOT_YET_VALID:
    case X509_V_ERR_CRL_NOT_YET_VALID:
        return ECertNotYetValid;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        return ECertIssuerUnknown;
    case X509_V_ERR_UNABLE_TO_GET_CRL:
        return ECertCrlMissing;
    case X509_V_ERR_CERT_REVOKED:
        return ECertRevoked;
    case X509_V_ERR_CERT_SIGNATURE_FAILURE:
    case X509_V_ERR_CRL_SIGNATURE_FAILURE:
    case X509_V_ERR_UNABLE_TO_DECRYPT_CERT_SIGNATURE:
    case X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY:
        return ECertBadSignature;
    default:
        return ECertUntrusted;
    }
}

// Lets callers pass null when they do not want the error.
TInt Answer(TInt aError, TInt* aOut)
{
    if (aOut != nullptr)
        *aOut = aError;
    return aError;
}

} // namespace

CBaseCryptoObject* CCertStorage::NewL(MCryptoHost* aHost)
{
    THeldPtr<CCertStorage> self(new CCertStorage(aHost));
    self->SetType(ECryptoTypeCertificateStorage);
    return NamedL(self.release(), KNameCertStorage, sizeof KNameCertStorage);
}

void CCertStorage::Release()
{
    delete this;
}

CCertStorage::~CCertStorage()
{
    if (iStorage != nullptr)
        iStorage->Release();
}

// Failure to get a storage object is not remembered: iStorage stays null and the next call asks
// the host again.
CBaseDataStorage* CCertStorage::StorageL()
{
    if (iStorage != nullptr || Host() == nullptr)
        return iStorage;
    // Holds the object until its file storage is open, so a leave on the way gives it back instead
    // of losing it.
    TReleased<CBaseCryptoObject> object(
        Host()->CreateObjectL(KDataStorageObjectId, ECryptoTypeDataStorage));
    auto* storage = dynamic_cast<CBaseDataStorage*>(object.get());
    if (storage == nullptr)
        return nullptr;
    const std::string directory = StoreFile::PathL("certificates");
    // EEXIST is the usual answer once the folder has been made.
    if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST)
        User::Leave(KErrSecurityFile);
    // UTF-16 never needs more units than UTF-8 has bytes: two or three bytes become one unit, four
    // become two. count goes in as the room available and comes back as the units written, hence
    // the resize after it.
    std::u16string path(directory.size(), u'\0');
    TInt count = TInt(path.size());
    User::LeaveIfError(Utf8ToUtf16Buf(reinterpret_cast<const TUint8*>(directory.data()),
                                      TInt(directory.size()), path.data(), &count));
    path.resize(std::size_t(count));
    storage->OpenFileStorage(path.c_str(), EStorageFetchAndSave);
    // object and storage are the same object, so ownership passes to iStorage here and the
    // destructor releases it.
    object.release();
    iStorage = storage;
    return iStorage;
}

// Caches the authority after the first success. With no session or no certificate iAuthority stays
// null, so a call made after a later login can still find it.
X509* CCertStorage::AuthorityL()
{
    if (iAuthority || Host() == nullptr)
        return iAuthority.get();
    CBaseCryptoObject* object = Host()->CreateObjectL(101, ECryptoTypeSecuritySession);
    // The session a login registered is the host's and in use: it is read,
    // neither prepared again nor given back.
    TReleased<CBaseCryptoObject> owned(object != nullptr && !object->IsRegistered() ? object
                                                                                    : nullptr);
    auto* session = dynamic_cast<MSessionObject*>(object);
    if (session == nullptr || (!session->IsReady() && session->PrepareL() != KErrNone))
        return nullptr;
    // The chain's last certificate; kept only once it is all read.
    TX509 root;
    // Each certificate read replaces the one before: with entries 0, 1 and 2, root ends as entry 2
    // and the null at 3 stops the loop.
    for (TInt i = 0; i < KMaxSessionChain; ++i) {
        TReleased<CKVString> der(session->SignerCertificateL(i));
        if (!der)
            break;
        if (TX509 cert = Ossl::ParseCertificate(der->Ptr(), std::size_t(der->Length())))
            root = std::move(cert);
    }
    iAuthority = std::move(root);
    return iAuthority.get();
}

// Searches by the DER of the name. Entries that cannot be fetched or parsed are passed over, and
// without a storage the answer is empty.
std::vector<TX509> CCertStorage::BySubjectL(const X509_NAME* aSubject)
{
    std::vector<TX509> found;
    CBaseDataStorage* storage = StorageL();
    if (storage == nullptr)
        return found;
    const TBytes name = DerOfL(i2d_X509_NAME, const_cast<X509_NAME*>(aSubject));
    TInt error = KErrNone;
    std::unique_ptr<CVector<TInt>, TVectorRelease<TInt>> ids(
        storage->ListCertificatesBySubject(name.data(), TInt(name.size()), &error));
    for (TInt i = 0; ids && i < ids->Count(); ++i) {
        CBaseCertificate* stored = nullptr;
        if (storage->GetCertificate(*ids->At(i), stored) != KErrNone || stored == nullptr)
            continue;
        // Gives the stored object back at the end of the round; X509Of made a separate copy, so
        // the result does not depend on it.
        TReleased<CBaseCertificate> held(stored);
        if (TX509 cert = Cms::X509Of(*stored))
            found.push_back(std::move(cert));
    }
    return found;
}

// Collects issuers, then CRLs, then runs OpenSSL's check. Without an authority there is nothing to
// check against, and the answer is ECertNotCheckable. aPath is left alone unless the check holds;
// it then receives the chain from the leaf up to the authority.
TInt CCertStorage::CheckL(X509* aLeaf, const STimeData& aTime, std::vector<TX509>* aPath)
{
    X509* authority = AuthorityL();
    if (authority == nullptr)
        return ECertNotCheckable;
    TOwn<STACK_OF(X509)> untrusted(sk_X509_new_null());
    TOwn<X509_STORE> store(X509_STORE_new());
    if (!untrusted || !store || X509_STORE_add_cert(store.get(), authority) != 1)
        throw std::bad_alloc();
    // The issuers the storage holds, up to the authority.
    X509* current = aLeaf;
    // Climbs one issuer a round. For a leaf issued by A, and A by the authority, round 0 adds A
    // and round 1 stops because A's issuer is the authority. A self-issued certificate also stops
    // it, since the search would find that same certificate again.
    for (int depth = 0; depth < KMaxDepth; ++depth) {
        if (X509_NAME_cmp(X509_get_issuer_name(current), X509_get_subject_name(authority)) == 0 ||
            X509_check_issued(current, current) == X509_V_OK)
            break;
        std::vector<TX509> issuers = BySubjectL(X509_get_issuer_name(current));
        if (issuers.empty())
            break;
        // Several certificates may share a subject, for instance after a renewal, so all are
        // offered and OpenSSL picks the one that fits. release follows a successful push, as the
        // stack then owns the certificate.
        for (TX509& issuer : issuers)
            if (sk_X509_push(untrusted.get(), issuer.get()))
                issuer.release();
        current = sk_X509_value(untrusted.get(), sk_X509_num(untrusted.get()) - 1);
    }
    // The CRLs of the certificate's issuer, when any are kept.
    const TBytes issuer = DerOfL(i2d_X509_NAME, X509_get_issuer_name(aLeaf));
    TReleased<CBufData> issuerData(CBufData::NewFromDataL(issuer.data(), TInt(issuer.size())));
    TInt error = KErrNone;
    CBaseDataStorage* storage = StorageL();
    std::unique_ptr<CVector<TInt>, TVectorRelease<TInt>> crls(
        storage != nullptr ? storage->ListCrlsByIssuerData(*issuerData, &error) : nullptr);
    bool haveCrl = false;
    for (TInt i = 0; crls && i < crls->Count(); ++i) {
        CBaseCrl* stored = nullptr;
        if (storage->GetCrl(*crls->At(i), stored) != KErrNone || stored == nullptr)
            continue;
        TReleased<CBaseCrl> held(stored);
        TReleased<CKVString> der(stored->EncodingL(&error));
        if (!der)
            continue;
        const TUint8* p = der->Ptr();
        TOwn<X509_CRL> crl(d2i_X509_CRL(nullptr, &p, der->Length()));
        // The store takes its own reference, so crl can be freed at the end of the round.
        if (crl && X509_STORE_add_crl(store.get(), crl.get()) == 1)
            haveCrl = true;
    }
    TOwn<X509_STORE_CTX> ctx(X509_STORE_CTX_new());
    if (!ctx || X509_STORE_CTX_init(ctx.get(), store.get(), aLeaf, untrusted.get()) != 1)
        throw std::bad_alloc();
    // Certificate and CRL dates are judged at aTime, not at the present, so something signed
    // earlier can be checked as of its signing.
    X509_STORE_CTX_set_time(ctx.get(), 0, time_t(SecondsOf(aTime)));
    // With this flag a missing CRL is itself an error, so it is set only when one was loaded. It
    // covers the leaf alone, which matches the CRLs gathered above; the flag for the whole chain
    // would also demand those of the higher issuers.
    if (haveCrl)
        X509_STORE_CTX_set_flags(ctx.get(), X509_V_FLAG_CRL_CHECK);
    const bool ok = X509_verify_cert(ctx.get()) == 1;
    const TInt result = ok ? ECertValid : ResultOf(X509_STORE_CTX_get_error(ctx.get()));
    if (ok && aPath != nullptr) {
        STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(ctx.get());
        for (int i = 0; i < sk_X509_num(chain); ++i) {
            X509* cert = sk_X509_value(chain, i);
            // The chain belongs to ctx, so each certificate needs a reference of its own to
            // outlive it. held takes that reference before push_back, which may throw.
            X509_up_ref(cert);
            TX509 held(cert);
            aPath->push_back(std::move(held));
        }
    }
    ERR_clear_error();
    return result;
}

// A miss is not an error: aError is still KErrNone, the result is null, and the callback, if set,
// learns which issuer and serial were wanted. An empty issuer or serial skips the search but still
// reaches the callback.
CBaseCertificate* CCertStorage::FindCertificateL(const CKVString& aIssuer,
                                                 const CKVString& aSerial, TInt* aError)
{
    TInt id = -1;
    CBaseDataStorage* storage = StorageL();
    if (storage != nullptr && aIssuer.Length() > 0 && aSerial.Length() > 0 &&
        storage->FindCertificateByIssuerSerialData(aIssuer, aSerial, id) == KErrNone) {
        CBaseCertificate* cert = nullptr;
        if (storage->GetCertificate(id, cert) == KErrNone && cert != nullptr) {
            Answer(KErrNone, aError);
            return cert;
        }
    }
    Answer(KErrNone, aError);
    if (iCallBack != nullptr)
        iCallBack->OnCertificateL(aIssuer.Ptr(), aIssuer.Length(), aSerial.Ptr(),
                                  aSerial.Length());
    return nullptr;
}

// The verdict is the return value; aError only tells whether the mode was accepted. A null or
// unreadable certificate gives ECertNotCheckable with aError at KErrNone.
TInt CCertStorage::VerifyCertificateL(const CBaseCertificate* aCertificate,
                                      const STimeData& aTime, TInt aMode, TInt* aError)
{
    if (aMode != KModeSignature) {
        Answer(KErrCryptoArgument, aError);
        return ECertNotCheckable;
    }
    Answer(KErrNone, aError);
    if (aCertificate == nullptr)
        return ECertNotCheckable;
    TX509 cert = Cms::X509Of(*aCertificate);
    if (!cert)
        return ECertNotCheckable;
    return CheckL(cert.get(), aTime, nullptr);
}

MCertChain* CCertStorage::CertificationPathL(const CBaseCertificate& aCertificate,
                                             const STimeData& aTime, TInt* aError)
{
    TX509 cert = Cms::X509Of(aCertificate);
    if (!cert) {
        Answer(KErrSecurityMalformed, aError);
        return nullptr;
    }
    std::vector<TX509> path;
    // Each verdict but ECertValid becomes KErrSecurityUntrusted, an expired certificate included;
    // VerifyCertificateL gives the finer reason.
    if (CheckL(cert.get(), aTime, &path) != ECertValid) {
        Answer(KErrSecurityUntrusted, aError);
        return nullptr;
    }
    THeldPtr<CCertChain> chain(new CCertChain());
    // With the room reserved, push_back cannot throw and lose the certificate HostCertificateL has
    // just made. If a later one leaves, chain still releases those it already has.
    chain->iCerts.reserve(path.size());
    for (const TX509& link : path)
        chain->iCerts.push_back(Cms::HostCertificateL(Host(), link.get()));
    Answer(KErrNone, aError);
    return chain.release();
}

// The result is a new host object that the caller owns, not the cached certificate. The own
// certificate is missing until UseKeyObjectL has succeeded, and an unknown id is answered like a
// missing one.
CBaseCertificate* CCertStorage::FindReservedCertificateL(TInt aId, TInt* aError)
{
    X509* cert = aId == EReservedOwnCertificate ? iOwn.get()
                 : aId == EReservedAuthority    ? AuthorityL()
                                                : nullptr;
    if (cert == nullptr) {
        Answer(KErrNotFound, aError);
        return nullptr;
    }
    CBaseCertificate* result = Cms::HostCertificateL(Host(), cert);
    Answer(KErrNone, aError);
    return result;
}

TInt CCertStorage::AddCertificateL(const CBaseCertificate& aCertificate)
{
    CBaseDataStorage* storage = StorageL();
    if (storage == nullptr)
        return KErrSecurityObjectMissing;
    TInt id = -1;
    return storage->SaveCertificate(const_cast<CBaseCertificate&>(aCertificate), id);
}

TInt CCertStorage::UseKeyObjectL(const MKeyObject* aKey, TInt)
{
    const auto* key = dynamic_cast<const CTokenKey*>(aKey);
    if (key == nullptr)
        return KErrCryptoArgument;
    TX509 own;
    {
        // The lock covers just the taking of a reference, so the host and storage calls below run
        // without it.
        const std::lock_guard lock(key->State()->iLock);
        if (!key->State()->iCert)
            return KErrSecurityState;
        X509_up_ref(key->State()->iCert.get());
        own.reset(key->State()->iCert.get());
    }
    TReleased<CBaseCertificate> hostCert(Cms::HostCertificateL(Host(), own.get()));
    TInt id = -1;
    if (CBaseDataStorage* storage = StorageL())
        storage->SaveCertificate(*hostCert, id);
    // Set last, so a leave while the host certificate is made keeps the former own certificate. It
    // is set without a storage too.
    iOwn = std::move(own);
    return KErrNone;
}
