// The call's packet token is used by the voice engine's sending and
// receiving threads while the call key changes under them.
#include <atomic>
#include <chrono>
#include <thread>

#include "callmember.h"

namespace {

class TokenThreadsTest : public PravikTest
{
};

TEST_F(TokenThreadsTest, KeyChangesWhileThreadsProtectPackets)
{
    const testpki::TIdentity root = testpki::NewAuthority("Threads Root");
    TCallMember caller(iDirectory + "/a", testpki::NewIdentity(root, "a@ptt.example"),
                       "a@ptt.example");
    for (const char* member : {"b@ptt.example", "c@ptt.example", "d@ptt.example"})
        ASSERT_EQ(caller.Crypto().AddMemberL(Bytes(member), TInt(std::strlen(member)), 0), 0);
    TInt error = -1;
    TOwned<CKVString> block(caller.Crypto().NewCallKeyL(&error));
    ASSERT_EQ(error, 0);
    TOwned<CKvRtpToken> token(caller.Crypto().RtpTokenL(&error));
    std::atomic<bool> stop{false};
    auto work = [&] {
        TUint8 packet[32] = {};
        TUint8 tag[4];
        while (!stop) {
            TUint32 length = sizeof packet;
            token->MakeTag(packet, sizeof packet, tag, 4);
            token->CheckTag(packet, sizeof packet, tag, 4);
            token->Encipher(packet, 16, packet, sizeof packet, packet, &length);
        }
    };
    std::thread sender(work);
    std::thread receiver(work);
    for (const char* member : {"b@ptt.example", "c@ptt.example", "d@ptt.example"}) {
        // Let the threads run on the key before it changes.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(caller.Crypto().RemoveMemberL(Bytes(member), TInt(std::strlen(member))), 0);
    }
    stop = true;
    sender.join();
    receiver.join();
}

} // namespace
