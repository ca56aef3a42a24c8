// The key generator and the certification request: a request that openssl
// accepts, a certificate issued for it, the token made from them; stopping
// between steps.
#include <openssl/x509.h>

#include "allocfail.h"
#include "cryptoapi/certrequest.h"
#include "cryptoapi/errors.h"
#include "cryptoapi/offmsgkeygen.h"
#include "cryptoapi/securityerrors.h"
#include "offmsgfixture.h"

namespace {

// The calls below pass these arrays with their lengths as literals (3, 9, 7, 5 and 8), so a change
// to an array needs its calls changed as well.
constexpr TUint8 KCommonName[] = {0x55, 0x04, 0x03};
constexpr TUint8 KEmail[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x01};
constexpr TUint8 KEcPublicKey[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01};
constexpr TUint8 KSecp521r1[] = {0x2B, 0x81, 0x04, 0x00, 0x23};
constexpr TUint8 KEcdsaSha256[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x04, 0x03, 0x02};
const std::string KName = "Alice Example";
const std::string KAddress = "alice@ptt.example";
const std::string KPassword = "login-pw";

// The helpers form a chain: Generated runs a generator to its end, Request builds and signs a
// certification request with that generator's key, and Issue turns the request into a certificate
// signed by iAuthority.
class KeyGenTest : public OffMsgTest
{
protected:
    TOwned<MOffMsgKeyGen> Generated(int& aSteps)
    {
        auto generator = Create<MOffMsgKeyGen>(89, ECryptoTypeOffMsgKeyGenerator);
        EXPECT_EQ(generator->InitL("1.3.132.0.35"), 0);
        aSteps = 0;
        TInt error = 0;
        // StepL returns true when the pair is complete, so aSteps counts only the calls before the
        // last one. The limit of 10 ends the test if a generator never finishes.
        while (!generator->StepL(error) && aSteps < 10) {
            EXPECT_EQ(error, 0);
            ++aSteps;
        }
        return generator;
    }

    // The request as the set-up builds it.
    std::vector<TUint8> Request(MOffMsgKeyGen& aGenerator)
    {
        auto request = Create<MCertRequest>(87, ECryptoTypeCertRequest);
        auto subject = Create<MDistinguishedName>(23, ECryptoTypeDistinguishedName);
        EXPECT_EQ(subject->AddAttributeL(KCommonName, 3, Bytes(KName), TInt(KName.size())), 0);
        EXPECT_EQ(subject->AddAttributeL(KEmail, 9, Bytes(KAddress), TInt(KAddress.size())), 0);
        auto info = Create<MPublicKeyInfo>(24, ECryptoTypePublicKeyInfo);
        // Starting from -1 makes the check below prove that KeyPairL itself wrote the 0.
        TInt error = -1;
        TOwned<CKVString> key(aGenerator.KeyPairL(&error));
        EXPECT_EQ(error, 0);
        auto algorithm = Create<MAlgorithmIdentifier>(20, ECryptoTypeAlgorithmIdentifier);
        EXPECT_EQ(algorithm->SetWithParameterL(KEcPublicKey, 7, KSecp521r1, 5), 0);
        // release() gives up the local owners, so from here the key information holds the
        // algorithm and the key, and neither may be used through the old variables.
        EXPECT_EQ(info->SetL(algorithm.release(), key.release()), 0);
        auto signatureAlgorithm =
            Create<MAlgorithmIdentifier>(20, ECryptoTypeAlgorithmIdentifier);
        EXPECT_EQ(signatureAlgorithm->SetL(KEcdsaSha256, 8), 0);
        // The content has to be complete before ToBeSignedL, because the signature covers the
        // encoded subject, key and algorithm. Only after SetSignatureL can EncodeL give the whole
        // request.
        EXPECT_EQ(request->SetContentL(subject.release(), info.release(),
                                       signatureAlgorithm.release(), 1),
                  0);
        TOwned<CKVString> toBeSigned(request->ToBeSignedL(&error));
        EXPECT_EQ(error, 0);
        TOwned<CKVString> signature(
            aGenerator.SignL(toBeSigned->Ptr(), toBeSigned->Length(), 2, &error));
        EXPECT_EQ(error, 0);
        request->SetSignatureL(signature->Ptr(), signature->Length());
        TOwned<CKVString> der(request->EncodeL(&error));
        EXPECT_EQ(error, 0);
        return {der->Ptr(), der->Ptr() + der->Length()};
    }

    // What the server's authority answers to the request.
    std::vector<TUint8> Issue(const std::vector<TUint8>& aRequest)
    {
        // d2i_X509_REQ moves the pointer it is given past the parsed bytes, so it gets a copy.
        const TUint8* p = aRequest.data();
        X509_REQ* request = d2i_X509_REQ(nullptr, &p, long(aRequest.size()));
        X509* cert = X509_new();
        // X.509 counts versions from zero: the value 2 means version 3.
        X509_set_version(cert, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 4242);
        // The offsets are seconds from now. A start one minute back keeps the certificate from
        // being not yet valid at the moment it is checked; it ends after a day.
        X509_gmtime_adj(X509_getm_notBefore(cert), -60);
        X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
        X509_set_subject_name(cert, X509_REQ_get_subject_name(request));
        X509_set_issuer_name(cert, X509_get_subject_name(iAuthority.iCert.get()));
        // get0 lends the request's key without a new reference, so there is nothing to free here;
        // X509_set_pubkey takes its own.
        X509_set_pubkey(cert, X509_REQ_get0_pubkey(request));
        // Signing comes last because the signature covers every field set above.
        X509_sign(cert, iAuthority.iKey.get(), EVP_sha256());
        // The first i2d_X509 call has no output and only tells the length. The second one writes
        // and moves its pointer, hence the separate variable out.
        std::vector<TUint8> der(std::size_t(i2d_X509(cert, nullptr)));
        TUint8* out = der.data();
        i2d_X509(cert, &out);
        X509_free(cert);
        X509_REQ_free(request);
        return der;
    }
};

TEST_F(KeyGenTest, RequestPassesOpensslAndTheTokenIsMadeFromTheIssuedCertificate)
{
    int steps = 0;
    auto generator = Generated(steps);
    // Two calls report more to do and the third completes the pair.
    EXPECT_EQ(steps, 2);
    const auto request = Request(*generator);
    const std::string path = iDirectory + "/request.der";
    WriteFile(path, request);
    // openssl checks the signature with the public key inside the request, so this ties SignL to
    // the key that KeyPairL gave out.
    EXPECT_EQ(RunQuietly("openssl req -verify -noout -inform DER -in " + path), 0);
    EXPECT_EQ(RunQuietly("openssl req -noout -inform DER -in " + path +
                         " -subject | grep -q 'emailAddress = alice@ptt.example'"),
              0);

    const auto der = Issue(request);
    auto cert = Create<CBaseCertificate>(22, ECryptoTypeCertificate);
    ASSERT_EQ(cert->ParseDerL(der.data(), TInt(der.size())), 0);
    EXPECT_EQ(generator->SetStorePasswordL(Bytes(KPassword), TInt(KPassword.size())), 0);
    EXPECT_EQ(generator->SetCertificateL(*cert, 0), 0);
    const std::string secret = KPassword + "|pp";
    // The first argument must repeat the password given to SetStorePasswordL. A wrong one is
    // refused and does no harm to the correct call that follows.
    EXPECT_EQ(generator->SetPartialSecretL(Bytes("other"), 5, Bytes(secret), TInt(secret.size())),
              KErrSecurityWrongSecret);
    EXPECT_EQ(generator->SetPartialSecretL(Bytes(KPassword), TInt(KPassword.size()),
                                           Bytes(secret), TInt(secret.size())),
              0);
    TKeyCallBack callBack;
    auto token = NewToken(KAddress, callBack);
    // With the old token deleted, what UnlockL opens below can only come from CreateFromKeyL.
    EXPECT_EQ(token->DeleteTokenL(), 0);
    EXPECT_EQ(token->CreateFromKeyL(*generator), 0);
    ASSERT_EQ(callBack.iCalls, 1);
    EXPECT_EQ(token->UnlockL(callBack.iKey, Bytes(secret), TInt(secret.size())), 0);
    EXPECT_TRUE(token->HasToken());
    // A certificate for another key is refused.
    auto stranger = testpki::NewIdentity(iAuthority, "mallory@ptt.example");
    // The same authority issued this certificate, so its issuer is not the reason for the refusal;
    // its key is not the generator's.
    auto strangerCert = HostCertificate(stranger);
    EXPECT_EQ(generator->SetCertificateL(*strangerCert, 0), KErrSecurityUntrusted);
}

TEST_F(KeyGenTest, GenerationCanStopBetweenStepsAndStartOver)
{
    auto generator = Create<MOffMsgKeyGen>(89, ECryptoTypeOffMsgKeyGenerator);
    TInt error = 0;
    // False alone does not tell "more to do" from "failed": a caller has to look at the error as
    // well.
    EXPECT_FALSE(generator->StepL(error));
    EXPECT_EQ(error, KErrCryptoNotInitialised);
    // A refused curve does not spoil the generator; the next InitL on the same object succeeds.
    EXPECT_EQ(generator->InitL("1.2.840.10045.3.1.7"), KErrCryptoNotSupported);
    EXPECT_EQ(generator->InitL("1.3.132.0.35"), 0);
    EXPECT_FALSE(generator->StepL(error));
    EXPECT_FALSE(generator->StepL(error));
    // Halfway: no key yet, and nothing to sign with.
    EXPECT_EQ(generator->KeyPairL(&error), nullptr);
    EXPECT_EQ(error, KErrCryptoNotInitialised);
    EXPECT_EQ(generator->SignL(Bytes("x"), 1, 2, &error), nullptr);
    EXPECT_EQ(error, KErrCryptoNotInitialised);
    // A new start drops the half-made pair; a generator released halfway
    // frees it too (the sanitizer build checks).
    EXPECT_EQ(generator->InitL("1.3.132.0.35"), 0);
    EXPECT_FALSE(generator->StepL(error));
    // The first generator is left after one step and this one after two, so both unfinished states
    // are released at the end of the test.
    auto second = Create<MOffMsgKeyGen>(89, ECryptoTypeOffMsgKeyGenerator);
    EXPECT_EQ(second->InitL("1.3.132.0.35"), 0);
    EXPECT_FALSE(second->StepL(error));
    EXPECT_FALSE(second->StepL(error));
}

TEST_F(KeyGenTest, BadPartsAreRefused)
{
    auto subject = Create<MDistinguishedName>(23, ECryptoTypeDistinguishedName);
    const std::string notAscii = "\xc3\xa4lice@example";
    EXPECT_NE(subject->AddAttributeL(KEmail, 9, Bytes(notAscii), TInt(notAscii.size())), 0);
    EXPECT_EQ(subject->AddAttributeL(KEmail, 0, Bytes(KAddress), TInt(KAddress.size())),
              KErrSecurityMalformed);
    // A set high bit says that another byte follows, so this one-byte identifier ends in the
    // middle of a number.
    const TUint8 badOid[] = {0x80};
    EXPECT_EQ(subject->AddAttributeL(badOid, 1, Bytes(KName), TInt(KName.size())),
              KErrSecurityMalformed);
    auto info = Create<MPublicKeyInfo>(24, ECryptoTypePublicKeyInfo);
    auto algorithm = Create<MAlgorithmIdentifier>(20, ECryptoTypeAlgorithmIdentifier);
    EXPECT_EQ(algorithm->SetWithParameterL(KEcPublicKey, 7, KSecp521r1, 5), 0);
    // This has the length and first byte of an uncompressed point on the curve, 1 + 66 + 66 = 133
    // bytes, but made-up coordinates. Checks of length and prefix alone would let it through.
    TUint8 point[133] = {0x04};
    point[1] = 1;
    // Both arguments are handed over even though the call fails, so no local owner is left to free
    // them.
    EXPECT_EQ(info->SetL(algorithm.release(), CBufData::NewFromDataL(point, sizeof point)),
              KErrSecurityMalformed);
    auto request = Create<MCertRequest>(87, ECryptoTypeCertRequest);
    TInt error = 0;
    // A request without content has nothing to sign and nothing to encode; both calls answer with
    // null.
    EXPECT_EQ(request->ToBeSignedL(&error), nullptr);
    EXPECT_EQ(error, KErrCryptoNotInitialised);
    EXPECT_EQ(request->EncodeL(&error), nullptr);
}

TEST_F(KeyGenTest, AllocationFailuresLeakNothing)
{
    int steps = 0;
    auto generator = Generated(steps);
    // The generator is made outside the lambda, so the failures strike only the building of the
    // request, and the finished key pair serves every run.
    kvtest::RunWithAllocFailures([&] { Request(*generator); });
}

} // namespace
