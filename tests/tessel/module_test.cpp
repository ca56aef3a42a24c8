// The scheme module as the host sees it: its table through the export, and
// its objects made through the host.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <string>

#include "kvcommon/cryptoobject.h"
#include "kvcommon/errors.h"
#include "opensslkeys.h"
#include "tessel/signenscheme.h"
#include "testhost.h"

namespace {

// Owns one loaded shared library for a test, unloading it on destruction. Function pointers and
// objects obtained through it run code inside that library, so they must be finished with before
// the ModuleFile goes.
class ModuleFile
{
public:
    // A failed load is not reported here; the handle is simply null. RTLD_NOW resolves the
    // module's undefined functions during the load, so an unresolved one fails here and not at its
    // first call.
    explicit ModuleFile(const char* aFile)
        : iHandle(dlopen((std::string(PTT_MODULE_DIR) + "/" + aFile).c_str(), RTLD_NOW | RTLD_LOCAL))
    {
    }
    ~ModuleFile()
    {
        if (iHandle != nullptr)
            dlclose(iHandle);
    }
    TGetCryptoObjectFunction Export() const
    {
        return reinterpret_cast<TGetCryptoObjectFunction>(dlsym(iHandle, KGetCryptoObjectExport));
    }

private:
    void* iHandle;
};

TEST(TesselModule, Table)
{
    // Declared before the arrays, so it is destroyed after them and the library is still loaded
    // when they are released.
    ModuleFile module("libtessel.so");
    const TGetCryptoObjectFunction get = module.Export();
    ASSERT_NE(get, nullptr);
    // A null OID with length 0 asks for the whole table.
    THeldPtr<CCryptoArray> all(get(nullptr, 0));
    const struct
    {
        const char* iName;
        TInt32 iType;
        TInt32 iId;
        TInt iOidLength;
    } expected[] = {{"RSASSA-PKCS1-v1_5", 8, 17, 0},
                    {"RSAES_PKCS1_V1_5", 8, 18, 0},
                    {"AlgSha1WithRSA", 99, 77, 9},
                    {"AlgSha256WithECDSA", 99, 117, 8},
                    {"AlgSha256WithRSA", 99, 78, 9}};
    ASSERT_EQ(all->Count(), 5);
    for (TInt i = 0; i < 5; ++i) {
        TInt length = 0;
        EXPECT_STREQ(all->At(i)->Name(&length), expected[i].iName);
        // The reported length counts the terminating zero: "AlgSha256WithRSA" has 16 characters
        // and reports 17, which is also the length passed to look it up below.
        EXPECT_EQ(length, TInt(std::strlen(expected[i].iName)) + 1);
        EXPECT_EQ(all->At(i)->Type(), expected[i].iType);
        EXPECT_EQ(all->At(i)->Id(), expected[i].iId);
        all->At(i)->Oid(&length);
        EXPECT_EQ(length, expected[i].iOidLength);
    }
    THeldPtr<CCryptoArray> one(get("AlgSha256WithRSA", 17));
    ASSERT_EQ(one->Count(), 1);
    TInt oidLength = 0;
    EXPECT_EQ(one->At(0)->Oid(&oidLength)[8], 0x0B);
    EXPECT_EQ(one->At(0)->Id(), 78);
    // This name also has 16 characters, so 16 leaves out the terminating zero and nothing matches.
    // The answer is an empty array, not null.
    THeldPtr<CCryptoArray> none(get("RSAES_PKCS1_V1_5", 16));
    EXPECT_EQ(none->Count(), 0);
}

TEST(TesselModule, SignsThroughTheHost)
{
    TTestHost host({"Lindor.dll", "Pelmar.dll", "Tessel.dll"});
    TPkey key = NewOpenSslRsaKey(1024);
    THeldPtr<CBaseAsymCipherPrivateKey> privateKey(
        dynamic_cast<CBaseAsymCipherPrivateKey*>(host.CreateObjectL(15, ECryptoTypePrivateKey)));
    ASSERT_TRUE(privateKey);
    const TBytes der = PrivateKeyDer(key.get());
    ASSERT_EQ(privateKey->ImportL(der.data(), TInt(der.size())), KErrNone);
    THeldPtr<CSignatureAlgorithm> algorithm(
        dynamic_cast<CSignatureAlgorithm*>(host.CreateObjectL(78, ECryptoTypeSignatureAlgorithm)));
    ASSERT_TRUE(algorithm);
    const TBytes message = {'m'};
    algorithm->InitSignL();
    algorithm->UpdateL(message.data(), 1);
    // Starts non-zero, so that KErrNone afterwards must have been written by SignL.
    TInt error = 1;
    const TBytes signature = Take(algorithm->SignL(privateKey.get(), &error, 0));
    EXPECT_EQ(error, KErrNone);
    EXPECT_TRUE(VerifyPkcs1(key.get(), message, signature, true));
    // The ECDSA object is checked for its kind and does no signing here.
    THeldPtr<CBaseCryptoObject> ecdsa(host.CreateObjectL(117, ECryptoTypeSignatureAlgorithm));
    EXPECT_NE(dynamic_cast<CSignatureAlgorithm*>(ecdsa.get()), nullptr);
}

} // namespace
