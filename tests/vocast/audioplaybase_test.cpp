// The device-free part of the play element: what PadWithSilence feeds.
#include <gtest/gtest.h>

#include <vector>

#include "../platform/envoq/envoq_fixture.h"
#include "envoq/utility.h"
#include "vocast/audioplay.h"
#include "vocasttest.h"

namespace {

using vocasttest::COwner;

// A play element without a device: the test reads its ring block by block.
class CRingOnlyPlay final : public CAudioPlayBase
{
public:
    static CRingOnlyPlay* NewL(MEnvelopeHandler* aOwner, CQelUtility& aUtility)
    {
        std::unique_ptr<CRingOnlyPlay> self(new CRingOnlyPlay(aOwner, aUtility));
        self->ConstructL();
        return self.release();
    }
    // The blocks the ring holds, emptying it; each as its first sample.
    std::vector<TInt16> TakeBlocks()
    {
        std::vector<TInt16> firsts;
        TInt16 block[KAuxBlockBytes / 2];
        while (ReadSamples(reinterpret_cast<TUint8*>(block), KAuxBlockBytes) == KAuxBlockBytes)
            firsts.push_back(block[0]);
        return firsts;
    }
    // One pull of the device: the block's first sample, or 0 when the ring
    // held less than a block.
    TInt16 PullBlock()
    {
        TInt16 block[KAuxBlockBytes / 2] = {};
        ReadSamples(reinterpret_cast<TUint8*>(block), KAuxBlockBytes);
        return block[0];
    }
    // Whether a stop finds nothing left to play at the device.
    TBool iDeviceEmpty = true;

private:
    CRingOnlyPlay(MEnvelopeHandler* aOwner, CQelUtility& aUtility)
        : CAudioPlayBase(aOwner, aUtility)
    {
    }
    void OpenDeviceL() override {}
    void StartOutput() override {}
    TBool HaltOutput() override { return iDeviceEmpty; }
    void ResetOutput() override {}
    void CloseDevice() override {}
};

// Non-zero samples, so that audio and padding tell apart.
void WriteAudio(CAudioPlayBase& aPlay, TInt aBytes, TInt16 aValue = 7)
{
    const std::vector<TInt16> samples(std::size_t(aBytes / 2), aValue);
    CMediaData unit;
    ASSERT_EQ(unit.Set(reinterpret_cast<const TUint8*>(samples.data()), aBytes, EMediaRawSamples),
              KErrNone);
    aPlay.Write(&unit);
}

TEST(AudioPlayBase, PadWithSilenceFillsUpToTheBlockCountSinceTheLastReset)
{
    struct TCase
    {
        const char* iName;
        TInt iAudioBytes; // received since the reset, before the padding
        TInt iBlocks;
        std::vector<TInt16> iRing; // first sample of each block after both
    };
    const TCase cases[] = {
        {"nothing received", 0, 3, {0, 0, 0}},
        {"one block received", 320, 3, {7, 0, 0}},
        {"part of a block received", 100, 1, {7}},
        {"exactly the count received", 960, 3, {7, 7, 7}},
        {"more than the count received", 1280, 3, {7, 7, 7, 7}},
        {"no blocks asked for", 0, 0, {}},
    };
    CQelUtility utility;
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.iName);
        COwner owner;
        std::unique_ptr<CRingOnlyPlay> play(CRingOnlyPlay::NewL(&owner, utility));
        play->ResetReceived();
        if (test.iAudioBytes > 0)
            WriteAudio(*play, test.iAudioBytes);
        play->PadWithSilence(test.iBlocks);
        EXPECT_EQ(play->TakeBlocks(), test.iRing);
    }
}

TEST(AudioPlayBase, PadWithSilenceCountsFromTheLastResetOnly)
{
    CQelUtility utility;
    COwner owner;
    std::unique_ptr<CRingOnlyPlay> play(CRingOnlyPlay::NewL(&owner, utility));
    WriteAudio(*play, 640);
    play->PadWithSilence(2);
    EXPECT_EQ(play->TakeBlocks(), (std::vector<TInt16>{7, 7}));

    // What came before the reset no longer counts.
    play->ResetReceived();
    play->PadWithSilence(2);
    EXPECT_EQ(play->TakeBlocks(), (std::vector<TInt16>{0, 0}));

    // The padding itself counts as received.
    play->PadWithSilence(2);
    EXPECT_TRUE(play->TakeBlocks().empty());
}

TEST(AudioPlayBase, PadWithSilenceWhileAStopPlaysOutStoresNothingAndReturns)
{
    CQelUtility utility;
    COwner owner;
    std::unique_ptr<CRingOnlyPlay> play(CRingOnlyPlay::NewL(&owner, utility));
    play->iDeviceEmpty = false;
    play->Stop();
    EXPECT_EQ(owner.Count(EAuxPlayFinished, KAuxPlayComId), 0u) << "the device still plays";
    play->ResetReceived();
    play->PadWithSilence(3);
    EXPECT_TRUE(play->TakeBlocks().empty());
}

TEST(AudioPlayBase, AFinishRequestEndsOnceWhatWasQueuedHasPlayedEvenWhenAudioStreamsOn)
{
    constexpr TInt16 KTone = 5;
    constexpr TInt16 KVoice = 9;
    constexpr TInt KPulls = 12;
    struct TCase
    {
        const char* iName;
        TInt iToneBytes;
        TBool iVoiceAfter; // a block of received voice after every pull
        TInt iFinishedAtPull; // 1-based pull after which 9001 has come
        TBool iDry;
    };
    const TCase cases[] = {
        // The ring never runs dry: the finish follows the tone's last block.
        {"voice streams on after the tone", 3 * KAuxBlockBytes, true, 4, false},
        {"voice streams on after a tone ending mid-block", 5 * KAuxBlockBytes / 2, true, 4, false},
        // Nothing follows: the ring runs dry and the finish comes with it.
        {"nothing after the tone", 3 * KAuxBlockBytes, false, 4, true},
    };
    CQelUtility utility;
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.iName);
        COwner owner;
        std::unique_ptr<CRingOnlyPlay> play(CRingOnlyPlay::NewL(&owner, utility));
        WriteAudio(*play, test.iToneBytes, KTone);
        play->StopWhenDrained();
        envoqtest::RunPending();
        ASSERT_EQ(owner.Count(EAuxPlayFinished, KAuxPlayComId), 0u) << "the tone is queued";

        std::vector<TInt16> played;
        TInt finishedAt = 0;
        for (TInt pull = 1; pull <= KPulls; ++pull) {
            played.push_back(play->PullBlock());
            envoqtest::RunPending();
            if (owner.Count(EAuxPlayFinished, KAuxPlayComId) > 0) {
                finishedAt = pull;
                break;
            }
            if (test.iVoiceAfter)
                WriteAudio(*play, KAuxBlockBytes, KVoice);
        }
        EXPECT_EQ(finishedAt, test.iFinishedAtPull);
        ASSERT_GE(played.size(), 2u);
        EXPECT_EQ(played[0], KTone);
        EXPECT_EQ(played[1], KTone);
        EXPECT_EQ(owner.Count(EAuxPlayFinished, KAuxPlayComId), 1u);
        EXPECT_EQ(owner.Count(EAuxPlayDry, KAuxPlayComId), test.iDry ? 1u : 0u);
        EXPECT_EQ(play->PlayState(), CAudioPlayBase::EOpen);
        // What arrived after the tone is kept and played.
        if (test.iVoiceAfter) {
            EXPECT_EQ(play->PullBlock(), KVoice);
            WriteAudio(*play, KAuxBlockBytes, KVoice);
            EXPECT_EQ(play->PlayState(), CAudioPlayBase::EReceiving);
        }
        envoqtest::RunPending();
        EXPECT_EQ(owner.Count(EAuxPlayFinished, KAuxPlayComId), 1u) << "finished once";
    }
}

} // namespace
