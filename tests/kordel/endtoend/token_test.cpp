// The new user's token road against the loopback server: no token, a key
// pair made and certified by the server's authority, the token opened with
// the password and the partial password, then exported, deleted, imported
// back and opened again at the next login.
#include "endtoend_fixture.h"

#include "cryptoapi/envelopebuilder.h"
#include "cryptoapi/offmsgtoken.h"
#include "kordel/envelopeids.h"
#include "kordel/zebmemmsgbox.h"
#include "kordel/zebuser.h"

using namespace endtoend;

namespace {

const std::u16string KPassword16(KPassword.begin(), KPassword.end());
// Bounds the wait for each single token state, not for the whole road.
constexpr std::chrono::milliseconds KSetUpBound{20000};

// Runs the server with one user who may use offline messages, and gives access to the token states
// and to the token that the client's box holder keeps.
class TokenRoadTest : public EndToEndTest
{
protected:
    void StartWithOfflineMessages()
    {
        // A write to a connection whose other end has closed would otherwise kill the test
        // process; with the signal ignored it comes back as an error.
        std::signal(SIGPIPE, SIG_IGN);
        ::setenv("PTT_CRYPTO_MODULE_DIR", PTT_MODULE_DIR, 1);
        const std::string users =
            "\n[[user]]\naddress = \"alice@localhost\"\npermissions = [\"application/offmsg\"]\n"
            "scram = \"" + servertest::TServerProcess::Verifier(KPassword) + "\"\n";
        iServer = std::make_unique<servertest::TServerProcess>(std::vector<std::string>{}, users);
        ASSERT_TRUE(iServer->Start());
    }
    static bool IsState(const TClientEvent& aEvent, TInt64 aState)
    {
        // The second number must be 1 as well, so an indication of the right state with another
        // value there is passed over.
        return aEvent.Number(0) == aState && aEvent.Number(1) == 1;
    }
    static std::optional<TClientEvent> WaitState(TClientUser& aUser, TInt64 aState)
    {
        return aUser.Wait(
            EAppExOffMsgsTokenStateInd,
            [aState](const TClientEvent& aEvent) { return IsState(aEvent, aState); },
            KSetUpBound);
    }
    static MOffMsgToken* HeldToken(TClientUser& aUser)
    {
        // Borrowed from the box holder, so the caller must not release it. Null when there is no
        // holder, or when it has no token or one that is not an MOffMsgToken.
        CZebMemMsgBox* holder = aUser.Engine().MemMsgBox();
        return holder != nullptr ? dynamic_cast<MOffMsgToken*>(holder->Token()) : nullptr;
    }
};

std::string Seal(MOffMsgToken& aToken, const std::string& aText)
{
    MEnvelopeBuilder* builder = nullptr;
    if (aToken.CreateEnvelopeBuilderL(reinterpret_cast<const TUint8*>(aText.data()),
                                      TInt(aText.size()), &builder) != KErrNone)
        return {};
    // Owned from here on, so the builder goes on every way out. The envelope it finishes is
    // reference counted and is released only after its bytes are copied. A failure gives an empty
    // string.
    std::unique_ptr<MEnvelopeBuilder> owned(builder);
    TInt error = 0;
    CKVString* envelope = owned->FinishL(&error);
    std::string bytes;
    if (envelope != nullptr) {
        bytes.assign(reinterpret_cast<const char*>(envelope->Ptr()),
                     std::size_t(envelope->Length()));
        envelope->Release();
    }
    return bytes;
}

std::string Open(MOffMsgToken& aToken, const std::string& aEnvelope)
{
    TInt error = 0;
    CKVString* content = aToken.OpenEnvelopeL(reinterpret_cast<const TUint8*>(aEnvelope.data()),
                                              TInt(aEnvelope.size()), &error);
    // The error goes into the text, so a failed comparison with the expected content shows its
    // number.
    if (content == nullptr)
        return "error " + std::to_string(error);
    std::string text(reinterpret_cast<const char*>(content->Ptr()), std::size_t(content->Length()));
    content->Release();
    return text;
}

TEST_F(TokenRoadTest, ANewUsersTokenIsCertifiedOpenedExportedAndImportedBack)
{
    StartWithOfflineMessages();
    auto alice = NewUser("alice@localhost");
    ASSERT_TRUE(alice->Start());
    ASSERT_TRUE(alice->LogInWithPassword(KPassword16));
    // No token yet: the client chooses to make one.
    ASSERT_TRUE(WaitState(*alice, 2));
    alice->Engine().OffMsgInterface().GenerateTokenL(nullptr);
    ASSERT_TRUE(WaitState(*alice, 16));
    ASSERT_TRUE(WaitState(*alice, 17));
    ASSERT_TRUE(WaitState(*alice, 19));
    MOffMsgToken* token = HeldToken(*alice);
    ASSERT_NE(token, nullptr);
    ASSERT_TRUE(token->HasToken());
    EXPECT_EQ(alice->Engine().GetUser().TokenSecretKind(), 1);
    // Kept across the deletion and the import: that it opens at the end shows that the imported
    // token holds the same key.
    const std::string sealed = Seal(*token, "for alice only");
    ASSERT_EQ(Open(*token, sealed), "for alice only");

    const std::string file = iDirectories.front() + "/alice-token.p12";
    const std::u16string file16(file.begin(), file.end());
    alice->Engine().OffMsgInterface().ExportTokenL(nullptr, TPtrC16(file16.data(),
                                                                    TInt(file16.size())));
    ASSERT_TRUE(WaitState(*alice, 24));
    ASSERT_TRUE(std::filesystem::exists(file));
    alice->Engine().OffMsgInterface().DeleteTokenL(nullptr);
    ASSERT_TRUE(WaitState(*alice, 22));
    // The same object stays in place after the deletion and only reports that it has no token.
    EXPECT_FALSE(token->HasToken());
    alice->Engine().OffMsgInterface().ImportTokenL(nullptr, TPtrC16(file16.data(),
                                                                    TInt(file16.size())));
    ASSERT_TRUE(WaitState(*alice, 20));

    // The next login finds the imported token and opens it without asking;
    // what was sealed for the user opens again.
    alice->Manager().DeregisterL(nullptr);
    ASSERT_TRUE(alice->RunUntil([&] {
        return alice->Engine().QueuedCount() == 0 &&
               alice->Engine().GetUser().Name()->Length() == 0;
    }));
    // Without this the loop below would also meet the states of the first login, the export and
    // the import.
    alice->ClearEvents();
    ASSERT_TRUE(alice->LogInWithPassword(KPassword16));
    ASSERT_TRUE(WaitState(*alice, 19));
    // Any other state, such as the 2 of the first login, would mean that the token was not simply
    // found and opened.
    for (const TClientEvent& event : alice->Events()) {
        if (event.iId == EAppExOffMsgsTokenStateInd) {
            EXPECT_EQ(event.Number(0), 19);
        }
    }
    // Asked for again, so that nothing depends on the earlier pointer having outlived the logout.
    MOffMsgToken* reopened = HeldToken(*alice);
    ASSERT_NE(reopened, nullptr);
    EXPECT_EQ(Open(*reopened, sealed), "for alice only");
    EXPECT_TRUE(alice->Stop());
}

} // namespace
