// The CRL store: CRLs kept by the back-ends the storage object attaches,
// with a cache in front.
#pragma once

#include "cryptoapi/crl.h"
#include "kvcommon/kvbase.h"
#include "kvcommon/kvstring.h"
#include "vaultine/datastore.h"

class CCrlStore final : public CKVBase
{
public:
    static CCrlStore* NewL(MCryptoHost* aHost);
    // The same with the cache's clock given, for tests.
    static CCrlStore* NewL(MCryptoHost* aHost, CCache::TClock aClock);
    ~CCrlStore() override;
    void Release() override { delete this; }

    CDataStore& Core() noexcept { return iCore; }

    // As the certificate store's operations of the same names.
    TInt Get(TInt aId, CBaseCrl*& aCrl);
    TInt Save(CBaseCrl& aCrl, TInt& aId);
    TInt Delete(CBaseCrl& aCrl);
    TInt DeleteById(TInt aId);
    // Returns the parse error when aDer does not parse.
    TInt FindEqualDer(const CKVString& aDer, TInt& aId);
    // aKind as CCertificateStore::TDigestKind.
    TInt FindByDigest(const CKVString& aDigest, TInt aKind, TInt& aId);
    // The ids of the CRLs of that issuer, in this-update order where the
    // back-end orders (SQL does, the record file keeps file order).
    CVector<TInt>* ListByIssuerL(const CKVString& aIssuer, TInt* aError);

private:
    CCrlStore(MCryptoHost* aHost, IDataAdapter& aPrototype, CCache::TClock aClock);

    CDataStore iCore;
};
