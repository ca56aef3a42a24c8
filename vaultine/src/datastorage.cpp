/*
 * Joins a certificate store and a CRL store behind one object and connects both to the same file
 * and SQL back-ends. Opening a back-end registers it with both stores as fetcher, saver or both,
 * according to the mode; later saves, searches and deletes then reach it through the stores. The
 * stores keep plain pointers to the back-ends, which this object owns, so a back-end has to be
 * detached before it is destroyed. Calls with raw bytes wrap or copy them into a string object and
 * go on to the form that takes one.
 */
#include "impldatastorage.h"

#include <string>

#include "cryptoapi/errors.h"
#include "kvcommon/errors.h"
#include "kvcommon/leave.h"
#include "kvcommon/utfconv.h"
#include "objectfields.h"
#include "vaultine/ptrwrapper.h"
#include "wholefile.h"

namespace {

constexpr char KName[] = "DataStorage";

// Reads the whole file, then parses it as the object type of the caller's pointer. aObject is set
// only on success, and the caller then owns it.
template <typename T>
TInt LoadFileL(MCryptoHost* aHost, const TText16* aPath, T*& aObject)
{
    CKVString* data = nullptr;
    if (const TInt error = ReadWholeFileL(aHost, aPath, data); error != KErrNone)
        return error;
    THeldPtr<CKVString> bytes(data);
    TReleased<T> object;
    if (const TInt error = ParseOutsideObjectL(aHost, bytes->Ptr(), bytes->Length(), object); error != KErrNone)
        return error;
    aObject = object.release();
    return KErrNone;
}

// A copy of the caller's bytes; a null pointer gives an empty string.
THeldPtr<CBufData> CopyL(const TUint8* aData, TInt aLength)
{
    // With a null pointer the length is ignored, whatever it says, so no byte is read through it.
    return THeldPtr<CBufData>(CBufData::NewFromDataL(aData, aData != nullptr ? aLength : 0));
}

// Zero-terminated UTF-8 of zero-terminated UTF-16 (surrogates become three
// bytes each, as the converter writes them).
TInt ToUtf8L(const TText16* aText, std::string& aUtf8)
{
    const TInt units = TInt(std::char_traits<char16_t>::length(aText));
    TInt count = 0;
    // This first pass has no buffer and only counts the bytes; the second writes them. An "a"
    // followed by an "é" is two units and gives a count of 3.
    if (const TInt error = Utf16ToUtf8Buf(aText, units, nullptr, &count); error != KErrNone)
        return error;
    // Sized to the exact count; the string adds its own terminating zero, which callers rely on
    // when they use c_str().
    aUtf8.assign(std::size_t(count), '\0');
    return Utf16ToUtf8Buf(aText, units, reinterpret_cast<TUint8*>(aUtf8.data()), &count);
}

} // namespace

CBaseCryptoObject* CImplDataStorage::NewL(MCryptoHost* aHost)
{
    // Held while ConstructL runs, because making the stores can leave and the half-built object
    // must then be destroyed.
    THeldPtr<CImplDataStorage> storage(new CImplDataStorage(aHost));
    storage->ConstructL();
    return storage.release();
}

void CImplDataStorage::ConstructL()
{
    // The size includes the terminating zero: 11 letters and the zero make 12.
    SetStorageNameL(KName, TInt(sizeof KName));
    iCertificates.reset(CCertificateStore::NewL(Host()));
    iCrls.reset(CCrlStore::NewL(Host()));
}

CImplDataStorage::~CImplDataStorage()
{
    // The stores go before the back-ends, since their cores still list plain pointers to them.
    iCertificates.reset();
    iCrls.reset();
    iFile.reset();
    iSql.reset();
}

TInt CImplDataStorage::ConnectNetwork()
{
    // The network connection belongs to the certificate store; the CRL store has no part in it.
    return iCertificates->ConnectNetwork();
}

TBool CImplDataStorage::IsNetworkConnected() const
{
    return iCertificates->HasNetwork();
}

void CImplDataStorage::SetNetworkProxy(const char* aProxyName)
{
    // A copy of ours, so the caller's text may go at once.
    if (aProxyName != nullptr)
        iProxyName = aProxyName;
    // A null name is passed on as null, though iProxyName keeps its earlier text.
    iCertificates->SetProxy(aProxyName != nullptr ? iProxyName.c_str() : nullptr);
}

TInt CImplDataStorage::DownloadCertificate(const char* aUrl, CBaseCertificate*& aCertificate)
{
    return iCertificates->DownloadL(aUrl, aCertificate);
}

TInt CImplDataStorage::LoadCertificateFile(const TText16* aPath, CBaseCertificate*& aCertificate)
{
    return LoadFileL(Host(), aPath, aCertificate);
}

TInt CImplDataStorage::LoadCrlFile(const TText16* aPath, CBaseCrl*& aCrl)
{
    return LoadFileL(Host(), aPath, aCrl);
}

void CImplDataStorage::AttachL(IDataFetcher& aFetcher, IDataSaver& aSaver, TInt aMode)
{
    // A mode that is none of the three values attaches the back-end to nothing, without an error.
    const bool fetch = aMode == EStorageFetch || aMode == EStorageFetchAndSave;
    const bool save = aMode == EStorageSave || aMode == EStorageFetchAndSave;
    try {
        // Both stores get the same back-end; the table name in each request tells it whether
        // certificates or CRLs are meant.
        for (CDataStore* core : {&iCertificates->Core(), &iCrls->Core()}) {
            if (fetch)
                core->AddFetcher(&aFetcher);
            if (save)
                core->AddSaver(&aSaver);
        }
    } catch (...) {
        // Adding to a list can run out of memory after the first store was done. Detach takes the
        // back-end out of both stores, and does no harm where it was not yet added.
        Detach(aFetcher, aSaver);
        throw;
    }
}

void CImplDataStorage::Detach(IDataFetcher& aFetcher, IDataSaver& aSaver) noexcept
{
    // Does not ask for the mode used when attaching: removing a pointer that is not in a list
    // changes nothing.
    for (CDataStore* core : {&iCertificates->Core(), &iCrls->Core()}) {
        core->RemoveFetcher(&aFetcher);
        core->RemoveSaver(&aSaver);
    }
}

// The new back-end is attached before the old one leaves the lists, so a
// leave keeps the old one in place; the order of the lists is the same.
void CImplDataStorage::OpenFileStorage(const TText16* aDirectory, TInt aMode)
{
    // A null path is ignored, and the file storage opened before stays in use.
    if (aDirectory == nullptr)
        return;
    // The operator reads the directory by reference: it gets a copy of ours.
    auto backEnd = std::make_unique<TFileBackEnd>();
    backEnd->iDirectory = aDirectory;
    // The operator is given a pointer into iDirectory, so the two live in one heap object. Moving
    // the unique_ptr below moves only the owner, and the text stays at its address.
    backEnd->iOperator.reset(CFileOperator::NewL(Host(), backEnd->iDirectory.c_str()));
    AttachL(*backEnd->iOperator, *backEnd->iOperator, aMode);
    // Has to come before the assignment below, which destroys the old operator while the stores
    // would still point to it.
    if (iFile != nullptr)
        Detach(*iFile->iOperator, *iFile->iOperator);
    iFile = std::move(backEnd);
}

TInt CImplDataStorage::OpenSqlStorageW(TInt aMode, const TText16* aText1, const TText16* aText2,
                                       const TText16* aText3)
{
    if (aText1 == nullptr)
        return KErrCryptoArgument;
    // Converted texts live here until the call below returns, as only pointers into them are
    // passed on.
    std::string texts[3];
    const TText16* given[3] = {aText1, aText2, aText3};
    for (int i = 0; i < 3; ++i)
        if (given[i] != nullptr)
            if (const TInt error = ToUtf8L(given[i], texts[i]); error != KErrNone)
                return error;
    // A missing second or third text goes on as null, not as an empty string, so the narrow form
    // can tell the two apart.
    return OpenSqlStorage(aMode, texts[0].c_str(), aText2 != nullptr ? texts[1].c_str() : nullptr,
                          aText3 != nullptr ? texts[2].c_str() : nullptr);
}

// A back-end that cannot be made changes nothing; one that cannot open
// replaces the old one but is attached to nothing. Only a lack of memory
// leaves.
TInt CImplDataStorage::OpenSqlStorage(TInt aMode, const char* aText1, const char* aText2,
                                      const char* aText3)
{
    if (aText1 == nullptr)
        return KErrCryptoArgument;
    THeldPtr<CSQLOperator> sql;
    try {
        sql.reset(CSQLOperator::NewL(Host(), aText1, aText2, aText3));
    } catch (const TLeave& leave) {
        // Other leave codes become the return value, and the storage opened before is left as it
        // was.
        if (leave.Code() == KErrNoMemory)
            throw;
        return leave.Code();
    }
    const TInt error = sql->Open();
    // Attached only once open. If attaching leaves, sql still owns the new operator and iSql is
    // untouched.
    if (error == KErrNone)
        AttachL(*sql, *sql, aMode);
    // Done even when the open failed, because the assignment below destroys the old operator in
    // either case.
    if (iSql != nullptr)
        Detach(*iSql, *iSql);
    iSql = std::move(sql);
    return error;
}

TInt CImplDataStorage::AddCertificate(const TUint8* aData, TInt aLength, TInt& aId)
{
    // The parsed object is released on return, whether or not the save succeeds.
    TReleased<CBaseCertificate> certificate;
    if (const TInt error = ParseOutsideObjectL(Host(), aData, aLength, certificate); error != KErrNone)
        return error;
    return SaveCertificate(*certificate, aId);
}

TInt CImplDataStorage::SaveCertificate(CBaseCertificate& aCertificate, TInt& aId)
{
    return iCertificates->Save(aCertificate, aId);
}

TInt CImplDataStorage::DeleteCertificate(CBaseCertificate& aCertificate)
{
    return iCertificates->Delete(aCertificate);
}

TInt CImplDataStorage::DeleteCertificateById(TInt aId)
{
    return iCertificates->DeleteById(aId);
}

TInt CImplDataStorage::DeleteCrl(CBaseCrl& aCrl)
{
    return iCrls->Delete(aCrl);
}

TInt CImplDataStorage::DeleteCrlById(TInt aId)
{
    return iCrls->DeleteById(aId);
}

TInt CImplDataStorage::AddCrl(const TUint8* aData, TInt aLength, TInt& aId)
{
    TInt result = KErrNone;
    // Parsing and saving can leave as well as return an error. The trap turns a leave into a code,
    // so this call reports both in the same way, which AddCertificate does not do.
    const TInt left = TrapLeave([&] {
        TReleased<CBaseCrl> crl;
        result = ParseOutsideObjectL(Host(), aData, aLength, crl);
        if (result == KErrNone)
            result = SaveCrl(*crl, aId);
    });
    // After a leave, result may still hold KErrNone from before, so the leave code is looked at
    // first.
    return left != KErrNone ? left : result;
}

TInt CImplDataStorage::SaveCrl(CBaseCrl& aCrl, TInt& aId)
{
    return iCrls->Save(aCrl, aId);
}

TInt CImplDataStorage::GetCertificate(TInt aId, CBaseCertificate*& aCertificate)
{
    return iCertificates->Get(aId, aCertificate);
}

TInt CImplDataStorage::GetCrl(TInt aId, CBaseCrl*& aCrl)
{
    return iCrls->Get(aId, aCrl);
}

TInt CImplDataStorage::ListCertificateIds(CVector<TInt>*& aIds)
{
    return iCertificates->ListIds(aIds);
}

TInt CImplDataStorage::FindCertificate(const TUint8* aDer, TInt aLength, TInt& aId)
{
    // The wrapper has to last until the search is over; the same holds for the CRL form below.
    const CPtrWrapper der(aDer, aLength);
    return FindCertificateData(der, aId);
}

TInt CImplDataStorage::FindCertificateData(const CKVString& aDer, TInt& aId)
{
    return iCertificates->FindEqualDer(aDer, aId);
}

TInt CImplDataStorage::FindCrl(const TUint8* aDer, TInt aLength, TInt& aId)
{
    const CPtrWrapper der(aDer, aLength);
    return FindCrlData(der, aId);
}

TInt CImplDataStorage::FindCrlData(const CKVString& aDer, TInt& aId)
{
    return iCrls->FindEqualDer(aDer, aId);
}

TInt CImplDataStorage::FindCertificateByIssuerSerial(const TUint8* aIssuer, TInt aIssuerLength,
                                                     const TUint8* aSerial, TInt aSerialLength,
                                                     TInt& aId)
{
    // Null parts become empty strings, so the search below gets valid objects to refer to.
    const THeldPtr<CBufData> issuer = CopyL(aIssuer, aIssuerLength);
    const THeldPtr<CBufData> serial = CopyL(aSerial, aSerialLength);
    return FindCertificateByIssuerSerialData(*issuer, *serial, aId);
}

TInt CImplDataStorage::FindCertificateByIssuerSerialData(const CKVString& aIssuer,
                                                         const CKVString& aSerial, TInt& aId)
{
    return iCertificates->FindByIssuerSerial(aIssuer, aSerial, aId);
}

// The fixed-digest calls taking raw bytes come through here with their kind; those taking a string
// object go straight to the store. Both end in the same FindByDigest, so they find the same id.
TInt CImplDataStorage::FindCertificateByDigest(const TUint8* aDigest, TInt aLength, TInt aKind,
                                               TInt& aId)
{
    const THeldPtr<CBufData> digest = CopyL(aDigest, aLength);
    return iCertificates->FindByDigest(*digest, aKind, aId);
}

// aKind uses the certificate store's numbering. The CRL store looks up its own column for that
// kind, so the column positions of the two tables need not agree.
TInt CImplDataStorage::FindCrlByDigest(const TUint8* aDigest, TInt aLength, TInt aKind,
                                       TInt& aId)
{
    const THeldPtr<CBufData> digest = CopyL(aDigest, aLength);
    return iCrls->FindByDigest(*digest, aKind, aId);
}

TInt CImplDataStorage::FindCertificateBySha1(const TUint8* aDigest, TInt aLength, TInt& aId)
{
    return FindCertificateByDigest(aDigest, aLength, CCertificateStore::EDigestKindSha1, aId);
}

TInt CImplDataStorage::FindCertificateBySha1Data(const CKVString& aDigest, TInt& aId)
{
    return iCertificates->FindByDigest(aDigest, CCertificateStore::EDigestKindSha1, aId);
}

TInt CImplDataStorage::FindCertificateBySha256(const TUint8* aDigest, TInt aLength, TInt& aId)
{
    return FindCertificateByDigest(aDigest, aLength, CCertificateStore::EDigestKindSha256, aId);
}

TInt CImplDataStorage::FindCertificateBySha256Data(const CKVString& aDigest, TInt& aId)
{
    return iCertificates->FindByDigest(aDigest, CCertificateStore::EDigestKindSha256, aId);
}

TInt CImplDataStorage::FindCertificateBySha384(const TUint8* aDigest, TInt aLength, TInt& aId)
{
    return FindCertificateByDigest(aDigest, aLength, CCertificateStore::EDigestKindSha384, aId);
}

TInt CImplDataStorage::FindCertificateBySha384Data(const CKVString& aDigest, TInt& aId)
{
    return iCertificates->FindByDigest(aDigest, CCertificateStore::EDigestKindSha384, aId);
}

TInt CImplDataStorage::FindCertificateBySha512(const TUint8* aDigest, TInt aLength, TInt& aId)
{
    return FindCertificateByDigest(aDigest, aLength, CCertificateStore::EDigestKindSha512, aId);
}

TInt CImplDataStorage::FindCertificateBySha512Data(const CKVString& aDigest, TInt& aId)
{
    return iCertificates->FindByDigest(aDigest, CCertificateStore::EDigestKindSha512, aId);
}

TInt CImplDataStorage::FindCertificateByMd5(const TUint8* aDigest, TInt aLength, TInt& aId)
{
    return FindCertificateByDigest(aDigest, aLength, CCertificateStore::EDigestKindMd5, aId);
}

TInt CImplDataStorage::FindCertificateByMd5Data(const CKVString& aDigest, TInt& aId)
{
    return iCertificates->FindByDigest(aDigest, CCertificateStore::EDigestKindMd5, aId);
}

TInt CImplDataStorage::FindCertificateByRipemd160(const TUint8* aDigest, TInt aLength, TInt& aId)
{
    return FindCertificateByDigest(aDigest, aLength, CCertificateStore::EDigestKindRipemd160, aId);
}

TInt CImplDataStorage::FindCertificateByRipemd160Data(const CKVString& aDigest, TInt& aId)
{
    return iCertificates->FindByDigest(aDigest, CCertificateStore::EDigestKindRipemd160, aId);
}

TInt CImplDataStorage::FindCrlBySha1Data(const CKVString& aDigest, TInt& aId)
{
    // The kind constant is the certificate store's; it names the digest, not the table, and so
    // serves CRLs as well.
    return iCrls->FindByDigest(aDigest, CCertificateStore::EDigestKindSha1, aId);
}

TInt CImplDataStorage::FindCrlBySha1(const TUint8* aDigest, TInt aLength, TInt& aId)
{
    return FindCrlByDigest(aDigest, aLength, CCertificateStore::EDigestKindSha1, aId);
}

TInt CImplDataStorage::FindCrlBySha256(const TUint8* aDigest, TInt aLength, TInt& aId)
{
    return FindCrlByDigest(aDigest, aLength, CCertificateStore::EDigestKindSha256, aId);
}

TInt CImplDataStorage::FindCrlBySha384(const TUint8* aDigest, TInt aLength, TInt& aId)
{
    return FindCrlByDigest(aDigest, aLength, CCertificateStore::EDigestKindSha384, aId);
}

TInt CImplDataStorage::FindCrlBySha512(const TUint8* aDigest, TInt aLength, TInt& aId)
{
    return FindCrlByDigest(aDigest, aLength, CCertificateStore::EDigestKindSha512, aId);
}

TInt CImplDataStorage::FindCrlByMd5(const TUint8* aDigest, TInt aLength, TInt& aId)
{
    return FindCrlByDigest(aDigest, aLength, CCertificateStore::EDigestKindMd5, aId);
}

TInt CImplDataStorage::FindCrlByRipemd160(const TUint8* aDigest, TInt aLength, TInt& aId)
{
    return FindCrlByDigest(aDigest, aLength, CCertificateStore::EDigestKindRipemd160, aId);
}

CVector<TInt>* CImplDataStorage::ListCertificatesBySubjectData(const CKVString& aSubject,
                                                               TInt* aError)
{
    return iCertificates->ListBySubjectL(aSubject, aError);
}

CVector<TInt>* CImplDataStorage::ListCertificatesBySubject(const TUint8* aSubject, TInt aLength,
                                                           TInt* aError)
{
    // Cleared before the copy, so a caller never reads an old code if making the copy leaves.
    // aError may be null.
    if (aError != nullptr)
        *aError = KErrNone;
    const THeldPtr<CBufData> subject = CopyL(aSubject, aLength);
    return ListCertificatesBySubjectData(*subject, aError);
}

CVector<TInt>* CImplDataStorage::ListCrlsByIssuerData(const CKVString& aIssuer, TInt* aError)
{
    return iCrls->ListByIssuerL(aIssuer, aError);
}

// Lists the CRLs whose issuer is this certificate's subject, that is, those issued under its name,
// not those that might revoke it. The certificate is fetched by id, its subject read, and that
// subject used as the issuer to search for.
CVector<TInt>* CImplDataStorage::ListCrlsOfCertificate(TInt aId, TInt* aError)
{
    if (aError != nullptr)
        *aError = KErrNone;
    CBaseCertificate* copy = nullptr;
    TInt error = iCertificates->Get(aId, copy);
    TReleased<CKVString> subject;
    if (error == KErrNone) {
        // Takes over the fetched copy and releases it at the end of this block; subject is
        // declared outside because the search still needs it.
        const TReleased<CBaseCertificate> certificate(copy);
        subject.reset(certificate->SubjectL(&error));
        // A certificate that gives no subject and no error has nothing to search by, and is
        // treated as not found.
        if (error == KErrNone && subject == nullptr)
            error = KErrNotFound;
    }
    if (error != KErrNone) {
        if (aError != nullptr)
            *aError = error;
        // A failure gives an empty list and not null, so callers can count and release the result
        // without checking it first; the reason is in aError.
        return CVector<TInt>::NewL(0, 5);
    }
    return ListCrlsByIssuerData(*subject, aError);
}
