// The frames of the applet commands and how their answers are read.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "fakefixture.h"

// Looks into the client's receive buffer for the wipe test. It checks the whole array, not just
// the length of the last answer, so remains of a longer earlier answer show up too.
class TAppletInspector
{
public:
    static bool AnswerWiped(const CZebAppletSync& aClient)
    {
        return std::all_of(std::begin(aClient.iReceive), std::end(aClient.iReceive),
                           [](TUint8 aByte) { return aByte == 0; });
    }
};

using namespace cardtest;
using namespace Cardeno;

namespace {

// Success without data; it serves as a complete answer and as the tail of answers that carry data.
const TBytes KOk = Hex("90 00");

// A client call and the exact bytes it must send.
struct TFrameCase
{
    const char* iName;
    std::function<int(CZebAppletSync&)> iCall;
    const char* iFrame;
};

} // namespace

using CardCommands = FakeCard;

TEST_F(CardCommands, FramesMatchTheAppletProtocol)
{
    // Static, so that the lambdas in the table can use them without a capture.
    static const TBytes a = Hex("01 02 03 04"), b = Hex("05 06"), c = Hex("07");
    // Where a command carries two values, each has its own length byte in front: InitializeCard
    // sends 04 and four bytes, then 02 and two bytes, so Lc is 1 + 4 + 1 + 2 = 8. VerifyPIN has a
    // single value and sends it bare. CreateObject sends the two PIN types, with ENoPin as FF, and
    // then the size with its high byte first: 0x0123 becomes 01 23.
    const TFrameCase cases[] = {
        {"InitializeCard",
         [](CZebAppletSync& s) { return s.InitializeCardL(a.data(), 4, b.data(), 2); },
         "A0 2A 00 00 08 04 01 02 03 04 02 05 06"},
        {"DeinitializeCard", [](CZebAppletSync& s) { return int(s.DeinitializeCardL()); },
         "A0 2B 00 00 00"},
        {"GetStatus", [](CZebAppletSync& s) { TAppletStatus st; return s.GetStatusL(st); },
         "A0 30 00 00 00"},
        {"VerifyPIN", [](CZebAppletSync& s) { return s.VerifyPINL(EUserPin, a.data(), 4); },
         "A0 40 01 00 04 01 02 03 04"},
        {"ChangePIN",
         [](CZebAppletSync& s) { return s.ChangePINL(EPinType(2), b.data(), 2, c.data(), 1); },
         "A0 41 02 00 05 02 05 06 01 07"},
        {"UnblockPIN", [](CZebAppletSync& s) { return s.UnblockPINL(c.data(), 1, b.data(), 2); },
         "A0 42 01 00 05 01 07 02 05 06"},
        {"LogOut", [](CZebAppletSync& s) { return s.LogOutL(); }, "A0 43 00 00 00"},
        {"SHA1",
         [](CZebAppletSync& s) { unsigned char o[32]; int n = 32; return s.CalcSHA1L(a.data(), 3, o, n); },
         "A0 46 00 01 03 01 02 03"},
        {"SHA256",
         [](CZebAppletSync& s) { unsigned char o[32]; int n = 32; return s.CalcSHA256L(b.data(), 2, o, n); },
         "A0 47 00 01 02 05 06"},
        {"InvalidateKeyPair", [](CZebAppletSync& s) { return s.InvalidateKeyPairRsaL(); },
         "A0 48 00 00 00"},
        {"IsKeyPairValid", [](CZebAppletSync& s) { bool v; return s.IsKeyPairRsaValidL(v); },
         "A0 49 00 00 00"},
        {"GetPublicKey",
         [](CZebAppletSync& s) { unsigned char o[8]; int n = 8; return s.GetPublicKeyRSAL(0x102, o, n); },
         "A0 51 02 00 00"},
        {"Sign",
         [](CZebAppletSync& s) { unsigned char o[8]; int n = 8; return s.SignDataRSAL(1, a.data(), 3, o, n); },
         "A0 52 01 00 03 01 02 03"},
        {"Encrypt",
         [](CZebAppletSync& s) { unsigned char o[8]; int n = 8; return s.EncryptDataRsaL(b.data(), 2, o, n); },
         "A0 53 00 00 02 05 06"},
        {"Decrypt",
         [](CZebAppletSync& s) { unsigned char o[8]; int n = 8; return s.DecryptDataRsaL(3, b.data(), 2, o, n); },
         "A0 54 03 01 02 05 06"},
        {"CreateObject",
         [](CZebAppletSync& s) { return s.CreateObjectL(EObjectID(7), EUserPin, ENoPin, 0x0123); },
         "A0 55 07 00 04 01 FF 01 23"},
        {"DeleteObject", [](CZebAppletSync& s) { return s.DeleteObjectL(EObjectID(7)); },
         "A0 56 07 00 00"},
        {"GetObjectInfo",
         [](CZebAppletSync& s) {
             EPinType r, w;
             unsigned size;
             return s.GetObjectInfoL(EObjectID(7), r, w, size);
         },
         "A0 57 07 00 00"},
        {"ReadObjectData",
         [](CZebAppletSync& s) {
             // The request is for a full piece (FF) at offset 00 00, although the caller's buffer
             // holds only eight bytes. With ENoPin no PIN command goes ahead of it, which keeps
             // the log at one frame.
             unsigned char o[8];
             int n = 8;
             return s.ReadObjectDataL(EObjectID(7), ENoPin, nullptr, 0, o, n);
         },
         "A0 58 07 00 03 FF 00 00"},
        {"WriteObjectData",
         [](CZebAppletSync& s) {
             // The data field opens with the chunk length and a two-byte offset: 02, 00 00, then
             // the two bytes, so Lc is 3 + 2 = 5.
             return s.WriteObjectDataL(EObjectID(7), ENoPin, nullptr, 0, b.data(), 2);
         },
         "A0 59 07 00 05 02 00 00 05 06"},
        {"SetDHPubParam",
         [](CZebAppletSync& s) { return s.SetDHPubParamL(EDHPublicParamType(2), a.data(), 3); },
         "A0 73 02 01 03 01 02 03"},
        {"SecChannelPrimary",
         [](CZebAppletSync& s) { unsigned char o[8]; int n = 8; return s.SecChannelInitPrimaryL(b.data(), 2, o, n); },
         "A0 74 00 01 02 05 06"},
        {"SecChannelSecondary",
         [](CZebAppletSync& s) {
             // The inputs are joined in argument order without length bytes between them: 07, then
             // 05 06, then 01.
             unsigned char o[8];
             int n = 8;
             return s.SecChannelInitSecondaryL(c.data(), 1, b.data(), 2, a.data(), 1, o, n);
         },
         "A0 75 00 01 04 07 05 06 01"},
    };
    AnswerAll(KOk);
    for (const TFrameCase& test : cases) {
        SCOPED_TRACE(test.iName);
        iPcsc.ClearLog();
        // The result is ignored on purpose. The bare 90 00 is too short for calls such as
        // GetStatus, which then return an error, but the frame has gone out by that time.
        test.iCall(*iClient);
        const std::vector<TBytes> log = iPcsc.Log();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0], Hex(test.iFrame));
    }
}

TEST_F(CardCommands, InputBeyondOneCommandIsRefusedBeforeSending)
{
    const TBytes big = Filled(256), pin = Filled(200);
    unsigned char out[300];
    int length = sizeof out;
    // A PIN, a signature input and an encryption input each travel in one command with a one-byte
    // length, so 256 bytes are refused and not split as the chained calls would do.
    EXPECT_EQ(iClient->VerifyPINL(EUserPin, big.data(), 256), KErrCardOverflow);
    EXPECT_EQ(iClient->SignDataRSAL(0, big.data(), 256, out, length), KErrCardOverflow);
    EXPECT_EQ(iClient->EncryptDataRsaL(big.data(), 256, out, length), KErrCardOverflow);
    // Two values and their two length bytes must fit 255.
    EXPECT_EQ(iClient->ChangePINL(EUserPin, pin.data(), 200, pin.data(), 54), KErrCardOverflow);
    // 1 + 200 + 1 + 54 = 256, one byte too many.
    EXPECT_EQ(iClient->UnblockPINL(pin.data(), 200, pin.data(), 54), KErrCardOverflow);
    EXPECT_EQ(iClient->InitializeCardL(pin.data(), 256, pin.data(), 0), KErrCardOverflow);
    EXPECT_EQ(iClient->VerifyPINL(EUserPin, nullptr, 4), KErrCardArgument);
    EXPECT_EQ(iClient->VerifyPINL(EUserPin, pin.data(), -1), KErrCardArgument);
    // The fixture cleared the log after connecting, so an empty log means that none of the calls
    // above reached the card.
    EXPECT_TRUE(iPcsc.Log().empty());
    // The largest that fits goes out.
    AnswerAll(KOk);
    EXPECT_EQ(iClient->ChangePINL(EUserPin, pin.data(), 200, pin.data(), 53), 0x9000);
    // 1 + 200 + 1 + 53 = 255 data bytes behind the five header bytes: a completely full command.
    EXPECT_EQ(iPcsc.Log().at(0).size(), 5u + 255u);
}

TEST_F(CardCommands, StatusAndFlagsAreReadFromExactAnswers)
{
    // The answer must be exactly one flag byte and the status word. The flag is read even when the
    // status is a failure, as with 01 6A 88, so a caller has to check the status before using it.
    struct
    {
        const char* iAnswer;
        int iStatus;
        bool iValid;
    } validity[] = {
        {"01 90 00", 0x9000, true},
        {"02 90 00", 0x9000, false},
        {"01 6A 88", 0x6A88, true},
        {"01 02 90 00", KErrCardBadLength, false},
        {"90 00", KErrCardBadLength, false},
    };
    for (const auto& test : validity) {
        SCOPED_TRACE(test.iAnswer);
        AnswerAll(Hex(test.iAnswer));
        // Reset for each case, so that true can only come from the answer and not from the case
        // before.
        bool valid = false;
        EXPECT_EQ(iClient->IsKeyPairRsaValidL(valid), test.iStatus);
        EXPECT_EQ(valid, test.iValid);
    }

    TAppletStatus status;
    status.iFirstVersion.iBuild = 77;
    // Six data bytes where seven are needed: the answer is refused and the version fields keep
    // their initial values.
    AnswerAll(Hex("01 02 03 04 05 06 90 00"));
    EXPECT_EQ(iClient->GetStatusL(status), KErrCardBadLength);
    EXPECT_EQ(status.iFirstVersion.iMajor, 0);
    // Byte by byte: 01 is the flag, 02 03 the first version, 04 05 the second and AB CD the value,
    // high byte first. The status 62 83 is handed back, but the fields are filled all the same.
    AnswerAll(Hex("01 02 03 04 05 AB CD 62 83"));
    EXPECT_EQ(iClient->GetStatusL(status), 0x6283);
    EXPECT_TRUE(status.iFlag);
    EXPECT_EQ(status.iFirstVersion.iMajor, 2);
    EXPECT_EQ(status.iFirstVersion.iMinor, 3);
    EXPECT_EQ(status.iSecondVersion.iMajor, 4);
    EXPECT_EQ(status.iSecondVersion.iMinor, 5);
    // The answer has no build number, so the 77 set beforehand must survive.
    EXPECT_EQ(status.iFirstVersion.iBuild, 77);
    EXPECT_EQ(status.iValue, 0xABCDu);

    EPinType read = ENoPin, write = ENoPin;
    unsigned size = 0;
    // Read PIN type 01, write PIN type FF (ENoPin) and size 02 58, which is 2 * 256 + 88 = 600.
    AnswerAll(Hex("01 FF 02 58 90 00"));
    EXPECT_EQ(iClient->GetObjectInfoL(EObjectID(3), read, write, size), 0x9000);
    EXPECT_EQ(read, EUserPin);
    EXPECT_EQ(write, ENoPin);
    EXPECT_EQ(size, 600u);
    // One byte too many is refused just like one too few.
    AnswerAll(Hex("01 FF 02 58 00 90 00"));
    EXPECT_EQ(iClient->GetObjectInfoL(EObjectID(3), read, write, size), KErrCardBadLength);

    // The plain commands take answers of 2 to 258 bytes.
    AnswerAll(Hex("69 82"));
    EXPECT_EQ(iClient->LogOutL(), 0x6982);
    AnswerAll(Hex("90"));
    EXPECT_EQ(iClient->LogOutL(), KErrCardBadLength);
}

TEST_F(CardCommands, OutputIsCopiedOnlyWhenItFits)
{
    AnswerAll(Concat(Filled(10, 1), Hex("90 00")));
    unsigned char out[16] = {};
    // One less than the ten data bytes of the answer; the two status bytes don't count towards the
    // output.
    int length = 9;
    EXPECT_EQ(iClient->GetPublicKeyRSAL(0, out, length), KErrCardOverflow);
    // Nothing is copied, not even the nine bytes that would fit.
    EXPECT_EQ(out[0], 0);
    length = 10;
    EXPECT_EQ(iClient->GetPublicKeyRSAL(0, out, length), 0x9000);
    EXPECT_EQ(length, 10);
    EXPECT_EQ(TBytes(out, out + 10), Filled(10, 1));

    // The status word is returned whatever it is.
    AnswerAll(Hex("6A 88"));
    // Set again before each call, because the call overwrites it with the number of bytes
    // returned.
    length = 16;
    EXPECT_EQ(iClient->GetPublicKeyRSAL(0, out, length), 0x6A88);
    EXPECT_EQ(length, 0);
    AnswerAll(Hex("88"));
    EXPECT_EQ(iClient->GetPublicKeyRSAL(0, out, length), KErrCardBadLength);
    // More than the receive buffer holds is a transport error, nothing copied.
    AnswerAll(Filled(259));
    length = 16;
    EXPECT_EQ(iClient->GetPublicKeyRSAL(0, out, length), KPcscInsufficientBuffer);
    EXPECT_EQ(length, 0);
}

TEST_F(CardCommands, ChallengeIsGatheredInPiecesAndNeverOverrun)
{
    iPcsc.SetScript([](const TBytes& aCommand) {
        // Here the fifth command byte is the number of bytes wanted, not a count of data sent. The
        // script returns exactly that many, and the pattern starts afresh at 0x10 in each answer.
        return std::optional<TBytes>(Concat(Filled(aCommand[4], 0x10), Hex("90 00")));
    });
    TBytes out(300);
    EXPECT_EQ(iClient->GetChallengeL(out.data(), 300), 0x9000);
    const std::vector<TBytes> log = iPcsc.Log();
    // 300 = 255 + 45, and 45 is 2D.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0], Hex("A0 45 00 00 FF"));
    EXPECT_EQ(log[1], Hex("A0 45 00 00 2D"));
    // The last byte of the first piece and the first byte of the second: the pieces must meet at
    // index 255 with no gap or overlap.
    EXPECT_EQ(out[254], std::uint8_t(0x10 + 254));
    EXPECT_EQ(out[255], 0x10);

    // A card that gives more than asked cannot write past the buffer.
    AnswerAll(Concat(Filled(200), Hex("90 00")));
    TBytes small(20, 0xEE);
    EXPECT_EQ(iClient->GetChallengeL(small.data(), 10), 0x9000);
    // 200 bytes came for a request of 10. The 0xEE just behind the tenth byte is a guard that must
    // stay untouched.
    EXPECT_EQ(small[10], 0xEE);
    // A success without data would loop for ever.
    AnswerAll(KOk);
    EXPECT_EQ(iClient->GetChallengeL(small.data(), 10), KErrCardBadLength);
    // Anything but 9000 ends it, even 0.
    AnswerAll(Hex("00 00"));
    // The 0 is returned as it came and not turned into 0x9000, so callers must not take it for a
    // filled buffer.
    EXPECT_EQ(iClient->GetChallengeL(small.data(), 10), 0);
    iPcsc.ClearLog();
    // Asking for nothing succeeds without a command.
    EXPECT_EQ(iClient->GetChallengeL(small.data(), 0), 0x9000);
    EXPECT_TRUE(iPcsc.Log().empty());
}

TEST_F(CardCommands, ObjectDataIsReadInPiecesWithThePinEachTime)
{
    Personalise();
    // No script is set here, so the simulated card answers and really stores the object. It has to
    // be initialised first, since the user PIN guards both reading and writing.
    ASSERT_EQ(iClient->CreateObjectL(EObjectID(5), EUserPin, EUserPin, 520), 0x9000);
    const TBytes data = Filled(520, 3);
    const TBytes pin = Hex("31 32 33 34");
    ASSERT_EQ(iClient->WriteObjectDataL(EObjectID(5), EUserPin, pin.data(), 4, data.data(), 520),
              0x9000);
    // Drops the commands of the write, so that the log below holds only those of the read.
    iPcsc.ClearLog();
    TBytes out(600);
    int length = 600;
    EXPECT_EQ(iClient->ReadObjectDataL(EObjectID(5), EUserPin, pin.data(), 4, out.data(), length),
              0x9000);
    EXPECT_EQ(length, 520);
    EXPECT_EQ(TBytes(out.begin(), out.begin() + 520), data);
    std::vector<TBytes> expected;
    // Offsets 0, 255 and 510, high byte first. The third piece has only 520 - 510 = 10 bytes, and
    // being shorter than 255 it ends the read although the buffer has room for 80 more. The PIN
    // command is repeated before each piece.
    for (const char* offset : {"00 00", "00 FF", "01 FE"}) {
        expected.push_back(Hex("A0 40 01 00 04 31 32 33 34"));
        expected.push_back(Concat(Hex("A0 58 05 00 03 FF"), Hex(offset)));
    }
    EXPECT_EQ(iPcsc.Log(), expected);

    // Too small a buffer keeps what was read and says so.
    length = 300;
    EXPECT_EQ(iClient->ReadObjectDataL(EObjectID(5), ENoPin, nullptr, 0, out.data(), length),
              KErrCardOverflow);
    // The second piece is another 255 bytes, but only 300 - 255 = 45 are free. It is left out
    // whole, so the length counts complete pieces only.
    EXPECT_EQ(length, 255);
    // A wrong PIN stops at once.
    const TBytes wrong = Hex("30 30 30 30");
    length = 600;
    EXPECT_EQ(iClient->ReadObjectDataL(EObjectID(5), EUserPin, wrong.data(), 4, out.data(), length),
              0x63C2);
    // The refusal of the PIN is the result and no data is reported.
    EXPECT_EQ(length, 0);
}

TEST_F(CardCommands, ObjectDataIsWrittenInChunksAndStopsAtARefusal)
{
    Personalise();
    ASSERT_EQ(iClient->CreateObjectL(EObjectID(6), ENoPin, ENoPin, 600), 0x9000);
    iPcsc.ClearLog();
    const TBytes data = Filled(600);
    EXPECT_EQ(iClient->WriteObjectDataL(EObjectID(6), ENoPin, nullptr, 0, data.data(), 600),
              0x9000);
    const std::vector<TBytes> log = iPcsc.Log();
    ASSERT_EQ(log.size(), 3u);
    // A chunk is 252 bytes because three of the 255 data bytes go to the chunk length and the
    // offset. 600 bytes are therefore cut into 252, 252 and 96.
    const int offsets[] = {0, 252, 504}, chunks[] = {252, 252, 96};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(log[i][4], chunks[i] + 3);
        EXPECT_EQ(log[i][5], chunks[i]);
        // The offset counts from the start of the object, high byte first: the last chunk has 01
        // F8, which is 504.
        EXPECT_EQ((log[i][6] << 8) | log[i][7], offsets[i]);
        EXPECT_EQ(TBytes(log[i].begin() + 8, log[i].end()),
                  TBytes(data.begin() + offsets[i], data.begin() + offsets[i] + chunks[i]));
    }
    TBytes out(600);
    int length = 600;
    EXPECT_EQ(iClient->ReadObjectDataL(EObjectID(6), ENoPin, nullptr, 0, out.data(), length),
              0x9000);
    EXPECT_EQ(out, data);

    // The second chunk is refused: the write ends there with that status.
    int count = 0;
    iPcsc.SetScript([&](const TBytes&) {
        return std::optional<TBytes>(++count == 2 ? Hex("6A 84") : KOk);
    });
    iPcsc.ClearLog();
    EXPECT_EQ(iClient->WriteObjectDataL(EObjectID(6), ENoPin, nullptr, 0, data.data(), 600),
              0x6A84);
    // The third chunk is not sent. What the first one wrote is not taken back by any further
    // command.
    EXPECT_EQ(iPcsc.Log().size(), 2u);

    // An empty write still sends one command.
    iPcsc.SetScript({});
    iPcsc.ClearLog();
    EXPECT_EQ(iClient->WriteObjectDataL(EObjectID(6), ENoPin, nullptr, 0, nullptr, 0), 0x9000);
    ASSERT_EQ(iPcsc.Log().size(), 1u);
    // Lc is 3: a chunk length of zero and offset zero, with no data behind them. The null data
    // pointer is accepted because the length is 0.
    EXPECT_EQ(iPcsc.Log()[0], Hex("A0 59 06 00 03 00 00 00"));
}

TEST_F(CardCommands, ReadStopsAtAFailedPiece)
{
    int count = 0;
    iPcsc.SetScript([&](const TBytes&) {
        // The first piece is a full 255 bytes, so the read must go on and ask for a second, and
        // that one fails.
        return std::optional<TBytes>(++count == 1 ? Concat(Filled(255), KOk) : Hex("6F 00"));
    });
    TBytes out(600);
    int length = 600;
    EXPECT_EQ(iClient->ReadObjectDataL(EObjectID(1), ENoPin, nullptr, 0, out.data(), length),
              0x6F00);
    // The bytes read before the failure stay counted, so a caller may find a length above zero
    // next to an error status.
    EXPECT_EQ(length, 255);
    EXPECT_EQ(iPcsc.Log().size(), 2u);
}

TEST_F(CardCommands, ObjectWritesWhoseOffsetsPassSixteenBitsAreRefused)
{
    AnswerAll(KOk);
    // The last chunk of 65772 bytes starts at 65520; one byte more would start
    // at 65772, which two offset bytes cannot carry.
    for (int length : {65773, 65780, 65787, 65788, 70000}) {
        // 65787 - 252 = 65535 would seem to fit in two bytes, yet its last chunk starts at 261 *
        // 252 = 65772. A check on the length minus one chunk would let 65773 to 65787 through; the
        // start of the last chunk is what has to be tested.
        SCOPED_TRACE(length);
        const TBytes big = Filled(size_t(length));
        iPcsc.ClearLog();
        EXPECT_EQ(iClient->WriteObjectDataL(EObjectID(6), ENoPin, nullptr, 0, big.data(), length),
                  KErrCardOverflow);
        // The length is checked before the first chunk goes out, so a refused write leaves the
        // object as it was and not half overwritten.
        EXPECT_TRUE(iPcsc.Log().empty());
    }
    const TBytes data = Filled(65772);
    iPcsc.ClearLog();
    EXPECT_EQ(iClient->WriteObjectDataL(EObjectID(6), ENoPin, nullptr, 0, data.data(), 65772),
              0x9000);
    const std::vector<TBytes> log = iPcsc.Log();
    // 65772 / 252 = 261 full chunks. Unlike the chained transfers, a write that ends on a chunk
    // border has no empty command after it.
    ASSERT_EQ(log.size(), 261u);
    EXPECT_EQ((log.back()[6] << 8) | log.back()[7], 65520);
    EXPECT_EQ(log.back()[5], 252);
}

TEST_F(CardCommands, AnswersAreWipedOnceRead)
{
    const TBytes secret = Concat(Filled(200, 0x41), KOk);
    const TBytes input = Filled(300);
    unsigned char out[256];
    int n = 0;
    // One entry for each way an answer is taken in: chained, gathered in pieces, or read in one
    // go. The lambdas set n anew because every call that takes it also writes it. The first input
    // of 300 bytes needs two commands, so answers in the middle of a chain are covered as well.
    const std::function<int()> calls[] = {
        [&] { n = 256; return iClient->DecryptDataRsaL(0, input.data(), 300, out, n); },
        // Too small a buffer: nothing is copied, the answer is wiped all the same.
        [&] { n = 16; return iClient->DecryptDataRsaL(0, input.data(), 10, out, n); },
        [&] { return iClient->GetChallengeL(out, 10); },
        [&] { n = 256; return iClient->ReadObjectDataL(EObjectID(1), ENoPin, nullptr, 0, out, n); },
        [&] { n = 256; return iClient->SignDataRSAL(0, input.data(), 20, out, n); },
        [&] { n = 256; return iClient->GetPublicKeyRSAL(0, out, n); },
        [&] { n = 256; return iClient->SecChannelInitPrimaryL(input.data(), 40, out, n); },
    };
    AnswerAll(secret);
    for (size_t i = 0; i < std::size(calls); ++i) {
        SCOPED_TRACE(i);
        const int result = calls[i]();
        // Any other error would mean that the call did not get as far as handling the 200 bytes,
        // and a clean buffer would then prove nothing.
        EXPECT_TRUE(result == 0x9000 || result == KErrCardOverflow) << result;
        // Checked after each call and not once at the end, since the next answer overwrites what
        // an earlier call left behind.
        EXPECT_TRUE(TAppletInspector::AnswerWiped(*iClient));
    }
}
