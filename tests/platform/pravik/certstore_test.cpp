// The certificate storage: certificates kept in the storage module, found
// by issuer and serial (the callback told of those it lacks), and checked
// against the server's authority with the CRLs stored beside them.
#include <openssl/x509.h>

#include <ctime>

#include "allocfail.h"
#include "cryptoapi/certstorage.h"
#include "cryptoapi/securityerrors.h"
#include "cryptoapi/securitysession.h"
#include "kvcommon/errors.h"
#include "offmsgfixture.h"
#include "vaultine/datastorage.h"

namespace {

// Records what the storage could not find. The bytes are copied, so a test can compare them after
// the call has returned, and the counter shows whether the callback was called at all.
class TMissing final : public MCertStorageCallBack
{
public:
    TInt OnCertificateL(const TUint8* aIssuer, TInt aIssuerLength, const TUint8* aSerial,
                        TInt aSerialLength) override
    {
        iIssuer.assign(aIssuer, aIssuer + aIssuerLength);
        iSerial.assign(aSerial, aSerial + aSerialLength);
        ++iCalls;
        return 0;
    }

    std::vector<TUint8> iIssuer;
    std::vector<TUint8> iSerial;
    int iCalls = 0;
};

// UTC time shifted by whole days, 86400 seconds each: Now(60) lies sixty days ahead.
STimeData Now(long aOffsetDays = 0)
{
    const std::time_t now = std::time(nullptr) + aOffsetDays * 86400;
    std::tm fields{};
    gmtime_r(&now, &fields);
    // std::tm counts years from 1900 and months from 0, while STimeData takes them as written:
    // tm_year 126 and tm_mon 11 become 2026 and 12.
    return STimeData(fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday, fields.tm_hour,
                     fields.tm_min, fields.tm_sec, 0);
}

// Sets up a certificate storage backed by the storage module, a session identity issued by
// iAuthority, and a second identity, Alice, as the certificate under test.
class CertStoreTest : public OffMsgTest
{
protected:
    void SetUp() override
    {
        // Comes first, because the steps below use the host and the directory of the base fixture.
        OffMsgTest::SetUp();
        // The module must be loaded before anything is stored; without it AddCertificateL gives
        // KErrSecurityObjectMissing, as a later test shows.
        ASSERT_EQ(iHost->LoadModuleL("Vaultine.dll"), 0);
        // The user's own session names the server's authority.
        testpki::WriteIdentityFiles(iDirectory, testpki::NewIdentity(iAuthority, "me@ptt.example"),
                                    "1234");
        iAlice = testpki::NewIdentity(iAuthority, "alice@ptt.example");
        iStorage = Create<MCertStorage>(107, ECryptoTypeCertificateStorage);
        iStorage->SetCallBack(&iMissing);
    }

    // The storage goes before the host that loaded its module.
    void TearDown() override
    {
        iStorage.reset();
        OffMsgTest::TearDown();
    }

    // The verdict and the error are separate: an expired or revoked certificate is still a
    // successful check with error 0. The default time is taken anew at each call.
    TInt Verify(const testpki::TIdentity& aIdentity, const STimeData& aTime = Now())
    {
        TInt error = -1;
        // The temporary certificate lives until the end of this full expression, long enough for
        // the call that gets its raw pointer.
        const TInt result = iStorage->VerifyCertificateL(HostCertificate(aIdentity).get(), aTime,
                                                         1, &error);
        EXPECT_EQ(error, 0);
        return result;
    }

    // A CRL of aIssuer revoking aRevoked, stored through the storage module.
    void StoreCrl(const testpki::TIdentity& aIssuer, const testpki::TIdentity& aRevoked)
    {
        X509_CRL* crl = X509_CRL_new();
        // X.509 versions are encoded from zero, so 1 means version 2, the one CRLs use.
        X509_CRL_set_version(crl, 1);
        // Name and signing key come from the same authority, so the CRL matches the certificates
        // that authority issued.
        X509_CRL_set_issuer_name(crl, X509_get_subject_name(aIssuer.iCert.get()));
        // Issued an hour ago and due for renewal in a day, so the list is current at the time
        // Verify uses by default.
        ASN1_TIME* last = X509_gmtime_adj(nullptr, -3600);
        ASN1_TIME* next = X509_gmtime_adj(nullptr, 86400);
        // The set1 calls copy the times. That is why last can serve again as the revocation date
        // and both are freed below.
        X509_CRL_set1_lastUpdate(crl, last);
        X509_CRL_set1_nextUpdate(crl, next);
        X509_REVOKED* revoked = X509_REVOKED_new();
        // An entry names a certificate by serial number alone; the issuer comes from the CRL
        // itself.
        X509_REVOKED_set_serialNumber(revoked, X509_get_serialNumber(aRevoked.iCert.get()));
        X509_REVOKED_set_revocationDate(revoked, last);
        // add0 hands the entry over to the CRL, which frees it. Freeing it here as well would be a
        // double free.
        X509_CRL_add0_revoked(crl, revoked);
        // Sorting has to come before signing, since the signature covers the entries in their
        // encoded order.
        X509_CRL_sort(crl);
        X509_CRL_sign(crl, aIssuer.iKey.get(), EVP_sha256());
        // The first i2d call only measures and the second writes. It moves its pointer past the
        // output, so it gets the copy p and not the vector's own pointer.
        std::vector<TUint8> der(std::size_t(i2d_X509_CRL(crl, nullptr)));
        TUint8* p = der.data();
        i2d_X509_CRL(crl, &p);
        ASN1_TIME_free(last);
        ASN1_TIME_free(next);
        X509_CRL_free(crl);
        // A second storage object on the same directory, apart from iStorage, which has to notice
        // the new CRL by itself.
        auto storage = Create<CBaseDataStorage>(41, ECryptoTypeDataStorage);
        const std::string directory = iDirectory + "/certificates";
        // Widens byte by byte, which is right only for ASCII paths.
        const std::u16string path(directory.begin(), directory.end());
        storage->OpenFileStorage(path.c_str(), EStorageFetchAndSave);
        TInt id = -1;
        ASSERT_EQ(storage->AddCrl(der.data(), TInt(der.size()), id), 0);
    }

    testpki::TIdentity iAlice;
    // Declared before iStorage, which gets its address in SetUp. Members are destroyed in reverse
    // order, so the callback outlives the storage.
    TMissing iMissing;
    TOwned<MCertStorage> iStorage;
};

TEST_F(CertStoreTest, FindsWhatWasAddedAndReportsWhatIsMissing)
{
    auto cert = HostCertificate(iAlice);
    TInt error = -1;
    TOwned<CKVString> issuer(cert->IssuerL(&error));
    TOwned<CKVString> serial(cert->SerialL(&error));
    // A miss returns null and also calls the callback with the issuer and serial that were asked
    // for.
    EXPECT_EQ(iStorage->FindCertificateL(*issuer, *serial, &error), nullptr);
    EXPECT_EQ(iMissing.iCalls, 1);
    EXPECT_EQ(iMissing.iIssuer, Vector(issuer.get()));
    EXPECT_EQ(iMissing.iSerial, Vector(serial.get()));
    EXPECT_EQ(iStorage->AddCertificateL(*cert), 0);
    // Kept on disk: a new storage object finds it too.
    iStorage = Create<MCertStorage>(107, ECryptoTypeCertificateStorage);
    TOwned<CBaseCertificate> found(iStorage->FindCertificateL(*issuer, *serial, &error));
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(error, 0);
    TOwned<CKVString> der(found->EncodingL(&error));
    // Byte for byte the certificate that was added, not merely one with the same name.
    EXPECT_EQ(Vector(der.get()), iAlice.Der());
    EXPECT_EQ(iMissing.iCalls, 1);
}

TEST_F(CertStoreTest, VerificationResultsFollowTheCertificate)
{
    // Its root is given to neither the session nor the storage, so nothing leads from it to the
    // server's authority.
    const auto stranger = testpki::NewAuthority("Unknown Root");
    struct TCase
    {
        const char* iWhat;
        testpki::TIdentity iIdentity;
        TInt iResult;
    };
    // The two numbers bound the validity in days from now: -30 to -1 ended yesterday, 2 to 30
    // starts the day after tomorrow. The foreign root is its own issuer, so its issuer is not
    // unknown; it is simply not the trusted one, hence a different result.
    const TCase cases[] = {
        {"valid", iAlice, ECertValid},
        {"expired", testpki::NewIdentity(iAuthority, "old@ptt.example", -30, -1), ECertExpired},
        {"not yet valid", testpki::NewIdentity(iAuthority, "new@ptt.example", 2, 30),
         ECertNotYetValid},
        {"unknown authority", testpki::NewIdentity(stranger, "mallory@ptt.example"),
         ECertIssuerUnknown},
        {"foreign root itself", stranger, ECertUntrusted},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(Verify(c.iIdentity), c.iResult) << c.iWhat;
    // At the message's time, not now.
    EXPECT_EQ(Verify(iAlice, Now(60)), ECertExpired);
    TInt error = -1;
    // A null certificate is answered with a verdict of its own.
    EXPECT_EQ(iStorage->VerifyCertificateL(nullptr, Now(), 1, &error), ECertNotCheckable);
}

TEST_F(CertStoreTest, PathEndsAtTheAuthority)
{
    const auto& user = iAlice;
    TInt error = -1;
    TOwned<MCertChain> path(
        iStorage->CertificationPathL(*HostCertificate(user), Now(), &error));
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(error, 0);
    // The user's certificate comes first and the authority last. The test stops on any other
    // count, because both entries are dereferenced below.
    ASSERT_EQ(path->Count(), 2);
    TOwned<CKVString> first(path->At(0)->EncodingL(&error));
    TOwned<CKVString> last(path->At(1)->EncodingL(&error));
    EXPECT_EQ(Vector(first.get()), user.Der());
    EXPECT_EQ(Vector(last.get()), iAuthority.Der());
    // An index just past the end gives null.
    EXPECT_EQ(path->At(2), nullptr);
    const auto stranger = testpki::NewIdentity(testpki::NewAuthority("Other"), "x@y.example");
    // Unlike VerifyCertificateL, which answers with a verdict, the path search gives null and puts
    // the reason in the error.
    EXPECT_EQ(iStorage->CertificationPathL(*HostCertificate(stranger), Now(), &error), nullptr);
    EXPECT_EQ(error, KErrSecurityUntrusted);
}

// Without the storage module nothing is kept, yet a path to the authority
// holds: the login asks for the server's when the user has an identity.
TEST_F(OffMsgTest, WithoutTheStorageModuleChecksRestOnTheAuthority)
{
    // Written before the storage is asked for anything, since the authority is taken from this
    // identity's files. This test uses the plain fixture, whose SetUp does not load the storage
    // module.
    testpki::WriteIdentityFiles(iDirectory, testpki::NewIdentity(iAuthority, "me@ptt.example"),
                                "1234");
    TOwned<MCertStorage> storage = Create<MCertStorage>(107, ECryptoTypeCertificateStorage);
    const auto alice = testpki::NewIdentity(iAuthority, "alice@ptt.example");
    TInt error = -1;
    TOwned<MCertChain> path(storage->CertificationPathL(*HostCertificate(alice), Now(), &error));
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(path->Count(), 2);
    EXPECT_EQ(storage->VerifyCertificateL(HostCertificate(alice).get(), Now(), 1, &error),
              ECertValid);
    // Checking works without the module, but keeping a certificate is refused openly and not
    // silently dropped.
    EXPECT_EQ(storage->AddCertificateL(*HostCertificate(alice)), KErrSecurityObjectMissing);
}

// The security session a login registered is read for the authority, and
// stays the login's: open, registered and usable.
TEST_F(CertStoreTest, TheRegisteredSessionStaysTheLogins)
{
    TOwned<MSessionObject> session = Create<MSessionObject>(101, ECryptoTypeSecuritySession);
    // The PIN is the password SetUp gave the identity files, and the session has to be prepared
    // before it is set.
    ASSERT_EQ(session->PrepareL(), 0);
    ASSERT_EQ(session->SetPinL(Bytes("1234"), 4), 0);
    ASSERT_EQ(session->Register(), 0);
    // Given up by the TOwned, so the end of the test does not destroy a session that is still
    // registered.
    MSessionObject* registered = session.release();
    // Made after the registration, while iStorage is older. Both must find the authority.
    TOwned<MCertStorage> storage = Create<MCertStorage>(107, ECryptoTypeCertificateStorage);
    EXPECT_EQ(Verify(iAlice), ECertValid);
    // The error pointer may be null when only the verdict matters.
    EXPECT_EQ(storage->VerifyCertificateL(HostCertificate(iAlice).get(), Now(), 1, nullptr),
              ECertValid);
    EXPECT_TRUE(registered->IsRegistered());
    EXPECT_TRUE(registered->KeepsPin());
    TInt error = -1;
    // Signing without entering the PIN again shows that the checks neither closed the session nor
    // dropped its key.
    TOwned<CKVString> signature(registered->SignL(Bytes("data"), 4, &error));
    EXPECT_NE(signature, nullptr);
}

TEST_F(CertStoreTest, StoredCrlRevokes)
{
    // The same storage object is asked before and after the CRL arrives, so a verdict remembered
    // from the first check would fail the second.
    EXPECT_EQ(Verify(iAlice), ECertValid);
    StoreCrl(iAuthority, iAlice);
    EXPECT_EQ(Verify(iAlice), ECertRevoked);
    // Same issuer, but a serial that is not on the list: the CRL must not condemn the authority's
    // other certificates.
    EXPECT_EQ(Verify(testpki::NewIdentity(iAuthority, "bob@ptt.example")), ECertValid);
}

TEST_F(CertStoreTest, ReservedCertificatesAreTheAuthorityAndTheOwnToken)
{
    TInt error = -1;
    // No token has been handed over yet, so there is no own certificate. The authority below needs
    // no token.
    EXPECT_EQ(iStorage->FindReservedCertificateL(EReservedOwnCertificate, &error), nullptr);
    EXPECT_EQ(error, KErrNotFound);
    TOwned<CBaseCertificate> authority(
        iStorage->FindReservedCertificateL(EReservedAuthority, &error));
    ASSERT_NE(authority, nullptr);
    TOwned<CKVString> der(authority->EncodingL(&error));
    EXPECT_EQ(Vector(der.get()), iAuthority.Der());

    TKeyCallBack callBack;
    auto token = NewToken("alice@ptt.example", callBack);
    ASSERT_EQ(token->ImportL(WriteTokenFile(iAlice, "pw").c_str()), 0);
    // The key of a token that is imported but still locked is refused. The same call succeeds once
    // the password has been given.
    EXPECT_EQ(iStorage->UseKeyObjectL(callBack.iKey, 1), KErrSecurityState);
    ASSERT_EQ(token->UnlockL(callBack.iKey, reinterpret_cast<const TUint8*>("pw"), 2), 0);
    EXPECT_EQ(iStorage->UseKeyObjectL(callBack.iKey, 1), 0);
    TOwned<CBaseCertificate> own(iStorage->FindReservedCertificateL(EReservedOwnCertificate,
                                                                    &error));
    ASSERT_NE(own, nullptr);
    TOwned<CKVString> ownDer(own->EncodingL(&error));
    // The own certificate is now that of the token, Alice, and not that of the session's identity.
    EXPECT_EQ(Vector(ownDer.get()), iAlice.Der());
}

TEST_F(CertStoreTest, AllocationFailuresLeakNothing)
{
    auto cert = HostCertificate(iAlice);
    TInt error = -1;
    // Issuer and serial are read before the loop, so the failures strike the storage calls and not
    // the preparation.
    TOwned<CKVString> issuer(cert->IssuerL(&error));
    TOwned<CKVString> serial(cert->SerialL(&error));
    kvtest::RunWithAllocFailures([&] {
        auto storage = Create<MCertStorage>(107, ECryptoTypeCertificateStorage);
        ASSERT_NE(storage, nullptr);
        // The result is ignored on purpose, here and below: under a failed allocation an error or
        // a miss is as good as success. What does come back is held by owners and freed in the
        // same round.
        storage->AddCertificateL(*cert);
        TOwned<CBaseCertificate> found(storage->FindCertificateL(*issuer, *serial, &error));
        storage->VerifyCertificateL(cert.get(), Now(), 1, &error);
        TOwned<MCertChain> path(storage->CertificationPathL(*cert, Now(), &error));
        TOwned<CBaseCertificate> authority(
            storage->FindReservedCertificateL(EReservedAuthority, &error));
    });
}

} // namespace
