// WipeKey leaves no key material behind in the key state the ciphers keep.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "aescore.h"
#include "cirlen/aes.h"
#include "cirlen/serpent.h"
#include "serpentcore.h"

// Stands outside the unnamed namespace, where a cipher's header can name this same class as a
// friend.
class TCipherKeyInspector
{
public:
    static bool IsZero(const void* aData, std::size_t aLength)
    {
        const auto* bytes = static_cast<const TUint8*>(aData);
        return std::all_of(bytes, bytes + aLength, [](TUint8 aByte) { return aByte == 0; });
    }
    static bool KeyStateIsZero(const CAES& aAes)
    {
        // Reads the schedules through their pointers after the wipe, so WipeKey has to zero them
        // in place and keep them allocated.
        return IsZero(aAes.iEncrypt.get(), sizeof(TAesSchedule)) &&
               IsZero(aAes.iDecrypt.get(), sizeof(TAesSchedule));
    }
    static bool KeyStateIsZero(const CXibSerpent& aSerpent)
    {
        return IsZero(aSerpent.iEncryptKey.get(), sizeof(TSerpentKey)) &&
               IsZero(aSerpent.iDecryptKey.get(), sizeof(TSerpentKey));
    }
};

namespace {

// Works for ciphers that take 16, 24 and 32-byte keys. The state must be non-zero before each
// wipe, or the zero check after it would prove nothing.
template <typename T>
void CheckWipe(T& aCipher)
{
    const std::vector<TUint8> key(32, 0xC3);
    for (TInt length : {16, 24, 32}) {
        ASSERT_EQ(aCipher.SetKeyL(key.data(), length), KErrNone);
        EXPECT_FALSE(TCipherKeyInspector::KeyStateIsZero(aCipher));
        aCipher.WipeKey();
        EXPECT_TRUE(TCipherKeyInspector::KeyStateIsZero(aCipher)) << length;
    }
}

TEST(KeyWipe, AesSchedulesAreZeroed)
{
    THeldPtr<CAES> aes(CAES::NewL(nullptr));
    CheckWipe(*aes);
    // A refused length wipes as well.
    const std::vector<TUint8> key(32, 0xC3);
    ASSERT_EQ(aes->SetKeyL(key.data(), 32), KErrNone);
    // Unlike the GOST and Serpent objects, whose tests expect a refused length to keep the earlier
    // key.
    EXPECT_EQ(aes->SetKeyL(key.data(), 7), KErrCipherKeyLength);
    EXPECT_TRUE(TCipherKeyInspector::KeyStateIsZero(*aes));
}

TEST(KeyWipe, SerpentKeyInstancesAreZeroed)
{
    THeldPtr<CXibSerpent> serpent(CXibSerpent::NewL(nullptr));
    CheckWipe(*serpent);
}

} // namespace
