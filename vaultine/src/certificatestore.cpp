/*
 * Offers saving, deleting and finding of certificates by wrapping them in adapters and passing the
 * work to iCore, which it shares with the helper templates. Records are named by integer ids, and
 * results are written to the caller's variables only on success. Downloading is separate:
 * ConnectNetwork must succeed first, and a downloaded certificate is handed to the caller without
 * being saved.
 */
#include "vaultine/certificatestore.h"

#include "kvcommon/errors.h"
#include "kvcommon/leave.h"
#include "objectfields.h"
#include "storeops.h"
#include "vaultine/errors.h"

namespace {

constexpr TInt32 KNetworkObjectId = 40;
// These are positions in the certificate adapter's column table and must change together with it.
constexpr TInt KSerialColumn = 1;
constexpr TInt KIssuerColumn = 5;
constexpr TInt KSubjectColumn = 8;

} // namespace

CCertificateStore* CCertificateStore::NewL(MCryptoHost* aHost)
{
    return NewL(aHost, &CCache::SystemSeconds);
}

CCertificateStore* CCertificateStore::NewL(MCryptoHost* aHost, CCache::TClock aClock)
{
    // The prototype is released when this function returns, so nothing may keep a reference to it
    // after the constructor.
    THeldPtr<IDataAdapter> prototype(
        CreateDataAdapter(CCertificateDataAdapter::KTableName, aHost));
    return new CCertificateStore(aHost, *prototype, aClock);
}

CCertificateStore::CCertificateStore(MCryptoHost* aHost, IDataAdapter& aPrototype,
                                     CCache::TClock aClock)
    : iCore(aHost, aPrototype, aClock)
{
}

CCertificateStore::~CCertificateStore()
{
    if (iNetwork != nullptr)
        iNetwork->Release();
}

// Calling it again once connected does nothing and gives KErrNone.
TInt CCertificateStore::ConnectNetwork()
{
    if (iNetwork != nullptr)
        return KErrNone;
    if (iCore.Host() == nullptr)
        return KErrStorageSeek;
    THeldPtr<CBaseCryptoObject> object(
        iCore.Host()->CreateObjectL(KNetworkObjectId, ECryptoTypeNetwork));
    // The cast also turns a null object into null, so a host that gives nothing and one that gives
    // another kind of object end in the same error.
    auto* network = dynamic_cast<CBaseNetwork*>(object.get());
    if (network == nullptr)
        return KErrStorageSeek;
    // Given up only after the cast has succeeded, so an object of the wrong kind is still released
    // by its holder, and the right one has iNetwork as its single owner.
    object.release();
    iNetwork = network;
    return KErrNone;
}

// Without a network object the name is dropped, not remembered, so call this after ConnectNetwork.
void CCertificateStore::SetProxy(const char* aProxyName)
{
    if (iNetwork != nullptr)
        iNetwork->SetProxyName(aProxyName);
}

// On success the caller owns aCertificate; on an error it is left unchanged.
TInt CCertificateStore::DownloadL(const char* aUrl, CBaseCertificate*& aCertificate)
{
    if (iNetwork == nullptr)
        return KErrStorageSeek;
    THeldPtr<CBufData> bytes(CBufData::NewL(0));
    if (const TInt error = iNetwork->DownloadToStreamL(aUrl, *bytes, true, nullptr);
        error != KErrNone)
        return error;
    TReleased<CBaseCertificate> certificate;
    if (const TInt error =
            ParseOutsideObjectL(iCore.Host(), bytes->Ptr(), bytes->Length(), certificate);
        error != KErrNone)
        return error;
    aCertificate = certificate.release();
    return KErrNone;
}

TInt CCertificateStore::Get(TInt aId, CBaseCertificate*& aCertificate)
{
    return GetCopyL<CCertificateDataAdapter>(iCore, aId, aCertificate);
}

TInt CCertificateStore::ListIds(CVector<TInt>*& aIds)
{
    CVector<TFieldValue>* raw = nullptr;
    if (const TInt error = iCore.ListKeys(raw); error != KErrNone)
        return error;
    // The key list and its values are released on every way out, also when creating the id vector
    // fails.
    TKeyListPtr keys(raw, TReleaseKeys{iCore.KeyType()});
    // The new elements hold no values yet; the loop sets each one. The caller owns the finished
    // vector.
    THeldPtr<CVector<TInt>> ids(CVector<TInt>::NewL(keys->Count(), 1));
    for (TInt i = 0; i < keys->Count(); ++i)
        ids->Set(i, FieldInt(*keys->At(i)));
    aIds = ids.release();
    return KErrNone;
}

TInt CCertificateStore::Save(CBaseCertificate& aCertificate, TInt& aId)
{
    return SaveCopyL<CCertificateDataAdapter>(iCore, aCertificate, aId);
}

TInt CCertificateStore::Delete(CBaseCertificate& aCertificate)
{
    // A copy is passed on, so the caller's certificate remains its own.
    return DeleteObjectL<CCertificateDataAdapter>(iCore, aCertificate.CopyL());
}

TInt CCertificateStore::DeleteById(TInt aId)
{
    return DeleteByIdL<CCertificateDataAdapter, CBaseCertificate>(iCore, aId);
}

// DER that does not parse makes this leave, while a failed search returns its error code. The
// adapter found is not released here; only its id is taken.
TInt CCertificateStore::FindEqualDer(const CKVString& aDer, TInt& aId)
{
    THeldPtr<CCertificateDataAdapter> adapter(
        CCertificateDataAdapter::NewFromDerL(aDer, iCore.Host()));
    IDataAdapter* found = nullptr;
    if (const TInt error = iCore.FindEqual(*adapter, found); error != KErrNone)
        return error;
    aId = AdapterIdL(*found);
    return KErrNone;
}

TInt CCertificateStore::FindByDigest(const CKVString& aDigest, TInt aKind, TInt& aId)
{
    // A kind without a digest column gives a negative index, reported as not found.
    const TInt column = DigestColumn(iCore, aKind);
    if (column < 0)
        return KErrNotFound;
    return FindFirstIdL(iCore, {{column, &aDigest}}, aId);
}

// Both values are needed, since a serial number is unique only among the certificates of one
// issuer.
TInt CCertificateStore::FindByIssuerSerial(const CKVString& aIssuer, const CKVString& aSerial,
                                           TInt& aId)
{
    return FindFirstIdL(iCore, {{KIssuerColumn, &aIssuer}, {KSerialColumn, &aSerial}}, aId);
}

// Several certificates can share a subject, so this gives a list where the finders above give one
// id; failure is reported through aError.
CVector<TInt>* CCertificateStore::ListBySubjectL(const CKVString& aSubject, TInt* aError)
{
    return ListFoundIdsL(iCore, {KSubjectColumn, &aSubject}, -1, aError);
}
