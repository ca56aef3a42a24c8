// A test module offering the certificate storage (107, 132), certificates
// (22, 9), the signature container "Asn1 ESignature" and a main security
// context (113, 144) in the simple forms of testcerts.h.
#include <memory>
#include <mutex>
#include <set>

#include "cmsoffmsg.h"
#include "cryptoapi/certstorage.h"
#include "cryptoapi/esignature.h"
#include "cryptoapi/module.h"
#include "cryptoapi/securitycontext.h"
#include "kvcommon/cryptohost.h"
#include "testcerts.h"

namespace {

constexpr char KStorageName[] = "TestCertStorage";
constexpr char KCertificateName[] = "TestCertificate";
constexpr char KSignatureName[] = "Asn1 ESignature";
constexpr char KContextName[] = "TestSecurityContext";
constexpr TInt32 KStorageId = 107;
constexpr TInt32 KCertificateId = 22;
constexpr TInt32 KSignatureId = 82;
constexpr TInt32 KContextId = 113;

std::mutex gLock;
// Global because the two objects don't know each other: a test sets it through the storage and the
// context answers with it.
TBool gContextReady = true;

std::string Text(const TUint8* aData, TInt aLength)
{
    // Takes the length as given, so zero bytes inside the data are kept. The length must not be
    // negative.
    return std::string(reinterpret_cast<const char*>(aData), std::size_t(aLength));
}

CKVString* StringL(const std::string& aBytes)
{
    return CBufData::NewFromDataL(reinterpret_cast<const TUint8*>(aBytes.data()),
                                  TInt(aBytes.size()));
}

class CTestCertificate final : public kvtest::CCertificateStub
{
public:
    static CBaseCryptoObject* NewL(MCryptoHost*)
    {
        std::unique_ptr<CTestCertificate> self(new CTestCertificate);
        // sizeof counts the closing zero, so this 15-letter name is passed with length 16. Until
        // release(), the unique_ptr frees the object if a call throws.
        self->SetNameL(KCertificateName, sizeof KCertificateName, nullptr, 0);
        self->SetType(ECryptoTypeCertificate);
        return self.release();
    }
    // Takes the bytes unchecked, unlike ParseDerL. The cast holds because NewL makes no other
    // class.
    static CTestCertificate* OfL(const std::string& aDer)
    {
        auto* certificate = static_cast<CTestCertificate*>(NewL(nullptr));
        certificate->iDer = aDer;
        return certificate;
    }
    // There is no reference count: one owner calls this once and must not use the object
    // afterwards.
    void Release() override { delete this; }
    TInt ParseDerL(const TUint8* aData, TInt aLength) override
    {
        // At least one serial byte must follow 0x30. On failure the earlier bytes stay as they
        // were.
        if (aLength < 2 || aData[0] != 0x30)
            return -9010;
        iDer = Text(aData, aLength);
        return 0;
    }
    CKVString* EncodingL(TInt* aError) const override
    {
        *aError = 0;
        return StringL(iDer);
    }
    CBaseCertificate* CopyL() const override { return OfL(iDer); }
    // The serial is the subject's common name.
    CKVString* SubjectL(TInt* aError) const override
    {
        // Throws on an empty iDer, so the certificate must have been parsed or made by OfL first.
        const std::string name = iDer.substr(1);
        // Builds a DER name from the inside out. For "own" the attribute takes 10 bytes, the
        // sequence around it 12, the set 14 and the whole name 16. Each length is a single byte,
        // which DER allows up to 127; the outermost is the name's length plus 11, so a serial may
        // have at most 116 characters.
        const std::string attribute = std::string("\x06\x03\x55\x04\x03\x0c", 6) +
                                      char(name.size()) + name;
        const std::string set = std::string(1, '\x30') + char(attribute.size()) + attribute;
        const std::string rdn = std::string(1, '\x31') + char(set.size()) + set;
        *aError = 0;
        return StringL(std::string(1, '\x30') + char(rdn.size()) + rdn);
    }
    std::string iDer;
};

class CTestChain final : public MCertChain
{
public:
    void Release() override { delete this; }
    TInt Count() const override { return TInt(iCertificates.size()); }
    // The chain keeps ownership, so the pointer ends with it. An index out of range gives null.
    const CBaseCertificate* At(TInt aIndex) const override
    {
        return aIndex >= 0 && aIndex < Count() ? iCertificates[std::size_t(aIndex)].get()
                                               : nullptr;
    }
    // Lets unique_ptr end the certificates through Release, as their other owners do.
    struct TRelease
    {
        void operator()(CTestCertificate* aCertificate) const { aCertificate->Release(); }
    };
    std::vector<std::unique_ptr<CTestCertificate, TRelease>> iCertificates;
};

class CTestStorage final : public MCertStorage, public MTestCertStorage
{
public:
    static CBaseCryptoObject* NewL(MCryptoHost* aHost)
    {
        std::unique_ptr<CTestStorage> self(new CTestStorage(aHost));
        self->SetNameL(KStorageName, sizeof KStorageName, nullptr, 0);
        self->SetType(ECryptoTypeCertificateStorage);
        return self.release();
    }
    void Release() override { delete this; }

    void SetCallBack(MCertStorageCallBack* aCallBack) override
    {
        std::lock_guard lock(gLock);
        // Kept but not owned. Null turns the callback off, as FindCertificateL tests for it.
        iCallBack = aCallBack;
    }
    CBaseCertificate* FindCertificateL(const CKVString& aIssuer, const CKVString& aSerial,
                                       TInt* aError) override
    {
        const std::string serial = Text(aSerial.Ptr(), aSerial.Length());
        MCertStorageCallBack* callBack = nullptr;
        {
            std::lock_guard lock(gLock);
            *aError = 0;
            // Only the serial decides; the issuer is just passed on to the callback. A hit is a
            // new object for the caller.
            if (iKnown.count(serial) != 0)
                return CTestCertificate::OfL(TestCertificate(serial));
            // Copied under the lock but called after it is released. The mutex is not recursive,
            // so a callback that adds a certificate here would otherwise block for good.
            callBack = iCallBack;
        }
        if (callBack != nullptr)
            callBack->OnCertificateL(aIssuer.Ptr(), aIssuer.Length(), aSerial.Ptr(),
                                     aSerial.Length());
        // Not found is no error: aError stays 0, and the callback has been told which certificate
        // is wanted.
        return nullptr;
    }
    TInt VerifyCertificateL(const CBaseCertificate*, const STimeData&, TInt,
                            TInt* aError) override
    {
        *aError = 0;
        // Every certificate counts as valid, so a test's outcome depends on which ones are found.
        return ECertValid;
    }
    MCertChain* CertificationPathL(const CBaseCertificate&, const STimeData& aTime,
                                   TInt* aError) override
    {
        std::lock_guard lock(gLock);
        // Noted before the path is looked at, so a test can read the day even when there is no
        // path.
        iLastPathDay = aTime.iYear * 10000 + aTime.iMonth * 100 + aTime.iDay;
        if (iPath.empty()) {
            *aError = -1;
            return nullptr;
        }
        auto chain = std::make_unique<CTestChain>();
        // The chain gets its own copies, in the order the test set. The certificate asked about
        // isn't compared with them.
        for (const std::string& der : iPath)
            chain->iCertificates.emplace_back(CTestCertificate::OfL(der));
        *aError = 0;
        return chain.release();
    }
    CBaseCertificate* FindReservedCertificateL(TInt aId, TInt* aError) override
    {
        std::lock_guard lock(gLock);
        const auto found = iReserved.find(aId);
        *aError = found != iReserved.end() ? 0 : -1;
        // An unknown id gives null together with the error -1, unlike a failed search by serial.
        return found != iReserved.end() ? CTestCertificate::OfL(found->second) : nullptr;
    }
    TInt AddCertificateL(const CBaseCertificate& aCertificate) override
    {
        // Holds only for certificates made by this module, as no other class has iDer.
        const auto& certificate = static_cast<const CTestCertificate&>(aCertificate);
        std::lock_guard lock(gLock);
        // This list keeps order and repeats for the test to read, while the set below lets
        // FindCertificateL find the serial from now on.
        iAdded.push_back(certificate.iDer);
        iKnown.insert(certificate.iDer.substr(1));
        return 0;
    }
    TInt UseKeyObjectL(const MKeyObject*, TInt) override { return 0; }

    // MTestCertStorage
    void AddKnown(const std::string& aSerial) override
    {
        std::lock_guard lock(gLock);
        iKnown.insert(aSerial);
    }
    void SetReserved(TInt aId, const std::string& aDer) override
    {
        std::lock_guard lock(gLock);
        // Replaces a certificate set earlier for the same id.
        iReserved[aId] = aDer;
    }
    void SetPath(const std::vector<std::string>& aPath) override
    {
        std::lock_guard lock(gLock);
        iPath = aPath;
    }
    std::vector<std::string> Added() const override
    {
        std::lock_guard lock(gLock);
        // A copy made under the lock, so the caller can read it while more are added.
        return iAdded;
    }
    TInt LastPathDay() const override
    {
        std::lock_guard lock(gLock);
        return iLastPathDay;
    }
    void SetContextReady(TBool aReady) override
    {
        std::lock_guard lock(gLock);
        gContextReady = aReady;
    }

private:
    using MCertStorage::MCertStorage;

    MCertStorageCallBack* iCallBack = nullptr;
    std::set<std::string> iKnown;
    std::map<TInt, std::string> iReserved;
    std::vector<std::string> iPath;
    std::vector<std::string> iAdded;
    TInt iLastPathDay = 0;
};

class CTestESignature final : public MESignature
{
public:
    static CBaseCryptoObject* NewL(MCryptoHost* aHost)
    {
        std::unique_ptr<CTestESignature> self(new CTestESignature(aHost));
        self->SetNameL(KSignatureName, sizeof KSignatureName, nullptr, 0);
        self->SetType(ECryptoTypeESignature);
        return self.release();
    }
    void Release() override { delete this; }
    TInt DecodeL(const CBufData& aEncoded) override
    {
        const std::string bytes = Text(aEncoded.Ptr(), aEncoded.Length());
        // The serial must not be empty. In 'S', 2, "CA", "own" there are 7 bytes and 2 + 2 is less
        // than 7, so it passes; without "own" it is 4 against 4 and refused.
        if (bytes.size() < 2 || bytes[0] != 'S' || std::size_t(bytes[1]) + 2 >= bytes.size())
            return -1;
        iIssuer = bytes.substr(2, std::size_t(bytes[1]));
        // Uses the issuer's length, so the issuer must be set first. In the example the serial
        // starts at byte 4.
        iSerial = bytes.substr(2 + iIssuer.size());
        return 0;
    }
    CKVString* SignedContentL(TInt) override { return nullptr; }
    // Gives the issuer, and part 2 the serial, so DecodeL must have succeeded before either is
    // asked for.
    CKVString* SignerIdPart1L(TInt) override { return StringL(iIssuer); }
    CKVString* SignerIdPart2L(TInt* aError) override
    {
        *aError = 0;
        return StringL(iSerial);
    }
    // Accepts any certificate as the signer's, without looking at it.
    TInt VerifyL(const CBaseCertificate&) override { return 0; }

private:
    using MESignature::MESignature;
    std::string iIssuer;
    std::string iSerial;
};

// Answers with fixed values except for IsReady, the one state a test can change.
class CTestContext final : public MSecurityContext
{
public:
    static CBaseCryptoObject* NewL(MCryptoHost* aHost)
    {
        std::unique_ptr<CTestContext> self(new CTestContext(aHost));
        self->SetNameL(KContextName, sizeof KContextName, nullptr, 0);
        self->SetType(ECryptoTypeSecurityContext);
        return self.release();
    }
    void Release() override { delete this; }
    TInt IsLoginStored() override { return -1; }
    TBool IsReady() override
    {
        // The flag is written under the same lock through the storage, possibly on another thread.
        std::lock_guard lock(gLock);
        return gContextReady;
    }
    void SetFlagL(TInt) override {}
    TInt Flag() override { return 1; }
    void ClearLoginL() override {}
    void SetLoginPortL(TInt) override {}
    TInt LoginMethod() override { return 0; }
    TInt LoginPort() override { return 0; }
    CKVString* LoginAddressL() override { return nullptr; }
    TInt SetSharedKeyL(const TUint8*, TInt) override { return 0; }
    CKVString* SharedKeyL() override { return StringL({}); }
    CKVString* PreviousSharedKeyL() override { return StringL({}); }

private:
    using MSecurityContext::MSecurityContext;
};

// Each row ties a name to its factory, type and id. Name and type must match what that NewL sets
// on the object; sharing the name constants keeps the names equal.
constexpr TCryptoObjectRow KTable[] = {
    CryptoObjectRow(KStorageName, CTestStorage::NewL, ECryptoTypeCertificateStorage, KStorageId),
    CryptoObjectRow(KCertificateName, CTestCertificate::NewL, ECryptoTypeCertificate,
                    KCertificateId),
    CryptoObjectRow(KSignatureName, CTestESignature::NewL, ECryptoTypeESignature, KSignatureId),
    CryptoObjectRow(KContextName, CTestContext::NewL, ECryptoTypeSecurityContext, KContextId),
};

} // namespace

PTT_CRYPTO_MODULE_EXPORT CCryptoArray* GetCryptoObjectL(const char* aName, TInt aNameLength)
{
    // The way into the module: the shared look-up searches the table for the name, so a new test
    // object needs only a row there.
    return LookUpCryptoObjectsL(KTable, aName, aNameLength);
}
