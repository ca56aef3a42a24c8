// The asymmetric module's RSA key generation through the host, drawing its
// random numbers and primes from this module across three shared objects.
#include "kvcommon/leave.h"
#include "lindorfixture.h"
#include "pelmar/asymcipher.h"

namespace {

using LindorInterop = LindorTest;

TEST_F(LindorInterop, RsaKeyPairFromTheOutsidePrimeSource)
{
    ASSERT_EQ(iHost->LoadModuleL("Pelmar.dll"), 0);
    auto rsa = Create<CBaseAsymCipher>(16, ECryptoTypeAsymCipher);
    ASSERT_NE(rsa, nullptr);
    CBaseAsymCipherPublicKey* publicKey = nullptr;
    CBaseAsymCipherPrivateKey* privateKey = nullptr;
    ASSERT_EQ(rsa->GenerateKeyPairL(&publicKey, &privateKey, 1024, 0), 0);
    TOwned<CBaseAsymCipherPublicKey> ownedPublic(publicKey);
    TOwned<CBaseAsymCipherPrivateKey> ownedPrivate(privateKey);
    EXPECT_EQ(publicKey->KeySizeBits(), 1024);
    EXPECT_TRUE(privateKey->IsComplete());
}

} // namespace
