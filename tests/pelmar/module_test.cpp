// The asymmetric module as the host sees it: its table through the export,
// and its objects made and used through the host.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <string>

#include "kvcommon/cryptoobject.h"
#include "kvcommon/errors.h"
#include "opensslkeys.h"
#include "pelmar/asymcipher.h"
#include "testhost.h"

namespace {

TEST(PelmarModule, Table)
{
    // RTLD_NOW resolves the module's symbols while loading, so an unresolved function fails here
    // and not at its first call.
    void* handle = dlopen((std::string(PTT_MODULE_DIR) + "/libpelmar.so").c_str(),
                          RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    const auto get =
        reinterpret_cast<TGetCryptoObjectFunction>(dlsym(handle, KGetCryptoObjectExport));
    ASSERT_NE(get, nullptr);
    {
        // The block ends before dlclose: the arrays and the objects in them run code from the
        // module, so they have to be gone before it is unloaded. A null name with length 0 asks
        // for the whole table.
        THeldPtr<CCryptoArray> all(get(nullptr, 0));
        const struct
        {
            const char* iName;
            TInt32 iType;
            TInt32 iId;
        } expected[] = {{"ECPrivateKey", 7, 119}, {"ECPublicKey", 6, 118},
                        {"ECCipher", 5, 116},     {"ECDH", 108, 115},
                        {"RsaPublicKey", 6, 14},  {"RsaPrivateKey", 7, 15},
                        {"RsaEncryption", 5, 16}, {"DiffieHellman", 108, 84}};
        ASSERT_EQ(all->Count(), 8);
        for (TInt i = 0; i < 8; ++i) {
            TInt length = 0;
            EXPECT_STREQ(all->At(i)->Name(&length), expected[i].iName);
            // The length counts the closing zero: ECDH gives 5. The lookup below takes it the same
            // way, so ECDH with 5 finds one entry and with 4 none.
            EXPECT_EQ(length, TInt(std::strlen(expected[i].iName)) + 1);
            EXPECT_EQ(all->At(i)->Type(), expected[i].iType);
            EXPECT_EQ(all->At(i)->Id(), expected[i].iId);
            all->At(i)->Oid(&length);
            // Index 6 is RsaEncryption, the one entry with an object identifier; the others must
            // set the length to 0.
            EXPECT_EQ(length, i == 6 ? 9 : 0);
        }
        THeldPtr<CCryptoArray> ecdh(get("ECDH", 5));
        ASSERT_EQ(ecdh->Count(), 1);
        EXPECT_EQ(ecdh->At(0)->Id(), 115);
        THeldPtr<CCryptoArray> none(get("ECDH", 4));
        EXPECT_EQ(none->Count(), 0);
        THeldPtr<CCryptoArray> rsa(get("RsaEncryption", 14));
        ASSERT_EQ(rsa->Count(), 1);
        TInt oidLength = 0;
        const TUint8* oid = rsa->At(0)->Oid(&oidLength);
        EXPECT_EQ(TBytes(oid, oid + oidLength),
                  (TBytes{0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01}));
    }
    dlclose(handle);
}

TEST(PelmarModule, ObjectsThroughTheHost)
{
    TTestHost host({"Lindor.dll", "Pelmar.dll", "Tessel.dll"});
    THeldPtr<CBaseAsymCipher> rsa(
        dynamic_cast<CBaseAsymCipher*>(host.CreateObjectL(16, ECryptoTypeAsymCipher)));
    ASSERT_TRUE(rsa);
    EXPECT_EQ(rsa->PrivateKey(), nullptr);
    EXPECT_EQ(rsa->PublicKey(), nullptr);
    EXPECT_EQ(rsa->Host(), &host.Real());

    TPkey key = NewOpenSslRsaKey(1024);
    const TBytes der = PublicKeyDer(key.get());
    ASSERT_EQ(rsa->SetPublicKeyL(der.data(), TInt(der.size()), true), KErrNone);
    const TBytes message = {'o', 'k'};
    CKVString* out = nullptr;
    // No scheme name is given, so the cipher picks its default. PKCS#1 v1.5 padding holds random
    // bytes, so the ciphertext differs from call to call and the check decrypts it with OpenSSL
    // instead of comparing it.
    ASSERT_EQ(rsa->EncryptL(message.data(), 2, &out, nullptr, 0, nullptr, 0), KErrNone);
    EXPECT_EQ(DecryptPkcs1(key.get(), Take(out)), message);
    THeldPtr<CBaseCryptoObject> ecdh(host.CreateObjectL(115, ECryptoTypeKeyExchange));
    EXPECT_NE(dynamic_cast<CKeyExchangeAlgoritm*>(ecdh.get()), nullptr);
}

} // namespace
