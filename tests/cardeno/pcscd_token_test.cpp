// The token facade through pcscd, and the default sound it keeps blank.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "cardeno/hwtoken.h"
#include "kvcommon/leave.h"
#include "pcscdfixture.h"

using namespace cardtest;
using namespace Cardeno;

namespace {

// The name under which the settings store keeps the default sound. The backslashes are doubled for
// C++ only; the store has single ones.
constexpr char KSound[] = "AppEvents\\Schemes\\Apps\\.Default\\.Default\\.Current";

// A file that cannot be opened gives an empty string.
std::string Read(const std::string& aPath)
{
    std::ifstream file(aPath);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Satisfies the interface for calls that are refused before there is anything to report.
class NoObserver : public MZebAppletSyncObServer
{
public:
    void GenKeyPairRSACompleted(int) override {}
    void GenDHPublicKeyCompleted(int, const unsigned char*, int) override {}
};

} // namespace

using Token = PcscCard;

TEST_F(Token, ForwardsOnlyWithAClient)
{
    std::unique_ptr<CZebHwToken> token(CZebHwToken::NewL());
    TAppletStatus status;
    bool valid = false;
    unsigned char out[32];
    int length = sizeof out;
    EXPECT_EQ(token->GetStatusL(status), KErrCardNotInitialized);
    EXPECT_EQ(token->LogOutL(), KErrCardNotInitialized);
    EXPECT_EQ(token->IsKeyPairRsaValidL(valid), KErrCardNotInitialized);
    EXPECT_EQ(token->CalcSHA1L(out, 1, out, length), KErrCardNotInitialized);
    EXPECT_EQ(token->SecChannelInitPrimaryL(out, 1, out, length), KErrCardNotInitialized);
    NoObserver observer;
    EXPECT_EQ(token->GenDHPublicKeyL(&observer), KErrCardNotInitialized);
    // This call returns nothing, so it can tell of the missing client only by leaving. InitAesL
    // does the same, as its null result means something else, shown further down.
    EXPECT_EQ(TrapLeave([&] { token->GenKeyPairRSAL(&observer, 0, 0, 1024); }),
              KErrCardNotInitialized);
    EXPECT_EQ(TrapLeave([&] { token->InitAesL(out, 2); }), KErrCardNotInitialized);
    // Both must be harmless without a client.
    token->Uninitialize();
    token->CancelAll();

    EXPECT_EQ(token->Initialize(), 0);
    // A second Initialize is refused and the first client goes on working, as the next line shows.
    EXPECT_EQ(token->Initialize(), KErrCardInUse);
    EXPECT_EQ(token->GetStatusL(status), 0x9000);
    EXPECT_EQ(TrapLeave([&] { token->GenKeyPairRSAL(nullptr, 0, 0, 1024); }), KErrCardArgument);
    // While a service is current the secure channel is refused.
    std::unique_ptr<CProcessAes> aes(token->InitAesL(out, 2));
    ASSERT_TRUE(aes);
    // With a client, null means that another service is current; it does not leave as it did
    // without one.
    EXPECT_EQ(token->InitAesL(out, 2), nullptr);
    length = sizeof out;
    EXPECT_EQ(token->SecChannelInitPrimaryL(out, 1, out, length), KErrCardBusy);
    // The service goes before the client, which would otherwise destroy it and leave this pointer
    // dangling.
    aes.reset();
    token->Uninitialize();
    EXPECT_EQ(token->GetStatusL(status), KErrCardNotInitialized);
    EXPECT_EQ(token->Initialize(), 0);
}

TEST_F(Token, FailedInitializeLeavesNoClientAndMayBeRetried)
{
    // The token is made while the settings still name the first reader. They are read at
    // Initialize, so the change below counts, and the change back lets the retry succeed.
    std::unique_ptr<CZebHwToken> token(CZebHwToken::NewL());
    WriteSettings("reader=Virtual PCD 00 01\n");
    EXPECT_EQ(token->Initialize(), TInt(0x8010000Cu));
    TAppletStatus status;
    EXPECT_EQ(token->GetStatusL(status), KErrCardNotInitialized);
    WriteSettings("reader=Virtual PCD 00 00\n");
    EXPECT_EQ(token->Initialize(), 0);
}

TEST_F(Token, DefaultSoundIsBlankWhileTheTokenLives)
{
    struct
    {
        const char* iName;
        std::string iValue;
    } cases[] = {
        {"a sound", "C:\\Sounds\\ding.wav"},
        {"empty", ""},
        {"several lines", "one\ntwo"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.iName);
        // Written as the store writes it.
        std::string escaped;
        // A newline becomes a backslash and an n, and a backslash is doubled: C:\Sounds becomes
        // C:\\Sounds. The value thus stays on one line of the store.
        for (char c : test.iValue)
            escaped += c == '\n' ? std::string("\\n") : c == '\\' ? std::string("\\\\") : std::string(1, c);
        WriteSettings(std::string("reader=Virtual PCD 00 00\n") + KSound + "=" + escaped + "\n");
        const std::string before = Read(iSettingsPath);
        // Making the token is what blanks the sound, before Initialize is called. It is a plain
        // pointer because deleting it, which brings the sound back, is a step of the test.
        auto* token = CZebHwToken::NewL();
        const std::string during = Read(iSettingsPath);
        EXPECT_NE(during.find(std::string(KSound) + "=\n"), std::string::npos) << during;
        EXPECT_EQ(token->Initialize(), 0);
        delete token;
        // The whole store is compared, so the other lines, their order and the escapes must come
        // back as well.
        EXPECT_EQ(Read(iSettingsPath), before);
    }
}

TEST_F(Token, SoundThatCannotBeReadIsLeftAlone)
{
    // Too long for the buffer: not saved, so not blanked.
    const std::string longValue(5000, 'x');
    WriteSettings(std::string("reader=Virtual PCD 00 00\n") + KSound + "=" + longValue + "\n");
    const std::string before = Read(iSettingsPath);
    // Made and deleted at once. A value cut to the buffer's size and written back would show as a
    // difference.
    delete CZebHwToken::NewL();
    EXPECT_EQ(Read(iSettingsPath), before);
    // No value at all: nothing is added.
    WriteSettings("reader=Virtual PCD 00 00\n");
    delete CZebHwToken::NewL();
    EXPECT_EQ(Read(iSettingsPath), "reader=Virtual PCD 00 00\n");
    // No store: none is made.
    std::filesystem::remove(iSettingsPath);
    // Neither saving nor restoring may create the file.
    delete CZebHwToken::NewL();
    EXPECT_FALSE(std::filesystem::exists(iSettingsPath));
}
