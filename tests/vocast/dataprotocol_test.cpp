/*
 * Checks how protocol elements are framed into bytes and parsed back. Elements are built with Set,
 * or read from a payload with ParseNext, which hands the caller a new element and moves a shared
 * position past it. The error output tells the two null results apart: KErrNone at the end of a
 * payload, KErrDataProtocol for bytes that cannot be an element. A failed parse or decode leaves
 * the position where it was.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "allocfail.h"
#include "vocast/dataprotocol.h"
#include "vocast/errors.h"

using namespace DataProtocol;

namespace {

std::vector<TUint8> BytesOf(const CDataPacket& aElement)
{
    return {aElement.Bytes(), aElement.Bytes() + aElement.ByteCount()};
}

TEST(DataProtocol, AudioElementHeaders)
{
    struct TCase
    {
        TInt iLength;
        TInt iFrames;
        TInt iResult;
        // The first two bytes hold the length in their low 11 bits, and the third holds the frame
        // count shifted left by two. 18 bytes and 2 frames give 0x00 0x12 and 2 << 2 = 0x08; 2047
        // and 31 give 0x07 0xFF and 0x7C, the largest values that fit.
        std::vector<TUint8> iHeader;
    };
    const TCase cases[] = {
        {18, 2, KErrNone, {0x00, 0x12, 0x08}},
        {2047, 31, KErrNone, {0x07, 0xFF, 0x7C}},
        {0, 0, KErrNone, {0x00, 0x00, 0x00}},
        {2048, 1, KErrDataProtocol, {}},
        {10, 32, KErrDataProtocol, {}},
        {-1, 1, KErrDataProtocol, {}},
    };
    // As long as the longest case, so the 2048-byte element is refused for its length and not for
    // missing data.
    const std::vector<TUint8> coded(2048, 0x5A);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.iLength);
        CAudioPacket element;
        ASSERT_EQ(element.Set(coded.data(), c.iLength, c.iFrames, 0), c.iResult);
        if (c.iResult != KErrNone) {
            // A refused Set leaves an element with no bytes, so nothing half framed can be sent.
            EXPECT_EQ(element.ByteCount(), 0);
            continue;
        }
        ASSERT_EQ(element.ByteCount(), 3 + c.iLength);
        EXPECT_EQ(std::vector<TUint8>(element.Bytes(), element.Bytes() + 3), c.iHeader);
        EXPECT_EQ(element.FrameCount(), c.iFrames);
        EXPECT_EQ(element.AudioLength(), c.iLength);

        // What is framed parses back to the same element.
        TInt position = 0;
        // Starts nonzero so that the check for KErrNone proves ParseNext writes the error on
        // success too.
        TInt error = 1;
        std::unique_ptr<CDataPacket> parsed(
            ParseNext(element.Bytes(), position, element.ByteCount(), error));
        ASSERT_EQ(error, KErrNone);
        ASSERT_NE(parsed, nullptr);
        EXPECT_EQ(position, element.ByteCount());
        EXPECT_EQ(BytesOf(*parsed), BytesOf(element));
        EXPECT_EQ(static_cast<CAudioPacket&>(*parsed).FrameCount(), c.iFrames);
    }
}

TEST(DataProtocol, SingleByteElements)
{
    CAudioPacketEndOf end;
    CSynchPacket synch;
    ASSERT_EQ(end.Set(), KErrNone);
    ASSERT_EQ(synch.Set(), KErrNone);
    EXPECT_EQ(BytesOf(end), std::vector<TUint8>{0x08});
    EXPECT_EQ(BytesOf(synch), std::vector<TUint8>{0x10});

    // Only the type bits count on receipt.
    const struct
    {
        TUint8 iByte;
        TInt iError;
        // The type sits in the top five bits: 0x08 to 0x0F give 1, 0x10 to 0x17 give 2, and 0x18
        // gives 3, which is refused.
        TUint32 iType;
    } cases[] = {
        {0x08, KErrNone, EEndOfTalkBurst}, {0x0F, KErrNone, EEndOfTalkBurst},
        {0x10, KErrNone, ESynch},          {0x17, KErrNone, ESynch},
        {0x18, KErrDataProtocol, 0},       {0xFF, KErrDataProtocol, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.iByte));
        TInt position = 0;
        TInt error = 1;
        std::unique_ptr<CDataPacket> element(ParseNext(&c.iByte, position, 1, error));
        EXPECT_EQ(error, c.iError);
        EXPECT_EQ(element != nullptr, c.iError == KErrNone);
        // A refused byte is not consumed, so the position stays at 0.
        EXPECT_EQ(position, c.iError == KErrNone ? 1 : 0);
        if (element) {
            EXPECT_EQ(element->Type(), c.iType);
        }
    }
}

TEST(DataProtocol, ParsesARunOfElementsAndStopsAtTheFirstBadOne)
{
    // End element, then audio of 2 bytes and 1 frame, then a truncated audio
    // header that announces more than is left.
    const std::vector<TUint8> payload = {0x08, 0x00, 0x02, 0x04, 0xAA,
                                         0xBB, 0x00, 0x05, 0x04, 0x01};
    const TInt length = TInt(payload.size());
    TInt position = 0;
    TInt error = 1;
    // Each call goes on from where the last one stopped: the end element takes byte 0, the audio
    // element takes 3 + 2 bytes, and the position reaches 6. The header there announces 5 bytes
    // while only one follows it.
    std::unique_ptr<CDataPacket> first(ParseNext(payload.data(), position, length, error));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->Type(), TUint32(EEndOfTalkBurst));
    std::unique_ptr<CDataPacket> second(ParseNext(payload.data(), position, length, error));
    ASSERT_NE(second, nullptr);
    ASSERT_EQ(second->Type(), TUint32(EAudio));
    const auto& audio = static_cast<const CAudioPacket&>(*second);
    EXPECT_EQ(audio.AudioLength(), 2);
    EXPECT_EQ(audio.FrameCount(), 1);
    EXPECT_EQ(audio.AudioData()[1], 0xBB);
    EXPECT_EQ(position, 6);
    EXPECT_EQ(ParseNext(payload.data(), position, length, error), nullptr);
    EXPECT_EQ(error, KErrDataProtocol);
    EXPECT_EQ(position, 6);

    // Header bytes cut short, and the end of a payload.
    for (const TInt cut : {7, 8}) {
        // Limits of 7 and 8 leave one and two bytes of the three-byte audio header.
        TInt at = 6;
        EXPECT_EQ(ParseNext(payload.data(), at, cut, error), nullptr);
        EXPECT_EQ(error, KErrDataProtocol);
    }
    TInt end = length;
    EXPECT_EQ(ParseNext(payload.data(), end, length, error), nullptr);
    EXPECT_EQ(error, KErrNone);
}

TEST(DataProtocol, DecodeIntoTheWrongClassIsRefused)
{
    const TUint8 synch = 0x10;
    CAudioPacketEndOf end;
    CAudioPacket audio;
    TInt position = 0;
    // Unlike ParseNext, Decode does not choose a class from the type bits, so an element has to
    // reject a type that is not its own.
    EXPECT_EQ(end.Decode(&synch, position, 1), KErrDataProtocol);
    EXPECT_EQ(audio.Decode(&synch, position, 1), KErrDataProtocol);
    EXPECT_EQ(position, 0);
}

TEST(DataProtocol, ParseNextFreesWhatItMadeWhenMemoryRunsOut)
{
    const std::vector<TUint8> payload = {0x00, 0x03, 0x04, 1, 2, 3};
    kvtest::RunWithAllocFailures([&] {
        // Position and error live inside the lambda so that a repeated run starts at the first
        // byte again. The unique_ptr frees a parsed element before the run ends.
        TInt position = 0;
        TInt error = 0;
        std::unique_ptr<CDataPacket> element(
            ParseNext(payload.data(), position, TInt(payload.size()), error));
        ASSERT_NE(element, nullptr);
    });
}

} // namespace
