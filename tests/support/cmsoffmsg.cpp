/*
 * Implements certificates, envelopes, signatures and a certificate storage with OpenSSL. Envelopes
 * are CMS, encrypted to the recipients' certificates and opened with the user's key. Signatures
 * are not CMS: the sign creator joins length-prefixed parts, the session signs them, the creator
 * appends the value, and the signature class splits the result and verifies it. Between these
 * objects certificates travel as DER, and a signer is identified by issuer and serial, which the
 * storage uses to find the certificate. Tokens, builders and sessions refer to a TCmsUser, which
 * must outlive them.
 */
#include "cmsoffmsg.h"

#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstring>
#include <memory>
#include <functional>
#include <stdexcept>

#include "kvcommon/kvstring.h"

namespace kvtest {

namespace {

// Stands for failed parsing, encryption, opening, signing and verifying alike, so a caller cannot
// tell from it which step failed.
constexpr TInt KErrCms = -9300;

using TBytes = std::vector<TUint8>;

CKVString* StringL(const TBytes& aBytes)
{
    return CBufData::NewFromDataL(aBytes.data(), TInt(aBytes.size()));
}

TBytes BytesOf(const CKVString& aString)
{
    return TBytes(aString.Ptr(), aString.Ptr() + aString.Length());
}

TBytes Der(X509* aCertificate)
{
    unsigned char* out = nullptr;
    // With out null, OpenSSL allocates the buffer. On an error the length is not positive and the
    // result is empty.
    const int length = i2d_X509(aCertificate, &out);
    TBytes der(out, out + (length > 0 ? length : 0));
    OPENSSL_free(out);
    return der;
}

TBytes MemoryOf(BIO* aBio)
{
    char* data = nullptr;
    // The data still belongs to the BIO, so it is copied here and the BIO may be freed afterwards.
    const long length = BIO_get_mem_data(aBio, &data);
    return TBytes(reinterpret_cast<TUint8*>(data), reinterpret_cast<TUint8*>(data) + length);
}

// The issuer as the DER of its name, so that two issuers can be compared byte by byte.
TBytes IssuerOf(X509* aCertificate)
{
    unsigned char* out = nullptr;
    const int length = i2d_X509_NAME(X509_get_issuer_name(aCertificate), &out);
    TBytes der(out, out + (length > 0 ? length : 0));
    OPENSSL_free(out);
    return der;
}

TBytes SerialOf(X509* aCertificate)
{
    const ASN1_INTEGER* serial = X509_get0_serialNumber(aCertificate);
    // Only the content bytes of the number, without the ASN.1 tag and length.
    return TBytes(serial->data, serial->data + serial->length);
}

// Writes the length high byte first, so a part of 300 bytes starts with 1 and 44. Two bytes can
// express at most 65535.
void Append16(TBytes& aOut, const TBytes& aPart)
{
    aOut.push_back(TUint8(aPart.size() >> 8));
    aOut.push_back(TUint8(aPart.size()));
    aOut.insert(aOut.end(), aPart.begin(), aPart.end());
}

// Reads a part written by Append16; false past the end.
bool Take16(const TBytes& aIn, std::size_t& aAt, TBytes& aPart)
{
    // Both checks come before the bytes they guard are read. aAt moves only on success, to the
    // start of the next part.
    if (aAt + 2 > aIn.size())
        return false;
    const std::size_t length = (std::size_t(aIn[aAt]) << 8) | aIn[aAt + 1];
    if (aAt + 2 + length > aIn.size())
        return false;
    aPart.assign(aIn.begin() + TInt(aAt + 2), aIn.begin() + TInt(aAt + 2 + length));
    aAt += 2 + length;
    return true;
}

// Owns one reference to its X509, null until a certificate is parsed or set. Release deletes the
// object, so it must have been made with new.
class CCmsCertificate final : public CCertificateStub
{
public:
    ~CCmsCertificate() override { X509_free(iCertificate); }
    void Release() override { delete this; }
    TInt ParseDerL(const TUint8* aData, TInt aLength) override
    {
        const unsigned char* at = aData;
        X509* parsed = d2i_X509(nullptr, &at, aLength);
        // d2i_X509 moves at past what it read. Bytes left over after the certificate are an error,
        // and the one held before is replaced only after a full success.
        if (!parsed || at != aData + aLength) {
            X509_free(parsed);
            return KErrCms;
        }
        X509_free(iCertificate);
        iCertificate = parsed;
        return 0;
    }
    CKVString* EncodingL(TInt* aError) const override
    {
        *aError = 0;
        return StringL(Der(iCertificate));
    }
    CBaseCertificate* CopyL() const override
    {
        auto* copy = new CCmsCertificate;
        // A full duplicate, independent of the lifetime of this object.
        copy->iCertificate = X509_dup(iCertificate);
        return copy;
    }

    X509* iCertificate = nullptr;
};

// The caller owns the result, which is null when the bytes are not exactly one certificate.
CCmsCertificate* CertificateFromDer(const TBytes& aDer)
{
    auto* certificate = new CCmsCertificate;
    if (certificate->ParseDerL(aDer.data(), TInt(aDer.size())) != 0) {
        delete certificate;
        return nullptr;
    }
    return certificate;
}

// Keeps its own copy of the content and gathers recipients until FinishL encrypts. Cleanup
// overwrites that copy with zeros but keeps its length, so it belongs after FinishL.
class CCmsBuilder final : public MEnvelopeBuilder
{
public:
    CCmsBuilder(const TCmsUser& aUser, TBytes aContent) : iUser(aUser), iContent(std::move(aContent))
    {
        iRecipients = sk_X509_new_null();
    }
    ~CCmsBuilder() override { sk_X509_pop_free(iRecipients, X509_free); }
    TInt AddRecipientL(const CBaseCertificate& aCertificate) override
    {
        X509* certificate = static_cast<const CCmsCertificate&>(aCertificate).iCertificate;
        // The destructor frees each certificate in the stack, so the stack needs a reference of
        // its own. The cast requires a certificate made by this code.
        X509_up_ref(certificate);
        sk_X509_push(iRecipients, certificate);
        return 0;
    }
    CKVString* FinishL(TInt* aError) override
    {
        // Without recipients the envelope is made for the user's own certificate, so that the user
        // can open it again.
        if (sk_X509_num(iRecipients) == 0) {
            X509_up_ref(iUser.Certificate());
            sk_X509_push(iRecipients, iUser.Certificate());
        }
        BIO* in = BIO_new_mem_buf(iContent.data(), int(iContent.size()));
        // CMS_BINARY keeps the content byte for byte, where the default would convert line endings
        // as for text. The input BIO only points into iContent.
        CMS_ContentInfo* cms =
            CMS_encrypt(iRecipients, in, EVP_aes_256_cbc(), CMS_BINARY);
        BIO_free(in);
        if (!cms) {
            *aError = KErrCms;
            return nullptr;
        }
        unsigned char* out = nullptr;
        const int length = i2d_CMS_ContentInfo(cms, &out);
        CMS_ContentInfo_free(cms);
        TBytes der(out, out + (length > 0 ? length : 0));
        OPENSSL_free(out);
        *aError = 0;
        return StringL(der);
    }
    void Cleanup() override { OPENSSL_cleanse(iContent.data(), iContent.size()); }

private:
    const TCmsUser& iUser;
    TBytes iContent;
    STACK_OF(X509) * iRecipients;
};

class CCmsToken final : public CTokenStub
{
public:
    explicit CCmsToken(const TCmsUser& aUser) : iUser(aUser) {}
    void Release() override { delete this; }
    // The content is copied into the builder, so the caller's buffer may go once this returns. The
    // caller takes over the builder.
    TInt CreateEnvelopeBuilderL(const TUint8* aContent, TInt aLength,
                                MEnvelopeBuilder** aBuilder) override
    {
        *aBuilder = new CCmsBuilder(iUser, TBytes(aContent, aContent + aLength));
        return 0;
    }
    CKVString* OpenEnvelopeL(const TUint8* aEnvelope, TInt aLength, TInt* aError) override
    {
        const unsigned char* at = aEnvelope;
        CMS_ContentInfo* cms = d2i_CMS_ContentInfo(nullptr, &at, aLength);
        BIO* out = BIO_new(BIO_s_mem());
        // Given both key and certificate, CMS_decrypt looks for the recipient entry of this
        // certificate, so an envelope made for others fails. A failed parse leaves cms null and
        // skips the call.
        const bool opened =
            cms && CMS_decrypt(cms, iUser.Key(), iUser.Certificate(), nullptr, out, CMS_BINARY) == 1;
        CMS_ContentInfo_free(cms);
        CKVString* content = opened ? StringL(MemoryOf(out)) : nullptr;
        BIO_free(out);
        *aError = opened ? 0 : KErrCms;
        return content;
    }

private:
    const TCmsUser& iUser;
};

// Returns an empty vector on failure, which SignL turns into KErrCms.
TBytes SignWith(EVP_PKEY* aKey, const TBytes& aData)
{
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    std::size_t length = 0;
    TBytes signature;
    if (EVP_DigestSignInit(context, nullptr, EVP_sha256(), nullptr, aKey) == 1 &&
        EVP_DigestSign(context, nullptr, &length, aData.data(), aData.size()) == 1) {
        signature.resize(length);
        if (EVP_DigestSign(context, signature.data(), &length, aData.data(), aData.size()) != 1)
            length = 0;
        signature.resize(length);
    }
    EVP_MD_CTX_free(context);
    return signature;
}

class CCmsSession final : public CSessionStub
{
public:
    CCmsSession(MCryptoHost* aHost, const TCmsUser& aSigner) : CSessionStub(aHost), iSigner(aSigner) {}
    void Release() override { delete this; }
    CKVString* SignerCertificateL(TInt aIndex) override
    {
        // There is one signer, so any other index yields null.
        return aIndex == 0 ? StringL(iSigner.CertificateDer()) : nullptr;
    }
    CKVString* SignL(const TUint8* aData, TInt aLength, TInt* aError) override
    {
        const TBytes signature = SignWith(iSigner.Key(), TBytes(aData, aData + aLength));
        *aError = signature.empty() ? KErrCms : 0;
        return signature.empty() ? nullptr : StringL(signature);
    }

private:
    const TCmsUser& iSigner;
};

// The signed part: digest algorithm, content, the signer's issuer and
// serial, and the signing time, each with a 16-bit length; the encoding
// adds the value.
TBytes ToBeSigned(const TBytes& aAlgorithm, const TBytes& aContent, const TBytes& aIssuer,
                  const TBytes& aSerial, const TBytes& aTime)
{
    // DecodeL takes the parts in this same order, so a change here must be made there too.
    TBytes out;
    Append16(out, aAlgorithm);
    Append16(out, aContent);
    Append16(out, aIssuer);
    Append16(out, aSerial);
    Append16(out, aTime);
    return out;
}

// Used in order: InitL builds the bytes to sign, ToBeSignedL hands them out, SetSignatureValueL
// takes the signature made over them, and EncodeL joins the two.
class CCmsSignCreator final : public MESignCreator
{
public:
    CCmsSignCreator() : MESignCreator(nullptr) {}
    void Release() override { delete this; }
    TInt InitL(const CKVString& aDigestAlgorithm, const CKVString& aData,
               const CKVString& aSignerCertificate, const STimeData& aSigningTime) override
    {
        // Needed only for its issuer and serial, and freed on return.
        const std::unique_ptr<CCmsCertificate> signer(CertificateFromDer(BytesOf(aSignerCertificate)));
        if (!signer)
            return KErrCms;
        // The time goes in as the raw memory of the structure. DecodeL carries these bytes along
        // without interpreting them.
        const auto* time = reinterpret_cast<const TUint8*>(&aSigningTime);
        iSigned = ToBeSigned(BytesOf(aDigestAlgorithm), BytesOf(aData),
                             IssuerOf(signer->iCertificate), SerialOf(signer->iCertificate),
                             TBytes(time, time + sizeof(aSigningTime)));
        return 0;
    }
    CKVString* ToBeSignedL(TInt, TInt) override { return StringL(iSigned); }
    TInt SetSignatureValueL(const CKVString& aValue, TInt) override
    {
        iValue = BytesOf(aValue);
        return 0;
    }
    CKVString* EncodeL(TInt* aError) override
    {
        // Works on a copy, so iSigned stays as it was signed. The value becomes the sixth part.
        TBytes encoded = iSigned;
        Append16(encoded, iValue);
        *aError = 0;
        return StringL(encoded);
    }

private:
    TBytes iSigned;
    TBytes iValue;
};

// DecodeL must succeed before the other methods have anything to return or verify.
class CCmsSignature final : public MESignature
{
public:
    CCmsSignature() : MESignature(nullptr) {}
    void Release() override { delete this; }
    TInt DecodeL(const CBufData& aEncoded) override
    {
        const TBytes in = BytesOf(aEncoded);
        std::size_t at = 0;
        TBytes algorithm, time;
        // All six parts must be present and end exactly at the last byte, so cut or extended input
        // is refused.
        if (!Take16(in, at, algorithm) || !Take16(in, at, iContent) || !Take16(in, at, iIssuer) ||
            !Take16(in, at, iSerial) || !Take16(in, at, time) || !Take16(in, at, iValue) ||
            at != in.size())
            return KErrCms;
        // Joining the first five parts again gives the very bytes that were signed, which VerifyL
        // needs.
        iSigned = ToBeSigned(algorithm, iContent, iIssuer, iSerial, time);
        return 0;
    }
    CKVString* SignedContentL(TInt) override { return StringL(iContent); }
    CKVString* SignerIdPart1L(TInt) override { return StringL(iIssuer); }
    CKVString* SignerIdPart2L(TInt* aError) override
    {
        *aError = 0;
        return StringL(iSerial);
    }
    // Checks the signature against the key in the certificate and says nothing about the
    // certificate itself, which is the task of VerifyCertificateL.
    TInt VerifyL(const CBaseCertificate& aCertificate) override
    {
        X509* certificate = static_cast<const CCmsCertificate&>(aCertificate).iCertificate;
        EVP_PKEY* key = X509_get0_pubkey(certificate);
        EVP_MD_CTX* context = EVP_MD_CTX_new();
        const bool good =
            key && EVP_DigestVerifyInit(context, nullptr, EVP_sha256(), nullptr, key) == 1 &&
            EVP_DigestVerify(context, iValue.data(), iValue.size(), iSigned.data(), iSigned.size()) == 1;
        EVP_MD_CTX_free(context);
        return good ? 0 : KErrCms;
    }

private:
    TBytes iContent;
    TBytes iIssuer;
    TBytes iSerial;
    TBytes iSigned;
    TBytes iValue;
};

} // namespace

// Makes a new RSA key and a self-signed certificate for it, valid for 365 days from now.
TCmsUser::TCmsUser(const std::string& aName)
{
    iKey = EVP_RSA_gen(2048);
    iCertificate = X509_new();
    // X.509 counts versions from zero, so 2 means version 3.
    X509_set_version(iCertificate, 2);
    // The serial comes from a hash of the name, masked to 31 bits so that it stays positive.
    // Storage lookups use it together with the issuer.
    ASN1_INTEGER_set(X509_get_serialNumber(iCertificate), long(std::hash<std::string>()(aName) & 0x7fffffff));
    X509_gmtime_adj(X509_getm_notBefore(iCertificate), 0);
    X509_gmtime_adj(X509_getm_notAfter(iCertificate), 3600L * 24 * 365);
    X509_NAME* name = X509_get_subject_name(iCertificate);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(aName.c_str()), -1, -1, 0);
    // The issuer is a copy of the subject, so the name must be complete by now.
    X509_set_issuer_name(iCertificate, name);
    X509_set_pubkey(iCertificate, iKey);
    // Signing comes after all fields are set, because the signature covers them. The DER is taken
    // after that.
    if (!iKey || X509_sign(iCertificate, iKey, EVP_sha256()) <= 0)
        throw std::runtime_error("test user not made");
    iDer = Der(iCertificate);
}

TCmsUser::~TCmsUser()
{
    X509_free(iCertificate);
    EVP_PKEY_free(iKey);
}

CBaseCertificate* NewCmsCertificate()
{
    // Holds no certificate yet; ParseDerL must fill it before it is used.
    return new CCmsCertificate;
}

MOffMsgToken* NewCmsToken(const TCmsUser& aUser)
{
    return new CCmsToken(aUser);
}

MSessionObject* NewCmsSession(MCryptoHost* aHost, const TCmsUser& aSigner)
{
    return new CCmsSession(aHost, aSigner);
}

MESignCreator* NewCmsSignCreator()
{
    return new CCmsSignCreator;
}

MESignature* NewCmsSignature()
{
    return new CCmsSignature;
}

CBaseCertificate* CCmsStorage::FindCertificateL(const CKVString& aPart1, const CKVString& aPart2,
                                                TInt* aError)
{
    *aError = 0;
    for (const TCmsUser* user : iUsers) {
        // Both parts must match. When no user does, the result is null while the error stays 0.
        if (IssuerOf(user->Certificate()) == BytesOf(aPart1) &&
            SerialOf(user->Certificate()) == BytesOf(aPart2)) {
            // A storage keeps its certificates decoded.
            auto* certificate = new CCmsCertificate;
            // The new object shares the user's certificate and frees its reference when destroyed,
            // so one is added for it.
            X509_up_ref(user->Certificate());
            certificate->iCertificate = user->Certificate();
            return certificate;
        }
    }
    return nullptr;
}

// A certificate of a listed user gives 0, or 6 when its signature fails under that user's key. One
// that matches no user gives 3. The time passed in is not used.
TInt CCmsStorage::VerifyCertificateL(const CBaseCertificate* aCertificate, const STimeData&,
                                     TInt, TInt* aError)
{
    *aError = 0;
    if (!aCertificate)
        return ECertNotCheckable;
    X509* certificate = static_cast<const CCmsCertificate*>(aCertificate)->iCertificate;
    for (const TCmsUser* user : iUsers) {
        if (X509_cmp(user->Certificate(), certificate) == 0)
            return X509_verify(certificate, user->Key()) == 1 ? 0 : 6;
    }
    return 3;
}

} // namespace kvtest
