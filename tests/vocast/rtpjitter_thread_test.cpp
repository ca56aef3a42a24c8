// The jitter array between the socket's reading thread and the session's
// playout calls.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

#include "vocast/audiomixer.h"
#include "vocast/speexcodec.h"
#include "voicetest.h"

namespace {

using namespace voicetest;

// The first coded unit of aFrames frames of the speech clip from aFirst.
TBytes CodedSpeech(std::size_t aFirst, std::size_t aFrames)
{
    const TSamples clip = kvtest::LoadSpeechClip();
    std::unique_ptr<CSpeexCompress> encoder(CSpeexCompress::NewL(nullptr, nullptr));
    CUnits coded;
    encoder->SetNext(&coded);
    WriteSamples(*encoder, clip.data() + aFirst, aFrames * 160);
    encoder->Flush();
    return coded.iUnits.at(0).iBytes;
}

TEST(RtpJitterThreads, DatagramsAndPlayoutFromTwoThreads)
{
    vocasttest::TTokenPtr token = vocasttest::NewToken();
    vocasttest::COwner owner;
    std::unique_ptr<CRtpDecomposer> decomposer(CRtpDecomposer::NewL(&owner, nullptr, *token));
    CUnits played;
    decomposer->SetNext(&played);

    // Two talkers, 50 packets of four frames each, then an end element.
    const TBytes payload = AudioPayload(CodedSpeech(0, 4), 4);
    std::vector<TBytes> datagrams;
    for (TUint16 packet = 0; packet < 50; ++packet) {
        for (const TUint32 ssrc : {0x1u, 0x2u})
            datagrams.push_back(Datagram(*token, packet, packet * 80u, ssrc, payload));
    }
    for (const TUint32 ssrc : {0x1u, 0x2u})
        datagrams.push_back(Datagram(*token, 50, 4000, ssrc, EndPayload()));

    std::atomic<bool> done{false};
    std::thread reader([&] {
        for (const TBytes& datagram : datagrams)
            Receive(*decomposer, datagram);
        done = true;
    });
    // Pull as the session does while the reader runs, then until both
    // talkers have drained.
    for (int pull = 0; pull < 100000; ++pull) {
        for (const TUint32 ssrc : {0x0u, 0x1u, 0x2u})
            decomposer->StartPlayout(ssrc);
        decomposer->Tick();
        if (done && decomposer->Array().Slot(0) == nullptr &&
            decomposer->Array().Slot(1) == nullptr)
            break;
    }
    reader.join();
    EXPECT_EQ(owner.Count(CRtpJitter::EJitterPacketAccepted, CRtpJitter::KComId), 102u);
    // Packets a pull got to before they were due may be skipped as late;
    // whatever played is whole frames of the two talkers.
    EXPECT_GT(played.iUnits.size(), 0u);
    for (const CUnits::TUnit& unit : played.iUnits) {
        EXPECT_EQ(unit.iBytes.size(), 320u);
        EXPECT_TRUE(unit.iSourceId == 1 || unit.iSourceId == 2);
    }
}

// The mixer's pulls reach the jitter array while the reading thread, under
// the array's lock, hands the mixer audio that is played at once (an audio
// element of no frames): the two must not wait on each other.
TEST(RtpJitterThreads, MixingAndADirectDeliveryDoNotDeadlock)
{
    vocasttest::TTokenPtr token = vocasttest::NewToken();
    // Relays the mixer's pulls as the session does.
    struct CSession final : CQelSyncHandler
    {
        CSession() : CQelSyncHandler(FourCC("RTPV"), nullptr) {}
        TInt ProcessMsgL(TQelEnvelope& aEnvelope) override
        {
            if (aEnvelope.Sender() != nullptr &&
                aEnvelope.Sender()->ComId() == CAudioMixer::KComId &&
                aEnvelope.Id() == CAudioMixer::EMixerPullRequest)
                iDecomposer->StartPlayout(TUint32(aEnvelope.Param()));
            return 0;
        }
        CRtpDecomposer* iDecomposer = nullptr;
    } session;
    std::unique_ptr<CAudioMixer> mixer(CAudioMixer::NewL(&session, nullptr));
    std::unique_ptr<CRtpDecomposer> decomposer(CRtpDecomposer::NewL(&session, nullptr, *token));
    session.iDecomposer = decomposer.get();
    decomposer->SetNext(mixer.get());
    CUnits played;
    mixer->SetNext(&played);

    const TBytes payload = AudioPayload(CodedSpeech(4000, 1), 0);
    std::vector<TBytes> datagrams;
    for (TUint16 packet = 0; packet < 2000; ++packet)
        datagrams.push_back(Datagram(*token, packet, 0, 0x5, payload));

    std::atomic<bool> received{false};
    auto run = std::async(std::launch::async, [&] {
        std::thread reader([&] {
            for (const TBytes& datagram : datagrams)
                Receive(*decomposer, datagram);
            received = true;
        });
        TInt frames = 0;
        TBool changed = false;
        while (!received)
            mixer->MixStep(frames, changed);
        reader.join();
    });
    if (run.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        // Nothing can free the two threads: end here rather than hang.
        std::fprintf(stderr, "mixing and the reading thread deadlocked\n");
        std::abort();
    }
    EXPECT_GT(played.iUnits.size(), 0u);
}

} // namespace
