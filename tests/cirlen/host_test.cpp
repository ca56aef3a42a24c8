// The plug-in loaded by the crypto-framework host, used as the modules that
// ask the host for its objects use it.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cirlen/blockmode.h"
#include "gardex/gardex.h"

namespace {

// Lets unique_ptr give the host back through Release instead of delete, also when a failed ASSERT
// leaves the test early.
struct TReleaseHost
{
    void operator()(CCryptoHost* aHost) const noexcept { aHost->Release(); }
};

TEST(CirlenThroughHost, CreatesAndRunsTheObjects)
{
    std::unique_ptr<CCryptoHost, TReleaseHost> host(CCryptoHost::NewL());
    const std::string directory = CIRLEN_MODULE_DIR;
    // The value's length counts the terminating zero that c_str() supplies, hence the added 1.
    ASSERT_EQ(host->SetNamedValueL(KHostModuleDirectory,
                                   reinterpret_cast<const TUint8*>(directory.c_str()),
                                   TInt(directory.size()) + 1),
              KErrNone);
    ASSERT_EQ(host->LoadModuleL("Cirlen.dll"), KErrNone);

    // 13 is the 12 characters of the name and its terminating zero; the same name with 12 finds
    // nothing below.
    auto* aes = static_cast<CBaseSymCipher*>(
        host->CreateObjectByNameL("SymCipherAES", 13, ECryptoTypeSymCipher));
    ASSERT_NE(aes, nullptr);
    EXPECT_EQ(aes->Host(), host.get());
    EXPECT_TRUE(aes->SelfTestL());
    EXPECT_EQ(host->CreateObjectByNameL("SymCipherAES", 12, ECryptoTypeSymCipher), nullptr);

    // The block-mode object by id and any type, given the AES object, in CBC.
    auto* mode = static_cast<CBaseBlockSymCipherMode*>(host->CreateObjectL(10, ECryptoTypeAny));
    ASSERT_NE(mode, nullptr);
    const std::vector<TUint8> key(32, 0x11), iv(16, 0x22);
    // From here on the test releases only the mode and never the AES object, so a change in who
    // owns the cipher must be followed here.
    ASSERT_EQ(mode->InitL(key.data(), 32, iv.data(), 16, EModeCbc, aes), KErrNone);
    TInt error = -1;
    // Padding empty input yields a full block of 16, whose last byte is the pad count minus one:
    // 15, or 0x0F.
    CBufData* padded = mode->PadL(nullptr, 0, EPadCountMinusOne, 16, &error);
    ASSERT_NE(padded, nullptr);
    TInt length = padded->Length();
    ASSERT_EQ(mode->EncryptUpdateL(padded->Ptr(), length, padded->Ptr(), &length), KErrNone);
    // Takes the chain back to the initial vector. Otherwise decryption would chain from the
    // ciphertext block just made and the padding would come out wrong.
    mode->Reset();
    ASSERT_EQ(mode->DecryptUpdateL(padded->Ptr(), length, padded->Ptr(), &length), KErrNone);
    EXPECT_EQ(padded->Ptr()[15], 0x0F);
    padded->Release();
    mode->Release();

    CBaseCryptoObject* stream = host->CreateObjectL(11, ECryptoTypeCipherStream);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->Type(), ECryptoTypeCipherStream);
    stream->Release();
    // The ids of the GOST and Serpent objects.
    for (TInt32 id : {8, 9}) {
        auto* cipher = static_cast<CBaseSymCipher*>(host->CreateObjectL(id, ECryptoTypeSymCipher));
        ASSERT_NE(cipher, nullptr);
        EXPECT_TRUE(cipher->SelfTestL()) << id;
        cipher->Release();
    }
}

} // namespace
