// Members agree a call key through key blocks relayed by a recording relay
// that stands for the server: all end with one key, the relay never sees it,
// a removed member is shut out of what follows, and blocks that are not
// for this call, not from our authority or not intact are refused.
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/core_names.h>

#include <algorithm>
#include <optional>

#include "allocfail.h"
#include "callmember.h"
#include "cryptoapi/securityerrors.h"
#include "cryptoapi/sessiondatacipher.h"
#include "kvcommon/errors.h"
#include "rtptoken.h"

namespace {

using TBlock = std::vector<TUint8>;

// Stands between the members as the server would. Every block it passes is appended to iRecord,
// which TheRelayNeverSeesTheKey later searches for the call key.
class TRecordingRelay
{
public:
    // Takes over a block a member handed out and passes its bytes on.
    TBlock Pass(CKVString* aBlock)
    {
        // Ownership is taken first, so the block is released on every way out. A null block fails
        // the test but gives an empty one back, so the caller can go on.
        TOwned<CKVString> owned(aBlock);
        EXPECT_NE(aBlock, nullptr);
        if (aBlock == nullptr)
            return {};
        TBlock bytes(aBlock->Ptr(), aBlock->Ptr() + aBlock->Length());
        iRecord.insert(iRecord.end(), bytes.begin(), bytes.end());
        return bytes;
    }

    TBlock iRecord;
};

// Calls one of the block-taking operations through a member pointer. They share one signature,
// which lets the refusal table below name the operation as data.
TInt Take(MSessionCrypto& aCrypto, TInt (MSessionCrypto::*aOp)(const TUint8*, TInt),
          const TBlock& aBlock)
{
    return (aCrypto.*aOp)(aBlock.data(), TInt(aBlock.size()));
}

// Gives each test three members, certified by one root, that reach each other only through the
// relay. Tests start with StartCall, or do its steps one by one, and then compare the members'
// tokens.
class CallKeyTest : public PravikTest
{
protected:
    void SetUp() override
    {
        PravikTest::SetUp();
        // The identities below are issued by this root, so it must exist before the loop.
        iRoot = testpki::NewAuthority("Call Root");
        for (const char* name : {"alice@ptt.example", "bob@ptt.example", "carol@ptt.example"})
            iMembers.emplace_back(std::make_unique<TCallMember>(
                iDirectory + "/" + name, testpki::NewIdentity(iRoot, name), name));
    }

    // A is the caller in StartCall; B and C are usually the invitees.
    TCallMember& A() { return *iMembers[0]; }
    TCallMember& B() { return *iMembers[1]; }
    TCallMember& C() { return *iMembers[2]; }

    // The caller's new call and one invitee's server invite and securing,
    // the blocks going where the server sends them.
    void StartCall(std::initializer_list<TCallMember*> aInvitees)
    {
        // Invitees are added before the call key is made. An ASSERT that fails here returns from
        // StartCall only, and the test body goes on.
        for (TCallMember* invitee : aInvitees)
            ASSERT_EQ(A().Crypto().AddMemberL(Bytes(invitee->iAddress),
                                              TInt(invitee->iAddress.size()), 0),
                      0);
        TInt error = -1;
        iInviteBlock = iRelay.Pass(A().Crypto().NewCallKeyL(&error));
        ASSERT_EQ(error, 0);
        // This block is delivered to nobody. It goes through the relay so that the record holds it
        // too.
        iRelay.Pass(A().Crypto().SessionKeyL());
        for (TCallMember* invitee : aInvitees)
            Secure(*invitee);
    }

    // Runs one invitee's exchange in its required order. The invitee takes the invite and makes a
    // join block and a request, the caller takes the join and answers the request, and the invitee
    // then takes the invite as member block and the answer as key block. The caller must know the
    // member before it can answer.
    void Secure(TCallMember& aInvitee)
    {
        MSessionCrypto& crypto = aInvitee.Crypto();
        ASSERT_EQ(Take(crypto, &MSessionCrypto::TakeInviteKeyL, iInviteBlock), 0);
        TInt error = -1;
        const TBlock join = iRelay.Pass(crypto.JoinKeyL(&error));
        ASSERT_EQ(error, 0);
        // At this point the invitee has no call key, and its SessionKeyL block serves as the
        // request that AnswerBlockL replies to.
        const TBlock request = iRelay.Pass(crypto.SessionKeyL());
        // Securing of the first kind at the caller.
        ASSERT_EQ(Take(A().Crypto(), &MSessionCrypto::SetMemberKeyL, join), 0);
        EXPECT_TRUE(A().Crypto().HasMemberL(Bytes(aInvitee.iAddress),
                                            TInt(aInvitee.iAddress.size())));
        // Starts at -1, so the check below shows that AnswerBlockL wrote a success code.
        TInt word = -1;
        const TBlock answer = iRelay.Pass(
            A().Crypto().AnswerBlockL(request.data(), TInt(request.size()), &word));
        ASSERT_EQ(word, 0);
        iRelay.Pass(A().Crypto().SessionKeyL());
        // Securing of the second kind at the invitee.
        ASSERT_EQ(Take(crypto, &MSessionCrypto::SetMemberKeyL, iInviteBlock), 0);
        ASSERT_EQ(Take(crypto, &MSessionCrypto::AcceptSecondBlockL, answer), 0);
    }

    // The token comes from the member's session crypto and is owned by the caller. It follows that
    // crypto's key: one made before the call starts working when the key arrives.
    static TOwned<CKvRtpToken> Token(TCallMember& aMember)
    {
        TInt error = -1;
        TOwned<CKvRtpToken> token(aMember.Crypto().RtpTokenL(&error));
        EXPECT_EQ(error, 0);
        return token;
    }

    static MSessionDataCipher& Cipher(CKvRtpToken& aToken)
    {
        // A cross-cast: the data cipher is a second interface of the same token object, so the
        // reference is valid only while the token lives.
        auto* cipher = dynamic_cast<MSessionDataCipher*>(&aToken);
        EXPECT_NE(cipher, nullptr);
        return *cipher;
    }
    // Gives "" both for a refused block and for a sealed empty text, so callers have to look at
    // aError as well.
    static std::string Decipher(CKvRtpToken& aToken, const TBlock& aBlock, TInt& aError)
    {
        TOwned<CKVString> plain(
            Cipher(aToken).DecipherDataL(aBlock.data(), TInt(aBlock.size()), &aError));
        return Text(plain.get());
    }

    // Whether a packet tagged and enciphered by aFrom is taken by aTo.
    static bool Reads(CKvRtpToken& aFrom, CKvRtpToken& aTo)
    {
        // Exactly 32 bytes, two AES blocks, to match the fixed lengths passed to Encipher and
        // Decipher below.
        const std::string packet = "rtp header and payload 32 bytes!";
        TUint8 tag[4];
        if (aFrom.MakeTag(Bytes(packet), TInt(packet.size()), tag, 4) != 0)
            return false;
        TUint8 iv[16] = {1, 2, 3};
        TUint8 cipher[32];
        TUint8 plain[32];
        // Passed by pointer, so it is set to the buffer's size again before the second call.
        TUint32 length = sizeof cipher;
        if (aFrom.Encipher(iv, 16, Bytes(packet), 32, cipher, &length) != 0)
            return false;
        length = sizeof plain;
        // The tag was made over the plain packet, so it is checked against that and not against
        // the enciphered bytes. A wrong key fails at the tag already.
        return aTo.CheckTag(Bytes(packet), TInt(packet.size()), tag, 4) &&
               aTo.Decipher(iv, 16, cipher, 32, plain, &length) == 0 &&
               std::memcmp(plain, packet.data(), 32) == 0;
    }

    testpki::TIdentity iRoot;
    std::vector<std::unique_ptr<TCallMember>> iMembers;
    TRecordingRelay iRelay;
    // Kept by StartCall because Secure uses it twice for each invitee: first as the invite, then
    // as the caller's member block.
    TBlock iInviteBlock;
};

TEST_F(CallKeyTest, ThreeMembersAgreeOneKey)
{
    // Made before there is a call, on purpose: the same token must refuse now and work after
    // StartCall.
    auto tokenB = Token(B());
    // Without a key a token refuses every packet.
    EXPECT_NE(tokenB->MakeTag(Bytes("x"), 1, nullptr, 0), 0);
    StartCall({&B(), &C()});
    auto tokenA = Token(A());
    auto tokenC = Token(C());
    // The three pairs form a ring, so each member both seals a packet and opens one.
    EXPECT_TRUE(Reads(*tokenA, *tokenB));
    EXPECT_TRUE(Reads(*tokenB, *tokenC));
    EXPECT_TRUE(Reads(*tokenC, *tokenA));
    // The token outlives its session crypto.
    A().NewCall();
    EXPECT_TRUE(Reads(*tokenA, *tokenB));
}

// Any 32 bytes the relay saw, taken as the call key, would make A's packet
// keys; none may.
TEST_F(CallKeyTest, TheRelayNeverSeesTheKey)
{
    StartCall({&B()});
    auto tokenA = Token(A());
    const TBlock& record = iRelay.iRecord;
    // The call id and generation follow the block's magic and type.
    ASSERT_GT(iInviteBlock.size(), 26u);
    // Bytes 6 to 25, 20 in all. They serve as the salt, which ties the packet keys to one call and
    // one generation.
    const TBlock context(iInviteBlock.begin() + 6, iInviteBlock.begin() + 26);
    const std::string packet = "probe";
    TUint8 expected[4];
    // The tag A's real key gives for the probe. A guess counts as the key if it makes the same 4
    // bytes.
    ASSERT_EQ(tokenA->MakeTag(Bytes(packet), 5, expected, 4), 0);
    // Slides a 32-byte window one byte at a time: a record of n bytes gives n - 31 guesses, so a
    // key would be found at any offset.
    for (std::size_t at = 0; at + 32 <= record.size(); ++at) {
        TUint8 packetKey[32];
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr);
        std::size_t length = sizeof packetKey;
        const char info[] = "pravik packet key";
        // Repeats the derivation of the packet key with HKDF-SHA256: the window as key, the call
        // context as salt, and the label as info without its terminating zero, 17 bytes.
        ASSERT_TRUE(EVP_PKEY_derive_init(ctx) == 1 &&
                    EVP_PKEY_CTX_set_hkdf_md(ctx, EVP_sha256()) == 1 &&
                    EVP_PKEY_CTX_set1_hkdf_key(ctx, record.data() + at, 32) == 1 &&
                    EVP_PKEY_CTX_set1_hkdf_salt(ctx, context.data(), int(context.size())) == 1 &&
                    EVP_PKEY_CTX_add1_hkdf_info(ctx, reinterpret_cast<const TUint8*>(info),
                                                int(sizeof info - 1)) == 1 &&
                    EVP_PKEY_derive(ctx, packetKey, &length) == 1);
        EVP_PKEY_CTX_free(ctx);
        TOwned<CAesRtpToken> guess(CAesRtpToken::NewL(nullptr, packetKey, 32));
        // A 4-byte tag matches by chance about once in 2^32 guesses, far more than the windows
        // tried here.
        ASSERT_FALSE(guess->CheckTag(Bytes(packet), 5, expected, 4)) << "key at " << at;
    }
}

// Removes C from a running call. The caller's next key block must work for B and be refused by C,
// and packets must then pass between A and B only.
TEST_F(CallKeyTest, ARemovedMemberCannotReadWhatFollows)
{
    StartCall({&B(), &C()});
    auto tokenA = Token(A());
    auto tokenB = Token(B());
    auto tokenC = Token(C());
    // Taken before the removal, so it carries the former generation and can be replayed at the
    // end.
    const TBlock firstKey = iRelay.Pass(A().Crypto().SessionKeyL());
    ASSERT_EQ(A().Crypto().RemoveMemberL(Bytes(C().iAddress), TInt(C().iAddress.size())), 0);
    EXPECT_FALSE(A().Crypto().HasMemberL(Bytes(C().iAddress), TInt(C().iAddress.size())));
    const TBlock next = iRelay.Pass(A().Crypto().SessionKeyL());
    // B has to take the new block before its token is tried again, since A is already on the new
    // key.
    EXPECT_EQ(Take(B().Crypto(), &MSessionCrypto::AcceptSecondBlockL, next), 0);
    EXPECT_EQ(Take(C().Crypto(), &MSessionCrypto::AcceptSecondBlockL, next), KErrSecurityState);
    EXPECT_TRUE(Reads(*tokenA, *tokenB));
    // Checked in both directions: C can neither read the others nor make packets they accept.
    EXPECT_FALSE(Reads(*tokenA, *tokenC));
    EXPECT_FALSE(Reads(*tokenC, *tokenB));
    // The former generation replayed is refused and changes nothing.
    EXPECT_EQ(Take(B().Crypto(), &MSessionCrypto::AcceptSecondBlockL, firstKey),
              KErrSecurityWrongSession);
    EXPECT_TRUE(Reads(*tokenA, *tokenB));
}

// The session's data blocks travel sealed under the call key: members
// read them, a changed block, a removed member or another key generation
// does not.
TEST_F(CallKeyTest, DataBlocksOpenForTheCallsMembersOnly)
{
    // C has no call key yet, so sealing gives null and a state error. The same token opens A's
    // block after StartCall.
    auto tokenC = Token(C());
    TInt error = 0;
    EXPECT_EQ(Cipher(*tokenC).EncipherDataL(Bytes("x"), 1, &error), nullptr);
    EXPECT_EQ(error, KErrSecurityState);
    StartCall({&B(), &C()});
    auto tokenA = Token(A());
    auto tokenB = Token(B());
    const std::string text = "a text message to the group";
    TOwned<CKVString> sealed(Cipher(*tokenA).EncipherDataL(Bytes(text), TInt(text.size()), &error));
    ASSERT_EQ(error, 0);
    const TBlock block(sealed->Ptr(), sealed->Ptr() + sealed->Length());
    // The text must not appear anywhere in the sealed block.
    EXPECT_EQ(std::search(block.begin(), block.end(), text.begin(), text.end()), block.end());
    EXPECT_EQ(Decipher(*tokenB, block, error), text);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(Decipher(*tokenC, block, error), text);
    // Empty data still makes a block, which has to open as "" with no error.
    TOwned<CKVString> empty(Cipher(*tokenB).EncipherDataL(nullptr, 0, &error));
    ASSERT_EQ(error, 0);
    EXPECT_EQ(Decipher(*tokenA, TBlock(empty->Ptr(), empty->Ptr() + empty->Length()), error), "");
    EXPECT_EQ(error, 0);

    // The first byte is the version and is checked before the proof, so changing it gives a
    // malformed error. The other changes leave the block long enough to be examined and fail the
    // proof, even one cut down to its first 29 bytes. Each lambda copies the good block, so the
    // damages do not add up.
    const struct
    {
        const char* iName;
        TBlock iBlock;
        TInt iExpected;
    } damaged[] = {
        {"empty", {}, KErrSecurityMalformed},
        {"other version", [&] { TBlock b = block; b[0] = 2; return b; }(), KErrSecurityMalformed},
        {"changed byte", [&] { TBlock b = block; b[20] ^= 1; return b; }(), KErrSecurityBadProof},
        {"cut", TBlock(block.begin(), block.end() - 1), KErrSecurityBadProof},
        {"header only", TBlock(block.begin(), block.begin() + 29), KErrSecurityBadProof},
    };
    for (const auto& c : damaged) {
        EXPECT_EQ(Decipher(*tokenB, c.iBlock, error), "") << c.iName;
        EXPECT_EQ(error, c.iExpected) << c.iName;
    }

    // Removing C moves the call to a new generation, and B follows by taking A's next key block.
    // C's token stays on the former key.
    ASSERT_EQ(A().Crypto().RemoveMemberL(Bytes(C().iAddress), TInt(C().iAddress.size())), 0);
    ASSERT_EQ(Take(B().Crypto(), &MSessionCrypto::AcceptSecondBlockL,
                   iRelay.Pass(A().Crypto().SessionKeyL())),
              0);
    TOwned<CKVString> next(Cipher(*tokenA).EncipherDataL(Bytes(text), TInt(text.size()), &error));
    const TBlock nextBlock(next->Ptr(), next->Ptr() + next->Length());
    EXPECT_EQ(Decipher(*tokenB, nextBlock, error), text);
    EXPECT_EQ(Decipher(*tokenC, nextBlock, error), "");
    // C's token still has a key, only the wrong one, so the error is a bad proof and not the state
    // error it gave before the call.
    EXPECT_EQ(error, KErrSecurityBadProof);
    // A block of the former generation no longer opens.
    EXPECT_EQ(Decipher(*tokenB, block, error), "");
    EXPECT_EQ(error, KErrSecurityBadProof);

    kvtest::RunWithAllocFailures([&] {
        TInt result = -1;
        TOwned<CKVString> again(
            Cipher(*tokenA).EncipherDataL(Bytes(text), TInt(text.size()), &result));
        // A failed allocation has to surface as an exception: if EncipherDataL reported it as a
        // code in result, this line would fail the test.
        ASSERT_EQ(result, 0);
        ASSERT_EQ(Decipher(*tokenB, TBlock(again->Ptr(), again->Ptr() + again->Length()), result),
                  text);
    });
}

// Offers B blocks that are well made but not meant for it, then damaged ones. Each must give its
// own error, and none may disturb the key that A and B already share.
TEST_F(CallKeyTest, RefusesBlocksOfAnotherCallAuthorityOrShape)
{
    StartCall({&B()});
    auto tokenA = Token(A());
    auto tokenB = Token(B());

    // A second call of C's.
    ASSERT_EQ(C().Crypto().AddMemberL(Bytes(B().iAddress), TInt(B().iAddress.size()), 0), 0);
    TInt error = -1;
    // C's call really does invite B, so only the fact that B is already in A's call makes this
    // block wrong.
    const TBlock otherCall = iRelay.Pass(C().Crypto().NewCallKeyL(&error));
    ASSERT_EQ(error, 0);

    // Someone certified by another authority.
    const testpki::TIdentity strangerRoot = testpki::NewAuthority("Other Root");
    // Holds a consistent identity and address of its own; only the root that certified it is
    // foreign to the call.
    TCallMember stranger(iDirectory + "/stranger",
                         testpki::NewIdentity(strangerRoot, "dave@ptt.example"),
                         "dave@ptt.example");
    const TBlock foreign = iRelay.Pass(stranger.Crypto().JoinKeyL(&error));
    // A valid user claiming another's address.
    TCallMember liar(iDirectory + "/liar", testpki::NewIdentity(iRoot, "mallory@ptt.example"),
                     "carol@ptt.example");
    const TBlock claimed = iRelay.Pass(liar.Crypto().JoinKeyL(&error));
    const TBlock key = iRelay.Pass(A().Crypto().SessionKeyL());

    // Inside the signature, so the block keeps its shape.
    TBlock flipped = key;
    // flipped is a copy, so key itself stays good for the last check.
    flipped.back() ^= 1;
    TBlock truncated(key.begin(), key.end() - 1);
    struct TCase
    {
        const char* iName;
        TInt (MSessionCrypto::*iOp)(const TUint8*, TInt);
        TBlock iBlock;
        TInt iExpected;
    };
    const TCase cases[] = {
        {"member of another call", &MSessionCrypto::SetMemberKeyL, otherCall,
         KErrSecurityWrongSession},
        {"invite of another call", &MSessionCrypto::TakeInviteKeyL, otherCall,
         KErrSecurityWrongSession},
        {"other authority", &MSessionCrypto::SetMemberKeyL, foreign, KErrSecurityUntrusted},
        {"someone else's address", &MSessionCrypto::SetMemberKeyL, claimed, KErrSecurityUntrusted},
        {"member block as a key block", &MSessionCrypto::AcceptSecondBlockL, iInviteBlock,
         KErrSecurityMalformed},
        {"flipped byte", &MSessionCrypto::AcceptSecondBlockL, flipped, KErrSecurityBadProof},
        {"truncated", &MSessionCrypto::AcceptSecondBlockL, truncated, KErrSecurityMalformed},
        {"empty", &MSessionCrypto::AcceptSecondBlockL, TBlock(), KErrSecurityMalformed},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.iName);
        // The expected errors show the order of the checks: a shortened block or one of the wrong
        // kind is malformed, while one changed byte at the full length fails only at the proof.
        EXPECT_EQ(Take(B().Crypto(), c.iOp, c.iBlock), c.iExpected);
        // Run after every case, so a refusal that still changed B's state is traced to the row
        // that caused it.
        EXPECT_TRUE(Reads(*tokenA, *tokenB));
    }
    // The caller refuses a join from someone it never invited.
    EXPECT_EQ(Take(A().Crypto(), &MSessionCrypto::SetMemberKeyL, claimed),
              KErrSecurityUntrusted);
    TInt word = 0;
    // AnswerBlockL gives the same refusal as SetMemberKeyL, as a null block with the code in word.
    EXPECT_EQ(A().Crypto().AnswerBlockL(claimed.data(), TInt(claimed.size()), &word), nullptr);
    EXPECT_EQ(word, KErrSecurityUntrusted);
    // The key block the relay holds is the same key for a member that has it.
    EXPECT_EQ(Take(B().Crypto(), &MSessionCrypto::AcceptSecondBlockL, key), 0);
}

// Takes a session crypto from a new host instead of a member, and expects every operation that
// makes a block to come back without one.
TEST_F(CallKeyTest, WithoutAnUnlockedIdentityNoBlockIsMade)
{
    auto host = NewHost();
    TOwned<MSessionCrypto> crypto(dynamic_cast<MSessionCrypto*>(
        host->CreateObjectL(102, ECryptoTypeSessionCrypto)));
    TInt error = 0;
    // No address has been set either, which gives the state error. Once SetOwnAddressL has run,
    // JoinKeyL gets further and fails on the missing key instead.
    EXPECT_EQ(crypto->NewCallKeyL(&error), nullptr);
    EXPECT_EQ(error, KErrSecurityState);
    const std::string address = "dave@ptt.example";
    ASSERT_EQ(crypto->SetOwnAddressL(0, Bytes(address), TInt(address.size()), 0), 0);
    EXPECT_EQ(crypto->JoinKeyL(&error), nullptr);
    EXPECT_EQ(error, KErrSecurityKeyFailed);
    TOwned<CKVString> empty(crypto->SessionKeyL());
    // SessionKeyL shows failure as an empty string, which still has to be released, whereas
    // InviteToCallKeyL below gives null.
    EXPECT_EQ(empty->Length(), 0);
    EXPECT_EQ(crypto->InviteToCallKeyL(0), nullptr);
}

// Does the steps of StartCall and Secure one at a time, so that each runs under its own allocation
// failures. A step that left half a change would make a later attempt or a later step fail.
TEST_F(CallKeyTest, AllocationFailuresLeaveNoHalfChange)
{
    ASSERT_EQ(A().Crypto().AddMemberL(Bytes(B().iAddress), TInt(B().iAddress.size()), 0), 0);
    SCOPED_TRACE("new call");
    TOwned<CKVString> invite;
    kvtest::RunWithAllocFailures([&] {
        TInt error = 0;
        invite.reset(A().Crypto().NewCallKeyL(&error));
        // NewCallKeyL reports lack of memory as a code. Throwing turns that into the failure the
        // runner expects; otherwise the attempt would count as finished with no invite made.
        if (error == KErrNoMemory)
            throw std::bad_alloc();
    });
    // Copied only after the run, so the block is the one from the attempt that succeeded.
    iInviteBlock.assign(invite->Ptr(), invite->Ptr() + invite->Length());
    ASSERT_EQ(Take(B().Crypto(), &MSessionCrypto::TakeInviteKeyL, iInviteBlock), 0);
    TInt error = 0;
    const TBlock join = iRelay.Pass(B().Crypto().JoinKeyL(&error));
    SCOPED_TRACE("member block");
    kvtest::RunWithAllocFailures(
        [&] { ASSERT_EQ(Take(A().Crypto(), &MSessionCrypto::SetMemberKeyL, join), 0); });
    SCOPED_TRACE("key block");
    TOwned<CKVString> block;
    // SessionKeyL is called directly, not through the relay, because Pass allocates and records on
    // every attempt.
    kvtest::RunWithAllocFailures([&] { block.reset(A().Crypto().SessionKeyL()); });
    const TBlock key(block->Ptr(), block->Ptr() + block->Length());
    auto tokenA = Token(A());
    auto tokenB = Token(B());
    SCOPED_TRACE("accept");
    // The second callback looks at the state after a failed attempt: B must still be without the
    // key, so it cannot read A's packets until a whole attempt succeeds.
    kvtest::RunWithAllocFailures(
        [&] { ASSERT_EQ(Take(B().Crypto(), &MSessionCrypto::AcceptSecondBlockL, key), 0); },
        [&] { EXPECT_FALSE(Reads(*tokenA, *tokenB)); });
    EXPECT_TRUE(Reads(*tokenA, *tokenB));
}

} // namespace
