// The storage object: a certificate store and a CRL store over at most one
// record-file back-end and one SQL back-end.
#pragma once

#include <memory>
#include <string>

#include "vaultine/certificatestore.h"
#include "vaultine/crlstore.h"
#include "vaultine/datastorage.h"
#include "vaultine/fileoperator.h"
#include "vaultine/sqloperator.h"

// Serves certificates and CRLs by integer id, encoding, digest or issuer through two stores that
// share the attached back-ends. NewL gives an object with no back-end; opening file or SQL storage
// makes one, and AttachL enters it in both stores' lists as the mode asks. The stores only point
// to the back-ends, which this object owns, so a back-end has to leave the lists before it is
// freed.
class CImplDataStorage final : public CBaseDataStorage
{
public:
    // The factory of the module's table row: both stores, no back-end.
    static CBaseCryptoObject* NewL(MCryptoHost* aHost);
    // The stores go first, then the back-ends they point to.
    ~CImplDataStorage() override;
    // The object is freed inside this module, where NewL made it, so a holder elsewhere must call
    // this rather than delete the pointer, and must not touch the object afterwards.
    void Release() override { delete this; }

    TInt ConnectNetwork() override;
    TBool IsNetworkConnected() const override;
    void SetNetworkProxy(const char* aProxyName) override;
    TInt DownloadCertificate(const char* aUrl, CBaseCertificate*& aCertificate) override;
    TInt LoadCertificateFile(const TText16* aPath, CBaseCertificate*& aCertificate) override;
    TInt LoadCrlFile(const TText16* aPath, CBaseCrl*& aCrl) override;

    // Unlike the SQL openers this returns no code, so a caller cannot tell from a result whether
    // the storage opened.
    void OpenFileStorage(const TText16* aDirectory, TInt aMode) override;
    TInt OpenSqlStorageW(TInt aMode, const TText16* aText1, const TText16* aText2,
                         const TText16* aText3) override;
    TInt OpenSqlStorage(TInt aMode, const char* aText1, const char* aText2,
                        const char* aText3) override;

    // Takes encoded bytes where SaveCertificate takes a parsed object; both report the id through
    // aId and keep the return value for the error.
    TInt AddCertificate(const TUint8* aData, TInt aLength, TInt& aId) override;
    TInt SaveCertificate(CBaseCertificate& aCertificate, TInt& aId) override;
    TInt DeleteCertificate(CBaseCertificate& aCertificate) override;
    TInt DeleteCertificateById(TInt aId) override;
    TInt DeleteCrl(CBaseCrl& aCrl) override;
    TInt DeleteCrlById(TInt aId) override;
    TInt AddCrl(const TUint8* aData, TInt aLength, TInt& aId) override;
    TInt SaveCrl(CBaseCrl& aCrl, TInt& aId) override;
    TInt GetCertificate(TInt aId, CBaseCertificate*& aCertificate) override;
    TInt GetCrl(TInt aId, CBaseCrl*& aCrl) override;
    TInt ListCertificateIds(CVector<TInt>*& aIds) override;

    TInt FindCertificate(const TUint8* aDer, TInt aLength, TInt& aId) override;
    TInt FindCertificateData(const CKVString& aDer, TInt& aId) override;
    TInt FindCrl(const TUint8* aDer, TInt aLength, TInt& aId) override;
    TInt FindCrlData(const CKVString& aDer, TInt& aId) override;
    // A serial number is unique only within its issuer, so the lookup needs both values.
    TInt FindCertificateByIssuerSerial(const TUint8* aIssuer, TInt aIssuerLength,
                                       const TUint8* aSerial, TInt aSerialLength,
                                       TInt& aId) override;
    TInt FindCertificateByIssuerSerialData(const CKVString& aIssuer, const CKVString& aSerial,
                                           TInt& aId) override;
    TInt FindCertificateBySha1(const TUint8* aDigest, TInt aLength, TInt& aId) override;
    TInt FindCertificateBySha1Data(const CKVString& aDigest, TInt& aId) override;
    TInt FindCertificateBySha256(const TUint8* aDigest, TInt aLength, TInt& aId) override;
    TInt FindCertificateBySha256Data(const CKVString& aDigest, TInt& aId) override;
    TInt FindCertificateBySha384(const TUint8* aDigest, TInt aLength, TInt& aId) override;
    TInt FindCertificateBySha384Data(const CKVString& aDigest, TInt& aId) override;
    TInt FindCertificateBySha512(const TUint8* aDigest, TInt aLength, TInt& aId) override;
    TInt FindCertificateBySha512Data(const CKVString& aDigest, TInt& aId) override;
    TInt FindCertificateByMd5(const TUint8* aDigest, TInt aLength, TInt& aId) override;
    TInt FindCertificateByMd5Data(const CKVString& aDigest, TInt& aId) override;
    TInt FindCertificateByRipemd160(const TUint8* aDigest, TInt aLength, TInt& aId) override;
    TInt FindCertificateByRipemd160Data(const CKVString& aDigest, TInt& aId) override;
    TInt FindCrlBySha1Data(const CKVString& aDigest, TInt& aId) override;
    TInt FindCrlBySha1(const TUint8* aDigest, TInt aLength, TInt& aId) override;
    TInt FindCrlBySha256(const TUint8* aDigest, TInt aLength, TInt& aId) override;
    TInt FindCrlBySha384(const TUint8* aDigest, TInt aLength, TInt& aId) override;
    TInt FindCrlBySha512(const TUint8* aDigest, TInt aLength, TInt& aId) override;
    TInt FindCrlByMd5(const TUint8* aDigest, TInt aLength, TInt& aId) override;
    TInt FindCrlByRipemd160(const TUint8* aDigest, TInt aLength, TInt& aId) override;

    // The list is the return value here and the error goes to aError, the reverse of
    // ListCertificateIds.
    CVector<TInt>* ListCertificatesBySubjectData(const CKVString& aSubject,
                                                 TInt* aError) override;
    CVector<TInt>* ListCertificatesBySubject(const TUint8* aSubject, TInt aLength,
                                             TInt* aError) override;
    CVector<TInt>* ListCrlsByIssuerData(const CKVString& aIssuer, TInt* aError) override;
    CVector<TInt>* ListCrlsOfCertificate(TInt aId, TInt* aError) override;

private:
    // The record-file back-end with the directory text it reads, which it
    // keeps by reference.
    struct TFileBackEnd
    {
        // Declared before iOperator because members are destroyed in reverse order: the operator
        // must be gone before the text it refers to.
        std::u16string iDirectory;
        THeldPtr<CFileOperator> iOperator;
    };

    explicit CImplDataStorage(MCryptoHost* aHost) noexcept : CBaseDataStorage(aHost) {}
    // Second step of construction, for work that may leave; the constructor is noexcept and sets
    // up no store or back-end.
    void ConstructL();
    // Appends the back-end to both stores' lists as aMode says; on a leave
    // it is in none of them.
    void AttachL(IDataFetcher& aFetcher, IDataSaver& aSaver, TInt aMode);
    void Detach(IDataFetcher& aFetcher, IDataSaver& aSaver) noexcept;
    // aKind has to name the digest because a length cannot: SHA-1 and RIPEMD-160 are both 20 bytes
    // long.
    TInt FindCertificateByDigest(const TUint8* aDigest, TInt aLength, TInt aKind, TInt& aId);
    TInt FindCrlByDigest(const TUint8* aDigest, TInt aLength, TInt aKind, TInt& aId);

    // Left to the implicit order, members would go from last to first and the back-ends would be
    // freed before these stores that point to them. The destructor therefore has to drop the
    // stores explicitly.
    THeldPtr<CCertificateStore> iCertificates;
    THeldPtr<CCrlStore> iCrls;
    // On the heap as one piece, so the directory text keeps its address for as long as the
    // operator refers to it.
    std::unique_ptr<TFileBackEnd> iFile;
    THeldPtr<CSQLOperator> iSql;
    // The network object reads the proxy name by reference at each connect.
    std::string iProxyName;
};
