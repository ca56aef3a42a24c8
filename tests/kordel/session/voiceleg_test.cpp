// The voice leg on loopback UDP with file devices, against a peer session of
// the voice engine: a talk burst each way, with the voice state the manager
// follows and who speaks reaching the client.
#include <gtest/gtest.h>

#include <mutex>
#include <set>

#include "../../../platform/wavio/src/wavfile.h"
#include "rtptoken.h"
#include "sessiontest.h"
#include "speechclip.h"
#include "vocast/rtputil.h"
#include "vocast/rtpvoice.h"

namespace {

using namespace sessiontest;

constexpr TUint32 KLoopback = 0x0100007F; // 127.0.0.1 in network order
constexpr TUint32 KPeerSsrc = 0xB2B2B2B2;

void RunFor(std::chrono::milliseconds aTime)
{
    const auto end = std::chrono::steady_clock::now() + aTime;
    while (std::chrono::steady_clock::now() < end) {
        envoqtest::RunPending();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// The peer's reports, from any thread, and the sources it heard.
class CPeerObserver final : public CQelSyncHandler
{
public:
    CPeerObserver() : CQelSyncHandler(FourCC("PEER"), nullptr) {}
    TInt ProcessMsgL(TQelEnvelope& aEnvelope) override
    {
        std::lock_guard lock(iLock);
        iReports.push_back(aEnvelope.Id());
        if (const auto* indication = aEnvelope.Payload<CPttInStreamInd>()) {
            if (indication->Ids() != nullptr)
                iHeard.insert(indication->Ids()->begin(), indication->Ids()->end());
        }
        return 0;
    }
    std::size_t Count(TInt aId)
    {
        std::lock_guard lock(iLock);
        return std::size_t(std::count(iReports.begin(), iReports.end(), aId));
    }
    TBool Heard(TUint32 aSource)
    {
        std::lock_guard lock(iLock);
        return iHeard.count(aSource) > 0;
    }
    TBool HeardOtherThan(TUint32 aSource)
    {
        std::lock_guard lock(iLock);
        return std::any_of(iHeard.begin(), iHeard.end(),
                           [&](TUint32 aHeard) { return aHeard != aSource; });
    }

private:
    std::mutex iLock;
    std::vector<TInt> iReports;
    std::set<TUint32> iHeard;
};

class VoiceLegTest : public SessionTest
{
protected:
    void TearDown() override
    {
        iPeer.reset();
        SessionTest::TearDown();
        std::remove(iSpeech.c_str());
    }
    // Devices opened from now on speak the clip's first phrase.
    void SpeakingDevices()
    {
        const std::vector<int16_t> clip = kvtest::LoadSpeechClip();
        TWavWriter writer;
        ASSERT_EQ(writer.Open(iSpeech), KWaveOk);
        writer.Append(reinterpret_cast<const TUint8*>(clip.data()), 248 * 160 * 2);
        writer.Close();
        TWaveSettings settings{TWaveSettings::EFile, iSpeech, "", KSpeed};
        settings.iVoiceCapture = false;
        SetWaveSettings(settings);
    }
    void StartPeer()
    {
        iPeer.reset(CRtpVoice::NewL(iUtility, iPeerObserver, KPeerSsrc, *iPeerToken, 0,
                                    CRtpVoice::EModeWatchdog, 98, nullptr, nullptr, nullptr));
    }
    // The leg's session, addressed to the peer, and both ends connected.
    CSessionCtrlObject* ConnectLegL(TUint32 aSsrc = KOwnSsrc)
    {
        CSessionCtrlObject* session = AddSessionL(1);
        session->SetMediaHostL(TPtrC16(u"127.0.0.1"));
        session->SetMediaPort(iPeer->LocalPort());
        EXPECT_EQ(Sessions().CreateRtpVoiceL(iManager->OwnUtility(), *iManager, aSsrc,
                                             session->SessionId(), nullptr),
                  KErrNone);
        EXPECT_EQ(Sessions().ConnectL(), KErrNone);
        iPeer->Connect(KLoopback, Sessions().VoiceLeg()->LocalPort());
        return session;
    }

    struct TTokenReleaser
    {
        void operator()(CKvRtpToken* aToken) const noexcept { aToken->Release(); }
    };
    std::string iSpeech = TempPath("speech.wav");
    CPeerObserver iPeerObserver;
    std::unique_ptr<CKvRtpToken, TTokenReleaser> iPeerToken{
        CAesRtpToken::NewL(nullptr, KTestSessionKey, sizeof KTestSessionKey)};
    std::unique_ptr<CRtpVoice> iPeer;
};

TEST_F(VoiceLegTest, TheLegsTalkBurstReachesThePeer)
{
    StartPeer();
    ASSERT_NO_FATAL_FAILURE(SpeakingDevices());
    CEnvelopeWatch& watch = WatchL();
    ConnectLegL();
    // 5500, then 5501 once the devices are open too.
    ASSERT_TRUE(RunUntil(
        [&] { return Sessions().VoiceState() == CPttSessionManager::EVoiceReady; }));
    EXPECT_EQ(watch.Count(ERtpNotifyConnect), 1u);

    // The peer's receive path opens after its first tone.
    iPeer->PlayTone(EToneStop);
    ASSERT_TRUE(RunUntil([&] { return iPeerObserver.Count(CVocast::ERtpPlayCompleteInd) > 0; }));

    Sessions().StartVoiceL(*iManager, TPtrC8("2026-12-27T12:00:00Z"),
                           TPtrC8("2026-12-27T12:00:01Z"));
    EXPECT_EQ(Sessions().VoiceState(), CPttSessionManager::EVoiceStarted);
    // Only one talk burst at a time.
    Sessions().StartVoiceL(*iManager, TPtrC8("2026-12-27T12:00:00Z"),
                           TPtrC8("2026-12-27T12:00:01Z"));
    ASSERT_TRUE(RunUntil([&] { return iPeerObserver.Heard(KOwnSsrc); }));
    RunFor(std::chrono::milliseconds(300));

    EXPECT_TRUE(Sessions().StopVoiceL());
    ASSERT_TRUE(RunUntil([&] { return watch.Count(ERtpSendStoppedInd) > 0; }));
    EXPECT_EQ(Sessions().VoiceState(), CPttSessionManager::EVoiceStarted)
        << "held until the leg goes";

    Sessions().StopVoiceLeg(*iManager);
    EXPECT_EQ(Sessions().VoiceState(), CPttSessionManager::EVoiceIdle);
    EXPECT_EQ(iManager->WakelockCount(), 0);
}

// A user record without a voice-stream source id (zero) still talks under
// a source of its own: one zero for every member would merge their streams.
TEST_F(VoiceLegTest, ALegWithoutASourceIdTalksUnderOneOfItsOwn)
{
    StartPeer();
    ASSERT_NO_FATAL_FAILURE(SpeakingDevices());
    ConnectLegL(0);
    ASSERT_TRUE(RunUntil(
        [&] { return Sessions().VoiceState() == CPttSessionManager::EVoiceReady; }));
    iPeer->PlayTone(EToneStop);
    ASSERT_TRUE(RunUntil([&] { return iPeerObserver.Count(CVocast::ERtpPlayCompleteInd) > 0; }));
    Sessions().StartVoiceL(*iManager, TPtrC8("2026-12-27T12:00:00Z"),
                           TPtrC8("2026-12-27T12:00:01Z"));
    // The reports fill their unused places with zeros.
    EXPECT_TRUE(RunUntil([&] { return iPeerObserver.HeardOtherThan(0); }));
    Sessions().StopVoiceLeg(*iManager);
}

TEST_F(VoiceLegTest, WhoSpeaksOnTheLegReachesTheClient)
{
    ASSERT_NO_FATAL_FAILURE(SpeakingDevices());
    StartPeer();
    QuietDevices();
    CEnvelopeWatch& watch = WatchL();
    CSessionCtrlObject* session = ConnectLegL();
    TContactItem peer(TPtrC16(u"peer@test"));
    peer.SetSourceId(KPeerSsrc);
    session->Participants()->AddOrUpdateL(peer, TContactItem::EUpdateAll);
    ASSERT_TRUE(RunUntil(
        [&] { return Sessions().VoiceState() == CPttSessionManager::EVoiceReady; }));

    // The leg's receive path opens after the tone it plays.
    Sessions().PlayToneL(*iManager, EToneStop);
    EXPECT_EQ(Sessions().TonePlayer(), nullptr);
    ASSERT_TRUE(RunUntil([&] { return watch.Count(ERtpPlayCompleteInd) > 0; }));
    iClient.iEvents.clear();

    STimeData now(2026, 12, 27, 12, 0, 0, 0);
    iPeer->StartVoiceL(now, now);
    const TContactItem& heard = *(*session->Participants())[1];
    ASSERT_TRUE(RunUntil([&] { return (heard.UserSessionStatus() & 0x40) != 0; }));
    EXPECT_GE(iClient.Events(EAppExParticipansListChangedInd).size(), 1u);
    EXPECT_EQ((*session->Participants())[0]->UserSessionStatus() & 0x40, 0)
        << "the own user is not heard";
    iPeer->StopVoiceL();
    Sessions().StopVoiceLeg(*iManager);
}

} // namespace
