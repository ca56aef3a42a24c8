// The certificate store: certificates kept by the back-ends the storage
// object attaches, with a cache in front, and the network object through
// which certificates are downloaded.
#pragma once

#include "cryptoapi/certificate.h"
#include "cryptoapi/network.h"
#include "kvcommon/kvbase.h"
#include "kvcommon/kvstring.h"
#include "vaultine/datastore.h"

class CCertificateStore final : public CKVBase
{
public:
    // The digest kinds of FindByDigest.
    enum TDigestKind : TInt
    {
        EDigestKindSha1 = 1,
        EDigestKindSha256,
        EDigestKindSha384,
        EDigestKindSha512,
        EDigestKindMd5,
        EDigestKindRipemd160,
    };

    static CCertificateStore* NewL(MCryptoHost* aHost);
    // The same with the cache's clock given, for tests.
    static CCertificateStore* NewL(MCryptoHost* aHost, CCache::TClock aClock);
    // Releases the network object, then the cache.
    ~CCertificateStore() override;
    void Release() override { delete this; }

    // Attach and detach the back-ends.
    CDataStore& Core() noexcept { return iCore; }

    // Asks the host for the network object once; KErrStorageSeek (-115)
    // when it gives none.
    TInt ConnectNetwork();
    TBool HasNetwork() const noexcept { return iNetwork != nullptr; }
    // The network object keeps aProxyName by reference; nothing happens
    // without one.
    void SetProxy(const char* aProxyName);
    // A new certificate, the caller's, parsed from what aUrl answers;
    // -115 without a network object, the network's or the parse error, or
    // KErrNoMemory when the host gives no certificate object.
    TInt DownloadL(const char* aUrl, CBaseCertificate*& aCertificate);

    // A copy of the stored certificate, the caller's; KErrNotFound for a
    // negative id or one nobody holds.
    TInt Get(TInt aId, CBaseCertificate*& aCertificate);
    // A new list, the caller's, with every back-end's ids in order (an id
    // that two back-ends hold comes twice).
    TInt ListIds(CVector<TInt>*& aIds);
    // Stores a copy unless an equal certificate is stored; aId is the id
    // the last back-end gave (-1 with none attached).
    TInt Save(CBaseCertificate& aCertificate, TInt& aId);
    // Removes the stored certificate equal to aCertificate.
    TInt Delete(CBaseCertificate& aCertificate);
    TInt DeleteById(TInt aId);
    // The id of the stored certificate equal to the one aDer encodes;
    // leaves with the parse error when aDer does not parse.
    TInt FindEqualDer(const CKVString& aDer, TInt& aId);
    // aKind is a TDigestKind; the cache first, then the back-ends, whose
    // finds do not enter the cache. KErrNotFound when none matches.
    TInt FindByDigest(const CKVString& aDigest, TInt aKind, TInt& aId);
    TInt FindByIssuerSerial(const CKVString& aIssuer, const CKVString& aSerial, TInt& aId);
    // The ids of the certificates with that subject, as the back-ends find
    // them (the cache is not searched); their last error goes to aError.
    CVector<TInt>* ListBySubjectL(const CKVString& aSubject, TInt* aError);

private:
    CCertificateStore(MCryptoHost* aHost, IDataAdapter& aPrototype, CCache::TClock aClock);

    CDataStore iCore;
    CBaseNetwork* iNetwork = nullptr;
};
