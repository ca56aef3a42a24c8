/*
 * Pins down the wire form of an RTP packet from both ends. CRtpPckt builds a datagram as a 12-byte
 * header, an enciphered block padded to the cipher's block length and a 4-byte tag; TRtpPcktBase
 * takes it apart again over a plain view of the bytes. NewPacket and KHeader describe the same
 * packet, so tests compare against fixed bytes. Forge produces datagrams whose tag is right but
 * whose contents the sender would not write, which lets the checks behind the tag be reached.
 */
#include <gtest/gtest.h>

#include <memory>

#include "vocast/errors.h"
#include "vocast/rtppckt.h"
#include "vocasttest.h"

using namespace vocasttest;

namespace {

// The defaults must stay in step with KHeader, which spells out the same packet byte by byte. The
// block length of 16 is what the padding figures in the tests below rest on.
std::unique_ptr<CRtpPckt> NewPacket(TUint16 aSequence = 0x1234)
{
    return std::unique_ptr<CRtpPckt>(
        CRtpPckt::NewL(KRtpPacketSize, 16, 0, 98, aSequence, 2000, 1234567890));
}

TBytes BytesOf(const TDesC8& aDes)
{
    return TBytes(aDes.Ptr(), aDes.Ptr() + aDes.Length());
}

// 0x62 is payload type 98 with the marker clear, 0x07D0 is timestamp 2000 and 0x499602D2 is source
// 1234567890. Forge and the IV check use these bytes too.
const TBytes KHeader = {0x80, 0x62, 0x12, 0x34, 0x00, 0x00, 0x07, 0xD0, 0x49, 0x96, 0x02, 0xD2};

TEST(RtpPacket, HeaderFieldsAreBigEndian)
{
    auto packet = NewPacket();
    EXPECT_EQ(BytesOf(packet->Packet()), KHeader);
    EXPECT_EQ(packet->SequenceNumber(), 0x1234);
    EXPECT_EQ(packet->Timestamp(), 2000u);
    EXPECT_EQ(packet->Ssrc(), 1234567890u);
    EXPECT_FALSE(packet->IsRtcp());

    // The marker bit survives a new payload type, set or clear, and only
    // the type's low seven bits are taken.
    for (const TUint8 marker : {TUint8(0x00), TUint8(0x80)}) {
        auto other = NewPacket();
        // Writes into the packet's own buffer, to put the marker bit in place before the type is
        // set.
        TUint8* header = const_cast<TDes8&>(other->Packet()).Ptr();
        header[1] = TUint8(marker | 0x62);
        // 0x1FF has bits above the low seven: taken whole, its bit 7 would turn on a marker that
        // was clear.
        other->SetPayloadType(0x1FF);
        EXPECT_EQ(header[1], marker | 0x7F) << int(marker);
        other->SetPayloadType(97);
        EXPECT_EQ(header[1], marker | 97) << int(marker);
        EXPECT_EQ(other->SequenceNumber(), 0x1234);
    }
}

// Header and tag take 16 bytes and the rest is rounded down to whole blocks. The rows fit 484
// bytes of block space: length 16 gives 30 blocks, 480 + 16 = 496, while length 7 gives 69 blocks,
// 483 + 16 = 499.
TEST(RtpPacket, CapacityFollowsTheBlockLength)
{
    const struct
    {
        TUint32 iBlock;
        TInt iCapacity;
    } cases[] = {{1, 500}, {8, 496}, {16, 496}, {32, 496}, {7, 499}};
    for (const auto& c : cases) {
        std::unique_ptr<CRtpPckt> packet(CRtpPckt::NewL(KRtpPacketSize, c.iBlock, 0));
        EXPECT_EQ(packet->Capacity(), c.iCapacity) << c.iBlock;
        EXPECT_EQ(packet->FreeRoom(), c.iCapacity - 16);
    }
    // A block length of zero must leave; the delete only matters if NewL returns a packet after
    // all.
    EXPECT_EQ(TrapLeave([] { delete CRtpPckt::NewL(KRtpPacketSize, 0, 0); }), KErrArgument);
}

TEST(RtpPacket, AppendKeepsRoomForTheTag)
{
    auto packet = NewPacket();
    const TBytes payload(packet->FreeRoom(), 0x33);
    // One byte too many is refused whole: the append of exactly FreeRoom() bytes that follows
    // still fits.
    EXPECT_EQ(TrapLeave([&] { packet->AppendL(payload.data(), TInt(payload.size()) + 1); }),
              KErrGeneral);
    packet->AppendL(payload.data(), TInt(payload.size()));
    EXPECT_EQ(packet->FreeRoom(), 0);
    // The full payload leaves no room for padding: refused, not overrun.
    CRecordingToken token;
    EXPECT_EQ(TrapLeave([&] { packet->ProtectL(token); }), KErrNoMemory);
    // The refusal comes before the token is asked to encipher anything.
    EXPECT_TRUE(token.iCipherLengths.empty());
    packet->Reset();
    EXPECT_EQ(BytesOf(packet->Packet()), KHeader);
    // One less than the 480 bytes of free room, since padding always takes at least one byte.
    EXPECT_EQ(packet->MaxPayload(), 479);
}

// Padding fills the last block, and a payload that already ends on a block boundary gets a whole
// extra one: 18 + 14 = 32, but 32 + 16 = 48. Adding the header's 12 bytes and the tag's 4 gives
// datagrams of 48 and 64.
TEST(RtpPacket, ProtectionPadsEnciphersWithTheHeaderIvAndTags)
{
    const struct
    {
        TInt iPayload;
        TInt iPadding;
        TInt iDatagram;
    } cases[] = {{18, 14, 48}, {32, 16, 64}, {1, 15, 32}, {479, 1, 496}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.iPayload);
        auto packet = NewPacket();
        const TBytes payload(std::size_t(c.iPayload), 0xA5);
        packet->AppendL(payload.data(), c.iPayload);
        CRecordingToken token;
        packet->ProtectL(token);
        ASSERT_EQ(packet->Packet().Length(), c.iDatagram);
        // The IV is the 12 header bytes followed by four zeros.
        TBytes iv = KHeader;
        iv.resize(16, 0);
        ASSERT_EQ(token.iIvs.size(), 1u);
        EXPECT_EQ(token.iIvs[0], iv);
        EXPECT_EQ(token.iCipherLengths[0], c.iPayload + c.iPadding);
        // The tag covers the header and the block, padding included.
        EXPECT_EQ(token.iTagLengths[0], 12 + c.iPayload + c.iPadding);

        // The receiving end gets the payload back and the padding count.
        TBytes wire = BytesOf(packet->Packet());
        EXPECT_NE(TBytes(wire.begin() + 12, wire.begin() + 12 + c.iPayload), payload);
        TPtr8 view(wire.data(), TInt(wire.size()), TInt(wire.size()));
        TRtpPcktBase received(view);
        ASSERT_EQ(received.Unprotect(*token.iReal), KErrNone);
        EXPECT_EQ(received.Padding(), TUint32(c.iPadding));
        ASSERT_EQ(received.PayloadLength(), c.iPayload);
        EXPECT_EQ(TBytes(received.PayloadPtr(), received.PayloadPtr() + c.iPayload), payload);
    }
}

// The recording token reports 5 for a failed cipher call and 7 for a failed tag; ProtectL must
// pass either on unchanged.
TEST(RtpPacket, TokenFailuresLeaveWithTheTokensCode)
{
    for (const bool failCipher : {true, false}) {
        auto packet = NewPacket();
        const TUint8 byte = 0x10;
        packet->AppendL(&byte, 1);
        CRecordingToken token;
        (failCipher ? token.iFailCiphers : token.iFailTags) = 1;
        EXPECT_EQ(TrapLeave([&] { packet->ProtectL(token); }), failCipher ? 5 : 7);
    }
}

// A datagram with a valid tag over whatever block and first byte the test
// chooses.
TBytes Forge(CKvRtpToken& aToken, TBytes aPlainBlock, TUint8 aFirstByte = 0x80)
{
    // The first byte is set before the IV and the tag are made, as both depend on it.
    TBytes wire = KHeader;
    wire[0] = aFirstByte;
    TUint8 iv[16] = {};
    std::copy(wire.begin(), wire.end(), iv);
    TUint32 length = TUint32(aPlainBlock.size());
    if (!aPlainBlock.empty()) {
        // Enciphers in place, in the by-value copy of the caller's block. EXPECT is used because
        // ASSERT cannot return from a function that has a result.
        EXPECT_EQ(aToken.Encipher(iv, 16, aPlainBlock.data(), TInt(aPlainBlock.size()),
                                  aPlainBlock.data(), &length),
                  KErrNone);
    }
    wire.insert(wire.end(), aPlainBlock.begin(), aPlainBlock.end());
    TUint8 tag[4];
    EXPECT_EQ(aToken.MakeTag(wire.data(), TInt(wire.size()), tag, 4), KErrNone);
    wire.insert(wire.end(), tag, tag + 4);
    return wire;
}

TEST(RtpPacket, BadDatagramsAreRefusedWithTheirCodes)
{
    TTokenPtr token = NewToken();
    auto good = NewPacket();
    const TBytes payload(20, 0x42);
    good->AppendL(payload.data(), 20);
    good->ProtectL(*token);
    const TBytes valid = BytesOf(good->Packet());

    TBytes wrongTag = valid;
    wrongTag.back() ^= 1;
    TBytes flippedHeader = valid;
    // Changes the low byte of the sequence number, 0x34 to 0xB4, leaving the version intact so
    // that the tag check is what refuses it.
    flippedHeader[3] ^= 0x80;
    TBytes flippedBlock = valid;
    flippedBlock[20] ^= 1;
    TBytes ragged = valid;
    ragged.erase(ragged.begin() + 20); // tag no longer matches

    // The last plain byte gives the padding count, and each padding byte must repeat it. These
    // three blocks break that under a valid tag: a count of 0, a count of 17 that is consistent
    // but longer than a block, and a count of 3 whose first byte, at index 13, is 2.
    TBytes zeroPadding(16, 0x11);
    zeroPadding[15] = 0;
    TBytes longPadding(32, 17);
    TBytes unevenPadding(16, 3);
    unevenPadding[13] = 2;

    // The order of checks shows in the codes: a lone 0x40 is refused for its version, not its
    // length, while 15 bytes of a valid packet are too short. Header and tag with no block between
    // them are long enough, yet fail as authentication.
    const struct
    {
        const char* iName;
        TBytes iDatagram;
        TInt iResult;
    } cases[] = {
        {"valid", valid, KErrNone},
        {"empty", {}, KErrRtpTooShort},
        {"15 bytes", TBytes(valid.begin(), valid.begin() + 15), KErrRtpTooShort},
        {"version 1", [] {
             TBytes bytes(40, 0);
             bytes[0] = 0x40;
             return bytes;
         }(),
         KErrRtpVersion},
        {"version 1, short", {0x40}, KErrRtpVersion},
        {"no block", Forge(*token, {}), KErrRtpAuthentication},
        {"wrong tag", wrongTag, KErrRtpAuthentication},
        {"changed header", flippedHeader, KErrRtpAuthentication},
        {"changed block", flippedBlock, KErrRtpAuthentication},
        {"ragged block", ragged, KErrRtpAuthentication},
        {"padding 0", Forge(*token, zeroPadding), KErrRtpAuthentication},
        {"padding 17", Forge(*token, longPadding), KErrRtpAuthentication},
        {"uneven padding", Forge(*token, unevenPadding), KErrRtpAuthentication},
        {"all padding", Forge(*token, TBytes(16, 16)), KErrNone},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.iName);
        TBytes wire = c.iDatagram;
        // Exactly the datagram's bytes, so that a read past it is caught.
        std::unique_ptr<TUint8[]> exact(new TUint8[wire.size() + (wire.empty() ? 1 : 0)]);
        std::copy(wire.begin(), wire.end(), exact.get());
        TPtr8 view(exact.get(), TInt(wire.size()), TInt(wire.size()));
        TRtpPcktBase received(view);
        EXPECT_EQ(received.Unprotect(*token), c.iResult);
        if (c.iResult == KErrNone && std::string(c.iName) == "all padding") {
            EXPECT_EQ(received.PayloadLength(), 0);
        }
    }
}

// The CSRC list and the extension travel inside the enciphered block, so their lengths can only be
// checked after deciphering, against the block less its padding.
TEST(RtpPacket, CsrcListAndExtensionMustFitInFrontOfThePadding)
{
    TTokenPtr token = NewToken();
    // A 16-byte block: the header lists, the payload "PQR", the padding.
    const auto block = [](const TBytes& aLists, TInt aPayload) {
        TBytes bytes = aLists;
        for (TInt i = 0; i < aPayload; ++i)
            bytes.push_back(TUint8('P' + i));
        // Gives 1 to 16, never 0: a full block is followed by 16 bytes of padding.
        const TUint8 padding = TUint8(16 - bytes.size() % 16);
        bytes.insert(bytes.end(), padding, padding);
        return bytes;
    };
    const TBytes oneCsrc = {1, 2, 3, 4};
    const TBytes oneWord = {0xBE, 0xDE, 0x00, 0x01, 9, 9, 9, 9};
    // The low four bits of the first byte count CSRCs of 4 bytes, 0x10 announces an extension and
    // 0x20 is the padding flag. 0x8F thus claims 60 bytes in a 16-byte block, and 0x83 claims 12,
    // just up to the 4 bytes of padding. An extension has a 4-byte head ending in its length in
    // words: 0x0100 asks for 1024 bytes.
    const struct
    {
        const char* iName;
        TUint8 iFirstByte;
        TBytes iBlock;
        TInt iResult;
        TInt iPayload;
    } cases[] = {
        {"one CSRC", 0x81, block(oneCsrc, 3), KErrNone, 3},
        {"15 CSRCs in 16 bytes", 0x8F, block({}, 3), KErrRtpTooShort, 0},
        {"CSRCs up to the padding", 0x83, block(TBytes(12, 7), 0), KErrNone, 0},
        {"extension of one word", 0x90, block(oneWord, 3), KErrNone, 3},
        {"CSRC and extension", 0x91, block([&] {
             TBytes lists = oneCsrc;
             lists.insert(lists.end(), oneWord.begin(), oneWord.end());
             return lists;
         }(), 3),
         KErrNone, 3},
        {"extension longer than the block", 0x90, block({0xBE, 0xDE, 0x01, 0x00}, 3),
         KErrRtpTooShort, 0},
        {"no room for the extension's head", 0x90, block({}, 2), KErrRtpTooShort, 0},
        {"padding flag", 0xA0, block({}, 3), KErrNone, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.iName);
        const TBytes wire = Forge(*token, c.iBlock, c.iFirstByte);
        // Exactly the datagram's bytes, so that a read past it is caught.
        std::unique_ptr<TUint8[]> exact(new TUint8[wire.size()]);
        std::copy(wire.begin(), wire.end(), exact.get());
        TPtr8 view(exact.get(), TInt(wire.size()), TInt(wire.size()));
        TRtpPcktBase received(view);
        ASSERT_EQ(received.Unprotect(*token), c.iResult);
        if (c.iResult != KErrNone)
            continue;
        ASSERT_EQ(received.PayloadLength(), c.iPayload);
        // The payload lies inside the received buffer and must end before the 4-byte tag.
        EXPECT_LE(received.PayloadPtr() + c.iPayload, exact.get() + wire.size() - 4);
        const TBytes payload = {'P', 'Q', 'R'};
        EXPECT_EQ(TBytes(received.PayloadPtr(), received.PayloadPtr() + c.iPayload),
                  TBytes(payload.begin(), payload.begin() + c.iPayload));
    }
}

// Types 200 to 204 count as RTCP, with 199 and 205 as the neighbours just outside. The type is
// read from the second byte, with no Unprotect call first.
TEST(RtpPacket, RtcpTypesAreRecognised)
{
    for (const TUint8 type : {TUint8(199), TUint8(200), TUint8(202), TUint8(204), TUint8(205)}) {
        TBytes bytes = {0x81, type, 0, 0};
        TPtr8 view(bytes.data(), 4, 4);
        EXPECT_EQ(TRtpPcktBase(view).IsRtcp(), type >= 200 && type <= 204) << int(type);
    }
}

} // namespace
