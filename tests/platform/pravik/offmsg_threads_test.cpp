// The token as the crypto worker uses it: envelopes opened in one thread
// while the manager's thread re-protects and re-opens the token.
#include <atomic>
#include <thread>

#include "cryptoapi/securityerrors.h"
#include "offmsgfixture.h"

namespace {

TEST_F(OffMsgTest, EnvelopesOpenWhileTheManagerChangesTheSecret)
{
    const auto alice = testpki::NewIdentity(iAuthority, "alice@ptt.example");
    // Declared before the token, so it is destroyed after it; the token holds a pointer to this
    // callback.
    TKeyCallBack callBack;
    auto token = NewToken("alice@ptt.example", callBack);
    ASSERT_EQ(token->ImportL(WriteTokenFile(alice, "one").c_str()), 0);
    ASSERT_EQ(token->UnlockL(callBack.iKey, Bytes("one"), 3), 0);
    MEnvelopeBuilder* builder = nullptr;
    ASSERT_EQ(token->CreateEnvelopeBuilderL(Bytes("hello"), 5, &builder), 0);
    std::unique_ptr<MEnvelopeBuilder> heldBuilder(builder);
    TInt error = -1;
    TOwned<CKVString> envelope(builder->FinishL(&error));
    ASSERT_EQ(error, 0);

    std::atomic<bool> stop{false};
    std::atomic<int> opened{0};
    // The worker shares the token and the finished envelope by reference. From here to the join
    // the test uses EXPECT, not ASSERT: an early return would destroy a joinable thread and
    // terminate the program.
    std::thread worker([&] {
        while (!stop) {
            TInt result = -1;
            TOwned<CKVString> content(
                token->OpenEnvelopeL(envelope->Ptr(), envelope->Length(), &result));
            // Between a delete and the next unlock the token is closed.
            if (result == 0 && Text(content.get()) == "hello")
                ++opened;
            else if (result != KErrSecurityState)
                ADD_FAILURE() << result;
        }
    });
    const char* const secrets[] = {"one", "two", "three"};
    // Round 0 goes from "one" to "two" and round 1 from "two" to "three", so "three" is the secret
    // in force when the token is exported and unlocked again below.
    for (int round = 0; round < 2; ++round) {
        const char* from = secrets[round];
        const char* to = secrets[round + 1];
        EXPECT_EQ(token->ChangePasswordL(callBack.iKey, Bytes(from), TInt(std::strlen(from)),
                                         Bytes(to), TInt(std::strlen(to))),
                  0);
        EXPECT_TRUE(token->HasToken());
    }
    const std::string exported = iDirectory + "/t.p12";
    EXPECT_EQ(token->ExportL(exported.c_str()), 0);
    EXPECT_EQ(token->DeleteTokenL(), 0);
    EXPECT_EQ(token->ImportL(exported.c_str()), 0);
    EXPECT_EQ(token->UnlockL(callBack.iKey, Bytes("three"), 5), 0);
    // Set only after the last unlock, so the worker also runs across the delete, import and
    // unlock.
    stop = true;
    worker.join();
    // Guards against an empty success: a worker that met nothing but KErrSecurityState would
    // otherwise pass.
    EXPECT_GT(opened.load(), 0);
}

} // namespace
