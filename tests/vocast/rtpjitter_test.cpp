#include <gtest/gtest.h>

#include <string>

#include "allocfail.h"
#include "vocast/errors.h"
#include "vocast/speexcodec.h"
#include "voicetest.h"

namespace {

using namespace voicetest;
using vocasttest::COwner;

const TUint32 KJitter = FourCC("CJTR");
const TUint32 KArray = FourCC("JTRA");
const TUint32 KTalker = 0x11223344;

// Speex packets of 1 to 4 frames, so that the frames a pull yields tell
// which packet played.
TBytes CodedFrames(int aFrames)
{
    static const TSamples clip = kvtest::LoadSpeechClip();
    std::unique_ptr<CSpeexCompress> encoder(CSpeexCompress::NewL(nullptr, nullptr));
    CUnits out;
    encoder->SetNext(&out);
    WriteSamples(*encoder, clip.data() + 4000, std::size_t(aFrames) * 160);
    encoder->Flush();
    return out.iUnits.at(0).iBytes;
}

struct TJitterRig
{
    TJitterRig()
        : iToken(vocasttest::NewToken()),
          iDecomposer(CRtpDecomposer::NewL(&iOwner, nullptr, *iToken, iClock))
    {
        iDecomposer->SetNext(&iOut);
    }

    // Packet aIndex of a talk burst: (aIndex % 4) + 1 frames, timestamps
    // following on from the frames before it.
    TBytes Audio(int aIndex, TUint32 aSsrc = KTalker, TUint32 aBase = 0)
    {
        TUint32 timestamp = aBase;
        for (int i = 0; i < aIndex; ++i)
            timestamp += TUint32((i % 4) + 1) * 20;
        const int frames = (aIndex % 4) + 1;
        return Datagram(*iToken, TUint16(aIndex), timestamp, aSsrc,
                        AudioPayload(CodedFrames(frames), frames));
    }
    void Send(const TBytes& aDatagram) { Receive(*iDecomposer, aDatagram); }
    // The frames each of aPulls pulls (with a tick after each) of aSsrc's
    // playout yields, the empty ones left out.
    std::vector<int> Play(int aPulls, TUint32 aSsrc = KTalker)
    {
        std::vector<int> played;
        for (int pull = 0; pull < aPulls; ++pull) {
            const std::size_t before = iOut.iUnits.size();
            iDecomposer->StartPlayout(aSsrc);
            iDecomposer->Tick();
            if (iOut.iUnits.size() > before)
                played.push_back(int(iOut.iUnits.size() - before));
        }
        return played;
    }
    TInt Slots() const
    {
        TInt used = 0;
        for (TInt slot = 0; slot < CRtpJitterArray::KSources; ++slot)
            used += iDecomposer->Array().Slot(slot) != nullptr;
        return used;
    }

    COwner iOwner;
    TFakeClock iClock;
    vocasttest::TTokenPtr iToken;
    CUnits iOut;
    std::unique_ptr<CRtpDecomposer> iDecomposer;
};

TEST(RtpJitter, PlaysOutInTimestampOrderWhateverTheArrival)
{
    // Packet i carries (i % 4) + 1 frames; 'p' pulls 20 times.
    struct TCase
    {
        const char* iName;
        std::string iEvents;
        std::vector<int> iPlayed;
    };
    const TCase cases[] = {
        {"in order", "01234p", {1, 2, 3, 4, 1}},
        {"reordered", "10324p", {1, 2, 3, 4, 1}},
        {"duplicated", "0112334p", {1, 2, 3, 4, 1}},
        {"lost", "0134p", {1, 2, 4, 1}},
        {"late", "0134p2p", {1, 2, 4, 1}},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.iName);
        TJitterRig rig;
        std::vector<int> played;
        for (const char event : test.iEvents) {
            if (event == 'p') {
                const std::vector<int> more = rig.Play(20);
                played.insert(played.end(), more.begin(), more.end());
            } else {
                rig.Send(rig.Audio(event - '0'));
            }
        }
        EXPECT_EQ(played, test.iPlayed);
        for (const CUnits::TUnit& unit : rig.iOut.iUnits) {
            EXPECT_EQ(unit.iBytes.size(), 320u);
            EXPECT_EQ(unit.iSourceId, KTalker);
        }
    }
}

TEST(RtpJitter, RoutesTalkersBySsrcIntoTheirOwnSlots)
{
    TJitterRig rig;
    const TUint32 talkers[] = {0xA, 0xB, 0xC};
    for (int packet = 0; packet < 3; ++packet) {
        for (const TUint32 ssrc : talkers)
            rig.Send(rig.Audio(packet, ssrc));
    }
    for (TInt slot = 0; slot < 3; ++slot)
        EXPECT_EQ(rig.iDecomposer->Array().Slot(slot)->Ssrc(), talkers[slot]);
    EXPECT_EQ(rig.iOwner.Count(CRtpJitter::EJitterPacketAccepted, KJitter), 9u);

    // An explicit start pulls only its talker and marks it started.
    rig.Play(20, 0xB);
    ASSERT_EQ(rig.iOut.iUnits.size(), 6u);
    for (const CUnits::TUnit& unit : rig.iOut.iUnits)
        EXPECT_EQ(unit.iSourceId, 0xBu);
    // A start for SSRC 0 pulls from the others only, and from each only
    // until it has given audio: its first packet of one frame.
    rig.Send(rig.Audio(3, 0xB));
    rig.iOut.iUnits.clear();
    rig.Play(20, 0);
    std::size_t perTalker[3] = {};
    for (const CUnits::TUnit& unit : rig.iOut.iUnits)
        ++perTalker[unit.iSourceId - 0xA];
    EXPECT_EQ(perTalker[0], 1u);
    EXPECT_EQ(perTalker[1], 0u);
    EXPECT_EQ(perTalker[2], 1u);
    EXPECT_TRUE(rig.iDecomposer->Array().Slot(0)->IsStarted());
    // The rest plays on the talkers' own requests.
    EXPECT_EQ(rig.Play(20, 0xA), (std::vector<int>{2, 3}));
}

TEST(RtpJitter, StartingPlayoutEarlyLosesNoPacketOnItsWay)
{
    // The session asks for SSRC 0 at every mix step, twice when a tone is
    // mixed too, while the first packet plays and the next is on its way.
    TJitterRig rig;
    rig.Send(rig.Audio(0));
    std::vector<int> played;
    for (int packet = 1; packet < 6; ++packet) {
        for (int step = 0; step < 4; ++step) {
            const std::size_t before = rig.iOut.iUnits.size();
            rig.iDecomposer->StartPlayout(0);
            rig.iDecomposer->StartPlayout(0);
            if (step == 3)
                rig.iDecomposer->StartPlayout(KTalker);
            rig.iDecomposer->Tick();
            if (rig.iOut.iUnits.size() > before)
                played.push_back(int(rig.iOut.iUnits.size() - before));
        }
        rig.Send(rig.Audio(packet));
    }
    const std::vector<int> tail = rig.Play(20);
    played.insert(played.end(), tail.begin(), tail.end());
    EXPECT_EQ(played, (std::vector<int>{1, 2, 3, 4, 1, 2}));
}

TEST(RtpJitter, ABurstAlreadyRunningPlaysFromTheMomentThePathOpens)
{
    // A listener who joins during a talk burst: the talker's stream is well
    // under way (numbers and timestamps far from 0 and about to wrap, no
    // start element), and its packets may come while the session's receive
    // path still ends in the null sink, which the start tone's mix steps pull
    // into. Once the path opens, everything from then on must be heard.
    constexpr TUint16 KFirstSequence = 0xFFFC;
    constexpr TUint32 KFirstTimestamp = 0xFFFFFF00u;
    constexpr int KFrames = 4;
    const struct
    {
        const char* iName;
        int iBefore;        // packets before the path opens
        bool iPulledBefore; // mix steps run meanwhile
    } cases[] = {
        {"nothing before the path opens", 0, false},
        {"packets queued before, none pulled", 6, false},
        {"packets pulled into the null sink before", 6, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.iName);
        TJitterRig rig;
        const TBytes payload = AudioPayload(CodedFrames(KFrames), KFrames);
        int sent = 0;
        const auto sendNext = [&] {
            rig.Send(Datagram(*rig.iToken, TUint16(KFirstSequence + sent),
                              KFirstTimestamp + TUint32(sent * KFrames * 20), KTalker, payload));
            ++sent;
        };
        // The mixer's step: every source not started is asked for, then its
        // own source when it holds less than 20 ms; it plays 20 ms.
        CUnits nullSink;
        std::size_t buffered = 0;
        bool known = false;
        const auto mixStep = [&](CUnits& aOut) {
            const std::size_t before = aOut.iUnits.size();
            rig.iDecomposer->StartPlayout(0);
            if (known && buffered < 160)
                rig.iDecomposer->StartPlayout(KTalker);
            rig.iDecomposer->Tick();
            if (&aOut == &rig.iOut) {
                buffered += (aOut.iUnits.size() - before) * 160;
                known = known || aOut.iUnits.size() > before;
                buffered -= std::min<std::size_t>(buffered, 160);
            }
        };

        rig.iDecomposer->SetNext(&nullSink);
        for (int packet = 0; packet < c.iBefore; ++packet) {
            sendNext();
            for (int step = 0; step < KFrames && c.iPulledBefore; ++step)
                mixStep(nullSink);
        }
        EXPECT_EQ(nullSink.iUnits.empty(), !c.iPulledBefore);
        // The session opens its paths: the decomposer feeds the mixer, the
        // jitter buffers start afresh.
        rig.iDecomposer->SetNext(&rig.iOut);
        rig.iDecomposer->Restart();
        constexpr int KAfter = 8;
        for (int packet = 0; packet < KAfter; ++packet) {
            sendNext();
            for (int step = 0; step < KFrames; ++step)
                mixStep(rig.iOut);
        }
        for (int step = 0; step < 20; ++step)
            mixStep(rig.iOut);
        EXPECT_EQ(rig.iOut.iUnits.size(), std::size_t(KAfter * KFrames));
        for (const CUnits::TUnit& unit : rig.iOut.iUnits)
            EXPECT_EQ(unit.iSourceId, KTalker);
    }
}

TEST(RtpJitter, FullArrayReplacesOnlyASourceSilentForMoreThanFiveSeconds)
{
    TJitterRig rig;
    for (TUint32 ssrc = 1; ssrc <= 10; ++ssrc)
        rig.Send(rig.Audio(0, ssrc));
    ASSERT_EQ(rig.Slots(), 10);
    // All but source 4 speak again three seconds later.
    rig.iClock.iNow += 3;
    for (TUint32 ssrc = 1; ssrc <= 10; ++ssrc) {
        if (ssrc != 4)
            rig.Send(rig.Audio(1, ssrc));
    }
    // Four seconds after source 4 last spoke, an 11th source is dropped.
    rig.iClock.iNow += 1;
    const std::size_t accepted = rig.iOwner.Count(CRtpJitter::EJitterPacketAccepted, KJitter);
    rig.Send(rig.Audio(0, 11));
    EXPECT_EQ(rig.iOwner.Count(CRtpJitter::EJitterPacketAccepted, KJitter), accepted);
    // Six seconds after, it takes source 4's slot.
    rig.iClock.iNow += 2;
    rig.Send(rig.Audio(0, 11));
    EXPECT_EQ(rig.iOwner.Count(CRtpJitter::EJitterPacketAccepted, KJitter), accepted + 1);
    EXPECT_EQ(rig.iDecomposer->Array().Slot(3)->Ssrc(), 11u);
    EXPECT_EQ(rig.Slots(), 10);
}

TEST(RtpJitter, ForgedDatagramsTakeNoSlotAndRefreshNone)
{
    TJitterRig rig;
    const TUint8 otherKey[16] = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
    vocasttest::TTokenPtr forger = vocasttest::NewToken(otherKey);
    for (TUint32 ssrc = 100; ssrc < 110; ++ssrc)
        rig.Send(Datagram(*forger, 0, 0, ssrc, AudioPayload(CodedFrames(1), 1)));
    EXPECT_EQ(rig.Slots(), 0);
    EXPECT_EQ(rig.iOwner.Count(CRtpJitter::EJitterPacketRejected, KArray), 10u);

    // A real talker still gets in; a forged datagram under its SSRC is
    // reported by its jitter buffer and keeps it from looking alive.
    rig.Send(rig.Audio(0));
    ASSERT_EQ(rig.Slots(), 1);
    const TInt64 received = rig.iDecomposer->Array().Slot(0)->LastReceiveTime();
    rig.iClock.iNow += 2;
    rig.Send(Datagram(*forger, 1, 20, KTalker, AudioPayload(CodedFrames(1), 1)));
    EXPECT_EQ(rig.iOwner.Count(CRtpJitter::EJitterPacketRejected, KJitter), 1u);
    EXPECT_EQ(rig.iDecomposer->Array().Slot(0)->LastReceiveTime(), received);

    // Too short for a header: SSRC 0, rejected as too short.
    rig.Send(TBytes(11, 0x80));
    EXPECT_EQ(rig.iOwner.Count(CRtpJitter::EJitterPacketRejected, KArray), 11u);
    EXPECT_EQ(rig.Play(20), (std::vector<int>{1}));
}

TEST(RtpJitter, StaleAndEmptyAndRtcpPacketsAreDroppedUnreported)
{
    TJitterRig rig;
    const TBytes one = AudioPayload(CodedFrames(1), 1);
    rig.Send(Datagram(*rig.iToken, 0, 20000, KTalker, one));
    ASSERT_EQ(rig.iOwner.Count(CRtpJitter::EJitterPacketAccepted, KJitter), 1u);
    rig.Send(Datagram(*rig.iToken, 1, 5000, KTalker, one));
    EXPECT_EQ(rig.iOwner.Count(CRtpJitter::EJitterPacketAccepted, KJitter), 1u);
    rig.Send(Datagram(*rig.iToken, 2, 10000, KTalker, one));
    EXPECT_EQ(rig.iOwner.Count(CRtpJitter::EJitterPacketAccepted, KJitter), 2u);
    // Another talker is judged by its own timestamps.
    rig.Send(Datagram(*rig.iToken, 0, 9000, 0x77, one));
    EXPECT_EQ(rig.Slots(), 2);
    EXPECT_EQ(rig.iOwner.Count(CRtpJitter::EJitterPacketAccepted, KJitter), 3u);

    rig.Send(Datagram(*rig.iToken, 3, 20020, KTalker, {}));
    // A peer's RTCP packet (type 202 in byte 1), protected like data.
    std::unique_ptr<CRtpPckt> rtcp(CRtpPckt::NewL(KRtpPacketSize, 16, 0, 0, 4, 20040, KTalker));
    rtcp->AppendL(one.data(), TInt(one.size()));
    const_cast<TUint8*>(rtcp->Packet().Ptr())[1] = 202;
    rtcp->ProtectL(*rig.iToken);
    rig.Send(TBytes(rtcp->Packet().Ptr(), rtcp->Packet().Ptr() + rtcp->Packet().Length()));
    EXPECT_EQ(rig.iOwner.Count(CRtpJitter::EJitterPacketAccepted, KJitter), 3u);
    EXPECT_EQ(rig.iOwner.Count(CRtpJitter::EJitterPacketRejected, KJitter), 0u);
}

TEST(RtpJitter, StaleIsJudgedPerSourceAndAcrossTheTimestampWrap)
{
    struct TSend
    {
        TUint32 iSsrc;
        TUint32 iTimestamp;
        bool iAccepted;
    };
    const TUint32 a = 0xA, b = 0xB;
    const struct
    {
        const char* iName;
        std::vector<TSend> iSends;
    } cases[] = {
        {"10 s below the highest is kept", {{a, 20000, true}, {a, 10000, true}, {a, 9999, false}}},
        {"one talker far ahead mutes no other",
         {{a, 2000000000u, true}, {b, 9000, true}, {a, 9020, false}, {b, 9040, true}}},
        // A start time a little ahead of the clock: the burst runs over 0.
        {"across the wrap",
         {{a, 0xFFFFC568u, true}, {a, 0x100, true}, {a, 0xFFFFB000u, false}, {a, 0x200, true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.iName);
        TJitterRig rig;
        const TBytes one = AudioPayload(CodedFrames(1), 1);
        TUint16 sequence = 0;
        std::size_t accepted = 0;
        for (const TSend& send : c.iSends) {
            rig.Send(Datagram(*rig.iToken, sequence++, send.iTimestamp, send.iSsrc, one));
            accepted += send.iAccepted;
            EXPECT_EQ(rig.iOwner.Count(CRtpJitter::EJitterPacketAccepted, KJitter), accepted)
                << send.iSsrc << " " << send.iTimestamp;
        }
    }
}

TEST(RtpJitter, EndOfBurstLetsTheQueuedTailPlayBeforeTheSlotGoes)
{
    TJitterRig rig;
    for (int packet = 0; packet < 4; ++packet)
        rig.Send(rig.Audio(packet));
    rig.Send(Datagram(*rig.iToken, 4, 200, KTalker, EndPayload()));
    EXPECT_EQ(rig.iOwner.Count(CRtpJitter::EJitterPacketAccepted, KJitter), 5u);
    ASSERT_EQ(rig.Slots(), 1);
    EXPECT_TRUE(rig.iDecomposer->Array().Slot(0)->IsFinished());
    EXPECT_EQ(rig.Play(20), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(rig.Slots(), 0);

    // The talker's next burst, numbered on, opens a new jitter buffer.
    rig.Send(rig.Audio(5));
    EXPECT_EQ(rig.Slots(), 1);
    EXPECT_FALSE(rig.iDecomposer->Array().Slot(0)->IsFinished());
    EXPECT_EQ(rig.Play(20), (std::vector<int>{2}));
}

TEST(RtpJitter, ReplayedPacketsAreNeitherHeardAgainNorKeepASlot)
{
    TJitterRig rig;
    const auto burst = [&](int aFirst) {
        std::vector<TBytes> datagrams;
        for (int packet = aFirst; packet < aFirst + 4; ++packet)
            datagrams.push_back(rig.Audio(packet));
        // An end element carries no audio: its timestamp plays no part.
        datagrams.push_back(Datagram(*rig.iToken, TUint16(aFirst + 4), 0, KTalker, EndPayload()));
        return datagrams;
    };
    const auto accepted = [&] {
        return rig.iOwner.Count(CRtpJitter::EJitterPacketAccepted, KJitter);
    };
    const std::vector<TBytes> first = burst(0);
    // Within the burst, at once and seconds later.
    rig.Send(first[0]);
    rig.Send(first[0]);
    rig.Send(first[1]);
    rig.iClock.iNow += 2;
    rig.Send(first[0]);
    EXPECT_EQ(accepted(), 2u);
    for (std::size_t i = 2; i < first.size(); ++i)
        rig.Send(first[i]);
    EXPECT_EQ(rig.Play(20), (std::vector<int>{1, 2, 3, 4}));
    ASSERT_EQ(rig.Slots(), 0);

    // After the burst has ended: no new jitter buffer plays it again.
    rig.iClock.iNow += 2;
    for (const TBytes& datagram : first)
        rig.Send(datagram);
    EXPECT_EQ(accepted(), 5u);
    EXPECT_EQ(rig.Slots(), 0);

    // A talk burst later, both bursts played back.
    const std::vector<TBytes> second = burst(5);
    for (const TBytes& datagram : second)
        rig.Send(datagram);
    EXPECT_EQ(rig.Play(20), (std::vector<int>{2, 3, 4, 1}));
    for (const auto* played : {&first, &second})
        for (const TBytes& datagram : *played)
            rig.Send(datagram);
    EXPECT_EQ(accepted(), 10u);
    EXPECT_EQ(rig.Slots(), 0);
    EXPECT_TRUE(rig.Play(20).empty());
}

TEST(RtpReplayWindow, TakesEachNumberOnceWithinItsWindow)
{
    struct TStep
    {
        TUint16 iSequence;
        bool iNew;
    };
    const struct
    {
        const char* iName;
        std::vector<TStep> iSteps;
        bool iCloseBeforeLast;
    } cases[] = {
        {"in order, then again", {{10, true}, {11, true}, {11, false}, {10, false}}, false},
        {"reordered", {{10, true}, {13, true}, {12, true}, {11, true}, {12, false}}, false},
        {"edge of the window",
         {{100, true}, {163, true}, {100, false}, {99, false}, {101, true}},
         false},
        {"across the wrap",
         {{65534, true}, {65535, true}, {0, true}, {1, true}, {65535, false}, {65532, true}},
         false},
        {"a jump ahead", {{5, true}, {5000, true}, {5, false}, {4999, true}}, false},
        {"closed by the end of a burst", {{10, true}, {12, true}, {11, false}}, true},
        {"a burst after the end", {{10, true}, {12, true}, {13, true}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.iName);
        TRtpReplayWindow window;
        for (std::size_t i = 0; i < c.iSteps.size(); ++i) {
            if (c.iCloseBeforeLast && i + 1 == c.iSteps.size())
                window.Close();
            EXPECT_EQ(window.Accept(c.iSteps[i].iSequence), c.iSteps[i].iNew) << i;
        }
    }

    // The table keeps a window per source and lets the least recently used
    // one go when full.
    TRtpReplayTable table;
    ASSERT_TRUE(table.For(1).Accept(7));
    for (TUint32 ssrc = 2; ssrc <= TUint32(TRtpReplayTable::KSources); ++ssrc)
        ASSERT_TRUE(table.For(ssrc).Accept(7));
    EXPECT_FALSE(table.For(1).Accept(7));
    EXPECT_TRUE(table.For(1000).Accept(7));
    EXPECT_FALSE(table.For(1).Accept(7));
    EXPECT_TRUE(table.For(2).Accept(7)) << "the least recently used gave way";
}

TEST(RtpJitter, ADatagramAfterMoreThanThreeSecondsWithoutAPullResets)
{
    TJitterRig rig;
    rig.Send(rig.Audio(0));
    rig.Send(rig.Audio(1));
    rig.iClock.iNow += 4;
    rig.Send(rig.Audio(2));
    // Only the packet after the reset is left.
    EXPECT_EQ(rig.Play(20), (std::vector<int>{3}));
}

} // namespace

namespace {

TEST(RtpJitter, ConstructionShortOfMemoryLeavesNothingBehind)
{
    vocasttest::TTokenPtr token = vocasttest::NewToken();
    vocasttest::COwner owner;
    // Every element of both chains that allocates when it is made.
    kvtest::RunWithAllocFailures([&] {
        std::unique_ptr<CRtpDecomposer> decomposer(CRtpDecomposer::NewL(&owner, nullptr, *token));
    });
    kvtest::RunWithAllocFailures([&] {
        std::unique_ptr<CRtpJitter> jitter(CRtpJitter::NewL(&owner, nullptr, *token, 7));
    });
    kvtest::RunWithAllocFailures(
        [&] { std::unique_ptr<CSpeexCompress> encoder(CSpeexCompress::NewL(nullptr, nullptr)); });
}

} // namespace
