/*
 * Stores, finds and deletes CRLs through a core that keeps a cache in front of the attached
 * back-ends. Calls taking or giving CRL objects go through shared templates that are told to use
 * the CRL adapter; searches by digest or issuer name the adapter's columns by number. Results are
 * mostly ids, which Get turns into an object.
 */
#include "vaultine/crlstore.h"

#include "kvcommon/errors.h"
#include "kvcommon/leave.h"
#include "storeops.h"

namespace {

// These must match the positions of "issuer" and "thisupdate" in the CRL adapter's column table.
constexpr TInt KIssuerColumn = 2;
constexpr TInt KThisUpdateColumn = 3;

} // namespace

CCrlStore* CCrlStore::NewL(MCryptoHost* aHost)
{
    return NewL(aHost, &CCache::SystemSeconds);
}

CCrlStore* CCrlStore::NewL(MCryptoHost* aHost, CCache::TClock aClock)
{
    // Needed only while the core is built, which takes the table name and key column from it.
    THeldPtr<IDataAdapter> prototype(CreateDataAdapter(CCRLDataAdapter::KTableName, aHost));
    return new CCrlStore(aHost, *prototype, aClock);
}

CCrlStore::CCrlStore(MCryptoHost* aHost, IDataAdapter& aPrototype, CCache::TClock aClock)
    : iCore(aHost, aPrototype, aClock)
{
}

CCrlStore::~CCrlStore() = default;

TInt CCrlStore::Get(TInt aId, CBaseCrl*& aCrl)
{
    return GetCopyL<CCRLDataAdapter>(iCore, aId, aCrl);
}

TInt CCrlStore::Save(CBaseCrl& aCrl, TInt& aId)
{
    return SaveCopyL<CCRLDataAdapter>(iCore, aCrl, aId);
}

TInt CCrlStore::Delete(CBaseCrl& aCrl)
{
    return DeleteObjectL<CCRLDataAdapter>(iCore, aCrl.CopyL());
}

TInt CCrlStore::DeleteById(TInt aId)
{
    return DeleteByIdL<CCRLDataAdapter, CBaseCrl>(iCore, aId);
}

TInt CCrlStore::FindEqualDer(const CKVString& aDer, TInt& aId)
{
    TInt error = KErrNone;
    THeldPtr<CCRLDataAdapter> adapter(CCRLDataAdapter::NewFromDerL(aDer, iCore.Host(), error));
    if (error != KErrNone)
        return error;
    IDataAdapter* found = nullptr;
    if (error = iCore.FindEqual(*adapter, found); error != KErrNone)
        return error;
    // The found adapter stays with the core's cache; only its id is passed on.
    aId = AdapterIdL(*found);
    return KErrNone;
}

TInt CCrlStore::FindByDigest(const CKVString& aDigest, TInt aKind, TInt& aId)
{
    const TInt column = DigestColumn(iCore, aKind);
    // A digest kind without a column here is reported as not found, not as a bad argument.
    if (column < 0)
        return KErrNotFound;
    return FindFirstIdL(iCore, {{column, &aDigest}}, aId);
}

CVector<TInt>* CCrlStore::ListByIssuerL(const CKVString& aIssuer, TInt* aError)
{
    return ListFoundIdsL(iCore, {KIssuerColumn, &aIssuer}, KThisUpdateColumn, aError);
}
