/*
 * Checks the sending path from coded voice to protected datagrams, and the splitting of received
 * payloads. The compositor frames units as protocol elements, and the composer packs each into a
 * numbered, time-stamped packet and gives the socket one datagram at a time. The next leaves only
 * after OnPacketSent, so tests call it to release what is queued. Failures reach the utility as
 * error codes and cost the element concerned, while later ones still go out.
 */
#include <gtest/gtest.h>

#include <memory>

#include "allocfail.h"
#include "envoq/utility.h"
#include "vocast/auxcompositor.h"
#include "vocast/errors.h"
#include "vocast/rtpcomposer.h"
#include "vocasttest.h"

using namespace vocasttest;

namespace {

// A utility that records the errors its components report.
class CRecordingUtility : public CQelUtility
{
public:
    std::vector<std::pair<TUint32, TInt>> iErrors;

protected:
    TInt OnError(TUint32 aComId, TInt aCode, TInt /*aDetail*/) override
    {
        // Records the code and returns it unchanged, so a test sees the reports in the order they
        // were made.
        iErrors.emplace_back(aComId, aCode);
        return aCode;
    }
};

// Compositor and composer as a session wires them, with a socket that holds
// each datagram until the test says it was sent.
class RtpComposer : public ::testing::Test
{
protected:
    // The utility has to be constructed before components register with it. Both times given to
    // StartTalkBurst are equal, so timestamps start at 0.
    void SetUp() override
    {
        iUtility.BaseConstructL();
        iCompositor.reset(CAuxCompositorV2::NewL(&iOwner, &iUtility));
        iComposer.reset(CRtpComposerV2::NewL(&iOwner, &iUtility, iToken));
        iCompositor->SetNext(iComposer.get())->SetNext(&iSocket);
        iComposer->SetPtSsrc(98, 1234567890);
        const STimeData now(2026, 3, 1, 10, 0, 0, 0);
        iComposer->StartTalkBurst(now, now);
    }

    void SendAudio(TInt aBytes, TInt aFrames)
    {
        CMediaData coded;
        const TBytes bytes(std::size_t(aBytes), 0x77);
        ASSERT_EQ(coded.Set(bytes.data(), aBytes, EMediaCodedVoice), KErrNone);
        // The frame count decides how far the timestamp moves after this element, 20 per frame.
        coded.SetFrameCount(aFrames);
        // The unit is gone when this helper returns, so an element that waits for the socket
        // cannot refer to its bytes.
        iCompositor->Write(&coded);
    }

    // The datagrams sent so far, deciphered by the peer's token.
    struct TReceived
    {
        TUint16 iSequence;
        TUint32 iTimestamp;
        TUint32 iSsrc;
        TBytes iPayload;
    };
    TReceived Receive(std::size_t aIndex)
    {
        // Works on a copy, so the captured datagram stays as it was sent. The payload is copied
        // out as well, because this buffer ends with the call.
        TBytes wire = iSocket.Units().at(aIndex).iBytes;
        TPtr8 view(wire.data(), TInt(wire.size()), TInt(wire.size()));
        TRtpPcktBase packet(view);
        EXPECT_EQ(packet.Unprotect(*iPeer), KErrNone);
        return {packet.SequenceNumber(), packet.Timestamp(), packet.Ssrc(),
                TBytes(packet.PayloadPtr(), packet.PayloadPtr() + packet.PayloadLength())};
    }

    // Members are destroyed in reverse order, so the two components at the end go before the
    // utility, owner, token and socket they were given.
    CRecordingUtility iUtility;
    COwner iOwner;
    CRecordingToken iToken;
    TTokenPtr iPeer = NewToken();
    CCapture iSocket;
    std::unique_ptr<CAuxCompositorV2> iCompositor;
    std::unique_ptr<CRtpComposerV2> iComposer;
};

TEST_F(RtpComposer, OneDatagramAtATimeWithSequenceAndTimestamps)
{
    const TUint16 first = iComposer->NextSequenceNumber();
    // The first number lies in the lower half of the range, so a new stream is far from wrapping.
    EXPECT_LT(first, 32768);
    iCompositor->SendSynch();
    SendAudio(18, 2);
    SendAudio(30, 4);
    iCompositor->SendEndOfTalkBurst();
    // Four elements were written, but only the synch element has left.
    ASSERT_EQ(iSocket.Units().size(), 1u); // the rest waits for the socket

    for (int i = 0; i < 3; ++i)
        iComposer->OnPacketSent();
    ASSERT_EQ(iSocket.Units().size(), 4u);
    EXPECT_EQ(iOwner.Count(CRtpComposerV2::ERtpPacketSent, CRtpComposerV2::KComId), 3u);

    const struct
    {
        // A packet carries the time before its own frames: the synch element adds nothing, 2
        // frames of 20 make the next timestamp 40, and 4 more frames make it 120.
        TUint32 iTimestamp;
        TBytes iHead;
    } expected[] = {{0, {0x10}}, {0, {0x00, 0x12, 0x08}}, {40, {0x00, 0x1E, 0x10}}, {120, {0x08}}};
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const TReceived received = Receive(i);
        EXPECT_EQ(received.iSequence, TUint16(first + i));
        EXPECT_EQ(received.iTimestamp, expected[i].iTimestamp);
        EXPECT_EQ(received.iSsrc, 1234567890u);
        ASSERT_GE(received.iPayload.size(), expected[i].iHead.size());
        // Only the start is compared, since the rest of an audio element is filler.
        EXPECT_EQ(TBytes(received.iPayload.begin(),
                         received.iPayload.begin() + TInt(expected[i].iHead.size())),
                  expected[i].iHead);
        EXPECT_EQ(iSocket.Units()[i].iKind, TUint32(EMediaDatagram));
    }
}

TEST_F(RtpComposer, TalkBurstOffsetAndSilenceAdvanceTheTimestamp)
{
    // The first timestamp is 2000, which matches the whole seconds from 58 to 60; the final
    // fields, 900 and 100, do not show in it.
    iComposer->StartTalkBurst(STimeData(2026, 3, 1, 9, 59, 58, 900),
                              STimeData(2026, 3, 1, 10, 0, 0, 100));
    SendAudio(10, 1);
    iComposer->OnPacketSent();
    // The value counts from the start of the burst: 2000 + 2600 = 4600, beyond the 2020 reached by
    // the first frame. The later 100 would give 2100, below 4620, and is ignored.
    iComposer->AdvanceTimestamp(2600);
    SendAudio(10, 1);
    iComposer->OnPacketSent();
    iComposer->AdvanceTimestamp(100); // lower: no change
    SendAudio(10, 1);
    EXPECT_EQ(Receive(0).iTimestamp, 2000u);
    EXPECT_EQ(Receive(1).iTimestamp, 4600u);
    EXPECT_EQ(Receive(2).iTimestamp, 4620u);

    // A zero start time counts as the current time.
    iComposer->StartTalkBurst(STimeData(), STimeData(2026, 3, 1, 10, 0, 0, 0));
    // The third audio packet is still with the socket, and the next one would wait behind it.
    iComposer->OnPacketSent();
    SendAudio(10, 1);
    EXPECT_EQ(Receive(3).iTimestamp, 0u);
}

TEST_F(RtpComposer, SourceDescriptionIsByteExactAndGoesFirst)
{
    SendAudio(10, 1); // in flight
    SendAudio(10, 1); // queued
    iComposer->SendTalkBurstStart();
    iComposer->OnPacketSent();
    ASSERT_EQ(iSocket.Units().size(), 2u);
    const TBytes sdes = iSocket.Units()[1].iBytes;
    // The bytes 0x00 0x10 say 16, which is the 20 bytes before the tag less the first four.
    // 0x499602D2 is the SSRC 1234567890, and 0x0A is the length of its ten decimal digits, which
    // follow as text.
    const TBytes expected = {0x81, 0xCA, 0x00, 0x10, 0x49, 0x96, 0x02, 0xD2, 0x01, 0x0A,
                             '1',  '2',  '3',  '4',  '5',  '6',  '7',  '8',  '9',  '0'};
    ASSERT_EQ(sdes.size(), 24u);
    EXPECT_EQ(TBytes(sdes.begin(), sdes.begin() + 20), expected);
    EXPECT_TRUE(iPeer->CheckTag(sdes.data(), 20, sdes.data() + 20, 4));

    // While it is being sent a new one is not built.
    iComposer->SendTalkBurstStart();
    // The first call returns the source description and releases the queued audio, the second
    // returns that audio. Nothing more follows, so the repeated request left no packet behind.
    iComposer->OnPacketSent();
    iComposer->OnPacketSent();
    ASSERT_EQ(iSocket.Units().size(), 3u);
    EXPECT_EQ(Receive(2).iPayload.size(), 13u); // the queued audio
    // Three packets came back but only two are reported: the source description sends no message
    // to the owner.
    EXPECT_EQ(iOwner.Count(CRtpComposerV2::ERtpPacketSent, CRtpComposerV2::KComId), 2u);
}

TEST_F(RtpComposer, CnameOfLargeSsrcs)
{
    const struct
    {
        // The SSRC is widened to 64 bits with its sign before it is printed. 0x80000000 becomes
        // 2^64 - 2^31, which has 20 digits, while 2147483647 prints as it is.
        TUint32 iSsrc;
        const char* iText;
    } cases[] = {{0x80000000u, "18446744071562067968"},
                 {0xFFFFFFFFu, "18446744073709551615"},
                 {2147483647u, "2147483647"},
                 {0, "0"}};
    for (const auto& c : cases) {
        TUint8 text[24];
        TPtr8 cname(text, 0, 24);
        CRtcpSender::FormatCname(c.iSsrc, cname);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(text), std::size_t(cname.Length())),
                  c.iText);
    }
    // -1 keeps the payload type and changes only the SSRC.
    iComposer->SetPtSsrc(-1, 0x80000000u);
    iComposer->SendTalkBurstStart();
    const TBytes sdes = iSocket.Units().at(0).iBytes;
    EXPECT_EQ(sdes.size(), 34u);
    // 20 digits give 30 bytes before the tag, so the length byte is 30 - 4 = 26 and the datagram
    // has 34 bytes with its tag.
    EXPECT_EQ(sdes[3], 26);
}

TEST_F(RtpComposer, KeepValuesAndApplyChangesToPacketsInFlight)
{
    // -1 and 0xFFFFFFFF both mean no change, so the first packet still carries 1234567890.
    iComposer->SetPtSsrc(-1, 0xFFFFFFFFu);
    SendAudio(10, 1);
    iComposer->SetPtSsrc(97, 42); // in flight: applied when it returns
    iComposer->OnPacketSent();
    SendAudio(10, 1);
    iComposer->OnPacketSent();
    SendAudio(10, 1);
    EXPECT_EQ(Receive(0).iSsrc, 1234567890u);
    EXPECT_EQ(Receive(1).iSsrc, 42u);
    EXPECT_EQ(Receive(2).iSsrc, 42u);
    EXPECT_EQ(iSocket.Units()[2].iBytes[1], 97);
}

TEST_F(RtpComposer, SequenceNumbersWrap)
{
    // Sent as fast as the socket takes them.
    iSocket.iReact = [this] { iComposer->OnPacketSent(); };
    const TUint16 first = iComposer->NextSequenceNumber();
    // Runs up to and including 65536, so the last two packets carry 65535 and, after the wrap to
    // 16 bits, 0.
    for (TInt i = first; i <= 65536; ++i)
        iCompositor->SendSynch();
    EXPECT_EQ(Receive(iSocket.Units().size() - 2).iSequence, 65535);
    EXPECT_EQ(Receive(iSocket.Units().size() - 1).iSequence, 0);
}

TEST_F(RtpComposer, AFailingTokenCostsOnePacketAndNotTheSession)
{
    iToken.iFailCiphers = 1;
    SendAudio(10, 1);
    ASSERT_EQ(iUtility.iErrors.size(), 1u);
    EXPECT_EQ(iUtility.iErrors[0], std::make_pair(CRtpComposerV2::KComId, TInt(5)));
    EXPECT_TRUE(iSocket.Units().empty());
    // No OnPacketSent comes first: a packet that failed to encipher must not count as in flight,
    // or this element would wait forever.
    SendAudio(11, 1);
    ASSERT_EQ(iSocket.Units().size(), 1u);
    EXPECT_EQ(Receive(0).iPayload.size(), 14u);

    // A source description whose tag fails is dropped; the voice goes on.
    iComposer->OnPacketSent();
    // The audio after the failed tag leaves at once too, so the dropped source description does
    // not hold the socket. Its payload is 3 + 12 = 15 bytes.
    iToken.iFailTags = 1;
    iComposer->SendTalkBurstStart();
    SendAudio(12, 1);
    ASSERT_EQ(iSocket.Units().size(), 2u);
    EXPECT_EQ(Receive(1).iPayload.size(), 15u);
}

TEST_F(RtpComposer, AnElementTooLongForAnyPacketIsRefused)
{
    SendAudio(477, 1); // 480 bytes framed: no room for padding and tag
    ASSERT_EQ(iUtility.iErrors.size(), 1u);
    EXPECT_EQ(iUtility.iErrors[0].second, KErrOverflow);
    SendAudio(476, 1); // 479 bytes: the longest that fits
    ASSERT_EQ(iSocket.Units().size(), 1u);
    // 12 bytes of RTP header, 479 of element and 5 of padding and tag make 496.
    EXPECT_EQ(iSocket.Units()[0].iBytes.size(), 496u);
    EXPECT_EQ(Receive(0).iPayload.size(), 479u);
}

TEST_F(RtpComposer, RunningOutOfMemoryCostsTheElementAndNothingElse)
{
    SendAudio(10, 1); // in flight: later elements need new packets
    CMediaData coded;
    const TBytes bytes(10, 0x66);
    ASSERT_EQ(coded.Set(bytes.data(), 10, EMediaCodedVoice), KErrNone);
    coded.SetFrameCount(1);
    TUint16 sequence = iComposer->NextSequenceNumber();
    // Makes room in advance, so that recording an error needs no memory while allocations fail.
    // The clear below keeps this room.
    iUtility.iErrors.reserve(4);
    // Each round queues one more element, in a packet made for it.
    for (int round = 0; round < 3; ++round) {
        kvtest::RunWithAllocFailures(
            [&] {
                iUtility.iErrors.clear();
                iCompositor->Write(&coded);
                // Write reports a failure through the utility and returns normally. It is turned
                // into a leave here so that the allocation helper sees that the attempt failed.
                if (!iUtility.iErrors.empty())
                    User::Leave(iUtility.iErrors.back().second);
            },
            [&] { EXPECT_EQ(iComposer->NextSequenceNumber(), sequence); });
        // A number is used up only by an element that was queued. If failed attempts took one too,
        // the receiver would see gaps for packets that never existed.
        EXPECT_EQ(iComposer->NextSequenceNumber(), TUint16(sequence + 1));
        ++sequence;
    }
    // The first packet and the three queued ones make four datagrams, the last with the number
    // before the next free one.
    for (int i = 0; i < 3; ++i)
        iComposer->OnPacketSent();
    ASSERT_EQ(iSocket.Units().size(), 4u);
    EXPECT_EQ(Receive(3).iSequence, TUint16(sequence - 1));
}

TEST(RtpComposerToken, ConstructionFreesEverythingWhenMemoryRunsOut)
{
    CRecordingToken token;
    COwner owner;
    CQelUtility utility;
    delete CRtpComposerV2::NewL(&owner, &utility, token); // the registry's own room
    // After a failed construction the registry must hold no entry, or it would point to a freed
    // composer.
    kvtest::RunWithAllocFailures(
        [&] { delete CRtpComposerV2::NewL(&owner, &utility, token); },
        [&] { EXPECT_EQ(utility.GetHandler(CRtpComposerV2::KComId), nullptr); });
}

TEST(RtpComposerToken, ABlockLengthOfZeroIsRefused)
{
    CRecordingToken token;
    // The length is checked during construction, so the token has to be set up before NewL.
    token.iBlockSize = 0;
    COwner owner;
    EXPECT_EQ(TrapLeave([&] { delete CRtpComposerV2::NewL(&owner, nullptr, token); }),
              KErrArgument);
}

TEST(AuxCompositor, FramesUnitsAndRefusesWhatCannotBeFramed)
{
    CQelUtility utility;
    COwner owner;
    std::unique_ptr<CAuxCompositorV2> compositor(CAuxCompositorV2::NewL(&owner, &utility));
    struct CElements : CMediaDataStream
    {
        CElements() : CMediaDataStream(nullptr) {}
        // Copies the element's bytes at once, because the unit and its element are not kept after
        // Write. A unit without an attached element would crash here.
        void Write(CMediaData* aUnit) override
        {
            const auto* element = aUnit->Attached();
            iKinds.push_back(aUnit->Kind());
            iElements.emplace_back(element->Bytes(), element->Bytes() + element->ByteCount());
        }
        std::vector<TUint32> iKinds;
        std::vector<TBytes> iElements;
    } elements;
    compositor->SetNext(&elements);
    const TBytes coded(2048, 0x01);
    const struct
    {
        TInt iLength;
        TInt iFrames;
        bool iSent;
    } cases[] = {{18, 2, true}, {2047, 31, true}, {2048, 1, false}, {4, 32, false}};
    // 2048 bytes and 32 frames are each one above what the header can hold, and such units send
    // nothing down the chain.
    for (const auto& c : cases) {
        CMediaData unit;
        ASSERT_EQ(unit.Set(coded.data(), c.iLength, EMediaCodedVoice), KErrNone);
        unit.SetFrameCount(c.iFrames);
        const std::size_t before = elements.iElements.size();
        compositor->Write(&unit);
        EXPECT_EQ(elements.iElements.size(), before + (c.iSent ? 1 : 0)) << c.iLength;
    }
    compositor->SendEndOfTalkBurst();
    compositor->SendSynch();
    // Two audio elements passed, and the end and synch elements follow them in the order of the
    // calls.
    ASSERT_EQ(elements.iElements.size(), 4u);
    EXPECT_EQ(TBytes(elements.iElements[0].begin(), elements.iElements[0].begin() + 3),
              (TBytes{0x00, 0x12, 0x08}));
    EXPECT_EQ(elements.iElements[0].size(), 21u);
    EXPECT_EQ(TBytes(elements.iElements[1].begin(), elements.iElements[1].begin() + 3),
              (TBytes{0x07, 0xFF, 0x7C}));
    EXPECT_EQ(elements.iElements[2], TBytes{0x08});
    EXPECT_EQ(elements.iElements[3], TBytes{0x10});
    for (const TUint32 kind : elements.iKinds)
        EXPECT_EQ(kind, TUint32(EMediaPayloadElement));
}

TEST(AuxDecompositor, SplitsPayloadsIntoAudioUnits)
{
    CQelUtility utility;
    COwner owner;
    std::unique_ptr<CAuxDecompositorV2> decompositor(CAuxDecompositorV2::NewL(&owner, &utility));
    CCapture decoder;
    decompositor->SetNext(&decoder);
    // Elements without audio are passed over and do not stop the parse, so audio after an end or
    // synch element is still delivered. The first bad element ends the payload: an unknown type
    // hides the audio behind it, while audio before a bad header has already gone out.
    const struct
    {
        const char* iName;
        TBytes iPayload;
        std::vector<TBytes> iAudio;
        TInt iError;
    } cases[] = {
        {"audio then end", {0x00, 0x02, 0x04, 0xAA, 0xBB, 0x08}, {{0xAA, 0xBB}}, KErrNone},
        {"end then audio", {0x08, 0x00, 0x01, 0x04, 0xCC}, {{0xCC}}, KErrNone},
        {"two audio", {0x00, 0x01, 0x04, 0x01, 0x10, 0x00, 0x01, 0x04, 0x02}, {{0x01}, {0x02}},
         KErrNone},
        {"unknown type", {0x18, 0x00, 0x01, 0x04, 0xCC}, {}, KErrDataProtocol},
        {"audio then too long", {0x00, 0x01, 0x04, 0x05, 0x00, 0x09, 0x04, 0x01}, {{0x05}},
         KErrDataProtocol},
        {"empty", {}, {}, KErrNone},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.iName);
        CCapture capture;
        // Each case gets an empty capture. The previous one is gone by now, so the link has to be
        // renewed before the next Write.
        decompositor->SetNext(&capture);
        CMediaData payload;
        // data() of an empty vector may be null, which Set could refuse. The key serves only as a
        // valid pointer: with a length of 0 none of its bytes is used.
        ASSERT_EQ(payload.Set(c.iPayload.data() != nullptr ? c.iPayload.data() : KSessionKey,
                              TInt(c.iPayload.size()), EMediaCodedVoice),
                  KErrNone);
        // Comes after Set, which would reset the source id to 0.
        payload.SetSourceId(4711);
        decompositor->Write(&payload);
        // The error belongs to the last payload only: the empty one reports KErrNone although the
        // case before it failed.
        EXPECT_EQ(decompositor->LastError(), c.iError);
        const auto units = capture.Units();
        ASSERT_EQ(units.size(), c.iAudio.size());
        for (std::size_t i = 0; i < units.size(); ++i) {
            EXPECT_EQ(units[i].iBytes, c.iAudio[i]);
            EXPECT_EQ(units[i].iSourceId, 4711u);
            EXPECT_EQ(units[i].iKind, TUint32(EMediaCodedVoice));
        }
    }
}

} // namespace
