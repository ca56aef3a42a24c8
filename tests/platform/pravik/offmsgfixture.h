// Offline-message tokens opened over token files the tests make, and the
// certificates of their users as host objects.
#pragma once

#include <openssl/pkcs12.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "cryptoapi/certificate.h"
#include "cryptoapi/offmsgtoken.h"
#include "pravikfixture.h"
#include "testpki.h"

// Keeps the key object the token reports.
class TKeyCallBack final : public COffMsgCallBack
{
public:
    ~TKeyCallBack() override { Forget(); }
    // Does nothing because the tests hold these callbacks as local variables; deleting one here
    // would free stack memory.
    void Release() override {}
    TInt CallBackL(MKeyObject* aKey, TInt aStatus) override
    {
        // The callback owns the key it is handed, so the one from an earlier report is released
        // before its pointer is overwritten.
        Forget();
        iKey = aKey;
        iStatus = aStatus;
        ++iCalls;
        return 0;
    }
    void Forget()
    {
        if (iKey != nullptr)
            iKey->Release();
        // Cleared so that a second Forget, such as the one in the destructor, does not release the
        // key twice.
        iKey = nullptr;
    }

    MKeyObject* iKey = nullptr;
    TInt iStatus = -1;
    int iCalls = 0;
};

// A file that cannot be opened gives an empty vector, the same as an empty file.
inline std::vector<TUint8> ReadFile(const std::string& aPath)
{
    std::ifstream in(aPath, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A null string also becomes an empty vector; a test that must tell the two apart has to check the
// pointer first.
inline std::vector<TUint8> Vector(const CKVString* aString)
{
    return aString == nullptr ? std::vector<TUint8>()
                              : std::vector<TUint8>(aString->Ptr(),
                                                    aString->Ptr() + aString->Length());
}

inline void WriteFile(const std::string& aPath, const std::vector<TUint8>& aBytes)
{
    std::ofstream out(aPath, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(aBytes.data()), std::streamsize(aBytes.size()));
}

class OffMsgTest : public PravikTest
{
protected:
    void SetUp() override
    {
        PravikTest::SetUp();
        iAuthority = testpki::NewAuthority("Offline Root");
    }

    // A PKCS#12 token file for the identity, as another client exports it.
    std::string WriteTokenFile(const testpki::TIdentity& aIdentity, const std::string& aPassword)
    {
        // The counter goes up before use, giving import-1.p12, import-2.p12 and so on, so several
        // tokens in one test do not overwrite each other. TearDown removes them with the
        // directory.
        const std::string path = iDirectory + "/import-" + std::to_string(++iFiles) + ".p12";
        // Key and certificate are both encrypted with AES-256-CBC, with 2048 iterations for the
        // encryption and for the MAC. The null argument is the list of further certificates, so
        // the file holds the user's certificate without its authority.
        PKCS12* p12 = PKCS12_create(aPassword.c_str(), "test", aIdentity.iKey.get(),
                                    aIdentity.iCert.get(), nullptr, NID_aes_256_cbc,
                                    NID_aes_256_cbc, 2048, 2048, 0);
        EXPECT_NE(p12, nullptr);
        FILE* file = std::fopen(path.c_str(), "wb");
        i2d_PKCS12_fp(file, p12);
        std::fclose(file);
        PKCS12_free(p12);
        return path;
    }

    // The token comes back with user and callback set but without a key; ImportL and UnlockL are
    // left to the caller. aCallBack must outlive the token or be detached with
    // SetCallBackL(nullptr).
    TOwned<MOffMsgToken> NewToken(const std::string& aAddress, TKeyCallBack& aCallBack)
    {
        auto token = Create<MOffMsgToken>(105, ECryptoTypeOffMsgToken);
        token->SetUserL(Bytes(aAddress), TInt(aAddress.size()), 0, 0);
        token->SetCallBackL(&aCallBack);
        return token;
    }

    // A token of aIdentity, imported and opened with aPassword.
    TOwned<MOffMsgToken> OpenToken(const testpki::TIdentity& aIdentity,
                                   const std::string& aAddress,
                                   const std::string& aPassword = "token-secret")
    {
        TKeyCallBack callBack;
        auto token = NewToken(aAddress, callBack);
        EXPECT_EQ(token->ImportL(WriteTokenFile(aIdentity, aPassword).c_str()), 0);
        // callBack.iKey is read after ImportL has returned, so it is the key object reported by
        // then.
        EXPECT_EQ(token->UnlockL(callBack.iKey, Bytes(aPassword), TInt(aPassword.size())), 0);
        // callBack is a local variable and ends with this function while the token lives on, so
        // the token must let go of it before the return.
        token->SetCallBackL(nullptr);
        EXPECT_TRUE(token->HasToken());
        return token;
    }

    // Goes through the DER encoding, so the host object shares nothing with the OpenSSL
    // certificate in aIdentity.
    TOwned<CBaseCertificate> HostCertificate(const testpki::TIdentity& aIdentity)
    {
        auto cert = Create<CBaseCertificate>(22, ECryptoTypeCertificate);
        const auto der = aIdentity.Der();
        EXPECT_EQ(cert->ParseDerL(der.data(), TInt(der.size())), 0);
        return cert;
    }

    testpki::TIdentity iAuthority;
    int iFiles = 0;
};

// Runs a command quietly; its exit status.
inline int RunQuietly(const std::string& aCommand)
{
    return std::system((aCommand + " >/dev/null 2>&1").c_str());
}
