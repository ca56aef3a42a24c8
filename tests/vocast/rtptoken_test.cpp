/*
 * Checks the token that enciphers and tags voice packets. Tokens made from one key undo and verify
 * each other's work, while a token of another key or a changed tag is turned down. Enciphering
 * runs in place, and the length argument goes in as the room for output and comes back as the
 * count written. Arguments that break the block, IV or room rules must come back as errors. The
 * last test protects packets in one thread while another unprotects packets with the same token.
 */
#include <gtest/gtest.h>

#include <thread>

#include "cryptoapi/errors.h"
#include "vocast/rtppckt.h"
#include "vocasttest.h"

using namespace vocasttest;

namespace {

TEST(RtpToken, TwoTokensOfOneKeyTalkToEachOther)
{
    TTokenPtr sender = NewToken();
    TTokenPtr receiver = NewToken();
    TUint8 otherKey[16] = {};
    TTokenPtr stranger = NewToken(otherKey, 16);
    EXPECT_EQ(sender->BlockSize(), 16u);

    const TBytes plain(48, 0x5C);
    TBytes block = plain;
    // The bytes not listed are zero, so the IV is a full 16-byte block.
    TUint8 iv[16] = {0x80, 0x62, 1, 2};
    TUint32 length = 48;
    ASSERT_EQ(sender->Encipher(iv, 16, block.data(), 48, block.data(), &length), KErrNone);
    EXPECT_EQ(length, 48u);
    EXPECT_NE(block, plain);
    // The IV block is enciphered first: its first cipher block is not the
    // plain CBC of the given IV.
    TBytes again = plain;
    // length still holds 48 from the call before, so it serves again as the room.
    iv[3] = 3;
    ASSERT_EQ(sender->Encipher(iv, 16, again.data(), 48, again.data(), &length), KErrNone);
    EXPECT_NE(TBytes(again.begin(), again.begin() + 16), TBytes(block.begin(), block.begin() + 16));
    // block was enciphered under the first IV, so that IV must be back before Decipher below.
    iv[3] = 2;

    TUint8 tag[4];
    ASSERT_EQ(sender->MakeTag(block.data(), 48, tag, 4), KErrNone);
    EXPECT_TRUE(receiver->CheckTag(block.data(), 48, tag, 4));
    EXPECT_FALSE(stranger->CheckTag(block.data(), 48, tag, 4));
    // One flipped bit must be enough to have the tag refused.
    tag[0] ^= 0x01;
    EXPECT_FALSE(receiver->CheckTag(block.data(), 48, tag, 4));

    ASSERT_EQ(receiver->Decipher(iv, 16, block.data(), 48, block.data(), &length), KErrNone);
    EXPECT_EQ(block, plain);
}

TEST(RtpToken, RefusesWhatItCannotDo)
{
    for (const TInt keyLength : {0, 15, 20, 33})
        EXPECT_EQ(TrapLeave([&] { NewToken(KSessionKey, keyLength); }), KErrCryptoArgument)
            << keyLength;
    for (const TInt keyLength : {24, 32}) {
        // The array has room for the longer of the two keys, so both lengths stay inside it.
        TUint8 key[32] = {1};
        EXPECT_EQ(TrapLeave([&] { NewToken(key, keyLength); }), KErrNone);
    }

    TTokenPtr token = NewToken();
    TUint8 data[32] = {};
    TUint8 iv[16] = {};
    TUint32 room = 32;
    // Each row breaks one rule and keeps the others: 20 bytes, for example, come with a full IV
    // and enough room.
    const struct
    {
        const char* iName;
        TInt iIvLength;
        TInt iLength;
        TUint32 iRoom;
    } cases[] = {
        {"short IV", 12, 32, 32},
        {"not a whole block", 16, 20, 32},
        {"no data", 16, 0, 32},
        {"too little room", 16, 32, 16},
    };
    for (const auto& c : cases) {
        room = c.iRoom;
        EXPECT_GT(token->Encipher(iv, c.iIvLength, data, c.iLength, data, &room), 0) << c.iName;
        // The call above may have written to room, so it is set afresh before the next one.
        room = c.iRoom;
        EXPECT_NE(token->Decipher(iv, c.iIvLength, data, c.iLength, data, &room), 0) << c.iName;
    }
    room = 32;
    EXPECT_GT(token->Encipher(iv, 16, data, 32, data + 8, &room), 0); // overlapping
    TUint8 tag[33];
    EXPECT_GT(token->MakeTag(data, 32, tag, 33), 0);
    EXPECT_GT(token->MakeTag(nullptr, 32, tag, 4), 0);
    // A tag of no length must fail, or a packet without any tag would pass.
    EXPECT_FALSE(token->CheckTag(data, 32, tag, 0));
}

// The sending and the receiving thread use one token at once.
TEST(RtpTokenThreads, ProtectsAndChecksFromTwoThreadsAtOnce)
{
    // peer is used only before the second thread starts, so the threads contend for token alone.
    TTokenPtr token = NewToken();
    TTokenPtr peer = NewToken();
    constexpr TInt KPackets = 2000;
    std::vector<TBytes> wire(KPackets);
    for (TInt i = 0; i < KPackets; ++i) {
        std::unique_ptr<CRtpPckt> packet(
            CRtpPckt::NewL(KRtpPacketSize, 16, 0, 98, TUint16(i), TUint32(i * 80), 7));
        // Length and content follow from i: packet 250 carries 51 bytes of 0xFA, which the
        // receiving loop can work out again.
        const TBytes payload(std::size_t(1 + i % 100), TUint8(i));
        packet->AppendL(payload.data(), TInt(payload.size()));
        packet->ProtectL(*peer);
        wire[std::size_t(i)].assign(packet->Packet().Ptr(),
                                    packet->Packet().Ptr() + packet->Packet().Length());
    }
    TInt sendFailures = 0;
    std::thread sending([&] {
        for (TInt i = 0; i < KPackets; ++i) {
            std::unique_ptr<CRtpPckt> packet(CRtpPckt::NewL(KRtpPacketSize, 16, 0));
            const TBytes payload(60, TUint8(i));
            packet->AppendL(payload.data(), 60);
            sendFailures += TrapLeave([&] { packet->ProtectL(*token); }) != KErrNone;
        }
    });
    TInt checked = 0;
    for (TInt i = 0; i < KPackets; ++i) {
        TBytes& bytes = wire[std::size_t(i)];
        TPtr8 view(bytes.data(), TInt(bytes.size()), TInt(bytes.size()));
        TRtpPcktBase received(view);
        if (received.Unprotect(*token) == KErrNone && received.PayloadLength() == 1 + i % 100 &&
            received.PayloadPtr()[0] == TUint8(i))
            ++checked;
    }
    // sendFailures is a plain integer written by the sending thread, so it may be read only after
    // the join.
    sending.join();
    EXPECT_EQ(checked, KPackets);
    EXPECT_EQ(sendFailures, 0);
}

} // namespace
