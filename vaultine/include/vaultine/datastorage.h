// The storage object (object id 41, type ECryptoTypeDataStorage): keeps
// certificates and CRLs in a directory of record files and an SQL database,
// with a cache in front, and downloads certificates through the network
// object. Every operation runs in the caller's thread; allocation failures
// leave. Ids are those the back-ends give (-1 while none is attached);
// objects and vectors handed out are the caller's, who releases them.
#pragma once

#include "cryptoapi/certificate.h"
#include "cryptoapi/crl.h"
#include "kvcommon/cryptoobject.h"
#include "kvcommon/kvstring.h"
#include "kvcommon/types.h"
#include "vaultine/errors.h"
#include "vaultine/vector.h"

inline constexpr TInt32 KDataStorageObjectId = 41;
// The host gives no network object.
inline constexpr TInt KErrStorageNoNetwork = KErrStorageSeek;

// Access modes of OpenFileStorage and OpenSqlStorage: the back-end reads,
// writes, or both. Any other mode attaches it to nothing.
enum TStorageAccess : TInt
{
    EStorageFetch = 1,
    EStorageSave = 2,
    EStorageFetchAndSave = 3,
};

class CBaseDataStorage : public CBaseCryptoObject
{
public:
    // Asks the host for the network object once; KErrStorageNoNetwork when
    // it gives none.
    virtual TInt ConnectNetwork() = 0;
    virtual TBool IsNetworkConnected() const = 0;
    // The proxy ("host:port") for later downloads; nothing happens without
    // a network object.
    virtual void SetNetworkProxy(const char* aProxyName) = 0;
    // A certificate parsed from what aUrl answers; it is not stored.
    virtual TInt DownloadCertificate(const char* aUrl, CBaseCertificate*& aCertificate) = 0;
    // A certificate or CRL parsed from a whole DER file, not stored;
    // KErrStorageOpen when the file cannot be opened, else the read or
    // parse error, and then nothing is handed out.
    virtual TInt LoadCertificateFile(const TText16* aPath, CBaseCertificate*& aCertificate) = 0;
    virtual TInt LoadCrlFile(const TText16* aPath, CBaseCrl*& aCrl) = 0;

    // Replaces the record-file back-end over aDirectory (a null path changes
    // nothing).
    virtual void OpenFileStorage(const TText16* aDirectory, TInt aMode) = 0;
    // Replaces the SQL back-end; the texts go to the database object's open
    // (aText1 required). On an open error the new back-end is attached to
    // nothing and the record-file back-end stays.
    virtual TInt OpenSqlStorageW(TInt aMode, const TText16* aText1, const TText16* aText2,
                                 const TText16* aText3) = 0;
    virtual TInt OpenSqlStorage(TInt aMode, const char* aText1, const char* aText2,
                                const char* aText3) = 0;

    // Parses aData, stores the certificate and releases the parsed object.
    virtual TInt AddCertificate(const TUint8* aData, TInt aLength, TInt& aId) = 0;
    // Stores a copy unless an equal certificate is stored; the caller keeps
    // aCertificate.
    virtual TInt SaveCertificate(CBaseCertificate& aCertificate, TInt& aId) = 0;
    virtual TInt DeleteCertificate(CBaseCertificate& aCertificate) = 0;
    virtual TInt DeleteCertificateById(TInt aId) = 0;
    virtual TInt DeleteCrl(CBaseCrl& aCrl) = 0;
    virtual TInt DeleteCrlById(TInt aId) = 0;
    // As AddCertificate; a leave, allocation failures included, becomes the
    // result.
    virtual TInt AddCrl(const TUint8* aData, TInt aLength, TInt& aId) = 0;
    virtual TInt SaveCrl(CBaseCrl& aCrl, TInt& aId) = 0;
    // A copy of the stored object; KErrNotFound for a negative id or one
    // nobody holds.
    virtual TInt GetCertificate(TInt aId, CBaseCertificate*& aCertificate) = 0;
    virtual TInt GetCrl(TInt aId, CBaseCrl*& aCrl) = 0;
    // Every back-end's ids in order: an id two back-ends hold comes twice.
    virtual TInt ListCertificateIds(CVector<TInt>*& aIds) = 0;

    // The id of the stored object equal to the one the DER encodes;
    // KErrNotFound when none is. The certificate finds leave with the parse
    // error of a DER that does not parse; the CRL finds return it.
    virtual TInt FindCertificate(const TUint8* aDer, TInt aLength, TInt& aId) = 0;
    virtual TInt FindCertificateData(const CKVString& aDer, TInt& aId) = 0;
    virtual TInt FindCrl(const TUint8* aDer, TInt aLength, TInt& aId) = 0;
    virtual TInt FindCrlData(const CKVString& aDer, TInt& aId) = 0;
    // aIssuer is the DER name, aSerial the INTEGER's content octets.
    virtual TInt FindCertificateByIssuerSerial(const TUint8* aIssuer, TInt aIssuerLength,
                                               const TUint8* aSerial, TInt aSerialLength,
                                               TInt& aId) = 0;
    virtual TInt FindCertificateByIssuerSerialData(const CKVString& aIssuer,
                                                   const CKVString& aSerial, TInt& aId) = 0;
    // By the digest of the DER: the first cached match, else the first the
    // back-ends find; KErrNotFound when none matches.
    virtual TInt FindCertificateBySha1(const TUint8* aDigest, TInt aLength, TInt& aId) = 0;
    virtual TInt FindCertificateBySha1Data(const CKVString& aDigest, TInt& aId) = 0;
    virtual TInt FindCertificateBySha256(const TUint8* aDigest, TInt aLength, TInt& aId) = 0;
    virtual TInt FindCertificateBySha256Data(const CKVString& aDigest, TInt& aId) = 0;
    virtual TInt FindCertificateBySha384(const TUint8* aDigest, TInt aLength, TInt& aId) = 0;
    virtual TInt FindCertificateBySha384Data(const CKVString& aDigest, TInt& aId) = 0;
    virtual TInt FindCertificateBySha512(const TUint8* aDigest, TInt aLength, TInt& aId) = 0;
    virtual TInt FindCertificateBySha512Data(const CKVString& aDigest, TInt& aId) = 0;
    virtual TInt FindCertificateByMd5(const TUint8* aDigest, TInt aLength, TInt& aId) = 0;
    virtual TInt FindCertificateByMd5Data(const CKVString& aDigest, TInt& aId) = 0;
    virtual TInt FindCertificateByRipemd160(const TUint8* aDigest, TInt aLength, TInt& aId) = 0;
    virtual TInt FindCertificateByRipemd160Data(const CKVString& aDigest, TInt& aId) = 0;
    virtual TInt FindCrlBySha1Data(const CKVString& aDigest, TInt& aId) = 0;
    virtual TInt FindCrlBySha1(const TUint8* aDigest, TInt aLength, TInt& aId) = 0;
    virtual TInt FindCrlBySha256(const TUint8* aDigest, TInt aLength, TInt& aId) = 0;
    virtual TInt FindCrlBySha384(const TUint8* aDigest, TInt aLength, TInt& aId) = 0;
    virtual TInt FindCrlBySha512(const TUint8* aDigest, TInt aLength, TInt& aId) = 0;
    virtual TInt FindCrlByMd5(const TUint8* aDigest, TInt aLength, TInt& aId) = 0;
    virtual TInt FindCrlByRipemd160(const TUint8* aDigest, TInt aLength, TInt& aId) = 0;

    // The ids the back-ends find (the cache is not searched); the search's
    // error goes to aError (when not null) beside what was found.
    virtual CVector<TInt>* ListCertificatesBySubjectData(const CKVString& aSubject,
                                                         TInt* aError) = 0;
    virtual CVector<TInt>* ListCertificatesBySubject(const TUint8* aSubject, TInt aLength,
                                                     TInt* aError) = 0;
    // In this-update order where the back-end orders (SQL does).
    virtual CVector<TInt>* ListCrlsByIssuerData(const CKVString& aIssuer, TInt* aError) = 0;
    // The CRLs whose issuer is the subject of the stored certificate aId;
    // an empty vector, and the error in aError, when it cannot be read.
    virtual CVector<TInt>* ListCrlsOfCertificate(TInt aId, TInt* aError) = 0;

protected:
    using CBaseCryptoObject::CBaseCryptoObject;

    // The name goes with the type: a named object is a storage object.
    void SetStorageNameL(const char* aName, TInt aNameLength)
    {
        SetNameL(aName, aNameLength, nullptr, 0);
        SetType(ECryptoTypeDataStorage);
    }
};
