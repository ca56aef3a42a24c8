// The main security context: what it stores survives a restart, is sealed on
// disk, and a damaged store is refused as a whole.
#include <fstream>
#include <iterator>

#include "cryptoapi/securitycontext.h"
#include "pravikfixture.h"
#include "allocfail.h"

namespace {

class SecurityContextTest : public PravikTest
{
protected:
    // A new object on each call. What a test set earlier is seen again only if the context kept
    // it.
    TOwned<MSecurityContext> Context()
    {
        return Create<MSecurityContext>(113, ECryptoTypeSecurityContext);
    }

    // The raw file as it lies on disk, read in binary so that no byte is converted. A file that
    // cannot be opened gives an empty string.
    std::string StoreBytes()
    {
        std::ifstream file(iDirectory + "/context.dat", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), {});
    }
};

TEST_F(SecurityContextTest, NewContextHoldsNothing)
{
    auto context = Context();
    // A result code, not a truth value: 0 would mean that a login is stored.
    EXPECT_NE(context->IsLoginStored(), 0);
    EXPECT_EQ(context->LoginMethod(), 0);
    EXPECT_LT(context->LoginPort(), 1);
    EXPECT_EQ(context->LoginAddressL(), nullptr);
    EXPECT_FALSE(context->IsReady());
    // An unset key is an empty string, not null, while the unset address above is null.
    TOwned<CKVString> key(context->SharedKeyL());
    EXPECT_EQ(key->Length(), 0);
}

TEST_F(SecurityContextTest, SharedKeysFlagAndPortSurviveARestartSealed)
{
    const std::string first = "first shared key 0123456789";
    const std::string second = "second shared key abcdefghij";
    {
        // The scope ends the context before the file is read, so the checks below see only what
        // reached the disk.
        auto context = Context();
        ASSERT_EQ(context->SetSharedKeyL(Bytes(first), TInt(first.size())), 0);
        // Setting a second key moves the first one to the previous place.
        ASSERT_EQ(context->SetSharedKeyL(Bytes(second), TInt(second.size())), 0);
        context->SetFlagL(1);
        context->SetLoginPortL(5061);
    }
    const std::string stored = StoreBytes();
    EXPECT_EQ(stored.find(first), std::string::npos);
    EXPECT_EQ(stored.find(second), std::string::npos);

    // A new host stands for the restart.
    StartHost();
    auto context = Context();
    // The flag set before the restart makes the context ready.
    EXPECT_TRUE(context->IsReady());
    TOwned<CKVString> current(context->SharedKeyL());
    TOwned<CKVString> previous(context->PreviousSharedKeyL());
    EXPECT_EQ(Text(current.get()), second);
    EXPECT_EQ(Text(previous.get()), first);
    // A port without a login is no stored login.
    EXPECT_LT(context->LoginPort(), 1);
    EXPECT_NE(context->IsLoginStored(), 0);
}

TEST_F(SecurityContextTest, RefusesAnEmptySharedKey)
{
    auto context = Context();
    EXPECT_NE(context->SetSharedKeyL(nullptr, 0), 0);
    // The length decides: a valid pointer with length 0 is refused like a null one.
    EXPECT_NE(context->SetSharedKeyL(Bytes("x"), 0), 0);
}

TEST_F(SecurityContextTest, DamagedStoreIsRefusedAsAWhole)
{
    {
        auto context = Context();
        const std::string key = "some shared key";
        ASSERT_EQ(context->SetSharedKeyL(Bytes(key), TInt(key.size())), 0);
        context->SetFlagL(1);
    }
    std::string stored = StoreBytes();
    // Guards the edits below: substr(5) would throw on a store shorter than five bytes.
    ASSERT_GT(stored.size(), 20u);
    struct TDamage
    {
        const char* iName;
        std::string iBytes;
    };
    std::string flipped = stored;
    // Flips a single bit in the middle and leaves the length as it was.
    flipped[stored.size() / 2] = char(flipped[stored.size() / 2] ^ 0x40);
    // The last case lays five new bytes over the first five and keeps the rest, so only the header
    // differs.
    const TDamage damages[] = {
        {"flipped byte", flipped},
        {"truncated", stored.substr(0, stored.size() - 1)},
        {"header only", stored.substr(0, 5)},
        {"empty", std::string()},
        {"other version", std::string("PVSC\x02") + stored.substr(5)},
    };
    for (const TDamage& damage : damages) {
        SCOPED_TRACE(damage.iName);
        {
            // The inner scope closes the stream, so the damaged bytes are on disk before the new
            // host starts.
            std::ofstream file(iDirectory + "/context.dat", std::ios::binary | std::ios::trunc);
            file << damage.iBytes;
        }
        StartHost();
        auto context = Context();
        // Damage does not keep the context from being created. It comes up like a new one, with
        // neither flag nor key, even when most of the file is intact.
        ASSERT_NE(context, nullptr);
        EXPECT_FALSE(context->IsReady());
        TOwned<CKVString> key(context->SharedKeyL());
        EXPECT_EQ(key->Length(), 0);
    }
}

TEST_F(SecurityContextTest, ChangesUnderAllocationFailuresLeaveTheContextUnchanged)
{
    auto context = Context();
    const std::string key = "key under test";
    // The second function states what must hold as long as the change has not succeeded: the key
    // is still empty.
    kvtest::RunWithAllocFailures(
        [&] { ASSERT_EQ(context->SetSharedKeyL(Bytes(key), TInt(key.size())), 0); },
        [&] {
            TOwned<CKVString> current(context->SharedKeyL());
            EXPECT_EQ(current->Length(), 0);
        });
    // The key is set by now, yet the context is not ready: only the flag does that.
    kvtest::RunWithAllocFailures([&] { context->SetFlagL(1); },
                                 [&] { EXPECT_FALSE(context->IsReady()); });
    kvtest::RunWithAllocFailures([&] { TOwned<CKVString>(context->SharedKeyL()); });
}

} // namespace
