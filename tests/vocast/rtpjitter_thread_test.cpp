// The jitter array between the socket's reading thread and the session's
// playout calls.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "vocast/speexcodec.h"
#include "voicetest.h"

namespace {

using namespace voicetest;

TEST(RtpJitterThreads, DatagramsAndPlayoutFromTwoThreads)
{
    vocasttest::TTokenPtr token = vocasttest::NewToken();
    vocasttest::COwner owner;
    std::unique_ptr<CRtpDecomposer> decomposer(CRtpDecomposer::NewL(&owner, nullptr, *token));
    CUnits played;
    decomposer->SetNext(&played);

    // Two talkers, 50 packets of four frames each, then an end element.
    const TSamples clip = kvtest::LoadSpeechClip();
    std::unique_ptr<CSpeexCompress> encoder(CSpeexCompress::NewL(nullptr, nullptr));
    CUnits coded;
    encoder->SetNext(&coded);
    WriteSamples(*encoder, clip.data(), 640);
    const TBytes payload = AudioPayload(coded.iUnits.at(0).iBytes, 4);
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

} // namespace
