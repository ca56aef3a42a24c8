/*
 * Checks the settings store, the typed settings loaded from it and the token's use of the store
 * against a real file in a throwaway directory. Before each test the fixture points
 * CARDENO_SETTINGS at a path there, but creates no file, so a test starts without a store until it
 * calls Write. The tests then compare loaded values, or the raw text of the file, with what was
 * put in.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "allocfail.h"
#include "cardeno/hwtoken.h"
#include "cardeno/settings.h"
#include "settingsstore.h"

using Cardeno::CSettingsStore;
using Cardeno::TCardSettings;

namespace {

class CardSettings : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/cardeno-settings-XXXXXX";
        // mkdtemp writes the final name over the X's, so the pattern has to be a writable array
        // and not a literal.
        ASSERT_TRUE(mkdtemp(pattern));
        iDirectory = pattern;
        iPath = iDirectory + "/settings";
        setenv("CARDENO_SETTINGS", iPath.c_str(), 1);
    }
    void TearDown() override
    {
        unsetenv("CARDENO_SETTINGS");
        std::filesystem::remove_all(iDirectory);
    }
    void Write(const std::string& aText) { std::ofstream(iPath) << aText; }

    std::string iDirectory;
    std::string iPath;
};

} // namespace

TEST_F(CardSettings, DefaultsStandWithoutAStore)
{
    EXPECT_FALSE(CSettingsStore::Open());
    const TCardSettings settings = TCardSettings::LoadL();
    EXPECT_EQ(settings.iReader, "Pyxolin 0");
    EXPECT_EQ(settings.iKeyGenTimeoutMs, 90000);
    EXPECT_EQ(settings.iDhTimeoutMs, 4000);
    EXPECT_EQ(settings.iAesTimeoutMs, 500);
}

TEST_F(CardSettings, StoreOverridesOnlyValidValues)
{
    // Besides two good values this holds a negative number, a number with a letter after it and a
    // line without an equals sign. The two bad numbers must leave the defaults of 4000 and 500
    // standing.
    Write("# comment\nreader=Virtual PCD\nkeygen-timeout-ms=250\ndh-timeout-ms=-5\n"
          "aes-timeout-ms=12x\nnonsense\n");
    const TCardSettings settings = TCardSettings::LoadL();
    EXPECT_EQ(settings.iReader, "Virtual PCD");
    EXPECT_EQ(settings.iKeyGenTimeoutMs, 250);
    EXPECT_EQ(settings.iDhTimeoutMs, 4000);
    EXPECT_EQ(settings.iAesTimeoutMs, 500);
}

TEST_F(CardSettings, ValuesSurviveAWriteUnchanged)
{
    Write("reader=A\n");
    std::optional<CSettingsStore> store = CSettingsStore::Open();
    ASSERT_TRUE(store);
    // The value holds a newline, a backslash and an equals sign, which would break a plain
    // name=value line if written as they are.
    const std::string awkward = "line one\nback\\slash = equals";
    ASSERT_TRUE(store->Set("sound", awkward));
    ASSERT_TRUE(store->Set("reader", "B"));
    std::optional<CSettingsStore> again = CSettingsStore::Open();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->Get("sound"), awkward);
    EXPECT_EQ(again->Get("reader"), "B");
    EXPECT_FALSE(again->Get("missing"));
    EXPECT_FALSE(std::filesystem::exists(iPath + ".new"));
}

TEST_F(CardSettings, PlaceFollowsTheEnvironment)
{
    EXPECT_EQ(CSettingsStore::Path(), iPath);
    unsetenv("CARDENO_SETTINGS");
    setenv("XDG_CONFIG_HOME", "/x", 1);
    EXPECT_EQ(CSettingsStore::Path(), "/x/cardeno/settings");
    // The environment belongs to the whole process and would otherwise carry over into later
    // tests.
    unsetenv("XDG_CONFIG_HOME");
    setenv("CARDENO_SETTINGS", iPath.c_str(), 1);
}

TEST_F(CardSettings, TokenLeavesTheSoundAsItWasWhenMemoryRunsOut)
{
    const std::string text =
        "reader=X\nAppEvents\\Schemes\\Apps\\.Default\\.Default\\.Current=bell.wav\n";
    Write(text);
    auto read = [&] {
        std::ifstream file(iPath);
        return std::string(std::istreambuf_iterator<char>(file), {});
    };
    // A creation that runs out of memory has blanked nothing.
    std::unique_ptr<CZebHwToken> token;
    kvtest::RunWithAllocFailures([&] { token.reset(CZebHwToken::NewL()); },
                                 [&] { EXPECT_EQ(read(), text); });
    // The living token has changed the file; destroying it must bring back the exact text.
    EXPECT_NE(read(), text);
    token.reset();
    EXPECT_EQ(read(), text);
}
